/*
 * Holds the one shared default level, built on the first call and handed out by const reference.
 */
#include "state/AppLevel.h"

namespace tavrin {

const AppLevel& AppLevel::defaultLevel() {
    static const AppLevel instance;
    return instance;
}

} // namespace tavrin
