#include "engine/effects/GainEffect.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tavrin {

namespace {

constexpr float kSettleDistance = 1e-4f;

void scale(float* buffer, std::size_t count, float gain) noexcept {
    for (std::size_t i = 0; i < count; ++i)
        buffer[i] *= gain;
}

} // namespace

void GainEffect::updateRampRatio() {
    const float current = currentGain.load(std::memory_order_relaxed);
    const float target = targetGain.load(std::memory_order_relaxed);
    double ratio = 1.0;
    if (current > 0.0f && target > 0.0f && current != target) {
        const double n = std::max(rampSeconds * sampleRate, 1.0);
        ratio = std::pow(double(target) / double(current), 1.0 / n);
    }
    rampRatio.store(float(ratio), std::memory_order_relaxed);
}

void GainEffect::useGeometricRamp(double seconds) {
    rampSeconds = seconds;
    isGeometric.store(true, std::memory_order_relaxed);
    smoothing = float(std::exp(-1.0 / (sampleRate * rampSeconds)));
    updateRampRatio();
}

void GainEffect::setTargetDB(double dB) {
    targetGain.store(float(std::pow(10.0, dB / 20.0)), std::memory_order_relaxed);
    if (isGeometric.load(std::memory_order_relaxed))
        updateRampRatio();
}

bool GainEffect::isAtUnity() const noexcept {
    return targetGain.load(std::memory_order_relaxed) == 1.0f &&
           std::fabs(currentGain.load(std::memory_order_relaxed) - 1.0f) < kSettleDistance;
}

void GainEffect::prepare(std::int64_t /*channels*/, double rate) {
    sampleRate = rate;
    smoothing = float(std::exp(-1.0 / (rate * rampSeconds)));
    if (isGeometric.load(std::memory_order_relaxed))
        updateRampRatio();
}

void GainEffect::reset() {
    currentGain.store(targetGain.load(std::memory_order_relaxed), std::memory_order_relaxed);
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
    if (g == 1.0f && t == 1.0f)
        return;

    const auto count = std::size_t(frames) * std::size_t(channels);
    if (std::fabs(g - t) < kSettleDistance) {
        currentGain.store(t, std::memory_order_relaxed);
        if (t != 1.0f)
            scale(buffer, count, t);
        return;
    }

    const auto ch = std::size_t(channels);
    const float ratio = rampRatio.load(std::memory_order_relaxed);
    const bool up = g < t;
    const bool geometric = isGeometric.load(std::memory_order_relaxed) && ratio != 1.0f &&
                           (up ? ratio > 1.0f : ratio <= 1.0f);
    float* frame = buffer;
    if (geometric) {
        for (std::int64_t f = 0; f < frames; ++f, frame += ch) {
            g *= ratio;
            if (up ? g > t : g <= t)
                g = t;
            scale(frame, ch, g);
        }
    } else {
        const float c = smoothing;
        for (std::int64_t f = 0; f < frames; ++f, frame += ch) {
            g = (g - t) * c + t;
            scale(frame, ch, g);
        }
    }
    currentGain.store(g, std::memory_order_relaxed);
}

} // namespace tavrin
