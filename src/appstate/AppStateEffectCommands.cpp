// The stereo tools, room, crossfeed, speaker crosstalk and night-mode sections: their
// commands, change handlers and the appliers that push them into the engine's stages.
#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "engine/dsp/Clamp.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/SpatialEffect.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tavrin {

namespace {
constexpr double kHeadRadiusMeters = 0.0875;
constexpr double kSpeedOfSoundMetersPerSecond = 343.0;
// Half of the threshold below, so the half-span runs on without a jump where the fixed value takes
// over.
constexpr double kMinHalfSpanMeters = 0.025;
constexpr double kHalfSpanThresholdMeters = 0.05;
constexpr double kMinListeningDistanceMeters = 0.2;
constexpr double kMinXTCDelaySeconds = 0.00002;
constexpr double kMaxXTCDelaySeconds = 0.0004;

/// Applies `edit` to a copy of the section `current` and stores the copy through the
/// section's setter only when it differs.
template <class T, class Edit>
void editSection(AppState& app, const T& current, void (AppState::*set)(std::type_identity_t<T>),
                 Edit&& edit) {
    // T comes from `current` alone, because type_identity_t keeps the setter out of deduction.
    // That also lets an overloaded name such as setDynamics resolve to the overload taking the
    // section.
    T next = current;
    edit(next);
    if (next == current)
        return;
    (app.*set)(std::move(next));
}

/// Switches one of two sections that exclude each other: switching it on first
/// switches the other off; switching it off leaves the other alone.
template <class Mine, class Other>
void switchExclusively(AppState& app, bool enabled, const Mine& mine,
                       void (AppState::*setMine)(std::type_identity_t<Mine>), const Other& other,
                       void (AppState::*setOther)(std::type_identity_t<Other>)) {
    // Already in the wanted state: neither section is touched.
    if (mine.isEnabled == enabled)
        return;
    // The other section goes off before this one comes on, so between the two setter calls both
    // are off rather than both on.
    if (enabled && other.isEnabled)
        editSection(app, other, setOther, [](Other& s) { s.isEnabled = false; });
    editSection(app, mine, setMine, [&](Mine& s) { s.isEnabled = enabled; });
}
} // namespace

// --- Change handlers ---------------------------------------------------------------------

void AppState::onSpatialChanged(const SpatialState& previous) {
    // The five handlers share this form: the old and new section go to handleSectionChange
    // together with the applier that pushes that section into the engine.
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
    // Both flags change in one edit, so inverting both channels calls the section setter once.
    editSection(*this, stereoTools_, &AppState::setStereoTools, [&](StereoToolsState& s) {
        s.invertLeft = left;
        s.invertRight = right;
    });
}

void AppState::setStereoWidth(double width) {
    // Needed before the clamp, since std::clamp would let NaN through into the stored section.
    if (!std::isfinite(width))
        return;
    editSection(*this, stereoTools_, &AppState::setStereoTools, [&](StereoToolsState& s) {
        s.width = std::clamp(width, StereoToolsState::minWidth, StereoToolsState::maxWidth);
    });
}

void AppState::setStereoDelayMs(double delayMs) {
    if (!std::isfinite(delayMs))
        return;
    editSection(*this, stereoTools_, &AppState::setStereoTools, [&](StereoToolsState& s) {
        s.delayMs = std::clamp(delayMs, StereoToolsState::minDelayMs, StereoToolsState::maxDelayMs);
    });
}

void AppState::applyStereoTools() {
    // During a comparison the engine gets neutral values: no inversion, no swap, width 1.0 and no
    // delay. The stored section is untouched, so applying again afterwards brings the user's
    // settings back.
    if (isComparing_) {
        engine_->setStereoTools(false, false, false, 1.0, 0.0);
        return;
    }
    const StereoToolsState& s = stereoTools_;
    engine_->setStereoTools(s.invertLeft, s.invertRight, s.swapChannels, s.width, s.delayMs);
}

// --- Spatial room --------------------------------------------------------------------------

void AppState::setSpatialEnabled(bool enabled) {
    editSection(*this, spatial_, &AppState::setSpatial,
                [&](SpatialState& s) { s.isEnabled = enabled; });
}

