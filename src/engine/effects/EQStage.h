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
/// Threading: every field and operation except process() belongs to the main thread;
/// process() runs on the render thread and reads only what the layers publish (atomic
/// targets, published tables) and `postTapEnabled`. The post-EQ tap ring has one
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

    ExpertEQEffect correction;
    bool correctionEnabled = false;
    BasicEQEffect basic;
    AdvancedEQEffect advanced;
    ExpertEQEffect expert;
    EQMode mode = EQMode::basic;
    bool isBypassed = false;
    GainEffect matchTrim;
    double matchTrimDB = 0.0;
    Biquad systemBass;
    Biquad systemTreble;
    double systemBassDB = 0.0;
    double systemTrebleDB = 0.0;
    double sampleRate = 48000.0;
    ConvolutionEffect linearPhase;
    EQPhaseMode phaseMode = EQPhaseMode::minimum;
    /// Centre tap of the loaded FIR, (taps − 1) / 2; 0 without one.
    std::int64_t linearFIRCenter = 0;
    /// Null when it could not be created: the tap is then skipped.
    FrameRing* const postTapRing;
    /// Any thread.
    std::atomic<bool> postTapEnabled{false};

    /// [main thread] Settles which layers are heard; call after changing
    /// `correctionEnabled`, `mode`, `isBypassed` or `phaseMode`.
    void reconfigure();
    /// [main thread] Loads FIR taps designed at `firSampleRate` (none clears the FIR),
    /// publishes them to the convolution (which crossfades by itself), then reconfigures.
    void setLinearPhaseFIR(const std::vector<float>& taps, double firSampleRate);
    /// [main thread] True when no switch to linear phase is pending or it has just been
    /// completed; false while the FIR is still warming up.
    bool commitLinearPhaseIfReady();
    /// [main thread] The delay the FIR adds, in frames: its centre tap while it is in use
    /// (wanted and warmed up), whether or not the equalizer itself is bypassed; else 0.
    std::int64_t linearPhaseLatencyFrames() const;
    /// [main thread] The trim's target from `matchTrimDB` (unity when the EQ is off).
    void applyMatchTrim();
    /// [main thread] Redesigns the tilt shelves from `systemBassDB` and `systemTrebleDB`.
    void updateSystemTone();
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

private:
    bool isEQOff() const { return isBypassed && !correctionEnabled; }
    bool isFIRWanted() const;
    bool isFIRInUse() const;
    void keepFIRInUse(bool wasInUse);

    std::unique_ptr<float[]> postTapScratch_;
};

} // namespace tavrin
