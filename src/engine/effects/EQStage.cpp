/*
 * Runs every equalizer layer in series on one buffer and settles in one place which of them are
 * heard. Setters store a setting and, when a switch really changed, call reconfigure(), which
 * derives the layers' bypass, the FIR's enable, the trim and the tilt from the stored switches.
 * process() reads none of those switches, so a change reaches the sound as new layer targets.
 * Going to linear phase takes two steps: reconfigure() starts the warm-up while the old layers
 * stay heard, and a later commitLinearPhaseIfReady() or finishLinearPhaseWarmup() hands over.
 */
#include "engine/effects/EQStage.h"

#include "engine/dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin {

namespace {

constexpr double kSettled = 1e-4;

/// A matched shelf at `cornerHz` (kept below Nyquist), or the identity when the rate is
/// unusable or the gain is (practically) 0 dB.
BiquadCoefficients tiltShelf(bool low, double cornerHz, double gainDB, double sampleRate) {
    // The negated comparisons also catch NaN: a NaN rate or gain fails the inner test and yields
    // the identity.
    if (!(sampleRate > 0) || !(std::fabs(gainDB) >= 1e-9))
        return BiquadCoefficients::identity();
    // At a rate of 16000 Hz the 10000 Hz treble corner becomes 7999 Hz; at 48000 Hz it stays as it
    // is.
    return BiquadCoefficients::shelf(low, std::min(sampleRate / 2 - 1, cornerHz), gainDB,
                                     sampleRate);
}

// The target is compared exactly and the active coefficients with a tolerance, so a filter still
// gliding towards the identity does not count as settled.
bool isSettledAtIdentity(const Biquad& filter) {
    return filter.target() == BiquadCoefficients::identity() &&
           BiquadCoefficients::maxDifference(filter.active(), BiquadCoefficients::identity()) <=
               kSettled;
}

// With a target of 1, a current gain of 1.00005 counts as settled and 1.001 does not.
bool isSettledAtUnity(const GainEffect& gain) {
    return gain.targetGain.load() == 1.0f && std::fabs(gain.currentGain.load() - 1.0f) <= kSettled;
}

} // namespace

EQStage::EQStage(EQMode initialMode, bool bypassed)
    : postTapRing(ringBufferCreate(kPostTapFrames, 1))
    , correction_(EQCurve{}, false)
    , basic_(0.0, 0.0, 0.0, false)
    , advanced_(std::vector<double>(10, 0.0), false, 0.0)
    , expert_(EQCurve{}, false)
    , mode_(initialMode)
    , isBypassed_(bypassed)
    , postTapScratch_(std::make_unique<float[]>(kPostTapFrames)) {
    // The ramp is chosen before reconfigure() sets the first trim target. reconfigure() then
    // bypasses the layers that were built as not bypassed but are not heard, such as the
    // correction, which starts disabled.
    matchTrim_.useGeometricRamp(0.012);
    reconfigure();
}

// The ring's reader must have stopped by now, since the ring is freed here.
EQStage::~EQStage() {
    ringBufferDestroy(postTapRing);
}

// A centre of 0 stands for no usable FIR. With the equalizer bypassed the FIR is still wanted as
// long as the correction is enabled.
bool EQStage::isFIRWanted() const {
    return phaseMode_ == EQPhaseMode::linear && linearFIRCenter_ > 0 && !isEQOff();
}

bool EQStage::isFIRInUse() const {
    return isFIRWanted() && linearPhase_.warmedFrames() >= linearPhase_.warmupTargetFrames();
}

// Can be called again at any time: layers are told only about a bypass that differs from their
// own, which spares them from re-applying all their parameters.
void EQStage::reconfigure() {
    bool firInUse = false;
    if (!isFIRWanted()) {
        linearPhase_.cancelWarmup();
    } else {
        const bool warmed = linearPhase_.warmedFrames() >= linearPhase_.warmupTargetFrames();
        if (!warmed && !linearPhase_.isWarmingUp())
            linearPhase_.startWarmup();
        // Read afresh instead of reusing `warmed`, because startWarmup() may have run in between.
        // Until the count reaches the target, the minimum-phase layers stay heard.
        firInUse = linearPhase_.warmedFrames() >= linearPhase_.warmupTargetFrames();
    }

    const bool correctionBypassed = !correctionEnabled_ || firInUse;
    if (correction_.isBypassed() != correctionBypassed)
        correction_.setBypassed(correctionBypassed);
    // A mode that is not selected is bypassed in any case; the selected one is also bypassed while
    // the FIR is in use, or its curve would be applied twice.
    const auto modeBypassed = [&](EQMode layer) {
        return isBypassed_ || mode_ != layer ? true : firInUse;
    };
    if (const bool b = modeBypassed(EQMode::basic); basic_.isBypassed() != b)
        basic_.setBypassed(b);
    if (const bool b = modeBypassed(EQMode::advanced); advanced_.isBypassed() != b)
        advanced_.setBypassed(b);
    if (const bool b = modeBypassed(EQMode::expert); expert_.isBypassed() != b)
        expert_.setBypassed(b);
    // Enabled in the same pass that bypasses the layers it replaces, so the two sides fade across
    // each other instead of leaving a gap.
    linearPhase_.setEnabled(firInUse);
    applyMatchTrim();
    updateSystemTone();
}

