#pragma once

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/Smoother.h"
#include "engine/realtime/AudioEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavrin {

/// Speaker crosstalk cancellation: from each output channel subtract a delayed,
/// band-limited (250 Hz high-pass, 6 kHz low-pass), attenuated copy of the opposite
/// channel's own output, so the cancellation is recursive. Gain and delay glide with a
/// 5 ms one-pole; the delay is read with linear interpolation, so geometry changes
/// never click. Switched off, the gain fades to 0, then the stage clears its history
/// once and passes audio untouched.
///
/// The delay is held within 1 … 255 samples (the history ring holds 256), and only
/// finite outputs enter the history, so a fault in the input never circulates.
///
/// Threading: the fields and updateTargets() on the main thread; the gain and delay
/// targets are atomics read once per block. prepare() designs the filters and
/// allocates nothing (the rings are allocated at construction).
class SpeakerXTCEffect final : public AudioEffect {
public:
    static constexpr int kRingSize = 256;
    static constexpr float kMaxDelaySamples = 255.0f;

    SpeakerXTCEffect();

    /// [main thread] Then call updateTargets().
    bool isEnabled = false;
    double strength = 0.0;     ///< 0 … 1
    double delaySeconds = 0.0; ///< interaural delay to cancel

    /// Publishes gain = strength × 0.7 (0 when off) and delay = delaySeconds × rate in
    /// samples, held within 1 … 255. [main thread]
    void updateTargets();

    float targetGain() const { return tgtGain_.load(std::memory_order_relaxed); }
    float targetDelaySamples() const { return tgtDelaySamples_.load(std::memory_order_relaxed); }
    float currentGain() const { return curGain_.load(std::memory_order_relaxed); }
    /// The delay the last block ended on. [main thread, while not rendering]
    float currentDelaySamples() const { return delay_.current(); }
    /// Audible or still fading: the active-stage list names it. Any thread.
    bool isActive() const { return targetGain() != 0.0f || currentGain() != 0.0f; }
    const BiquadCoefficients& highpass() const { return hp_; }
    const BiquadCoefficients& lowpass() const { return lp_; }

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    struct Section {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };
    struct State {
        float z1 = 0, z2 = 0;
    };
    void designFilters();
    void clearHistory() noexcept;

    double sampleRate_ = 48000.0;
    std::atomic<float> tgtGain_{0.0f};
    std::atomic<float> curGain_{0.0f}; ///< render thread
    std::atomic<float> tgtDelaySamples_{1.0f};
    Smoother gain_{0.0}; ///< render thread; curGain_ publishes it
    Smoother delay_{1.0};
    BiquadCoefficients hp_;
    BiquadCoefficients lp_;
    Section hpf_, lpf_; ///< the designs in single precision, as the render loop runs them
    std::unique_ptr<float[]> histL_;
    std::unique_ptr<float[]> histR_;
    int writePos_ = 0;
    State hpzL_, lpzL_, hpzR_, lpzR_;
    bool stateCleared_ = true;
};

} // namespace tavrin
