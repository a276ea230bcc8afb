#include "engine/effects/EQStage.h"

#include "engine/dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr double kSettled = 1e-4;

/// A matched shelf at `cornerHz` (kept below Nyquist), or the identity when the rate is
/// unusable or the gain is (practically) 0 dB.
BiquadCoefficients tiltShelf(bool low, double cornerHz, double gainDB, double sampleRate) {
    if (!(sampleRate > 0) || !(std::fabs(gainDB) >= 1e-9))
        return BiquadCoefficients::identity();
    return BiquadCoefficients::shelf(low, std::min(sampleRate / 2 - 1, cornerHz), gainDB,
                                     sampleRate);
}

bool isSettledAtIdentity(const Biquad& filter) {
    return filter.target() == BiquadCoefficients::identity() &&
           BiquadCoefficients::maxDifference(filter.active(), BiquadCoefficients::identity()) <=
               kSettled;
}

bool isSettledAtUnity(const GainEffect& gain) {
    return gain.targetGain.load() == 1.0f && std::fabs(gain.currentGain.load() - 1.0f) <= kSettled;
}

} // namespace

EQStage::EQStage(EQMode initialMode, bool bypassed)
    : correction(EQCurve{}, false)
    , basic(0.0, 0.0, 0.0, false)
    , advanced(std::vector<double>(10, 0.0), false, 0.0)
    , expert(EQCurve{}, false)
    , mode(initialMode)
    , isBypassed(bypassed)
    , postTapRing(ringBufferCreate(kPostTapFrames, 1))
    , postTapScratch_(std::make_unique<float[]>(kPostTapFrames)) {
    matchTrim.useGeometricRamp(0.012);
    reconfigure();
}

EQStage::~EQStage() {
    ringBufferDestroy(postTapRing);
}

bool EQStage::isFIRWanted() const {
    return phaseMode == EQPhaseMode::linear && linearFIRCenter > 0 && !isEQOff();
}

bool EQStage::isFIRInUse() const {
    return isFIRWanted() && linearPhase.warmedFrames() >= linearPhase.warmupTargetFrames();
}

void EQStage::reconfigure() {
    bool firInUse = false;
    if (!isFIRWanted()) {
        linearPhase.cancelWarmup();
    } else {
        const bool warmed = linearPhase.warmedFrames() >= linearPhase.warmupTargetFrames();
        if (!warmed && !linearPhase.isWarmingUp())
            linearPhase.startWarmup();
        firInUse = linearPhase.warmedFrames() >= linearPhase.warmupTargetFrames();
    }

    const bool correctionBypassed = !correctionEnabled || firInUse;
    if (correction.isBypassed != correctionBypassed) {
        correction.isBypassed = correctionBypassed;
        correction.applyParams();
    }
    const auto modeBypassed = [&](EQMode layer) {
        return isBypassed || mode != layer ? true : firInUse;
    };
    if (const bool b = modeBypassed(EQMode::basic); basic.isBypassed != b) {
        basic.isBypassed = b;
        basic.updateCoefficients();
    }
    if (const bool b = modeBypassed(EQMode::advanced); advanced.isBypassed != b) {
        advanced.isBypassed = b;
        advanced.updateCoefficients();
    }
    if (const bool b = modeBypassed(EQMode::expert); expert.isBypassed != b) {
        expert.isBypassed = b;
        expert.applyParams();
    }
    linearPhase.setEnabled(firInUse);
    applyMatchTrim();
    updateSystemTone();
}

void EQStage::setLinearPhaseFIR(const std::vector<float>& taps, double firSampleRate) {
    const bool wasInUse = isFIRInUse();
    if (!taps.empty()) {
        linearFIRCenter = static_cast<std::int64_t>((taps.size() - 1) / 2);
        linearPhase.setImpulse(ImpulseResponse{{taps}, firSampleRate, "EQ linear-phase FIR"});
    } else {
        linearFIRCenter = 0;
        linearPhase.setImpulse(std::nullopt);
    }
    linearPhase.rebuildImpulse();
    // A new FIR replacing one that is heard stays heard (the convolution crossfades to
    // it): its warm-up target may differ, and must not send the stage back to warming.
    if (wasInUse && !taps.empty())
        linearPhase.finishWarmup();
    reconfigure();
}

bool EQStage::commitLinearPhaseIfReady() {
    if (phaseMode != EQPhaseMode::linear || linearFIRCenter < 1 || isEQOff())
        return true;
    if (linearPhase.warmedFrames() < linearPhase.warmupTargetFrames())
        return false;
    reconfigure();
    return true;
}