void AppState::setSpatialEnvironment(SpatialEnvironment environment) {
    // Choosing an environment also switches the room on, so picking the current one while the room
    // is off still counts as a change.
    editSection(*this, spatial_, &AppState::setSpatial, [&](SpatialState& s) {
        s.environment = environment;
        s.isEnabled = true;
    });
}

void AppState::setSpatialIntensity(double intensity) {
    if (!std::isfinite(intensity))
        return;
    editSection(*this, spatial_, &AppState::setSpatial, [&](SpatialState& s) {
        s.intensity = std::clamp(intensity, SpatialState::minIntensity, SpatialState::maxIntensity);
    });
}

void AppState::applySpatial() {
    SpatialEffect& stage = *engine_->spatial();
    // A comparison silences the stage without altering spatial_.isEnabled, so the user's choice is
    // still there when it ends.
    stage.isEnabled = spatial_.isEnabled && !isComparing_;
    stage.environment = spatial_.environment;
    // Only the value given to the stage is bounded; the section keeps what it holds, with the
    // default intensity as the fallback.
    stage.intensity = clampOr(spatial_.intensity, SpatialState::minIntensity,
                              SpatialState::maxIntensity, SpatialState{}.intensity);
    // Comes last so that it works from the three fields just written.
    stage.updateTargets();
}

// --- Crossfeed and speaker crosstalk cancellation ------------------------------------------

void AppState::setCrossfeedEnabled(bool enabled) {
    // The section to switch comes first and the one it excludes second; setSpeakerXTCEnabled
    // passes the same pair the other way round.
    switchExclusively(*this, enabled, crossfeed_, &AppState::setCrossfeed, speakerXTC_,
                      &AppState::setSpeakerXTC);
}

void AppState::applyCrossfeedProfile(CrossfeedProfile profile) {
    editSection(*this, crossfeed_, &AppState::setCrossfeed, [&](CrossfeedState& s) {
        s.isEnabled = true;
        s.cutoffHz = crossfeedProfileCutoffHz(profile);
        s.feedDB = crossfeedProfileFeedDB(profile);
    });
}

void AppState::setSpeakerXTCEnabled(bool enabled) {
    switchExclusively(*this, enabled, speakerXTC_, &AppState::setSpeakerXTC, crossfeed_,
                      &AppState::setCrossfeed);
}

void AppState::setSpeakerXTCStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    editSection(*this, speakerXTC_, &AppState::setSpeakerXTC, [&](SpeakerXTCState& s) {
        s.strength =
            std::clamp(strength, SpeakerXTCState::minStrength, SpeakerXTCState::maxStrength);
    });
}

void AppState::setSpeakerGeometry(double spanMeters, double distanceMeters) {
    // One bad value rejects both, so a new span is never stored with an old distance.
    if (!std::isfinite(spanMeters) || !std::isfinite(distanceMeters))
        return;
    // Span and distance are stored together, so the delay is worked out from a matching pair.
    editSection(*this, speakerXTC_, &AppState::setSpeakerXTC, [&](SpeakerXTCState& s) {
        s.spanMeters =
            std::clamp(spanMeters, SpeakerXTCState::minSpanMeters, SpeakerXTCState::maxSpanMeters);
        s.distanceMeters = std::clamp(distanceMeters, SpeakerXTCState::minDistanceMeters,
                                      SpeakerXTCState::maxDistanceMeters);
    });
}

void AppState::applyCrossfeed() {
    CrossfeedEffect& effect = engine_->crossfeedStage()->crossfeed();
    const CrossfeedState defaults;
    effect.isEnabled = crossfeed_.isEnabled && !isComparing_;
    // An older file may hold values outside today's range: the section keeps them.
    effect.cutoffHz = clampOr(crossfeed_.cutoffHz, CrossfeedState::minCutoffHz,
                              CrossfeedState::maxCutoffHz, defaults.cutoffHz);
    effect.feedDB = clampOr(crossfeed_.feedDB, CrossfeedState::minFeedDB, CrossfeedState::maxFeedDB,
                            defaults.feedDB);
    // Called after enable, cutoff and feed are set, because coefficients computed earlier would
    // belong to the old values.
    effect.updateCoefficients();
}

