// The stereo tools, room, crossfeed, speaker crosstalk and night-mode sections: their
// commands, change handlers and the appliers that push them into the engine's stages.
#include "state/appstate/AppState.h"

#include "engine/bridge/AudioEngine.h"
#include "engine/dsp/Clamp.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/SpatialEffect.h"

#include <cmath>
#include <algorithm>

namespace tavrin {

namespace {
constexpr double kHeadRadiusMeters = 0.0875;
constexpr double kSpeedOfSoundMetersPerSecond = 343.0;
// Half of the 0.05 m threshold, so the half span has no jump where the floor takes over. The
// threshold is compared with the full span, not the half.
constexpr double kMinHalfSpanMeters = 0.025;
constexpr double kHalfSpanThresholdMeters = 0.05;
constexpr double kMinListeningDistanceMeters = 0.2;
constexpr double kMinXTCDelaySeconds = 0.00002;
constexpr double kMaxXTCDelaySeconds = 0.0004;

/// Stores `next` through `set` only when it differs from `current`.
template <class T, class Set>
void storeIfChanged(const T& current, T next, Set&& set) {
    // The whole section is compared after the caller has clamped its value, so asking for more
    // than the maximum when the maximum is already stored ends here and `set` is not called.
    if (next == current)
        return;
    set(std::move(next));
}
} // namespace

// --- Change handlers ---------------------------------------------------------------------

void AppState::onSpatialChanged(const SpatialState& previous) {
    // The lambda reads the member when it runs, so the applier pushes what the section holds at
    // that moment; `previous` serves only the comparison or record made by the shared handler. The
    // other change handlers follow the same pattern.
    handleSectionChange(previous, spatial_, [this] { applySpatial(); });
}

void AppState::onStereoToolsChanged(const StereoToolsState& previous) {
    handleSectionChange(previous, stereoTools_, [this] { applyStereoTools(); });
}

void AppState::onDynamicsChanged(const DynamicsState& previous) {
    handleSectionChange(previous, dynamics_, [this] { applyDynamics(); });
}

void AppState::onCrossfeedChanged(const CrossfeedState& previous) {
    handleSectionChange(previous, crossfeed_, [this] { applyCrossfeed(); });
}

void AppState::onSpeakerXTCChanged(const SpeakerXTCState& previous) {
    handleSectionChange(previous, speakerXTC_, [this] { applySpeakerXTC(); });
}

// --- Stereo tools --------------------------------------------------------------------------

void AppState::setStereoInvert(bool left, bool right) {
    // Each command edits a copy of the whole section, so the fields it does not name keep their
    // values. Both flags go in with one store, so no state with only one of them updated is ever
    // set.
    StereoToolsState next = stereoTools_;
    next.invertLeft = left;
    next.invertRight = right;
    storeIfChanged(stereoTools_, std::move(next), [this](auto v) { setStereoTools(std::move(v)); });
}

void AppState::setStereoWidth(double width) {
    // std::clamp lets NaN through, because each of its comparisons with NaN is false. Infinity is
    // dropped here as well, rather than turned into the nearest limit.
    if (!std::isfinite(width))
        return;
    StereoToolsState next = stereoTools_;
    next.width = std::clamp(width, StereoToolsState::minWidth, StereoToolsState::maxWidth);
    storeIfChanged(stereoTools_, std::move(next), [this](auto v) { setStereoTools(std::move(v)); });
}

void AppState::setStereoDelayMs(double delayMs) {
    if (!std::isfinite(delayMs))
        return;
    StereoToolsState next = stereoTools_;
    next.delayMs = std::clamp(delayMs, StereoToolsState::minDelayMs, StereoToolsState::maxDelayMs);
    storeIfChanged(stereoTools_, std::move(next), [this](auto v) { setStereoTools(std::move(v)); });
}

void AppState::applyStereoTools() {
    // While comparing, the stage gets neutral arguments: nothing inverted or swapped, width 1.0,
    // no delay. The section is not changed, so the next call made outside a comparison pushes the
    // user's settings again.
    if (isComparing_) {
        engine_->setStereoTools(false, false, false, 1.0, 0.0);
        return;
    }
    const StereoToolsState& s = stereoTools_;
    engine_->setStereoTools(s.invertLeft, s.invertRight, s.swapChannels, s.width, s.delayMs);
}

// --- Spatial room --------------------------------------------------------------------------

void AppState::setSpatialEnabled(bool enabled) {
    SpatialState next = spatial_;
    next.isEnabled = enabled;
    storeIfChanged(spatial_, std::move(next), [this](auto v) { setSpatial(std::move(v)); });
}

void AppState::setSpatialEnvironment(SpatialEnvironment environment) {
    SpatialState next = spatial_;
    next.environment = environment;
    // Picking an environment also turns the room on, so picking the one already stored still
    // counts as a change when the room is off.
    next.isEnabled = true;
    storeIfChanged(spatial_, std::move(next), [this](auto v) { setSpatial(std::move(v)); });
}

void AppState::setSpatialIntensity(double intensity) {
    if (!std::isfinite(intensity))
        return;
    SpatialState next = spatial_;
    next.intensity = std::clamp(intensity, SpatialState::minIntensity, SpatialState::maxIntensity);
    storeIfChanged(spatial_, std::move(next), [this](auto v) { setSpatial(std::move(v)); });
}

void AppState::applySpatial() {
    SpatialEffect& stage = *engine_->spatial();
    // A comparison masks only the enable flag. Environment and intensity are still pushed, so the
    // stage already holds them when the flag comes back.
    stage.isEnabled = spatial_.isEnabled && !isComparing_;
    stage.environment = spatial_.environment;
    stage.intensity = clampOr(spatial_.intensity, SpatialState::minIntensity,
                              SpatialState::maxIntensity, SpatialState{}.intensity);
    // Has to come after the three assignments, since the targets are derived from those fields.
    stage.updateTargets();
}

// --- Crossfeed and speaker crosstalk cancellation ------------------------------------------

void AppState::setCrossfeedEnabled(bool enabled) {
    if (crossfeed_.isEnabled == enabled)
        return;
    // Crosstalk cancellation goes off through its own setter before crossfeed goes on, so this
    // command does not pass through a state with both enabled. Switching crossfeed off does not
    // bring the other one back.
    if (enabled && speakerXTC_.isEnabled) {
        SpeakerXTCState xtc = speakerXTC_;
        xtc.isEnabled = false;
        setSpeakerXTC(std::move(xtc));
    }
    CrossfeedState next = crossfeed_;
    next.isEnabled = enabled;
    setCrossfeed(std::move(next));
}

void AppState::applyCrossfeedProfile(CrossfeedProfile profile) {
    CrossfeedState next = crossfeed_;
    next.isEnabled = true;
    // Only the two numbers the profile maps to are written; the profile itself is not assigned to
    // the section here.
    next.cutoffHz = crossfeedProfileCutoffHz(profile);
    next.feedDB = crossfeedProfileFeedDB(profile);
    storeIfChanged(crossfeed_, std::move(next), [this](auto v) { setCrossfeed(std::move(v)); });
}

void AppState::setSpeakerXTCEnabled(bool enabled) {
    if (speakerXTC_.isEnabled == enabled)
        return;
    // Mirror of setCrossfeedEnabled: the other effect is switched off first, through its setter,
    // so its own change handling is not bypassed.
    if (enabled && crossfeed_.isEnabled) {
        CrossfeedState crossfeed = crossfeed_;
        crossfeed.isEnabled = false;
        setCrossfeed(std::move(crossfeed));
    }
    SpeakerXTCState next = speakerXTC_;
    next.isEnabled = enabled;
    setSpeakerXTC(std::move(next));
}

void AppState::setSpeakerXTCStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    SpeakerXTCState next = speakerXTC_;
    next.strength = std::clamp(strength, SpeakerXTCState::minStrength, SpeakerXTCState::maxStrength);
    storeIfChanged(speakerXTC_, std::move(next), [this](auto v) { setSpeakerXTC(std::move(v)); });
}

