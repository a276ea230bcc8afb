#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/dsp/EQCurve.h"
#include "engine/realtime/AudioEffect.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tavrin {

/// The per-channel equalizer: one parametric band set and preamp for the left channel,
/// another for the right (up to 24 static bands a side; a band's dynamic flag is
/// ignored). Switched off, both sides glide to neutral and then cost almost nothing.
/// Mono buffers pass unchanged; channels beyond the second are untouched.
///
/// Threading: `left`, `right`, `isEnabled` and applyParams() belong to the main thread.
/// process() runs on the render thread and reads the filters' published targets and
/// the preamp targets and ratios (relaxed atomics, once per block); it is the only
/// writer of the preamps' current gains. prepare() and reset() run while process()
/// does not. prepare() allocates the filters' one-slot state; process() allocates
/// nothing.
class SeparateLREQEffect final : public AudioEffect {
public:
    static constexpr std::size_t kPoolSize = 24;

    SeparateLREQEffect(EQCurve left, EQCurve right, bool isEnabled);

    EQCurve left;
    EQCurve right;
    bool isEnabled = false;

    /// [main thread] Redesigns both pools and the preamp targets from `left`, `right`
    /// and `isEnabled`.
    void applyParams();
    /// [main thread] True when the stage leaves the signal unchanged now.
    bool isNeutral() const noexcept;

    /// [main thread] The channel count is not used: each filter keeps one state slot.
    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    const Biquad& leftFilter(std::size_t i) const { return leftPool_[i]; }
    const Biquad& rightFilter(std::size_t i) const { return rightPool_[i]; }
    float preampCurrent(int side) const noexcept;
    float preampTarget(int side) const noexcept;
    double sampleRate() const noexcept { return sampleRate_; }

private:
    /// One channel's inline geometric preamp.
    struct Preamp {
        std::atomic<float> target{1.0f};
        std::atomic<float> current{1.0f};
        std::atomic<float> ratio{1.0f};

        void updateRatio(double sampleRate) noexcept;
        void snap() noexcept;
        void process(float* buffer, std::int64_t frames, std::int64_t stride,
                     float smoothing) noexcept;
    };

    void designSide(const EQCurve& params, std::array<Biquad, kPoolSize>& pool);

    std::array<Biquad, kPoolSize> leftPool_;
    std::array<Biquad, kPoolSize> rightPool_;
    std::array<Biquad*, kPoolSize> leftPointers_{};
    std::array<Biquad*, kPoolSize> rightPointers_{};
    double sampleRate_ = 48000.0;
    Preamp preampL_;
    Preamp preampR_;
    float preampSmoothing_ = 0.0f;
};

} // namespace tavrin