// Turns speaker placement into a delay between the ears using the spherical-head formula r(θ + sin
// θ)/c, where θ is the angle from the centre line to one speaker. A span of 0.3 m at 0.6 m gives θ
// = atan(0.25), about 0.245, and a delay of about 124 microseconds.
double AppState::speakerXTCDelaySeconds(double spanMeters, double distanceMeters) {
    // A span of 0.05 m or less counts as a half-span of 0.025 m. NaN fails the comparison and
    // lands there too.
    const double halfSpan =
        spanMeters > kHalfSpanThresholdMeters ? spanMeters / 2.0 : kMinHalfSpanMeters;
    // Short distances are raised to 0.2 m, which also keeps the division below away from zero.
    const double distance = distanceMeters >= kMinListeningDistanceMeters
                                ? distanceMeters
                                : kMinListeningDistanceMeters;
    const double theta = std::atan(halfSpan / distance);
    const double delay =
        (theta + std::sin(theta)) * kHeadRadiusMeters / kSpeedOfSoundMetersPerSecond;
    // The limits do take effect: a span of 0.05 m at 1 m works out at about 13 microseconds and is
    // raised to 20, while very wide, close speakers pass 400 and are cut back.
    return clampOr(delay, kMinXTCDelaySeconds, kMaxXTCDelaySeconds, kMinXTCDelaySeconds);
}

void AppState::applySpeakerXTC() {
    SpeakerXTCEffect& effect = engine_->crossfeedStage()->speakerXTC();
    const SpeakerXTCState defaults;
    effect.isEnabled = speakerXTC_.isEnabled && !isComparing_;
    effect.strength = clampOr(speakerXTC_.strength, SpeakerXTCState::minStrength,
                              SpeakerXTCState::maxStrength, defaults.strength);
    // NaN is replaced by the section's default here, because speakerXTCDelaySeconds would
    // otherwise turn it into its own smallest half-span or distance.
    const double span =
        std::isnan(speakerXTC_.spanMeters) ? defaults.spanMeters : speakerXTC_.spanMeters;
    const double distance = std::isnan(speakerXTC_.distanceMeters) ? defaults.distanceMeters
                                                                   : speakerXTC_.distanceMeters;
    // The stage receives only the resulting delay, not the geometry, so a change of span or
    // distance has no effect on it until this runs again.
    effect.delaySeconds = speakerXTCDelaySeconds(span, distance);
    // Must follow the enable, strength and delay assignments, which it turns into the stage's
    // targets.
    effect.updateTargets();
}

// --- Dynamics ("Night Mode") ---------------------------------------------------------------

void AppState::setDynamicsEnabled(bool enabled) {
    editSection(*this, dynamics_, &AppState::setDynamics,
                [&](DynamicsState& s) { s.isEnabled = enabled; });
}

void AppState::setDynamicsStrength(double strength) {
    if (!std::isfinite(strength))
        return;
    editSection(*this, dynamics_, &AppState::setDynamics, [&](DynamicsState& s) {
        s.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    });
}

void AppState::setDynamics(bool isEnabled, double strength) {
    if (!std::isfinite(strength))
        return;
    // Starts from a default section and not from dynamics_, so fields not set below return to
    // their defaults.
    DynamicsState next;
    next.schemaVersion = 1;
    next.isEnabled = isEnabled;
    next.strength = std::clamp(strength, DynamicsState::minStrength, DynamicsState::maxStrength);
    // Picks the overload that takes a whole section, so this is not a recursive call.
    setDynamics(std::move(next));
}

void AppState::applyDynamics() {
    DynamicsEffect& stage = *engine_->dynamics();
    // Strength is still passed on below while the stage is off, so the stage already has the
    // current value when it is enabled.
    stage.setEnabled(dynamics_.isEnabled && !isComparing_);
    stage.setStrength(clampOr(dynamics_.strength, DynamicsState::minStrength,
                              DynamicsState::maxStrength, DynamicsState{}.strength));
    // Rebuilt after the strength is set, so the table reflects the new value.
    stage.rebuildTable();
}

} // namespace tavrin
