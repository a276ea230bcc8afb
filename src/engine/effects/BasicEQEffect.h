#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/realtime/AudioEffect.h"

#include <array>
#include <cstdint>

namespace tavrin {

/// The three-knob tone control: a 100 Hz low shelf (bass), a 1 kHz peaking band of
/// quality 0.9 (mids) and a 10 kHz high shelf (treble), both shelves matched. No
/// preamp and no clamping: owners clamp the gains. Every change, bypass included,
/// reaches the audio through the bands' 12 ms coefficient glide.
///
/// Threading: the gains, `isBypassed` and updateCoefficients() belong to the main
/// thread; process() runs on the render thread and reads only the bands' published
/// coefficients. prepare() (allocates the bands' state) and reset() run while process()
/// does not.
class BasicEQEffect final : public AudioEffect {
public:
    BasicEQEffect(double bassDB, double midsDB, double trebleDB, bool isBypassed);

    double bassDB = 0.0;
    double midsDB = 0.0;
    double trebleDB = 0.0;
    bool isBypassed = false;

    /// [main thread] Recomputes the three band targets; call after changing a gain or
    /// `isBypassed`.
    void updateCoefficients();

    /// [main thread] True when every band's target is the identity with its active
    /// coefficients within 1e-4 of it.
    bool isNeutral() const noexcept;
    /// [main thread, not while processing] Ends every glide at once.
    void snapToTargets() noexcept;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    /// Bass, mids, treble.
    const Biquad& band(std::size_t i) const { return bands_[i]; }
    Biquad& band(std::size_t i) { return bands_[i]; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    std::array<Biquad, 3> bands_;
    std::array<Biquad*, 3> pointers_{};
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
