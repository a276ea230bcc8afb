#include "appstate/PowerState.h"

#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"

namespace tavrin {

PowerState powerState(const AppState& state) {
    if (!state.isEnabled())
        return PowerState::off;
    const AudioEngine::Status& status = state.engine().status();
    if (status.isRunning())
        return PowerState::processing;
    if (status.isFailed())
        return PowerState::failed;
    // The launch leaves the engine stopped until setup is done; a later switch-on
    // starts it anyway, so an unfinished setup explains only a stopped engine.
    if (!state.hasCompletedOnboarding())
        return PowerState::needsSetup;
    return PowerState::waiting;
}

void observePowerState(const AppState& state, QObject* context, std::function<void()> changed) {
    QObject::connect(&state, &AppState::isEnabledChanged, context, changed);
    QObject::connect(&state, &AppState::hasCompletedOnboardingChanged, context, changed);
    QObject::connect(&state.engine(), &AudioEngine::statusChanged, context, changed);
}

} // namespace tavrin
