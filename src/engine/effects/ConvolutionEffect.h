#pragma once

#include "engine/io/ImpulseResponse.h"
#include "engine/realtime/AudioEffect.h"
#include "platform/dispatch/Dispatch.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

namespace platform::dsp {
class RealFFT;
}

/// Convolves the left and right channels with an impulse response, with no added
/// latency: the first 64 taps run directly in the time domain on every call (the head);
/// the rest runs in non-uniform partitions multiplied in the frequency domain against
/// delay lines of past input spectra: taps 64-511 in partitions of 64, then 512-4095 in
/// partitions of 512, 4096-16383 in partitions of 4096 and the rest in partitions of
/// 16384 (FFT size twice the partition). A level's output for its next period is
/// complete the moment that period starts, since each of its taps lies at least one
/// partition back, so head plus levels is the exact linear convolution. Long responses
/// thus cost a few large transforms every few blocks instead of hundreds of small
/// products every block (the block in which the longest level runs costs more than the
/// others). A call that brings a whole 512-frame block starting on a block boundary
/// (the usual case) runs taps 64-511 through the 1024-point transform of that very
/// block, summed with the 512-tap partitions before one inverse transform; other calls
/// use the 64-tap level, rebuilt from the input history when they follow whole blocks.
/// Either way the result is the linear convolution to float precision. Responses are
/// cut at 131072 samples at the engine rate; one recorded at another rate is converted
/// before partitioning.
///
/// One channel filters both sides alike; two (or three) give each side its own
/// filter; four or more run true stereo (paths left→left, left→right, right→left,
/// right→right from channels 0 to 3). Channels past the first two of the buffer pass
/// through. The wet signal is scaled by a wet gain and mixed in with a 5 ms glide.
///
/// Two response slots (A and B) let a new response be prepared while the old one
/// plays: the main thread fills the slot that is not published and bumps a publish
/// counter; the render thread switches at its next call, keeps playing the old
/// response until the next 512-sample boundary and then crossfades to the new one
/// over 5 ms. Only one publication is in flight: until the render thread has taken
/// the last one and finished its crossfade, a newer response waits (the newest
/// replaces any older waiting one) and is published from the main queue within a few
/// milliseconds of the render thread's acknowledgement, or by publishPendingImpulse(),
/// prepare() or reset().
///
/// Warm-up: an owner that wants the stage to run silently until a new response has
/// settled (the equalizer's linear-phase filter) starts a warm-up; the stage then
/// computes while its wet share is 0 and counts frames until the response's largest
/// sample has passed.
///
/// Threading: everything except process() belongs to the main thread. The render
/// thread runs process(). They share only atomics: the mix and wet-gain targets, the
/// warm-up flag, counters and commands (the main thread never writes a counter the
/// render thread advances; it posts a command that process() applies), the slot
/// descriptors and the publish counter (release/acquire), and the render side's
/// acknowledged generation (release/acquire). prepare() and reset() run only while
/// process() does not. process() takes no lock, allocates and frees nothing.
///
/// Allocation: the first usable rebuildImpulse() allocates every buffer (about
/// 11 MB: the two slots' partition spectra and the two channels' delay lines) and two
/// FFT plans per level; they live until the stage is destroyed. prepare() allocates nothing of
/// its own but rebuilds the response (resampling allocates).
class ConvolutionEffect final : public AudioEffect {
public:
    /// The block: crossfades start on its boundaries, and partitionCount() counts the
    /// response's length in blocks after the first one.
    static constexpr std::int64_t kPartitionSize = 512;
    static constexpr std::int64_t kDelayLinePartitions = 256;
    static constexpr std::int64_t kMaxTailPartitions = kDelayLinePartitions - 1;
    static constexpr std::int64_t kMaxResponseFrames =
        kPartitionSize * (kMaxTailPartitions + 1); // 131072
    static constexpr std::int64_t kMaxChunkFrames = 4096;
    static constexpr int kPaths = 4;
    /// Partition sizes of the frequency-domain levels (64, 512, 4096, 16384 taps).
    static constexpr std::size_t kLevels = 4;

    ConvolutionEffect();
    ~ConvolutionEffect() override;
    ConvolutionEffect(const ConvolutionEffect&) = delete;
    ConvolutionEffect& operator=(const ConvolutionEffect&) = delete;

    /// [main thread] Stores the rate, recomputes the glide coefficients, rebuilds the
    /// response for the new rate, then snaps every glide and clears the signal state.
    /// The channel count is not used.
    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    /// [main thread] Publishes a waiting response, snaps every glide, clears the
    /// signal state.
    void reset() override;
    /// [audio thread] Convolves the first two channels of interleaved frames in place.
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    /// [main thread] On: ends a warm-up and aims the wet share at 1 when the published
    /// slot holds a response (else 0). Off: aims it at 0.
    void setEnabled(bool enabled);
    bool isEnabled() const { return isEnabled_; }

    /// [main thread] The response as the owner set it, at its own rate. Takes effect
    /// with rebuildImpulse().
    void setImpulse(std::optional<ImpulseResponse> impulse);
    const std::optional<ImpulseResponse>& impulse() const { return impulse_; }
    /// [main thread] Converts and publishes impulse() (or, when there is none or it is
    /// empty, marks both slots empty and aims the wet share at 0). Allocates the
    /// buffers on first use.
    void rebuildImpulse();
    /// [main thread] Publishes a waiting response if the render thread has taken the
    /// last one. True when nothing is waiting afterwards.
    bool publishPendingImpulse();
    bool hasPendingImpulse() const { return pending_.has_value(); }

