#pragma once

#include "engine/dsp/AdvancedBandCenters.h"
#include "engine/dsp/Biquad.h"
#include "engine/effects/GainEffect.h"
#include "engine/realtime/AudioEffect.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavrin {

/// The ten-band graphic equalizer: matched peaking bands of quality 1.41 at
/// advancedBandCentersHz behind a preamp with a 12 ms geometric ramp. Every change,
/// bypass included, reaches the audio as a glide; a flat curve costs only the preamp.
///
/// Each setter recomputes the targets before it returns, so no caller can leave the
/// effect with settings that are not heard.
///
/// Threading: the setters and getters belong to the main thread; process() runs on the render
/// thread and reads only the bands' published coefficients and the preamp's atomic target and
/// ratio. prepare() (allocates the bands' state) and reset() run while process() does not.
class AdvancedEQEffect final : public AudioEffect {
public:
    using Gains = std::array<double, 10>;

    AdvancedEQEffect(const std::vector<double>& gainsDB, bool isBypassed, double preampDB);

    /// The first ten entries of `gains`, missing ones 0 dB; no clamping.
    static Gains tenBands(const std::vector<double>& gains);

    /// [main thread] Band gains in dB (band i at centre i) and the preamp, heard from the
    /// next render block on.
    void setCurve(const Gains& gainsDB, double preampDB);
    /// [main thread] A bypassed effect glides its bands to the identity and its preamp
    /// to unity.
    void setBypassed(bool bypassed);
    const Gains& gainsDB() const noexcept { return gainsDB_; }
    double preampDB() const noexcept { return preampDB_; }
    bool isBypassed() const noexcept { return isBypassed_; }

    /// [main thread] True when every band's target is the identity with its active
    /// coefficients within 1e-4 of it, and the preamp aims at exactly 1 and is within
    /// 1e-4 of it.
    bool isNeutral() const noexcept;
    /// [main thread, not while processing] Ends every glide and ramp at once.
    void snapToTargets() noexcept;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    const Biquad& band(std::size_t i) const { return bands_[i]; }
    const GainEffect& preamp() const { return preamp_; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    void updateCoefficients();

    Gains gainsDB_{};
    double preampDB_ = 0.0;
    bool isBypassed_ = false;
    std::array<Biquad, 10> bands_;
    std::array<Biquad*, 10> pointers_{};
    GainEffect preamp_;
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
