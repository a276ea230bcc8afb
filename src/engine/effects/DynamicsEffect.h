#pragma once

#include "engine/dsp/Smoother.h"
#include "engine/realtime/AudioEffect.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin {

/// The "Night Mode" compressor: one strength (0 … 1) gives a threshold, a ratio and
/// a make-up gain whose static curve, soft knee included, is baked into a 512-entry
/// gain table over envelope levels 0 … 2.0. Switching on and off fades a wet/dry mix
/// over 5 ms; a new table is crossfaded in over 5 ms.
///
/// Threading: the owner writes `setEnabled`/`setStrength` and calls rebuildTable() on
/// the main thread. The table is built into the one of two tables the render thread
/// is not using and published by incrementing a counter (release); the render thread
/// takes the counter up once per block (acquire). Table entries are relaxed atomics,
/// so even a second rebuild within one crossfade is no data race (it only bends the
/// curve being left for a few milliseconds). The mix target is an atomic read per
/// frame. Nothing is allocated after construction; prepare() allocates nothing.
class DynamicsEffect final : public AudioEffect {
public:
    static constexpr int kTableSize = 512;
    /// Time constants: the on/off crossfade, and the level detector's attack and release.
    static constexpr double kMixSeconds = 0.005;
    static constexpr double kAttackSeconds = 0.025;
    static constexpr double kReleaseSeconds = 0.25;

    DynamicsEffect();

    /// [main thread] Strength values ≤ 0 (or not a number) become 0, above 1 become 1.
    void setEnabled(bool enabled) { isEnabled_ = enabled; }
    void setStrength(double strength);
    bool isEnabled() const { return isEnabled_; }
    double strength() const { return strength_; }
    /// Publishes a table for the current strength and sets the mix target. [main thread]
    void rebuildTable();

    /// The static curve: linear gain (make-up included) at linear envelope level
    /// `level` for strength `strength`. Any thread; pure.
    static double curveGain(double level, double strength);

    /// Wet/dry target and current mix. Any thread.
    float targetMix() const { return tgtMix_.load(std::memory_order_relaxed); }
    float currentMix() const { return curMix_.load(std::memory_order_relaxed); }
    /// Peak envelope (linear) after the last block. Any thread.
    float envelope() const { return envelope_.load(std::memory_order_relaxed); }
    /// Whether the stage is audible or still fading (the active-stage list). Any thread.
    bool isActive() const { return targetMix() != 0.0f || currentMix() != 0.0f; }

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    using Table = std::array<std::atomic<float>, kTableSize>;
    void snap();
    static float lookup(const Table& table, float q, int i) noexcept;

    bool isEnabled_ = false;
    double strength_ = 0.0;
    double sampleRate_ = 48000.0;
    Table tableA_;
    Table tableB_;
    std::atomic<std::int32_t> tablePublishCount_{0};
    std::int32_t renderedGeneration_ = 0; ///< render thread (and prepare/reset)
    float tableBlend_ = 1.0f;
    float blendStep_ = 1.0f;
    double builtStrength_;
    std::atomic<float> tgtMix_{0.0f};
    std::atomic<float> curMix_{0.0f};   ///< render thread
    Smoother mix_{0.0};                 ///< render thread; curMix_ publishes it
    std::atomic<float> envelope_{0.0f}; ///< render thread
    float attackCoeff_ = 0.0f;
    float releaseCoeff_ = 0.0f;
    bool stateCleared_ = true;
    bool needsEnvelopePrime_ = true;
};

} // namespace tavrin
