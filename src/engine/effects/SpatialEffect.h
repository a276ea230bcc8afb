#pragma once

#include "engine/dsp/Smoother.h"
#include "engine/effects/SpatialEnvironment.h"
#include "engine/realtime/AudioEffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrin {

/// A virtual room: a stereo Freeverb-style reverberator (eight damped feedback combs
/// and four series all-passes per side, the right side's lines 23 samples longer at
/// 44.1 kHz) fed by a mono mix through a pre-delay line and mixed with the unchanged
/// dry signal. Each room fixes feedback, damping, pre-delay and width; the intensity
/// scales the wet gains. Everything glides with a 20 ms one-pole, the pre-delay by one
/// sample per frame; a room that is silent takes a new shape at once. A change settles
/// within 20 ms × ln(step / 1e-4) (≤ 185 ms) plus one sample per frame of pre-delay. With the wet
/// gains at exactly 0 the stage does no work and clears its lines once. Input that is not finite is
/// kept out of the room.
///
/// Threading: the fields and updateTargets() on the main thread; the targets are
/// atomics that process() (render thread) reads once per block. prepare() allocates
/// the twenty-one delay lines for the rate; nothing else allocates.
class SpatialEffect final : public AudioEffect {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllpasses = 4;

    struct Room {
        float feedback;
        float damping;
        double preDelayMs;
        float width;
    };
    static const Room& room(SpatialEnvironment environment);

    explicit SpatialEffect(bool isEnabled = false,
                           SpatialEnvironment environment = SpatialEnvironment::mediumRoom,
                           double intensity = 0.4);

    /// [main thread] Then call updateTargets(). Intensity is kept within 0 … 1.
    bool isEnabled = false;
    SpatialEnvironment environment = SpatialEnvironment::mediumRoom;
    double intensity = 0.4;

    /// Publishes the room's targets. [main thread]
    void updateTargets();

    /// Targets. Any thread.
    float targetWet1() const { return tgtWet1_.load(std::memory_order_relaxed); }
    float targetWet2() const { return tgtWet2_.load(std::memory_order_relaxed); }
    float targetDry() const { return tgtDry_.load(std::memory_order_relaxed); }
    int targetPreDelay() const { return tgtPreDelay_.load(std::memory_order_relaxed); }
    /// Current values equal the targets (as of the last block). Any thread.
    bool isSettled() const { return settled_.load(std::memory_order_relaxed); }
    /// Audible or still gliding: the active-stage list names it "Spatial". Any thread.
    bool isActive() const;

    /// Pre-delay in samples after the last block. [main thread, while not rendering]
    float currentPreDelay() const { return curPreDelay_; }
    /// Line lengths after prepare (left then right). [main thread]
    std::array<int, 2 * kCombs> combSizes() const;
    std::array<int, 2 * kAllpasses> allpassSizes() const;
    int preDelaySize() const { return int(preDelay_.buffer.size()); }

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    struct CombFilter {
        std::vector<float> buffer;
        int index = 0;
        float filterStore = 0.0f;
    };
    struct AllpassFilter {
        std::vector<float> buffer;
        int index = 0;
    };
    struct PreDelayLine {
        std::vector<float> buffer;
        int writeIndex = 0;
    };

    void snapToTargets();
    void clearLines() noexcept;
    bool localSettled() const noexcept;

    double sampleRate_ = 48000.0;
    std::array<CombFilter, kCombs> combsL_, combsR_;
    std::array<AllpassFilter, kAllpasses> allpassesL_, allpassesR_;
    PreDelayLine preDelay_;

    std::atomic<float> tgtFeedback_{0.7f};
    std::atomic<float> tgtDamp1_{0.0f};
    std::atomic<float> tgtWet1_{0.0f};
    std::atomic<float> tgtWet2_{0.0f};
    std::atomic<float> tgtDry_{1.0f};
    std::atomic<int> tgtPreDelay_{0};

    // Render thread (and prepare/reset).
    Smoother feedback_{0.7f}, damp1_{0.0}, wet1_{0.0}, wet2_{0.0}, dry_{1.0};
    std::array<Smoother*, 5> smoothers() { return {&feedback_, &damp1_, &wet1_, &wet2_, &dry_}; }
    float curPreDelay_ = 0.0f;
    bool dirty_ = false;

    // The frame-by-frame values of one chunk, for the lines to run over it whole.
    static constexpr int kChunk = 256;
    struct Scratch {
        float input[kChunk];
        float feedback[kChunk];
        float damp[kChunk];
        float wet1[kChunk];
        float wet2[kChunk];
        float dry[kChunk];
        float sumL[kChunk];
        float sumR[kChunk];
        // The settled values (feedback, damping, wet 1, wet 2, dry) the rows above hold
        // whole, while constantsHeld.
        std::array<float, 5> constants{};
        bool constantsHeld = false;
    };
    Scratch scratch_{};
    int minLineLength_ = 0; ///< the shortest comb or all-pass, 0 before prepare()
    std::atomic<bool> settled_{true};
};

} // namespace tavrin
