#pragma once

#include "state/RoutingSource.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin {

/// The routing engine's real-time matrix mixer: up to 32 lanes, each an interleaved
/// buffer of up to 64 channels, summed onto one interleaved bus of up to 64 channels.
/// Each lane input channel feeds a set of bus channels (one 64-bit mask per input
/// channel); each lane has one gain that glides per frame toward its target,
/// g = t + (g - t) x smoothing, and snaps to it when within 1e-4 at the start of a block.
///
/// Threading: configureLane(), reset() and the plain fields (`activeLaneCount`,
/// `outputChannelCount`, `smoothing`, `sampleRate`) are main-thread operations made
/// while no mix() of this mixer runs (its owner's callback is stopped or not yet allowed
/// to mix). setGain() is safe while mixing: gains are single atomic floats. mix() runs
/// on the owner's audio thread: no lock, no allocation. Everything is allocated at
/// construction.
class RoutingMixer {
public:
    static constexpr int kMaxLanes = 32;
    static constexpr int kMaxChannels = 64;

    RoutingMixer();
    RoutingMixer(const RoutingMixer&) = delete;
    RoutingMixer& operator=(const RoutingMixer&) = delete;

    int activeLaneCount = 0;
    int outputChannelCount = 2; ///< the bus width W
    float smoothing = 0.0f;     ///< per-frame coefficient; 0 jumps at once
    double sampleRate = 48000;  ///< recorded only

    /// [main thread] Lane width clamped to 0...64; row k of `routing` sets mask k from
    /// its entries in 0...63 (others ignored). An index outside 0...31 is ignored.
    void configureLane(int lane, int channelCount, const ChannelMatrix& routing);
    /// Any thread. Negative or NaN gains are stored as 0; `immediate` skips the glide.
    void setGain(float gain, int lane, bool immediate);
    /// [main thread] Every lane back to width 0, gain 1, no masks; no active lanes.
    void reset();

    /// [audio thread] Overwrites frames x W floats of `bus` with the sum of the first
    /// min(activeLaneCount, count) lanes; a null source adds nothing but still glides.
    void mix(const float* const* sources, int count, std::int64_t frames, float* bus) noexcept;

    // Inspection (tests, the owners).
    int laneChannelCount(int lane) const { return lanes_[std::size_t(lane)].channelCount; }
    std::uint64_t laneMask(int lane, int channel) const {
        return lanes_[std::size_t(lane)].masks[std::size_t(channel)];
    }
    float currentGain(int lane) const { return lanes_[std::size_t(lane)].current.load(std::memory_order_relaxed); }
    float targetGain(int lane) const { return lanes_[std::size_t(lane)].target.load(std::memory_order_relaxed); }

    /// exp(-1 / (0.005 x rate)): a 5 ms time constant.
    static float smoothingFor(double sampleRate);

private:
    struct Lane {
        int channelCount = 0;
        std::atomic<float> current{1.0f};
        std::atomic<float> target{1.0f};
        std::array<std::uint64_t, kMaxChannels> masks{};
    };

    std::array<Lane, kMaxLanes> lanes_;
};

} // namespace tavrin
