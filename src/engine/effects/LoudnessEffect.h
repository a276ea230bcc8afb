#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/realtime/AudioEffect.h"

#include <cstdint>

namespace tavrin {

/// Loudness compensation on the render thread: a 120 Hz low shelf (quality 0.5) and a
/// 12 kHz matched high shelf carrying the boosts equalLoudnessCompensation() computes.
/// A new pair of boosts glides in over 12 ms (the filters' own coefficient glide); at
/// 0 dB and 0 dB both sections settle to the identity, their state empties, and the
/// stage then passes audio untouched.
///
/// Threading: the owner writes `bassDB` and `trebleDB` and calls updateCoefficients()
/// on the main thread; the designs reach the render thread as the filters' atomic
/// targets. prepare() sizes the filters' per-channel state; process() allocates nothing.
class LoudnessEffect final : public AudioEffect {
public:
    LoudnessEffect();

    /// [main thread] Then call updateCoefficients().
    double bassDB = 0.0;
    double trebleDB = 0.0;

    /// Designs both shelves for the current boosts and rate. [main thread]
    void updateCoefficients();
    /// Both shelves settled at the identity: the active-stage list leaves it out.
    bool isNeutral() const { return bass_.isNeutral() && treble_.isNeutral(); }
    const Biquad& bass() const { return bass_; }
    const Biquad& treble() const { return treble_; }

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

private:
    Biquad bass_;
    Biquad treble_;
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
