#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/BasicEQEffect.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/EQMode.h"
#include "engine/effects/EQPhaseMode.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/FrameRing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrin {

/// The equalizer slot of the chain: every equalizer layer, run in a fixed order on the
/// same buffer — the sound-correction layer, the basic, advanced and expert modes (only
/// the selected one heard), the linear-phase FIR (a convolution that, once warmed,
/// replaces the correction and the selected mode by one symmetric filter of the same
/// magnitude), the system bass and treble tilt, the match trim, and a mono copy of the
/// result for the spectrum analyser.
///
/// No layer ever leaves the path: switching modes, the equalizer, the correction or the
/// phase mode only retargets layers, which glide (12 ms coefficients and gains, 5 ms
/// wet mix), so no change clicks.
///
/// The stage takes commands: each setter leaves every layer aimed at what the stage's
/// settings mean (which layers are heard, the trim, the tilt), so no caller can write a
/// layer's settings without the stage following, or observe a half-applied stage.
///
/// Threading: every setter, getter and operation except process() belongs to the main
/// thread; process() runs on the render thread and reads only what the layers publish
/// (atomic targets, published tables) and `postTapEnabled`. The post-EQ tap ring has one
/// producer (process) and one consumer (the analyser's worker, through drainTapRing()
/// and tapRingAvailableFrames()). prepare(), reset() and snapToTargets() run while
/// process() does not.
///
/// Allocation: construction allocates the layers, the tap ring (8192 mono frames) and
/// its scratch; prepare() sizes the layers' per-channel state; setLinearPhaseFIR()
/// allocates the convolution's buffers on first use. process() allocates nothing.
class EQStage final : public AudioEffect {
public:
    static constexpr std::uint32_t kPostTapFrames = 8192;
    static constexpr double kBassCornerHz = 105.0;
    static constexpr double kTrebleCornerHz = 10000.0;

    /// [main thread] The engine makes it with basic mode, not bypassed.
    EQStage(EQMode mode, bool isBypassed);
    ~EQStage() override;
    EQStage(const EQStage&) = delete;
    EQStage& operator=(const EQStage&) = delete;

    /// Null when it could not be created: the tap is then skipped.
    FrameRing* const postTapRing;
    /// Any thread.
    std::atomic<bool> postTapEnabled{false};

    /// [main thread] The sound-correction layer's curve, and whether it is heard.
    void setCorrection(EQCurve curve, bool enabled);
    /// [main thread] The basic mode's three gains in dB (owners clamp them).
    void setBasic(double bassDB, double midsDB, double trebleDB);
    /// [main thread] The advanced mode's ten gains and preamp in dB.
    void setAdvanced(const AdvancedEQEffect::Gains& gainsDB, double preampDB);
    /// [main thread] The expert mode's bands and preamp.
    void setExpert(EQCurve curve);
    /// [main thread] Which mode is heard.
    void setMode(EQMode mode);
    /// [main thread] A bypassed stage still runs the correction layer when it is enabled.
    void setBypassed(bool bypassed);
    /// [main thread] Linear phase warms the FIR (once one is loaded) and hands over to it.
    void setPhaseMode(EQPhaseMode mode);
    /// [main thread] The match trim in dB (unity while the whole equalizer is off).
    void setMatchTrimDB(double dB);
    /// [main thread] The system tilt's shelves in dB (flat while bypassed).
    void setSystemTone(double bassDB, double trebleDB);
    /// [main thread] Loads FIR taps designed at `firSampleRate` (none clears the FIR) and
    /// publishes them to the convolution, which crossfades by itself.
    void setLinearPhaseFIR(const std::vector<float>& taps, double firSampleRate);
    /// [main thread] Offers the render thread a FIR it has not taken yet (the convolution
    /// also retries by itself); false while it still has not.
    bool publishPendingLinearPhaseFIR() { return linearPhase_.publishPendingImpulse(); }
    /// [main thread] Ends the FIR's warm-up now and hands over to it, for when nothing
    /// renders (or a stalled render never would).
    void finishLinearPhaseWarmup();
    /// [main thread] True when no switch to linear phase is pending or it has just been
    /// completed; false while the FIR is still warming up.
    bool commitLinearPhaseIfReady();
    /// [main thread] The delay the FIR adds, in frames: its centre tap while it is in use
    /// (wanted and warmed up), whether or not the equalizer itself is bypassed; else 0.
    std::int64_t linearPhaseLatencyFrames() const;
    /// [main thread] True while any layer changes the signal or is still gliding.
    bool altersAudio() const;
    /// [main thread, while not rendered] Ends every glide, ramp and warm-up at once.
    void snapToTargets();
    /// The tilt's gain in dB at a frequency in Hz (shelves with 0 dB left out). Any thread.
    static std::function<double(double)> systemToneResponse(double sampleRate, double bassDB,
                                                            double trebleDB);