void EQStage::setCorrection(EQCurve curve, bool enabled) {
    // The curve is stored even when the layer is disabled. While the FIR is in use this layer is
    // bypassed, so a new curve is not heard until matching taps arrive through
    // setLinearPhaseFIR().
    correction_.setParams(std::move(curve));
    if (enabled == correctionEnabled_)
        return;
    correctionEnabled_ = enabled;
    reconfigure();
}

// Gains go to the layer whichever mode is selected, and need no reconfigure() because no bypass
// decision depends on them.
void EQStage::setBasic(double bassDB, double midsDB, double trebleDB) {
    basic_.setGains(bassDB, midsDB, trebleDB);
}

void EQStage::setAdvanced(const AdvancedEQEffect::Gains& gainsDB, double preampDB) {
    advanced_.setCurve(gainsDB, preampDB);
}

void EQStage::setExpert(EQCurve curve) {
    expert_.setParams(std::move(curve));
}

void EQStage::setMode(EQMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    reconfigure();
}

void EQStage::setBypassed(bool bypassed) {
    if (bypassed == isBypassed_)
        return;
    isBypassed_ = bypassed;
    reconfigure();
}

void EQStage::setPhaseMode(EQPhaseMode mode) {
    if (mode == phaseMode_)
        return;
    phaseMode_ = mode;
    reconfigure();
}

void EQStage::setMatchTrimDB(double dB) {
    matchTrimDB_ = dB;
    applyMatchTrim();
}

void EQStage::setSystemTone(double bassDB, double trebleDB) {
    systemBassDB_ = bassDB;
    systemTrebleDB_ = trebleDB;
    updateSystemTone();
}

// Once the warm-up counts as finished, reconfigure() sees the FIR as in use and switches the
// layers over.
void EQStage::finishLinearPhaseWarmup() {
    linearPhase_.finishWarmup();
    reconfigure();
}

void EQStage::setLinearPhaseFIR(const std::vector<float>& taps, double firSampleRate) {
    // Taken before the centre and the impulse change, as both feed into the answer.
    const bool wasInUse = isFIRInUse();
    if (!taps.empty()) {
        // 4095 taps give a centre of 2047, which is the delay of the symmetric filter in frames. A
        // single tap gives 0 and is treated like no FIR.
        linearFIRCenter_ = static_cast<std::int64_t>((taps.size() - 1) / 2);
        linearPhase_.setImpulse(ImpulseResponse{{taps}, firSampleRate, "EQ linear-phase FIR"});
    } else {
        // With the centre at 0 the FIR is no longer wanted, so reconfigure() below cancels any
        // warm-up and brings the replaced layers back.
        linearFIRCenter_ = 0;
        linearPhase_.setImpulse(std::nullopt);
    }
    linearPhase_.rebuildImpulse();
    // A new FIR replacing one that is heard stays heard (the convolution crossfades to
    // it): its warm-up target may differ, and must not send the stage back to warming.
    if (wasInUse && !taps.empty())
        linearPhase_.finishWarmup();
    reconfigure();
}

bool EQStage::commitLinearPhaseIfReady() {
    // Nothing is pending when the FIR is not wanted, so a caller that polls until true can stop.
    if (phaseMode_ != EQPhaseMode::linear || linearFIRCenter_ < 1 || isEQOff())
        return true;
    if (linearPhase_.warmedFrames() < linearPhase_.warmupTargetFrames())
        return false;
    reconfigure();
    return true;
}

std::int64_t EQStage::linearPhaseLatencyFrames() const {
    // Whenever the FIR is heard its delay is real, also while the equalizer is bypassed
    // and the correction layer keeps the FIR running.
    return isFIRInUse() ? linearFIRCenter_ : 0;
}

// The trim stays in force for a bypassed equalizer while the correction is enabled; it falls to 0
// dB only when both are off.
void EQStage::applyMatchTrim() {
    matchTrim_.setTargetDB(correctionEnabled_ || !isBypassed_ ? matchTrimDB_ : 0.0);
}

// Unlike the trim, the tilt follows the bypass alone, so an enabled correction does not keep it.
void EQStage::updateSystemTone() {
    if (isBypassed_) {
        systemBass_.setTarget(BiquadCoefficients::identity());
        systemTreble_.setTarget(BiquadCoefficients::identity());
        return;
    }
    systemBass_.setTarget(tiltShelf(true, kBassCornerHz, systemBassDB_, sampleRate_));
    systemTreble_.setTarget(tiltShelf(false, kTrebleCornerHz, systemTrebleDB_, sampleRate_));
}

