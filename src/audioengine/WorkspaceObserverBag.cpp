/*
 * Removes each held token from the centre the bag was built with.
 */
#include "audioengine/WorkspaceObserverBag.h"

namespace tavrin {

WorkspaceObserverBag::~WorkspaceObserverBag() {
    for (const auto& token : tokens_)
        center_.removeObserver(token);
}

} // namespace tavrin