    /// [main thread] Linear gain of the wet signal.
    void setTargetWetGain(float gain) { tgtWetGain_.store(gain, std::memory_order_relaxed); }
    /// Any thread.
    float targetWetGain() const { return tgtWetGain_.load(std::memory_order_relaxed); }
    float currentWetGain() const { return curWetGain_.load(std::memory_order_relaxed); }
    /// Wet share target (0 or 1) and its current glide value. Any thread.
    float targetMix() const { return tgtMix_.load(std::memory_order_relaxed); }
    float currentMix() const { return curMix_.load(std::memory_order_relaxed); }

    /// [main thread] Runs the stage silently from zero warmed frames: wet target 0.
    void startWarmup();
    /// [main thread] Ends a warm-up without it counting as finished (warmed frames 0).
    void cancelWarmup();
    /// [main thread] Ends a warm-up as finished: warmed frames at least the target.
    void finishWarmup();
    bool isWarmingUp() const { return isWarmingUp_.load(std::memory_order_relaxed); }
    /// [main thread] Frames run since the state was cleared, as the render thread
    /// will see them once it applies any warm-up command the main thread has posted.
    std::int64_t warmedFrames() const;
    /// Index of the published response's largest sample (channel 0). Any thread.
    std::int64_t warmupTargetFrames() const {
        return warmupTargetFrames_.load(std::memory_order_relaxed);
    }
    bool isWarmedUp() const { return warmedFrames() >= warmupTargetFrames(); }

    /// [main thread, while not rendered] Ends the mix, wet-gain and response glides.
    void snapSmoothing();
    /// [main thread, while not rendered] Zeroes the signal state and the warm-up count.
    void clearState();

    double sampleRate() const { return sampleRate_; }
    /// Diagnostics and tests. Any thread.
    std::int32_t publishCount() const { return irPublishCount_.load(std::memory_order_acquire); }
    int publishedSlot() const { return publishCount() & 1; }
    int partitionCount(int slot) const;
    bool isTrueStereo(int slot) const;
    bool hasResponse(int slot) const;
    bool buffersReady() const { return buffersReady_.load(std::memory_order_acquire); }

private:
    struct Slot;
    struct ChannelState;
    struct Buffers;
    enum WarmupCommand : int { kWarmupNone = 0, kWarmupRestart = 1, kWarmupFinish = 2 };

    bool allocateBuffers();
    std::vector<std::vector<float>> convertedChannels() const;
    bool canFillIdleSlot() const;
    void publish(const std::vector<std::vector<float>>& channels);
    void scheduleRetry();
    void acknowledgeStoppedRenderer();
    void postWarmupCommand(WarmupCommand command);

    // Render side.
    void clearSignalState() noexcept;
    void applyWarmupCommand() noexcept;
    void processChunk(float* frames, std::int64_t count, std::int64_t stride, int published,
                      int previous) noexcept;
    void computeHead(int slot, std::int64_t count, bool previous) noexcept;
    /// A whole 512-frame block starting on a block boundary, `pos` frames into the chunk.
    void processWholeBlock(const float* frames, std::size_t pos, std::int64_t stride, int published,
                           int previous, bool blending) noexcept;
    /// Adds the block level's answer (taps 64 on) for the newest block to the head's.
    void computeBlock(int slot, std::size_t pos, bool previous) noexcept;
    /// Brings the two smallest levels up to date after whole-block calls.
    void catchUpSmallLevels(int published, int previous, bool blending) noexcept;
    /// Level `level`'s newest input spectrum once `frames` inputs have arrived.
    void transformInput(std::size_t level, std::size_t frames) noexcept;
    /// Level `level`'s output for its current period from slot `slot`.
    void computeLevel(int slot, std::size_t level, bool previous) noexcept;

    // Main thread.
    bool isEnabled_ = false;
    std::optional<ImpulseResponse> impulse_;
    std::optional<std::vector<std::vector<float>>> pending_;
    std::unique_ptr<QObject> retryContext_;
    platform::dispatch::CancelHandle retry_;

    // Written in prepare() only (never while rendered), read by the render thread.
    double sampleRate_ = 48000.0;
    double smoothing_ = 0.0;
    float irBlendStep_ = 1.0f;

    // Main → render.
    std::atomic<float> tgtMix_{0.0f};
    std::atomic<float> tgtWetGain_{1.0f};
    std::atomic<bool> isWarmingUp_{false};
    std::atomic<int> warmupCommand_{kWarmupNone};
    std::atomic<std::int64_t> warmupTargetFrames_{0};
    std::atomic<std::int32_t> irPublishCount_{0};
    std::atomic<bool> buffersReady_{false};

    // Render → main (and written by the main thread only while not rendered).
    std::atomic<float> curMix_{0.0f};
    std::atomic<float> curWetGain_{1.0f};
    std::atomic<std::int64_t> warmedFrames_{0};
    std::atomic<std::int32_t> renderedIRGeneration_{0};
    /// The generation the render thread has switched to and finished crossfading to:
    /// from then on it reads only the published slot.
    std::atomic<std::int32_t> settledGeneration_{0};

    // Render thread only (and main while not rendered).
    float irBlend_ = 1.0f;
    bool irBlendHeld_ = false;
    bool stateCleared_ = true;
    std::int64_t framesSinceClear_ = 0;

    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<Buffers> buffers_;
};

} // namespace tavrin
