#pragma once

#include "engine/dsp/BiquadCoefficients.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin {

/// The one second-order recursive section of the system (transposed direct form II,
/// 64-bit state, 32-bit interleaved buffer filtered in place). A new target is reached
/// by a per-frame one-pole glide of the coefficients (12 ms time constant after
/// prepare), so parameter changes never click. A settled identity section with zero
/// state is skipped without touching the buffer, so bands at 0 dB cost nothing.
///
/// Threading: the owner writes the target on the main thread with setTarget() while
/// the render thread may be inside process(). A coefficient set is published whole
/// under a sequence counter (odd while it is written): a reader that finds the counter
/// odd or changed across its read drops that read, so no thread ever sees a1 of one
/// design with a2 of another (an unstable filter for a block). The render thread then
/// keeps the last whole target it read and picks the new one up at a later block; it
/// never waits. The render thread is the only writer of the active coefficients
/// and the state during processing; prepare(), reset() and snapToTarget() run on the
/// main thread while the render thread is not processing this filter. active() may
/// be read from any thread (possibly a block stale). process() takes no lock,
/// allocates nothing and makes no system call. prepare() allocates the per-channel
/// state.
class Biquad {
public:
    Biquad() = default;
    Biquad(const Biquad&) = delete;
    Biquad& operator=(const Biquad&) = delete;

    /// [main thread] channelCount = max(1, channels), fresh zero state, 12 ms glide.
    /// Active and target coefficients are left as they are.
    void prepare(std::int64_t channels, double sampleRate);
    /// [main thread] Zero state; the pending glide ends at once (active = target).
    void reset() noexcept;
    /// [main thread] active = target without touching the state.
    void snapToTarget() noexcept;

    /// [main thread] Publishes a new design; a set with a non-finite field is replaced
    /// by the identity so that a bad design can never poison the filter.
    void setTarget(const BiquadCoefficients& coefficients) noexcept;
    /// Any thread.
    BiquadCoefficients target() const noexcept;
    /// Any thread; the render thread's latest coefficients.
    BiquadCoefficients active() const noexcept;
    /// Any thread: true when the target is exactly the identity and active is within
    /// 1e-4 of it in every field.
    bool isNeutral() const noexcept;

    std::int64_t channelCount() const noexcept { return channelCount_; }
    double smoothing() const noexcept { return smoothing_; }
    double sampleRate() const noexcept { return sampleRate_; }
    /// [main thread, not while processing] State of one channel (0 for a bad index).
    double z1(std::int64_t channel) const noexcept;
    double z2(std::int64_t channel) const noexcept;
    /// Every z1 and z2 of the first `channels` slots is exactly 0 (NaN counts as non-zero).
    bool stateIsZero(std::int64_t channels) const noexcept;

    /// [audio thread] Filters channels 0 ... min(channelCount, channels) - 1 of an
    /// interleaved buffer; other channels are untouched.
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept;
    /// [audio thread] Filters only `channel` (0 <= channel < channels) with state slot 0.
    void process(float* buffer, std::int64_t frames, std::int64_t channels,
                 std::int64_t channel) noexcept;

    /// [audio thread] Same result, bit for bit, as calling process(buffer, frames,
    /// channels) on each filter in order; settled sections run fused (several sections
    /// per pass over the block, both channels of a pair at once) so that the recursion
    /// latency of one section hides behind the others.
    static void processCascade(Biquad* const* filters, std::size_t count, float* buffer,
                               std::int64_t frames, std::int64_t channels) noexcept;
    /// [audio thread] Same result as left[i]->process(..., channel 0) for every i, then
    /// right[i]->process(..., channel 1) for every i; does nothing when channels < 2.
    static void processChannelPairs(Biquad* const* left, Biquad* const* right, std::size_t count,
                                    float* buffer, std::int64_t frames,
                                    std::int64_t channels) noexcept;

    /// The form that runs settled stereo cascades (processCascade on channel pairs,
    /// processChannelPairs): the baseline instruction set, AVX2 or AVX-512, the widest
    /// the CPU has picked at load time. None uses fused multiply-add, so all give the
    /// same samples and state bit for bit. Short cascades run in the narrower forms
    /// whatever the kernel, where those are faster (up to four sections in two lanes; up
    /// to eight in AVX2's under the AVX-512 kernel).
    enum class CascadeKernel { baseline, avx2, avx512 };
    /// [before processing; tests and benchmarks] A kernel the CPU lacks falls back to
    /// the next narrower one.
    static void useCascadeKernel(CascadeKernel kernel) noexcept;
    /// The widest kernel this CPU runs.
    static CascadeKernel widestCascadeKernel() noexcept;
    static CascadeKernel cascadeKernelInUse() noexcept;

    /// Coefficient distance below which a glide counts as finished.
    static constexpr double kSettleThreshold = 1e-4;
    /// Time constant of the coefficient glide.
    static constexpr double kGlideSeconds = 0.012;

private:
    /// One coefficient set behind a sequence counter; one writer at a time.
    struct AtomicCoefficients {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<double> b0{1.0};
        std::atomic<double> b1{0.0};
        std::atomic<double> b2{0.0};
        std::atomic<double> a1{0.0};
        std::atomic<double> a2{0.0};

        /// One attempt: false when a write overlapped the read (`c` is then unchanged).
        bool tryLoad(BiquadCoefficients& c) const noexcept;
        /// Retries until a whole set is read (not for the render thread).
        BiquadCoefficients load() const noexcept;
        void store(const BiquadCoefficients& c) noexcept;
    };

    enum class BlockMode { skip, steady, glide };
    /// [audio thread] The once-per-block decision for state slots 0 ... n-1.
    BlockMode beginBlock(std::int64_t n, BiquadCoefficients& coefficients,
                         BiquadCoefficients& target) noexcept;
    /// [audio thread] Per-frame coefficient glide; slots 0 ... n-1 serve channels
    /// firstChannel ... firstChannel + n - 1.
    void glide(float* buffer, std::int64_t frames, std::int64_t stride, std::int64_t firstChannel,
               std::int64_t n, BiquadCoefficients coefficients,
               const BiquadCoefficients& target) noexcept;
    /// Zeroes slots whose memories went non-finite, so NaN never stays forever.
    void recoverState(std::int64_t n) noexcept;

    friend struct BiquadBlock;

    AtomicCoefficients active_;
    AtomicCoefficients target_;
    /// [render thread] The last whole target read; used when a read overlaps a write.
    BiquadCoefficients renderTarget_ = BiquadCoefficients::identity();
    /// [render thread] The target's sequence when this filter was last found idle (the
    /// identity with zero state) over `idleChannels_` channels: until a new design is
    /// published it stays idle, and the block is skipped on one load (odd: none yet).
    std::uint64_t idleSequence_ = 1;
    std::int64_t idleChannels_ = 0;
    std::vector<double> z1_ = std::vector<double>(2, 0.0);
    std::vector<double> z2_ = std::vector<double>(2, 0.0);
    std::int64_t channelCount_ = 2;
    double smoothing_ = 0.0;
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
