#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/dsp/DynamicEQBand.h"
#include "engine/dsp/EQCurve.h"
#include "engine/effects/GainEffect.h"
#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/FrameRing.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavrin {

/// The parametric equalizer: up to 24 audible bands of seven types, each static or
/// (peaking only) dynamic, behind a preamp with a 12 ms geometric ramp, with solo and
/// bypass, and an optional mono analysis tap of the stage's input. A fixed pool of 24
/// sections and 24 dynamic bands serves the audible bands in list order; changes are
/// heard through the sections' 12 ms glide, the dynamic bands' 5 ms wet fade and the
/// preamp's ramp, so a band turning from static to dynamic crossfades.
///
/// Each setter turns the settings into targets before it returns, so no caller can leave
/// the effect with settings that are not heard.
///
/// Threading: the setters, getters and isNeutral() belong to the main thread. process() runs on the
/// render thread and reads only published values: the sections' atomic targets, the dynamic bands'
/// flipped designs and wet targets, the preamp's atomic target and ratio, and `tapEnabled`. The tap
/// ring has one producer (process) and one consumer (the analyser's worker), which must stop
/// reading before the effect is destroyed. Construction allocates everything (pools, tables, ring,
/// scratch); prepare() allocates only the sections' per-channel state; the setters and
/// process() allocate nothing (setParams() copies the band list it is given).
class ExpertEQEffect final : public AudioEffect {
public:
    static constexpr std::size_t kPoolSize = 24;
    static constexpr std::uint32_t kTapFrames = 8192;

    ExpertEQEffect(EQCurve params, bool isBypassed);
    ~ExpertEQEffect() override;
    ExpertEQEffect(const ExpertEQEffect&) = delete;
    ExpertEQEffect& operator=(const ExpertEQEffect&) = delete;

    /// Whether process() feeds the analysis tap. Any thread.
    std::atomic<bool> tapEnabled{false};

    /// [main thread] New bands and preamp, heard from the next render block on.
    void setParams(EQCurve params);
    /// [main thread] A bypassed effect glides every section to the identity, fades its
    /// dynamic bands out and ramps its preamp to unity.
    void setBypassed(bool bypassed);
    const EQCurve& params() const noexcept { return params_; }
    bool isBypassed() const noexcept { return isBypassed_; }
    /// [main thread] True when the effect leaves the signal unchanged now.
    bool isNeutral() const noexcept;

    /// [main thread, not while processing] Ends every glide, wet fade and ramp at once.
    void snapToTargets() noexcept;

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    void reset() override;
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    /// The mono tap of the stage's input, or null when it could not be created.
    FrameRing* tapRing() const noexcept { return tapRing_; }
    const Biquad& poolFilter(std::size_t i) const { return pool_[i]; }
    const DynamicEQBand& dynamicBand(std::size_t i) const { return dynPool_[i]; }
    const GainEffect& preamp() const { return preamp_; }
    double sampleRate() const noexcept { return sampleRate_; }

private:
    void applyParams();

    /// What a dynamic band was last designed from; an unchanged band is not redesigned,
    /// so re-applying parameters flips no table under the render thread.
    struct DynamicDesign {
        double frequency, q, gainDB, thresholdDB, sampleRate;
        bool operator==(const DynamicDesign&) const = default;
    };

    EQCurve params_;
    bool isBypassed_ = false;
    std::array<Biquad, kPoolSize> pool_;
    std::array<Biquad*, kPoolSize> poolPointers_{};
    std::array<DynamicEQBand, kPoolSize> dynPool_;
    std::array<std::optional<DynamicDesign>, kPoolSize> dynDesigned_;
    GainEffect preamp_;
    double sampleRate_ = 48000.0;
    FrameRing* tapRing_ = nullptr;
    std::unique_ptr<float[]> tapScratch_;
};

} // namespace tavrin
