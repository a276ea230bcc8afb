/*
 * Clears a bus block and sums the active lanes into it, sending every input channel to the bits
 * set in its mask. The layout comes from a published matrix, while the gains live in this object
 * as a current and a target value per lane. Control code writes targets, and a mix moves the
 * current value towards them and stores it back, so a glide carries on across blocks and across
 * matrix changes.
 */
#include "routing/RoutingMixer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tavrin {

namespace {

// About -80 dB of full scale, so the jump to the target that ends a glide is tiny.
constexpr float kSnapThreshold = 1e-4f;

/// One frame of a lane: each input channel, times `gain`, into every bus channel its
/// mask names (lowest first).
inline void addFrame(const float* in, float* out, const std::uint64_t* masks, std::int64_t channels,
                     std::uint64_t outputMask, float gain) noexcept {
    // Clearing the lowest set bit on each pass costs one step per connected channel: mask 0b101
    // adds to channel 0, becomes 0b100, then adds to channel 2 and ends.
    for (std::int64_t k = 0; k < channels; ++k) {
        std::uint64_t bits = masks[k] & outputMask;
        const float s = in[k] * gain;
        while (bits) {
            out[std::countr_zero(bits)] += s;
            bits &= bits - 1;
        }
    }
}

} // namespace

void RoutingMixer::Matrix::configureLane(int lane, int channelCount, const ChannelMatrix& routing) {
    if (lane < 0 || lane >= kMaxLanes)
        return;
    auto& l = lanes[std::size_t(lane)];
    l.channelCount = std::clamp(channelCount, 0, kMaxChannels);
    // Rows missing from the routing get a zero mask, so no old wiring survives when a lane is
    // configured again. A channel listed twice sets one bit and is summed once.
    for (std::size_t k = 0; k < std::size_t(kMaxChannels); ++k) {
        std::uint64_t mask = 0;
        if (k < routing.size())
            for (const int c : routing[k])
                if (c >= 0 && c < kMaxChannels)
                    mask |= std::uint64_t(1) << c;
        l.masks[k] = mask;
    }
}

const RoutingMixer::Matrix& RoutingMixer::emptyMatrix() {
    static const Matrix empty;
    return empty;
}

RoutingMixer::RoutingMixer()
    : matrix_(emptyMatrix()) {}

// At 48000 Hz this is exp(-1/240), about 0.9958, so roughly 37 percent of the distance is left
// after 240 frames.
float RoutingMixer::smoothingFor(double sampleRate) {
    return float(std::exp(-1.0 / (0.005 * sampleRate)));
}

void RoutingMixer::setMatrix(const Matrix& matrix) {
    matrix_.publish(std::make_unique<Matrix>(matrix));
}

void RoutingMixer::setGain(float gain, int lane, bool immediate) {
    if (lane < 0 || lane >= kMaxLanes)
        return;
    const float stored = gain >= 0.0f ? gain : 0.0f; // NaN compares false: 0
    auto& g = gains_[std::size_t(lane)];
    g.target.store(stored, std::memory_order_relaxed);
    if (immediate)
        g.current.store(stored, std::memory_order_relaxed);
}

void RoutingMixer::reset() {
    matrix_.publish(nullptr);
    for (auto& g : gains_) {
        g.current.store(1.0f, std::memory_order_relaxed);
        g.target.store(1.0f, std::memory_order_relaxed);
    }
}

void RoutingMixer::mix(const float* const* sources, int count, std::int64_t frames,
                       float* bus) noexcept {
    // The reader lives until the mix returns, which keeps the matrix from being freed in the
    // middle of a block.
    const RealtimeSwap<Matrix>::Reader matrix(matrix_);
    mix(*matrix, sources, count, frames, bus);
}

void RoutingMixer::mix(const Matrix& matrix, const float* const* sources, int count,
                       std::int64_t frames, float* bus) noexcept {
    // The bus is cleared before the lane count is checked, so a matrix without lanes yields
    // silence and not the previous block.
    const std::int64_t width = matrix.outputChannelCount;
    if (frames > 0 && width > 0)
        std::memset(bus, 0, std::size_t(frames * width) * sizeof(float));
    const int laneTotal = std::min(std::min(matrix.activeLaneCount, count), kMaxLanes);
    if (laneTotal < 1 || frames <= 0 || width <= 0)
        return;
    // Bits at or above the bus width are cut, or addFrame would write into the next frame or past
    // the buffer. Width 2 gives 0b11; width 64 needs its own case because shifting a 64-bit value
    // by 64 is undefined.
    const std::uint64_t outputMask =
        width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;

    for (int i = 0; i < laneTotal; ++i) {
        const Lane& lane = matrix.lanes[std::size_t(i)];
        Gain& gain = gains_[std::size_t(i)];
        const float* source = sources ? sources[i] : nullptr;
        const std::int64_t n = lane.channelCount;
        const float t = gain.target.load(std::memory_order_relaxed);
        float g = gain.current.load(std::memory_order_relaxed);
        // A settled lane takes this cheaper path with one constant gain, and is skipped altogether
        // at gain 0.
        if (std::fabs(g - t) < kSnapThreshold) {
            gain.current.store(t, std::memory_order_relaxed);
            if (!source || n <= 0 || t == 0.0f)
                continue;
            for (std::int64_t f = 0; f < frames; ++f)
                addFrame(source + f * n, bus + f * width, lane.masks.data(), n, outputMask, t);
            continue;
        }
        const float a = matrix.smoothing;
        for (std::int64_t f = 0; f < frames; ++f) {
            // Going from 0 to 1 with smoothing 0.9958, the first frame gets about 0.0042. The step
            // runs even without a source, so a lane that returns is already at its level.
            g = (g - t) * a + t;
            if (source && n > 0)
                addFrame(source + f * n, bus + f * width, lane.masks.data(), n, outputMask, g);
        }
        gain.current.store(g, std::memory_order_relaxed);
    }
}

} // namespace tavrin
