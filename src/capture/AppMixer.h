#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin {

/// Sums up to 32 interleaved stereo lanes (one per captured application, plus one for
/// everything else) into one stereo buffer, each lane with a linear gain that glides to
/// its target once per frame, c = t + (c − t)·a with a = exp(−1 / (0.005 · rate)) (a 5 ms
/// time constant), and snaps onto it at the start of a block once within 1e-4.
///
/// Threading: mix() runs on the capture callback's real-time thread and is the only
/// writer of the lanes' current gains. The owner writes targets from its own thread at
/// any time (atomics: picked up at the next block), and resets lanes, the lane count and
/// the smoothing only while no callback runs or while the lane count is 0 (a block mixed
/// then is silence). Nothing here allocates, locks or calls the system.
class AppMixer {
public:
    static constexpr int kMaxLanes = 32;
    static constexpr double kGlideSeconds = 0.005;
    static constexpr float kSnapDistance = 1e-4f;

    struct Lane {
        std::atomic<float> current{1.0f};
        std::atomic<float> target{1.0f};
    };

    AppMixer() = default;
    AppMixer(const AppMixer&) = delete;
    AppMixer& operator=(const AppMixer&) = delete;

    /// [owner] Sets the rate and the glide coefficient for it.
    void setSampleRate(double sampleRate) noexcept;
    double sampleRate() const noexcept { return sampleRate_; }
    float smoothing() const noexcept { return smoothing_.load(std::memory_order_relaxed); }

    int activeLaneCount() const noexcept {
        return activeLaneCount_.load(std::memory_order_acquire);
    }
    /// [owner] At most kMaxLanes.
    void setActiveLaneCount(int count) noexcept;

    /// [owner] Every lane to current = target = 1.
    void resetLanes() noexcept;
    /// [owner] The gain the lane glides to; negative (or NaN) gains are stored as 0.
    void setTarget(int lane, float gain) noexcept;
    /// [owner] Target and current at once: no glide.
    void setImmediately(int lane, float gain) noexcept;
    float target(int lane) const noexcept;
    float current(int lane) const noexcept;

    /// [audio thread] Writes the sum of the first min(count, activeLaneCount) lanes into
    /// `out` (frames × 2 floats) and advances their gains. `lanes[i]` may be null: the
    /// lane contributes nothing but its gain still moves with the others.
    void mix(const float* const* lanes, int count, std::int64_t frames, float* out) noexcept;

private:
    std::array<Lane, kMaxLanes> lanes_;
    std::atomic<int> activeLaneCount_{0};
    std::atomic<float> smoothing_{0.0f};
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
