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
/// Each setter redesigns the band targets before it returns, so no caller can leave the
/// effect with settings that are not heard.
///
/// Threading: the setters and getters belong to the main thread; process() runs on the
/// render thread and reads only the bands' published coefficients. prepare() (allocates
/// the bands' state) and reset() run while process() does not.
class BasicEQEffect final : public AudioEffect {
public:
    BasicEQEffect(double bassDB, double midsDB, double trebleDB, bool isBypassed);

    /// [main thread] New band gains in dB, heard from the next render block on.
    void setGains(double bassDB, double midsDB, double trebleDB);
    /// [main thread] A bypassed effect glides its bands to the identity.
    void setBypassed(bool bypassed);
    double bassDB() const noexcept { return bassDB_; }
    double midsDB() const noexcept { return midsDB_; }
    double trebleDB() const noexcept { return trebleDB_; }
    bool isBypassed() const noexcept { return isBypassed_; }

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
    double sampleRate() const noexcept { return sampleRate_; }

private:
    void updateCoefficients();

    double bassDB_ = 0.0;
    double midsDB_ = 0.0;
    double trebleDB_ = 0.0;
    bool isBypassed_ = false;
    std::array<Biquad, 3> bands_;
    std::array<Biquad*, 3> pointers_{};
    double sampleRate_ = 48000.0;
};

} // namespace tavrin
