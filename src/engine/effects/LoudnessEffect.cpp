/*
 * Turns two boosts in dB into a low shelf and a high shelf that run in series, in place on the
 * buffer. Changed boosts take effect through updateCoefficients(), which hands each filter a new
 * target, and process() runs whatever the filters hold. prepare() redesigns too, so boosts set
 * earlier carry over to a new sample rate.
 */
#include "engine/effects/LoudnessEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

// Low shelf of quality 0.5 (shelf term 2·√A·sin w), corner in Hz, gain in dB.
BiquadCoefficients bassShelf(double cornerHz, double gainDB, double sampleRate) {
    // This is the square root of the linear gain, because the response at 0 Hz comes to a²: for 6
    // dB, a is about 1.41 and the gain about 2.0.
    const double a = std::pow(10.0, gainDB / 40.0);
    const double w = 2.0 * std::numbers::pi * cornerHz / sampleRate;
    const double cw = std::cos(w);
    const double term = 2.0 * std::sqrt(a) * std::sin(w);
    const double a0 = (a + 1.0) + (a - 1.0) * cw + term;
    BiquadCoefficients c;
    c.b0 = a * ((a + 1.0) - (a - 1.0) * cw + term) / a0;
    c.b1 = 2.0 * a * ((a - 1.0) - (a + 1.0) * cw) / a0;
    c.b2 = a * ((a + 1.0) - (a - 1.0) * cw - term) / a0;
    c.a1 = -2.0 * ((a - 1.0) + (a + 1.0) * cw) / a0;
    c.a2 = ((a + 1.0) + (a - 1.0) * cw - term) / a0;
    return c;
}

} // namespace

LoudnessEffect::LoudnessEffect() {
    bass_.prepare(2, sampleRate_);
    treble_.prepare(2, sampleRate_);
}

void LoudnessEffect::updateCoefficients() {
    const double fs = sampleRate_;
    // Not-a-number boosts count as none.
    const double bassGain = std::isfinite(bassDB) ? bassDB : 0.0;
    const double trebleGain = std::isfinite(trebleDB) ? trebleDB : 0.0;
    if (fs <= 0.0 || std::fabs(bassGain) < 1e-9)
        bass_.setTarget(BiquadCoefficients::identity());
    else
        bass_.setTarget(bassShelf(std::min(fs / 2.0 - 1.0, 120.0), bassGain, fs));
    if (fs <= 0.0 || std::fabs(trebleGain) < 1e-9)
        treble_.setTarget(BiquadCoefficients::identity());
    else
        treble_.setTarget(
            BiquadCoefficients::shelf(false, std::min(fs / 2.0 - 1.0, 12000.0), trebleGain, fs));
}

void LoudnessEffect::prepare(std::int64_t channels, double sampleRate,
                             std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    bass_.prepare(channels, sampleRate);
    treble_.prepare(channels, sampleRate);
    // The design reads the new sampleRate_, and the snaps follow it so that audio starts on the
    // new shelves without a glide.
    updateCoefficients();
    bass_.snapToTarget();
    treble_.snapToTarget();
}

void LoudnessEffect::reset() {
    bass_.reset();
    treble_.reset();
}

void LoudnessEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    Biquad* const filters[2] = {&bass_, &treble_};
    Biquad::processCascade(filters, 2, buffer, frames, channels);
}

} // namespace tavrin
