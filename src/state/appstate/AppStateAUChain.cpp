// The hosted plug-in chain as a section of the state, and the equalizer undo baseline
// the A/B switch drops.
#include "state/appstate/AppState.h"

#include "features/auhost/AUHost.h"

namespace tavrin {

void AppState::onAUChainChangedByHost() {
    AUChainState chain = auHost_->chainState();
    if (chain == auChain_)
        return;
    setAUChain(std::move(chain));
}

void AppState::discardEQUndoBaseline() {
    eqUndoCoalescer_.closeBurst();
}

} // namespace tavrin