void AppState::setSpeakerGeometry(double spanMeters, double distanceMeters) {
    // One unusable number rejects the pair, so a good span is not stored beside a distance that
    // was refused.
    if (!std::isfinite(spanMeters) || !std::isfinite(distanceMeters))
        return;
    SpeakerXTCState next = speakerXTC_;
    next.spanMeters =
        std::clamp(spanMeters, SpeakerXTCState::minSpanMeters, SpeakerXTCState::maxSpanMeters);
    next.distanceMeters = std::clamp(distanceMeters, SpeakerXTCState::minDistanceMeters,
                                     SpeakerXTCState::maxDistanceMeters);
    storeIfChanged(speakerXTC_, std::move(next), [this](auto v) { setSpeakerXTC(std::move(v)); });
}

void AppState::applyCrossfeed() {
    CrossfeedEffect& effect = engine_->crossfeedStage()->crossfeed();
    const CrossfeedState defaults;
    // Masked during a comparison without touching the stored flag, as in the other appliers.
    effect.isEnabled = crossfeed_.isEnabled && !isComparing_;
    // An older file may hold values outside today's range: the section keeps them.
    effect.cutoffHz = clampOr(crossfeed_.cutoffHz, CrossfeedState::minCutoffHz,
                              CrossfeedState::maxCutoffHz, defaults.cutoffHz);
    effect.feedDB = clampOr(crossfeed_.feedDB, CrossfeedState::minFeedDB, CrossfeedState::maxFeedDB,
                            defaults.feedDB);
    // Runs last, because the coefficients depend on the cutoff and feed assigned above.
    effect.updateCoefficients();
}

