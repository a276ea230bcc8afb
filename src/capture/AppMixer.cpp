/*
 * Adds stereo lanes into one output buffer while each lane's gain slides exponentially towards its
 * target. The owner's setters and the mixing loop meet only in atomics: two gains per lane, the
 * smoothing coefficient and the lane count. Gains set before the count is raised are visible to
 * the block that sees the new count, because the count is stored with release and loaded with
 * acquire.
 */
#include "capture/AppMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

float sanitizedGain(float gain) noexcept {
    return gain > 0.0f ? gain : 0.0f; // NaN compares false, so it lands on 0 as well
}

} // namespace

void AppMixer::setSampleRate(double sampleRate) noexcept {
    sampleRate_ = sampleRate;
    // At 48000 Hz the exponent is -1/240, so the coefficient is about 0.9958 and 240 frames close
    // some 63 % of a gap. A rate of zero or below gives 0, which makes a glide land on its target
    // in the first frame.
    smoothing_.store(sampleRate > 0 ? float(std::exp(-1.0 / (kGlideSeconds * sampleRate))) : 0.0f,
                     std::memory_order_relaxed);
}

void AppMixer::setActiveLaneCount(int count) noexcept {
    activeLaneCount_.store(std::clamp(count, 0, kMaxLanes), std::memory_order_release);
}

void AppMixer::resetLanes() noexcept {
    for (auto& lane : lanes_) {
        lane.target.store(1.0f, std::memory_order_relaxed);
        lane.current.store(1.0f, std::memory_order_relaxed);
    }
}

void AppMixer::setTarget(int lane, float gain) noexcept {
    if (lane >= 0 && lane < kMaxLanes)
        lanes_[std::size_t(lane)].target.store(sanitizedGain(gain), std::memory_order_relaxed);
}

void AppMixer::setImmediately(int lane, float gain) noexcept {
    if (lane < 0 || lane >= kMaxLanes)
        return;
    const float g = sanitizedGain(gain);
    lanes_[std::size_t(lane)].target.store(g, std::memory_order_relaxed);
    lanes_[std::size_t(lane)].current.store(g, std::memory_order_relaxed);
}

float AppMixer::target(int lane) const noexcept {
    return lane >= 0 && lane < kMaxLanes
               ? lanes_[std::size_t(lane)].target.load(std::memory_order_relaxed)
               : 0.0f;
}

float AppMixer::current(int lane) const noexcept {
    return lane >= 0 && lane < kMaxLanes
               ? lanes_[std::size_t(lane)].current.load(std::memory_order_relaxed)
               : 0.0f;
}

void AppMixer::mix(const float* const* lanes, int count, std::int64_t frames, float* out) noexcept {
    if (out == nullptr || frames <= 0)
        return;
    const std::size_t samples = std::size_t(frames) * 2;
    // Cleared ahead of the lane checks, so a zero count or a null lane table leaves silence rather
    // than old samples.
    std::memset(out, 0, samples * sizeof(float));
    const int n = std::min(count, activeLaneCount());
    if (n < 1 || lanes == nullptr)
        return;
    const float a = smoothing();
    for (int i = 0; i < n; ++i) {
        Lane& lane = lanes_[std::size_t(i)];
        float c = lane.current.load(std::memory_order_relaxed);
        const float t = lane.target.load(std::memory_order_relaxed);
        const float* b = lanes[i];
        if (c == 1.0f && t == 1.0f) {
            if (b != nullptr)
                for (std::size_t s = 0; s < samples; ++s)
                    out[s] += b[s];
            continue;
        }
        // The glide only approaches its target: from 1 to 0 at 48000 Hz the gap falls below 1e-4
        // after about 2210 frames, and the next block then stores the target exactly. From there a
        // muted lane skips its sample loop.
        if (std::fabs(c - t) < kSnapDistance) {
            lane.current.store(t, std::memory_order_relaxed);
            if (b != nullptr && t != 0.0f)
                for (std::size_t s = 0; s < samples; ++s)
                    out[s] += b[s] * t;
            continue;
        }
        for (std::int64_t f = 0; f < frames; ++f) {
            c = (c - t) * a + t;
            if (b != nullptr) {
                out[2 * f] += b[2 * f] * c;
                out[2 * f + 1] += b[2 * f + 1] * c;
            }
        }
        lane.current.store(c, std::memory_order_relaxed);
    }
}

} // namespace tavrin
