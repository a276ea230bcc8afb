/*
 * Passes each measurement request on to the application state or its engine, testing the weak
 * pointer first, so no call reaches a state that has been destroyed.
 */
#include "appstate/AppStateMeasurementHost.h"

#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"

namespace tavrin {

namespace {
constexpr double kFallbackRate = 48000.0;
}

bool AppStateMeasurementHost::isEngineRunning() const {
    return state_ && state_->engine().isRunning();
}

bool AppStateMeasurementHost::engineOwnsUserAudio() const {
    return state_ && state_->engine().ownsUserAudio();
}

double AppStateMeasurementHost::chainSampleRate() const {
    // Without a state the answer is 48000 and not 0, so a caller that divides by the rate still
    // gets a finite result.
    return state_ ? state_->engine().chainRate() : kFallbackRate;
}

bool AppStateMeasurementHost::isComparing() const {
    return state_ && state_->isComparing();
}

void AppStateMeasurementHost::setComparing(bool comparing) {
    if (state_)
        state_->setComparing(comparing);
}

void AppStateMeasurementHost::setMeasurementPlaybackSource(
    std::shared_ptr<EngineInputSource> source) {
    // With no state left the source is not handed on, and the share held by this parameter ends
    // with the call.
    if (state_)
        state_->setMeasurementPlaybackSource(std::move(source));
}

void AppStateMeasurementHost::rerouteForInputSourceChange() {
    if (state_)
        state_->engine().reroute(AudioEngine::RerouteReason::inputSourceChanged);
}

} // namespace tavrin