    /// [main thread] Prepares every layer; the tilt shelves always for two channels.
    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override;
    /// [main thread] Resets every layer and ends the convolution's glides.
    void reset() override;
    /// [audio thread]
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override;

    /// [main thread] What the stage was told.
    EQMode mode() const noexcept { return mode_; }
    bool isBypassed() const noexcept { return isBypassed_; }
    bool isCorrectionEnabled() const noexcept { return correctionEnabled_; }
    EQPhaseMode phaseMode() const noexcept { return phaseMode_; }
    double matchTrimDB() const noexcept { return matchTrimDB_; }
    double systemBassDB() const noexcept { return systemBassDB_; }
    double systemTrebleDB() const noexcept { return systemTrebleDB_; }
    double sampleRate() const noexcept { return sampleRate_; }
    /// Centre tap of the loaded FIR, (taps − 1) / 2; 0 without one.
    std::int64_t linearFIRCenter() const noexcept { return linearFIRCenter_; }

    /// [main thread] The layers, to read what they publish.
    const ExpertEQEffect& correction() const noexcept { return correction_; }
    const BasicEQEffect& basic() const noexcept { return basic_; }
    const AdvancedEQEffect& advanced() const noexcept { return advanced_; }
    const ExpertEQEffect& expert() const noexcept { return expert_; }
    const GainEffect& matchTrim() const noexcept { return matchTrim_; }
    const Biquad& systemBass() const noexcept { return systemBass_; }
    const Biquad& systemTreble() const noexcept { return systemTreble_; }
    const ConvolutionEffect& linearPhase() const noexcept { return linearPhase_; }
    /// Whether the correction layer feeds its analysis tap (the stage's input). Any thread.
    void setInputTapEnabled(bool on) noexcept {
        correction_.tapEnabled.store(on, std::memory_order_relaxed);
    }
    /// The stage's input as a mono ring, or null when it could not be created.
    FrameRing* inputTapRing() const noexcept { return correction_.tapRing(); }

private:
    /// Settles which layers are heard from the mode, bypass, correction and phase switches.
    void reconfigure();
    void applyMatchTrim();
    void updateSystemTone();
    bool isEQOff() const { return isBypassed_ && !correctionEnabled_; }
    bool isFIRWanted() const;
    bool isFIRInUse() const;
    void keepFIRInUse(bool wasInUse);

    ExpertEQEffect correction_;
    bool correctionEnabled_ = false;
    BasicEQEffect basic_;
    AdvancedEQEffect advanced_;
    ExpertEQEffect expert_;
    EQMode mode_ = EQMode::basic;
    bool isBypassed_ = false;
    GainEffect matchTrim_;
    double matchTrimDB_ = 0.0;
    Biquad systemBass_;
    Biquad systemTreble_;
    double systemBassDB_ = 0.0;
    double systemTrebleDB_ = 0.0;
    double sampleRate_ = 48000.0;
    ConvolutionEffect linearPhase_;
    EQPhaseMode phaseMode_ = EQPhaseMode::minimum;
    std::int64_t linearFIRCenter_ = 0;
    std::unique_ptr<float[]> postTapScratch_;
};

} // namespace tavrin
