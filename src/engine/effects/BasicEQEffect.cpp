/*
 * Maps three gains onto a cascade of three filters that work on the buffer in place. The setters
 * store their values and call updateCoefficients(), which designs each band anew from its gain,
 * the bypass flag and the sample rate. prepare() does the same for a new rate, then snaps the
 * bands so that playback starts without a glide.
 */
#include "engine/effects/BasicEQEffect.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

BasicEQEffect::BasicEQEffect(double bass, double mids, double treble, bool bypassed)
    : bassDB_(bass)
    , midsDB_(mids)
    , trebleDB_(treble)
    , isBypassed_(bypassed) {
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        pointers_[i] = &bands_[i];
    }
    updateCoefficients();
}

// While bypassed, new gains are only stored and every target stays the identity until
// setBypassed(false) designs the bands from them.
void BasicEQEffect::setGains(double bass, double mids, double treble) {
    bassDB_ = bass;
    midsDB_ = mids;
    trebleDB_ = treble;
    updateCoefficients();
}

void BasicEQEffect::setBypassed(bool bypassed) {
    isBypassed_ = bypassed;
    updateCoefficients();
}

void BasicEQEffect::updateCoefficients() {
    struct Design {
        double gain;
        double hz;
    };
    const Design designs[3] = {{bassDB_, 100.0}, {midsDB_, 1000.0}, {trebleDB_, 10000.0}};
    // The index ties together the row in designs, the entry in bands_ and the case below, so a
    // reordering must change all three.
    for (std::size_t i = 0; i < 3; ++i) {
        const double gain = isBypassed_ ? 0.0 : designs[i].gain;
        // The negated comparisons also send a NaN gain or rate to the identity.
        if (!(sampleRate_ > 0.0) || !(std::abs(gain) >= 1e-9)) {
            bands_[i].setTarget(BiquadCoefficients::identity());
            continue;
        }
        // At 16000 Hz the treble corner drops from 10000 to 7999 Hz, while bass and mids keep
        // theirs.
        const double hz = std::min(sampleRate_ / 2.0 - 1.0, designs[i].hz);
        switch (i) {
        case 0:
            bands_[i].setTarget(BiquadCoefficients::shelf(true, hz, 0.707, gain, sampleRate_));
            break;
        case 1:
            bands_[i].setTarget(BiquadCoefficients::peaking(hz, 0.9, gain, sampleRate_));
            break;
        default:
            bands_[i].setTarget(BiquadCoefficients::shelf(false, hz, 0.707, gain, sampleRate_));
            break;
        }
    }
}

bool BasicEQEffect::isNeutral() const noexcept {
    for (const Biquad& b : bands_) {
        if (!b.isNeutral()) {
            return false;
        }
    }
    return true;
}

void BasicEQEffect::snapToTargets() noexcept {
    for (Biquad& b : bands_) {
        b.snapToTarget();
    }
}

void BasicEQEffect::prepare(std::int64_t channels, double sampleRate,
                            std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    for (Biquad& b : bands_) {
        // The bands get at least one channel even when the count given is 0 or negative.
        b.prepare(std::max<std::int64_t>(1, channels), sampleRate);
    }
    updateCoefficients();
    for (Biquad& b : bands_) {
        b.snapToTarget();
    }
}

void BasicEQEffect::reset() {
    for (Biquad& b : bands_) {
        b.reset();
    }
}

void BasicEQEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    Biquad::processCascade(pointers_.data(), pointers_.size(), buffer, frames, channels);
}

} // namespace tavrin
