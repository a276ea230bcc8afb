/*
 * Turns ten stored band gains and a preamp level into filter and gain targets, and runs audio
 * through them in place. The constructor, the setters and prepare() all go through
 * updateCoefficients(), which derives every target from the stored settings, the bypass flag and
 * the sample rate. process() reads none of those settings; it hands the buffer to the preamp, then
 * to the band cascade.
 */
#include "engine/effects/AdvancedEQEffect.h"

#include "engine/dsp/Clamp.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Owners keep gains and preamp within these; here they only stop NaN and infinities.
constexpr double kLimitDB = 24.0;

} // namespace

AdvancedEQEffect::AdvancedEQEffect(const std::vector<double>& gains, bool bypassed, double preamp)
    : gainsDB_(tenBands(gains))
    , preampDB_(preamp)
    , isBypassed_(bypassed) {
    preamp_.useGeometricRamp(0.012);
    // These addresses point into this object's own bands_, so they hold only while the effect
    // stays where it was built.
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        pointers_[i] = &bands_[i];
    }
    updateCoefficients();
}

AdvancedEQEffect::Gains AdvancedEQEffect::tenBands(const std::vector<double>& gains) {
    Gains ten{};
    std::copy_n(gains.begin(), std::min(gains.size(), ten.size()), ten.begin());
    return ten;
}

void AdvancedEQEffect::setCurve(const Gains& gains, double preamp) {
    gainsDB_ = gains;
    preampDB_ = preamp;
    updateCoefficients();
}

void AdvancedEQEffect::setBypassed(bool bypassed) {
    isBypassed_ = bypassed;
    updateCoefficients();
}

void AdvancedEQEffect::updateCoefficients() {
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        // Bypass puts in 0 dB here and leaves gainsDB_ as it is, so ending it brings the stored
        // curve back.
        const double gain = isBypassed_ ? 0.0 : clampOr(gainsDB_[i], -kLimitDB, kLimitDB, 0.0);
        if (sampleRate_ > 0.0 && std::abs(gain) >= 1e-9) {
            // Keeps the centre at least 1 Hz below half the sample rate: at 8000 Hz a higher
            // centre lands on 3999 Hz.
            const double hz =
                std::min(sampleRate_ / 2.0 - 1.0, std::max(1.0, advancedBandCentersHz[i]));
            bands_[i].setTarget(BiquadCoefficients::peaking(hz, advancedBandQ, gain, sampleRate_));
        } else {
            bands_[i].setTarget(BiquadCoefficients::identity());
        }
    }
    const double p = isBypassed_ ? 0.0 : clampOr(preampDB_, -kLimitDB, kLimitDB, 0.0);
    preamp_.setTargetDB(p);
}

bool AdvancedEQEffect::isNeutral() const noexcept {
    for (const Biquad& b : bands_) {
        if (!b.isNeutral()) {
            return false;
        }
    }
    return preamp_.isAtUnity();
}

void AdvancedEQEffect::snapToTargets() noexcept {
    for (Biquad& b : bands_) {
        b.snapToTarget();
    }
    preamp_.reset();
}

void AdvancedEQEffect::prepare(std::int64_t channels, double sampleRate,
                               std::int64_t maxBlockFrames) {
    sampleRate_ = sampleRate;
    preamp_.prepare(channels, sampleRate, maxBlockFrames);
    for (Biquad& b : bands_) {
        b.prepare(std::max<std::int64_t>(1, channels), sampleRate);
    }
    // Needs the new sample rate and must come before the snaps, so that the first block starts on
    // targets designed for that rate.
    updateCoefficients();
    for (Biquad& b : bands_) {
        b.snapToTarget();
    }
    preamp_.reset();
}

void AdvancedEQEffect::reset() {
    for (Biquad& b : bands_) {
        b.reset();
    }
    preamp_.reset();
}

void AdvancedEQEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    preamp_.process(buffer, frames, channels);
    Biquad::processCascade(pointers_.data(), pointers_.size(), buffer, frames, channels);
}

} // namespace tavrin
