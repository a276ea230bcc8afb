// The hosted plug-in chain as a section of the state, and the equalizer undo baseline
// the A/B switch drops.
#include "appstate/AppState.h"
#include "features/pluginhost/AUHost.h"

namespace tavrin {

void AppState::onAUChainChangedByHost() {
    // The host captures its chain's state on its own thread and answers on this one.
    const QPointer<AppState> weak(this);
    auHost_->chainState([weak](AUChainState chain) {
        if (!weak || chain == weak->auChain_)
            return;
        weak->setAUChain(std::move(chain));
    });
}

std::optional<QUuid> AppState::addAudioUnit(const AUComponentID& component) {
    const bool wasEmpty = auHost_->hosted().empty();
    const std::optional<QUuid> id = auHost_->add(component);
    if (!id)
        return std::nullopt;
    // The first unit added is heard at once.
    if (wasEmpty && !auHost_->isEnabled())
        auHost_->setEnabled(true);
    return id;
}

} // namespace tavrin
