#pragma once

#include "engine/dsp/Smoother.h"
#include "engine/realtime/AudioEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrin {

/// Per-channel polarity, left/right swap, stereo width on the side signal and an
/// alignment delay of one channel (up to 2047 samples). Gains, swap and width glide
/// with a 5 ms one-pole; a delay change crossfades from the old delay tap to the new
/// one with the same constant, so no setting clicks. Neutral and settled, the stage
/// does no work and clears its delay rings once.
///
/// Threading: the setters and updateTargets() run on the main thread and publish the
/// targets as atomics (the two delays packed in one word); process() on the render
/// thread reads them once per block and owns every smoothed value. The rings are
/// allocated at construction; prepare() allocates nothing.
class StereoToolsEffect final : public AudioEffect {
public:
    static constexpr int kRingSize = 2048;
    static constexpr int kMaxDelay = kRingSize - 1;

    StereoToolsEffect();

    /// [main thread] Then call updateTargets().
    bool invertLeft = false;
    bool invertRight = false;
    bool swapChannels = false;
    double width = 1.0;   ///< side gain: 0 mono, 1 unchanged, 2 doubled
    double delayMs = 0.0; ///< negative delays the left channel, positive the right

    /// Publishes the targets derived from the fields above. [main thread]
    void updateTargets();

    /// Target delays in samples (at most one non-zero). Any thread.
    int targetDelayLeft() const;
    int targetDelayRight() const;
    /// Current values have reached their targets (as of the last block). Any thread.
    bool isSettled() const { return settled_.load(std::memory_order_relaxed); }
    /// Neutral targets and settled: the stage passes audio untouched. Any thread.
    bool isNeutral() const;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    void snapToTargets();
    void clearDelayBuffer() noexcept;
    bool localSettled() const noexcept;
    int runSettledStereo(float* buffer, std::int64_t frames, int ringPos, bool delayed, float gainL,
                         float gainR, float swap, float width) noexcept;

    double sampleRate_ = 48000.0;
    std::atomic<float> tgtGainL_{1.0f};
    std::atomic<float> tgtGainR_{1.0f};
    std::atomic<float> tgtSwap_{0.0f};
    std::atomic<float> tgtWidth_{1.0f};
    std::atomic<std::uint32_t> tgtDelays_{0}; ///< left << 16 | right

    // Render thread (and prepare/reset).
    Smoother gainL_{1.0}, gainR_{1.0}, swap_{0.0}, width_{1.0};
    int tgtDelayL_ = 0, tgtDelayR_ = 0; ///< the targets the render thread has taken up
    int curDelayL_ = 0, curDelayR_ = 0;
    Smoother delayFade_{1.0};
    std::unique_ptr<float[]> ringL_;
    std::unique_ptr<float[]> ringR_;
    int ringPos_ = 0;
    bool stateCleared_ = true;
    std::atomic<bool> settled_{true};
};

} // namespace tavrin
