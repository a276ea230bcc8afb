#pragma once

#include "engine/dsp/Smoother.h"
#include "engine/realtime/AudioEffect.h"

#include <atomic>
#include <cstdint>

namespace tavrin {

/// Headphone crossfeed of the Bauer stereophonic-to-binaural kind: each ear gets a
/// first-order low-passed, attenuated copy of the opposite channel, and the direct
/// channel is shelved down in the highs by a matching amount, with a common gain that
/// keeps a centred signal at its level. Coefficients and the wet mix glide with a
/// 5 ms one-pole; switched off, the mix fades to 0, then the stage clears its state
/// once and passes audio untouched. Samples that are not finite never enter the
/// filter state.
///
/// Threading: the fields and updateCoefficients() on the main thread; the seven
/// targets are atomics the render thread reads once per block. Nothing is allocated.
class CrossfeedEffect final : public AudioEffect {
public:
    CrossfeedEffect() = default;

    /// [main thread] Then call updateCoefficients(). The application keeps the cutoff
    /// within 300 … 2000 Hz and the feed within 1 … 15 dB.
    bool isEnabled = false;
    double cutoffHz = 700.0;
    double feedDB = 4.5;

    /// The seven targets as published. Any thread.
    struct Targets {
        float a0Lo, b1Lo, a0Hi, a1Hi, b1Hi, gain, mix;
    };
    Targets targets() const;
    float currentMix() const { return curMix_.load(std::memory_order_relaxed); }
    /// Audible or still fading: the active-stage list names it "Crossfeed". Any thread.
    bool isActive() const { return targets().mix != 0.0f || currentMix() != 0.0f; }

    /// Recomputes the targets from the fields and the rate. [main thread]
    void updateCoefficients();
    /// Current values = targets, state untouched. [main thread, not while rendering]
    void snapToTargets();

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    void clearState() noexcept;
    /// Calls f(smoother, its target) for each of the seven smoothed values.
    template <typename F>
    void forEachSmoother(const Targets& t, F f) noexcept {
        f(a0Lo_, t.a0Lo);
        f(b1Lo_, t.b1Lo);
        f(a0Hi_, t.a0Hi);
        f(a1Hi_, t.a1Hi);
        f(b1Hi_, t.b1Hi);
        f(gain_, t.gain);
        f(mix_, t.mix);
    }

    double sampleRate_ = 48000.0;
    std::atomic<float> tgtA0Lo_{0.0f}, tgtB1Lo_{0.0f};
    std::atomic<float> tgtA0Hi_{1.0f}, tgtA1Hi_{0.0f}, tgtB1Hi_{0.0f};
    std::atomic<float> tgtGain_{1.0f}, tgtMix_{0.0f};
    // Render thread (and prepare/reset).
    // Render thread; curMix_ publishes mix_.
    Smoother a0Lo_{0.0}, b1Lo_{0.0}, a0Hi_{1.0}, a1Hi_{0.0}, b1Hi_{0.0}, gain_{1.0}, mix_{0.0};
    std::atomic<float> curMix_{0.0f};
    float loL_ = 0.0f, loR_ = 0.0f, hiL_ = 0.0f, hiR_ = 0.0f, prevL_ = 0.0f, prevR_ = 0.0f;
    bool stateCleared_ = true;
};

} // namespace tavrin