// Estimates how much later a sound from one speaker reaches the far ear, using the spherical-head
// formula r(θ + sin θ)/c, where θ is the angle of one speaker off the centre line. For a span of
// 0.3 m at 0.6 m, the half span is 0.15, θ = atan(0.25) ≈ 0.245, the sum with its sine is about
// 0.488, and the delay comes to about 0.000124 s.
double AppState::speakerXTCDelaySeconds(double spanMeters, double distanceMeters) {
    const double halfSpan = spanMeters > kHalfSpanThresholdMeters ? spanMeters / 2.0 : kMinHalfSpanMeters;
    // Written with >= so that NaN also falls to the floor. The floor keeps the divisor below above
    // zero.
    const double distance =
        distanceMeters >= kMinListeningDistanceMeters ? distanceMeters : kMinListeningDistanceMeters;
    const double theta = std::atan(halfSpan / distance);
    const double delay = (theta + std::sin(theta)) * kHeadRadiusMeters / kSpeedOfSoundMetersPerSecond;
    // Very wide or very narrow layouts end at a limit: θ near π/2 would give about 0.00066 s and
    // is cut to 0.0004 s, while a tiny angle is raised to 0.00002 s.
    return clampOr(delay, kMinXTCDelaySeconds, kMaxXTCDelaySeconds, kMinXTCDelaySeconds);
}

void AppState::applySpeakerXTC() {
    SpeakerXTCEffect& effect = engine_->crossfeedStage()->speakerXTC();
    const SpeakerXTCState defaults;
    effect.isEnabled = speakerXTC_.isEnabled && !isComparing_;
    effect.strength = clampOr(speakerXTC_.strength, SpeakerXTCState::minStrength,
                              SpeakerXTCState::maxStrength, defaults.strength);
    // Only NaN is replaced by the default. An out-of-range span or distance goes through as
    // stored, and speakerXTCDelaySeconds bounds the result with its floors and final clamp.
    const double span = std::isnan(speakerXTC_.spanMeters) ? defaults.spanMeters : speakerXTC_.spanMeters;
    const double distance =
        std::isnan(speakerXTC_.distanceMeters) ? defaults.distanceMeters : speakerXTC_.distanceMeters;
    effect.delaySeconds = speakerXTCDelaySeconds(span, distance);
    effect.updateTargets();
}

// --- Dynamics ("Night Mode") ---------------------------------------------------------------

void AppState::setDynamicsEnabled(bool enabled) {
    DynamicsState next = dynamics_;
    next.isEnabled = enabled;
    storeIfChanged(dynamics_, std::move(next), [this](auto v) { setDynamics(std::move(v)); });
}

void AppState::setDynamicsStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    DynamicsState next = dynamics_;
    next.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    storeIfChanged(dynamics_, std::move(next), [this](auto v) { setDynamics(std::move(v)); });
}

void AppState::setDynamics(bool isEnabled, double strength) {
    if (!std::isfinite(strength))
        return;
    // Starts from a default section rather than from `dynamics_`, so a field not set here returns
    // to its default. The result goes to the setter without the equality check the other commands
    // make.
    DynamicsState next;
    next.schemaVersion = 1;
    next.isEnabled = isEnabled;
    next.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    setDynamics(std::move(next));
}

void AppState::applyDynamics() {
    DynamicsEffect& stage = *engine_->dynamics();
    stage.setEnabled(dynamics_.isEnabled && !isComparing_);
    stage.setStrength(clampOr(dynamics_.strength, DynamicsState::minStrength,
                              DynamicsState::maxStrength, DynamicsState{}.strength));
    // The table is rebuilt once, after both the flag and the strength are in place.
    stage.rebuildTable();
}

} // namespace tavrin