bool EQStage::altersAudio() const {
    if (!correction_.isNeutral() || !basic_.isNeutral() || !advanced_.isNeutral() ||
        !expert_.isNeutral() || !isSettledAtUnity(matchTrim_))
        return true;
    if (!isSettledAtIdentity(systemBass_) || !isSettledAtIdentity(systemTreble_))
        return true;
    // Both mixes are checked because a FIR fading out has a target of 0 while its current share is
    // still audible.
    return linearPhase_.targetMix() != 0.0f || linearPhase_.currentMix() != 0.0f;
}

void EQStage::snapToTargets() {
    // Targets must be final before the snaps: ending the warm-up first lets reconfigure() aim the
    // layers at the state after the handover.
    linearPhase_.finishWarmup();
    reconfigure();
    correction_.snapToTargets();
    basic_.snapToTargets();
    advanced_.snapToTargets();
    expert_.snapToTargets();
    matchTrim_.reset(); // a gain stage's reset is its snap: current gain = target
    systemBass_.snapToTarget();
    systemTreble_.snapToTarget();
    linearPhase_.snapSmoothing();
}

std::function<double(double)> EQStage::systemToneResponse(double sampleRate, double bassDB,
                                                          double trebleDB) {
    std::vector<BiquadCoefficients> shelves;
    if (bassDB != 0.0)
        shelves.push_back(tiltShelf(true, kBassCornerHz, bassDB, sampleRate));
    if (trebleDB != 0.0)
        shelves.push_back(tiltShelf(false, kTrebleCornerHz, trebleDB, sampleRate));
    // The shelves are captured by value, so the function outlives this call. With both gains at 0
    // dB the list is empty and the response is 0 dB everywhere.
    return [shelves, sampleRate](double hz) {
        double db = 0.0;
        for (const auto& shelf : shelves)
            db += shelf.magnitudeDB(hz, sampleRate);
        return db;
    };
}

void EQStage::prepare(std::int64_t channels, double rate, std::int64_t maxBlockFrames) {
    // Must be asked before the layers are prepared, since preparing the convolution clears its
    // warm-up count.
    const bool firWasInUse = isFIRInUse();
    sampleRate_ = rate;
    correction_.prepare(channels, rate, maxBlockFrames);
    basic_.prepare(channels, rate, maxBlockFrames);
    advanced_.prepare(channels, rate, maxBlockFrames);
    expert_.prepare(channels, rate, maxBlockFrames);
    matchTrim_.prepare(channels, rate, maxBlockFrames);
    systemBass_.prepare(2, rate);
    systemTreble_.prepare(2, rate);
    linearPhase_.prepare(channels, rate, maxBlockFrames);
    keepFIRInUse(firWasInUse);
    // The shelves' coefficients depend on the rate, so they are designed again from the stored
    // gains.
    updateSystemTone();
}

void EQStage::keepFIRInUse(bool wasInUse) {
    // Clearing the convolution's state zeroes its warm-up count while it goes on playing
    // at full wet share; without this the stage would count as warming again and a
    // reconfigure in that window would switch the heard layers back and forth.
    if (wasInUse)
        linearPhase_.finishWarmup();
}

void EQStage::reset() {
    const bool firWasInUse = isFIRInUse();
    correction_.reset();
    basic_.reset();
    advanced_.reset();
    expert_.reset();
    matchTrim_.reset();
    systemBass_.reset();
    systemTreble_.reset();
    linearPhase_.reset();
    keepFIRInUse(firWasInUse);
}

void EQStage::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    // Order matters: the FIR follows the layers it replaces, and the tilt and trim come after it,
    // so they act the same in either phase mode.
    correction_.process(buffer, frames, channels);
    basic_.process(buffer, frames, channels);
    advanced_.process(buffer, frames, channels);
    expert_.process(buffer, frames, channels);
    linearPhase_.process(buffer, frames, channels);
    systemBass_.process(buffer, frames, channels);
    systemTreble_.process(buffer, frames, channels);
    matchTrim_.process(buffer, frames, channels);

    if (!postTapEnabled.load(std::memory_order_relaxed) || postTapRing == nullptr)
        return;
    // A block longer than the scratch is cut: of 10000 frames the first 8192 reach the tap.
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kPostTapFrames));
    float* scratch = postTapScratch_.get();
    const auto stride = static_cast<std::size_t>(channels);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float* frame = buffer + i * stride;
        // Only the first two channels are mixed: 0.5 and -0.25 give 0.125.
        scratch[i] = channels >= 2 ? (frame[0] + frame[1]) * 0.5f : frame[0];
    }
    ringBufferWrite(postTapRing, scratch, n);
}

} // namespace tavrin
