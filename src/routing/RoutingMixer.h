#pragma once

#include "engine/realtime/RealtimeSwap.h"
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
/// The layout (lane widths and masks, active lanes, bus width, smoothing) is a Matrix:
/// built on the control thread and handed over by pointer swap (RealtimeSwap), so it
/// can change while audio runs; a mix reads one matrix for its whole block. Gains are
/// separate atomics that survive a new matrix.
///
/// Threading: setMatrix(), reset(), matrix() on one control thread (the owner's main
/// thread, or a worker that owns the configuration). setGain() from any thread. mix()
/// on the owner's audio thread: no lock, no allocation, no free. Lanes' gains are
/// allocated at construction; each setMatrix() allocates one Matrix.
class RoutingMixer {
public:
    static constexpr int kMaxLanes = 32;
    static constexpr int kMaxChannels = 64;

    struct Lane {
        int channelCount = 0; ///< 0...64
        std::array<std::uint64_t, kMaxChannels> masks{};
        bool operator==(const Lane&) const = default;
    };

    /// What a mix reads; immutable once published.
    struct Matrix {
        std::array<Lane, kMaxLanes> lanes{};
        int activeLaneCount = 0;
        int outputChannelCount = 2; ///< the bus width W
        float smoothing = 0.0f;     ///< per-frame coefficient; 0 jumps at once
        double sampleRate = 48000;  ///< recorded only

        /// Lane width clamped to 0...64; row k of `routing` sets mask k from its
        /// entries in 0...63 (others ignored). An index outside 0...31 is ignored.
        void configureLane(int lane, int channelCount, const ChannelMatrix& routing);
        bool operator==(const Matrix&) const = default;
    };

    RoutingMixer();
    RoutingMixer(const RoutingMixer&) = delete;
    RoutingMixer& operator=(const RoutingMixer&) = delete;

    /// [control thread] The next mix reads `matrix`; the one it replaces is freed here
    /// (or on a later call) once the audio thread has left it. Gains are kept.
    void setMatrix(const Matrix& matrix);
    /// [control thread] The matrix published last (the empty one at construction).
    const Matrix& matrix() const { return matrix_.current(); }
    /// [control thread] Replaced matrices the audio thread may still read.
    std::size_t retiredMatrices() { return matrix_.collect(); }
    /// Any thread. Negative or NaN gains are stored as 0; `immediate` skips the glide.
    void setGain(float gain, int lane, bool immediate);
    /// [control thread] The empty matrix (no active lanes); every gain back to 1.
    void reset();

    /// [audio thread] Overwrites frames x W floats of `bus` with the sum of the first
    /// min(activeLaneCount, count) lanes of the published matrix; a null source adds
    /// nothing but still glides.
    void mix(const float* const* sources, int count, std::int64_t frames, float* bus) noexcept;
    /// [audio thread] The same with a matrix the caller publishes itself (as part of a
    /// larger layout); this mixer supplies the gains.
    void mix(const Matrix& matrix, const float* const* sources, int count, std::int64_t frames,
             float* bus) noexcept;

    // Inspection (tests, the owners), on the control thread.
    int laneChannelCount(int lane) const { return matrix().lanes[std::size_t(lane)].channelCount; }
    std::uint64_t laneMask(int lane, int channel) const {
        return matrix().lanes[std::size_t(lane)].masks[std::size_t(channel)];
    }
    float currentGain(int lane) const {
        return gains_[std::size_t(lane)].current.load(std::memory_order_relaxed);
    }
    float targetGain(int lane) const {
        return gains_[std::size_t(lane)].target.load(std::memory_order_relaxed);
    }

    /// exp(-1 / (0.005 x rate)): a 5 ms time constant.
    static float smoothingFor(double sampleRate);
    /// The construction layout: no lanes, a 2-channel bus, smoothing 0, 48000 Hz.
    static const Matrix& emptyMatrix();

private:
    struct Gain {
        std::atomic<float> current{1.0f};
        std::atomic<float> target{1.0f};
    };

    std::array<Gain, kMaxLanes> gains_;
    RealtimeSwap<Matrix> matrix_;
};

} // namespace tavrin