std::int64_t EQStage::linearPhaseLatencyFrames() const {
    // Whenever the FIR is heard its delay is real, also while the equalizer is bypassed
    // and the correction layer keeps the FIR running.
    return isFIRInUse() ? linearFIRCenter : 0;
}

void EQStage::applyMatchTrim() {
    matchTrim.setTargetDB(correctionEnabled || !isBypassed ? matchTrimDB : 0.0);
}

void EQStage::updateSystemTone() {
    if (isBypassed) {
        systemBass.setTarget(BiquadCoefficients::identity());
        systemTreble.setTarget(BiquadCoefficients::identity());
        return;
    }
    systemBass.setTarget(tiltShelf(true, kBassCornerHz, systemBassDB, sampleRate));
    systemTreble.setTarget(tiltShelf(false, kTrebleCornerHz, systemTrebleDB, sampleRate));
}

bool EQStage::altersAudio() const {
    if (!correction.isNeutral() || !basic.isNeutral() || !advanced.isNeutral() ||
        !expert.isNeutral() || !isSettledAtUnity(matchTrim))
        return true;
    if (!isSettledAtIdentity(systemBass) || !isSettledAtIdentity(systemTreble))
        return true;
    return linearPhase.targetMix() != 0.0f || linearPhase.currentMix() != 0.0f;
}

void EQStage::snapToTargets() {
    linearPhase.finishWarmup();
    reconfigure();
    correction.snapToTargets();
    basic.snapToTargets();
    advanced.snapToTargets();
    expert.snapToTargets();
    matchTrim.reset(); // a gain stage's reset is its snap: current gain = target
    systemBass.snapToTarget();
    systemTreble.snapToTarget();
    linearPhase.snapSmoothing();
}

std::function<double(double)> EQStage::systemToneResponse(double sampleRate, double bassDB,
                                                          double trebleDB) {
    std::vector<BiquadCoefficients> shelves;
    if (bassDB != 0.0)
        shelves.push_back(tiltShelf(true, kBassCornerHz, bassDB, sampleRate));
    if (trebleDB != 0.0)
        shelves.push_back(tiltShelf(false, kTrebleCornerHz, trebleDB, sampleRate));
    return [shelves, sampleRate](double hz) {
        double db = 0.0;
        for (const auto& shelf : shelves)
            db += shelf.magnitudeDB(hz, sampleRate);
        return db;
    };
}

void EQStage::prepare(std::int64_t channels, double rate, std::int64_t maxBlockFrames) {
    const bool firWasInUse = isFIRInUse();
    sampleRate = rate;
    correction.prepare(channels, rate, maxBlockFrames);
    basic.prepare(channels, rate, maxBlockFrames);
    advanced.prepare(channels, rate, maxBlockFrames);
    expert.prepare(channels, rate, maxBlockFrames);
    matchTrim.prepare(channels, rate, maxBlockFrames);
    systemBass.prepare(2, rate);
    systemTreble.prepare(2, rate);
    linearPhase.prepare(channels, rate, maxBlockFrames);
    keepFIRInUse(firWasInUse);
    updateSystemTone();
}

void EQStage::keepFIRInUse(bool wasInUse) {
    // Clearing the convolution's state zeroes its warm-up count while it goes on playing
    // at full wet share; without this the stage would count as warming again and a
    // reconfigure in that window would switch the heard layers back and forth.
    if (wasInUse)
        linearPhase.finishWarmup();
}

void EQStage::reset() {
    const bool firWasInUse = isFIRInUse();
    correction.reset();
    basic.reset();
    advanced.reset();
    expert.reset();
    matchTrim.reset();
    systemBass.reset();
    systemTreble.reset();
    linearPhase.reset();
    keepFIRInUse(firWasInUse);
}

void EQStage::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    correction.process(buffer, frames, channels);
    basic.process(buffer, frames, channels);
    advanced.process(buffer, frames, channels);
    expert.process(buffer, frames, channels);
    linearPhase.process(buffer, frames, channels);
    systemBass.process(buffer, frames, channels);
    systemTreble.process(buffer, frames, channels);
    matchTrim.process(buffer, frames, channels);

    if (!postTapEnabled.load(std::memory_order_relaxed) || postTapRing == nullptr)
        return;
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kPostTapFrames));
    float* scratch = postTapScratch_.get();
    const auto stride = static_cast<std::size_t>(channels);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float* frame = buffer + i * stride;
        scratch[i] = channels >= 2 ? (frame[0] + frame[1]) * 0.5f : frame[0];
    }
    ringBufferWrite(postTapRing, scratch, n);
}

} // namespace tavrin
