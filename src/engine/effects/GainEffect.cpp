/*
 * Applies one gain to all channels and moves it smoothly to its target. The main thread publishes
 * the target and, for a geometric ramp, a per-frame ratio; process() picks them up once per block
 * and stores the gain it reached, from which the next block continues.
 */
#include "engine/effects/GainEffect.h"

#include "engine/dsp/Smoother.h"
#include "platform/dsp/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavrin {

namespace {

constexpr float kSettleDistance = float(Smoother::kSettleDistance);

void scale(float* buffer, std::size_t count, float gain) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] *= gain;
}

} // namespace

// The ratio starts from the gain reached so far, so a retarget in mid-ramp takes a full ramp time
// again: 0.012 s at 48000 Hz is 576 frames.
void GainEffect::updateRampRatio() {
    const float current = currentGain.load(std::memory_order_relaxed);
    const float target = targetGain.load(std::memory_order_relaxed);
    const double ratio = GeometricRamp::ratio(current, target, rampSeconds * sampleRate);
    rampRatio.store(float(ratio), std::memory_order_relaxed);
}

void GainEffect::useGeometricRamp(double seconds) {
    rampSeconds = seconds;
    isGeometric.store(true, std::memory_order_relaxed);
    // Needed in geometric mode too, as process() falls back to the smoother when the ratio does
    // not fit.
    smoothing = float(Smoother::coefficient(rampSeconds, sampleRate));
    updateRampRatio();
}

void GainEffect::setTargetDB(double dB) {
    // Stored before the ratio is computed, which reads it back. -20 dB gives 0.1, and 0 dB gives
    // exactly 1.
    targetGain.store(float(std::pow(10.0, dB / 20.0)), std::memory_order_relaxed);
    if (isGeometric.load(std::memory_order_relaxed))
        updateRampRatio();
}

bool GainEffect::isAtUnity() const noexcept {
    return targetGain.load(std::memory_order_relaxed) == 1.0f &&
           std::fabs(currentGain.load(std::memory_order_relaxed) - 1.0f) < kSettleDistance;
}

void GainEffect::prepare(std::int64_t /*channels*/, double rate, std::int64_t /*maxBlockFrames*/) {
    sampleRate = rate;
    smoothing = float(Smoother::coefficient(rampSeconds, rate));
    if (isGeometric.load(std::memory_order_relaxed))
        updateRampRatio();
}

void GainEffect::reset() {
    currentGain.store(targetGain.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // No distance is left to cover, so the ratio is neutral.
    rampRatio.store(1.0f, std::memory_order_relaxed);
}

void GainEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (!buffer || frames <= 0 || channels <= 0)
        return;
    float g = currentGain.load(std::memory_order_relaxed);
    float t = targetGain.load(std::memory_order_relaxed);
    // A garbage target must not poison the stream: hold the gain where it is.
    if (!std::isfinite(t))
        t = g;
    // Exact unity leaves the buffer untouched.
    if (g == 1.0f && t == 1.0f)
        return;

    const auto count = std::size_t(frames) * std::size_t(channels);
    // Close enough to jump: the whole block gets the target gain. A held gain from the check above
    // also ends here.
    if (std::fabs(g - t) < kSettleDistance) {
        currentGain.store(t, std::memory_order_relaxed);
        if (t != 1.0f)
            platform::dsp::scale(buffer, t, buffer, count); // in vector blocks
        return;
    }

    const auto ch = std::size_t(channels);
    const float ratio = rampRatio.load(std::memory_order_relaxed);
    float* frame = buffer;
    // Target and ratio are separate atomics, so a block may see a new one beside an old one;
    // heads() decides whether they fit, and otherwise the smoother below takes over.
    if (isGeometric.load(std::memory_order_relaxed) && GeometricRamp::heads(g, t, ratio)) {
        for (std::int64_t f = 0; f < frames; ++f, frame += ch) {
            g = GeometricRamp::step(g, t, ratio);
            scale(frame, ch, g);
        }
        currentGain.store(g, std::memory_order_relaxed);
        return;
    }
    Smoother s(g);
    s.setCoefficient(smoothing);
    for (std::int64_t f = 0; f < frames; ++f, frame += ch)
        scale(frame, ch, s.next(t));
    s.settle(t);
    currentGain.store(s.current(), std::memory_order_relaxed);
}

} // namespace tavrin
