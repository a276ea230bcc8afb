#pragma once

#include "engine/realtime/AudioEffect.h"

#include <atomic>
#include <cstdint>

namespace tavrin {

/// A smoothed scalar gain: the equalizers' preamp, the match trim, and a plain stage
/// wherever a gain is needed.
///
/// The gain moves towards `targetGain` once per frame, never within a frame, either by a
/// one-pole ramp with coefficient `smoothing` (the default) or, when `isGeometric` is
/// set, by a constant per-frame ratio `rampRatio` that reaches the target after
/// `rampSeconds` (the shape for dB-like values). Within 1e-4 of the target it snaps and
/// becomes one multiply per sample; at unity it does nothing at all.
///
/// Threading: the owner writes `targetGain` (and `isGeometric`) from the main thread at
/// any time and, for a geometric stage, then calls updateRampRatio(). The render thread
/// reads both once at the start of a block, so a target written during a block takes
/// effect at the next one, and it is the only writer of `currentGain` outside reset().
/// These four are atomics (relaxed: each is a scalar read whole). `rampSeconds`,
/// `smoothing` and `sampleRate` belong to the main thread; prepare() and reset() never
/// run while process() does. prepare() allocates nothing.
class GainEffect final : public AudioEffect {
public:
    GainEffect() = default;

    /// Linear gain to move towards. A non-finite target is ignored by process().
    std::atomic<float> targetGain{1.0f};
    /// Linear gain applied to the last frame processed.
    std::atomic<float> currentGain{1.0f};
    /// One-pole coefficient exp(-1 / (sampleRate * rampSeconds)); 0 until the first
    /// prepare, so the first block jumps to the target.
    float smoothing = 0.0f;
    double sampleRate = 48000.0;
    /// Time constant of the one-pole ramp and length of the geometric one, in seconds.
    double rampSeconds = 0.005;
    std::atomic<bool> isGeometric{false};
    /// Per-frame multiplier of the geometric ramp; 1 means no geometric ramp.
    std::atomic<float> rampRatio{1.0f};

    /// [main thread] Sets `rampRatio` so that a geometric ramp from the current gain
    /// reaches the target after rampSeconds × sampleRate frames (one more at most
    /// through float rounding). Ratio 1 when either gain is not above 0 or they're equal.
    void updateRampRatio();
    /// [main thread] Switches to the geometric ramp lasting `seconds`.
    void useGeometricRamp(double seconds);
    /// [main thread] Aims at `dB` as a linear gain; a geometric ramp is re-timed.
    void setTargetDB(double dB);
    /// Any thread: aimed at exactly unity and within 1e-4 of it.
    bool isAtUnity() const noexcept;

    /// [main thread] Channels are ignored: every channel gets the same gain.
    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    /// [main thread] Snaps the gain to its target and ends any geometric ramp.
    void reset() override;
    /// [audio thread]
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;
};

} // namespace tavrin
