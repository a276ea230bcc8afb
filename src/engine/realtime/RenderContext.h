#pragma once

#include "engine/realtime/DriftResampler.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/EngineInputSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioBuffers.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin {

/// The state of one output render callback: it pulls frames from a ring that a capture
/// leg fills on its own clock, resamples them to the device's clock, runs the effect
/// chain and spreads the block over the device's buffers.
///
/// A leg that delivers in this reader's own cycle, before it (one clock, the server runs
/// the leg first: setProducerInOutputCycle()) needs none of the drift control below:
/// each pull plays what the leg delivered for that cycle, untouched, with nothing left
/// standing in the ring.
///
/// Drift control: the ratio is the nominal rate ratio (rhoBase) trimmed by at most
/// ±0.2 % by a PI controller that keeps the ring's smoothed fill near an adaptive target
/// (twice the device buffer, raised to cover the largest gap between deliveries and one
/// more cycle). The
/// loop's smoothing, its integral and the gap's decay run on device time, and fill errors
/// count relative to at least 1024 frames, so a small device buffer neither forgets a
/// late delivery sooner nor trims harder. When the clocks are nominally equal and the
/// fill is steady, the context locks: ratio exactly 1, whole phase, samples pass through
/// untouched. When the ring starves it
/// holds: silence (the chain still runs, so tails ring out) until the ring refills to the
/// target or 350 ms of device time pass with some audio present, then it re-primes.
/// For a while after a re-prime it watches the lowest fill of each delivery gap: audio
/// that kept arriving beyond the target (a stalled producer catching up in one burst)
/// is skipped at once, instead of being drained for tens of seconds at the trim's limit,
/// which would shift the pitch by 0.2 % all that time.
///
/// Threading: constructed and primed on the main thread before the IO proc starts;
/// render() and pull() run only on the output device's real-time thread and take no
/// lock, allocate nothing, make no system call and do not log. The main thread reads
/// statsSnapshot() at any time: the render thread stores each value whole (relaxed
/// atomics), so a snapshot may mix consecutive cycles. The ring must carry
/// internalChannels() channels (otherwise it is not read: silence) and, like the chain,
/// outlive the context; the owner creates the IO proc after the context and destroys it
/// before the context. The constructor allocates the scratch block and the resampler.
class RenderContext {
public:
    static constexpr std::int64_t kScratchFrameCapacity = 32768;
    static constexpr std::int64_t kInternalChannels = 2;

    /// The statistics the main thread reads, in the order diagnostics list them.
    struct Stats {
        double fillAvg = 0;
        double fillTarget = 0;
        double trimPpm = 0;         ///< ratio trim of the last cycle, parts per million
        double trimIntegralPpm = 0; ///< integral term of the drift controller, ppm
        bool locked = false;
        double rhoBase = 0;
        double gapMax = 0;
        /// Device frames between the last two deliveries (within the latch cap).
        double lastGap = 0;
        std::uint64_t reprimeCount = 0;
        /// Times a lock was lost since the context was made.
        std::uint64_t lockLosses = 0;
        /// Frames between a delivery and the device buffer: the smoothed fill and the
        /// resampler's delay (half its filter and one frame); 0 for a leg in this
        /// reader's cycle.
        double latencyFrames = 0;
        /// Frames dropped as a surplus standing in the ring since the context was made:
        /// by cycles of this reader the machine skipped, and by a start's or a hold's
        /// settling (a locked ring's drop to its deliveries' need among them).
        std::uint64_t missedSkippedFrames = 0;
        std::uint64_t settleSkippedFrames = 0;
        /// Frames played as silence to make up a delivery the producer missed more of.
        std::uint64_t missedPaddedFrames = 0;

        bool operator==(const Stats&) const = default;
    };

    /// [main thread] `chainRate` and `deviceRate` in Hz; `deviceBufferFrames` is the
    /// device's quantum; `minimumFill` the lowest fill target (the engine's is 1024
    /// frames in either latency mode). `chain` may be null (no processing); it is run in blocks of
    /// at most the maximum block it was prepared for (read here, once). `internalChannels` (at
    /// least 1) is the width of the ring and of the chain's block: stereo for the engine, a routing
    /// bus's width for the routing units.
    RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                  double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                  std::int64_t minimumFill, std::int64_t internalChannels = kInternalChannels);

    /// A fill target its owner chose itself, taken as given (at least 1 frame) instead of
    /// being derived from the device buffer.
    struct ExactFill {
        std::int64_t frames = 1;
    };
    /// [main thread] As above, with fillTarget, floorTarget and fillAvg = max(1, fill).
    RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                  double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                  ExactFill fill, std::int64_t internalChannels = kInternalChannels);
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    /// [main thread, before the IO proc starts] Writes min(frames, scratch capacity)
    /// frames of silence into the ring and notes the fill level.
    void primeSilence(std::int64_t frames);

    /// [audio thread] Fills a device buffer list, in either layout; a request longer than
    /// the scratch block is pulled in several pieces.
    void render(platform::audio::AudioBufferList* output) noexcept;

    /// [audio thread] Fills `frames` interleaved frames of internalChannels() channels
    /// with processed audio (or silence while holding); the chain runs over it in blocks
    /// no longer than its maximum block.
    void pull(float* buffer, std::int64_t frames) noexcept;

    /// [audio thread, before render() or pull()] The device's position (sampleTime) of
    /// this cycle. Further on than the frames pulled since the last one, the machine
    /// skipped cycles of this reader; the producer may have missed one of them less or
    /// more (the two clocks' cycles fell another way round once both ran again). A
    /// delivery left standing stayed as latency for seconds, drained by the trim; one
    /// missing left the ring with no margin as long. A fill off the one found before by at
    /// least half a delivery (at most the frames missed) is made up once it stands: above
    /// it for two delivery gaps, skipped; below it for one, played as silence, the sound
    /// fading into it and out of it over the engine's ramp.
    void noteDevicePosition(double sampleTime) noexcept;

    /// Any thread.
    Stats statsSnapshot() const noexcept;

    // Fixed at construction: any thread.
    std::int64_t deviceOutChannels() const { return deviceOutChannels_; }
    std::int64_t internalChannels() const { return internalChannels_; }
    std::int64_t scratchFrameCapacity() const { return kScratchFrameCapacity; }
    double rhoBase() const { return rhoBase_; }
    double floorTarget() const { return floorTarget_; }
    double quantumFrames() const { return quantumFrames_; }
    double capacityCap() const { return capacityCap_; }
    double latchCapFrames() const { return latchCapFrames_; }
    std::int64_t holdMaxFrames() const { return holdMaxFrames_; }
    /// The filter half-length counts in the latency the diagnostics report.
    const DriftResampler& resampler() const { return resampler_; }

    /// [any thread] The capture leg keeps the ring filled well ahead of this reader and has
    /// no clock of its own (EngineInputSource::runsAhead()): from the next cycle the ratio
    /// stays nominal and no surplus is skipped, so a file plays at its own pitch.
    void setProducerRunsAhead(bool ahead) noexcept {
        producerRunsAhead_.store(ahead, std::memory_order_relaxed);
    }

    /// [any thread, before the producer starts] The capture leg starts after this
    /// reader: at the first delivery, what stands above the target (the primed silence
    /// left, a first burst) is skipped instead of being drained, and the loop starts
    /// afresh there. A leg on a clock of its own that finds the ring short of the target
    /// (this reader played part of the primed silence while it started) is waited for,
    /// with silence, until the ring holds the target (at most 350 ms), instead of being
    /// made up by the trim.
    void expectProducerStart() noexcept {
        producerStarting_.store(true, std::memory_order_relaxed);
    }

    /// [any thread] The capture leg delivers in this reader's own cycle of one clock, before
    /// it (its device and the output share a clock domain, whose server runs every capture
    /// ahead of every output in each cycle). From the next pull on, each pull plays the
    /// newest frames the ring holds, as many as it asks, untouched: the ratio is exactly 1
    /// and the resampler is left out (no frame of delay), nothing stays in the ring, and
    /// what stood there before (the primed silence, a delivery of a cycle this reader
    /// missed) is dropped. A delivery a cycle lost is that cycle's silence, counted as
    /// underrun; no hold, no re-prime, no raised fill. Only at the nominal ratio 1. False
    /// goes back to the drift control: the ring is built up to the floor again, as after
    /// running dry.
    void setProducerInOutputCycle(bool inCycle) noexcept {
        producerInCycle_.store(inCycle, std::memory_order_relaxed);
    }

    /// [main thread] A leg this render writes itself (EngineInputSource::renderedInput()):
    /// each pull first tops the ring up to the floor plus what the pull reads, so the
    /// leg's signal plays a floor's frames after it is written and the ring never runs
    /// dry. Null stops it; once this returns, the previous input is no longer called (it
    /// waits out a render inside it). Set it together with setProducerRunsAhead(true).
    void setRenderedInput(RenderedInput* input) noexcept;

    /// [main thread] Hands the render over to `next`, a ring another leg fills (on a clock
    /// of its own, or, `inCycle`, in this reader's cycle: see setProducerInOutputCycle()),
    /// while the current leg goes on filling the current ring: the render keeps reading
    /// the current ring until `next` holds what a pull needs (the fill target and the
    /// pull, or the pull alone in the cycle) and its newest frames are sound (a leg's
    /// first cycles are often silence: its links carry nothing yet), or have been silence
    /// alone for a quarter second, then, within one pull, crossfades from the
    /// current leg's frames to the next one's over 5 ms of device time (or the pull, if
    /// shorter) and reads `next` from then on; what stood in `next` beyond that goes.
    /// ringInUse() says when it did; until then both rings must outlive the render (stop
    /// the IO proc before destroying either). A second call before the first is taken
    /// replaces it. Legs the render writes itself are not handed over so.
    void handOverTo(FrameRing* next, bool inCycle) noexcept;
    /// [main thread, before this context's IO proc starts] This context is to take the render
    /// over from another output's context reading the same ring through the same chain (the
    /// chain's state carries on): it plays silence and touches neither ring nor chain until
    /// that one lets go (letGoTo()). Its first cycle after that starts its loop afresh on the
    /// ring as it finds it (see handOverTo()) and fades in over 5 ms of device time; run in
    /// the cycle the other let go in, after it, with a leg in the cycle (nothing left to read),
    /// it plays the other's last block, faded in. Allocates a block for that.
    void standBy();
    /// [main thread] `next`, a context standing by (standBy()) on another output, takes the
    /// render over: this context's next cycle plays and fades out over its last 5 ms of
    /// device time, and lets go; from then on it plays silence and reads nothing, and
    /// `next` renders from its next cycle on. Until then both IO procs must run (stop this
    /// one, or destroy `next`, only once renders() of `next` is true, or with both stopped).
    void letGoTo(RenderContext* next) noexcept;
    /// [any thread] Whether this context renders: false while it stands by and once it let go.
    bool renders() const noexcept {
        return !standingBy_.load(std::memory_order_acquire) &&
               !letGo_.load(std::memory_order_acquire);
    }

    /// [any thread] The ring the render reads: the constructor's, or the last one it took
    /// over (handOverTo()).
    FrameRing* ringInUse() const noexcept { return ringInUse_.load(std::memory_order_acquire); }
    /// [any thread, once ringInUse() says the hand-over was taken] The largest difference
    /// between the outgoing and the incoming leg's frames as it was taken (in the cycle, the
    /// pull compared; else the crossfade), and their peak: legs heard at the same moment
    /// differ by rounding only.
    float handOverApart() const noexcept { return handOverApart_.load(std::memory_order_relaxed); }
    float handOverPeak() const noexcept { return handOverPeak_.load(std::memory_order_relaxed); }
    /// [any thread, likewise] Device frames the hand-over waited for the incoming leg, in the
    /// cycle, to hear what the outgoing one heard.
    float handOverWaited() const noexcept {
        return handOverWaited_.load(std::memory_order_relaxed);
    }

    /// [audio thread, or while the IO proc is stopped]
    bool isHolding() const { return holding_; }

private:
    struct FillTarget {
        double frames = 1;
    };
    RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                  double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                  FillTarget fill, std::int64_t internalChannels);

    /// Follows the producer's mode; true while it delivers in this reader's cycle.
    bool followProducerCycle() noexcept;
    /// A pull of `frames` with `cycleFramesLeft` (at least `frames`) still to play in
    /// this cycle: render() pulls a long request in pieces.
    void pullPiece(float* buffer, std::int64_t frames, std::int64_t cycleFramesLeft) noexcept;
    /// The pull's frames from the ring, before the chain runs over them.
    void readPiece(float* buffer, std::int64_t frames, std::int64_t cycleFramesLeft) noexcept;
    /// The ring handed over (handOverTo()) once it holds what a pull of `frames` needs
    /// and its leg delivers sound (or a while has passed with it holding silence alone).
    FrameRing* nextRingReady(std::int64_t frames) noexcept;
    /// Whether `next`, a leg in this cycle beside a current one in it too, does not yet hear
    /// what the current one heard in `buffer` (this pull's frames): its newest frames lie
    /// apart from them. Waited for `kHandOverApartSeconds` at most.
    bool legsApart(FrameRing* next, const float* buffer, std::int64_t frames,
                   std::int64_t cycleFramesLeft) noexcept;
    /// The largest difference between two legs' `samples` and their peak, noted for
    /// handOverApart() and handOverPeak().
    std::pair<float, float> noteLegsApart(const float* one, const float* other,
                                          std::size_t samples) noexcept;
    /// Reads `next` from here on, its loop started afresh at the fill target.
    void takeOver(FrameRing* next, std::int64_t frames) noexcept;
    /// The loop started afresh on the ring read now, for a pull of `frames`: what stands
    /// beyond the fill target goes.
    void startAfresh(std::int64_t frames) noexcept;
    /// Fades a block of `frames` starting `at` frames into the cycle: in from silence over
    /// the cycle's first frames, or (`outAt`, the cycle's length, above 0) out to silence
    /// over its last.
    void fadeBlock(float* block, std::int64_t frames, std::int64_t at,
                   std::int64_t outAt) const noexcept;
    void pullInCycle(float* buffer, std::int64_t frames, std::int64_t cycleFramesLeft) noexcept;
    void finishCycle(float* buffer, std::int64_t frames) noexcept;
    /// Skips what stands above the target at the producer's first delivery; returns
    /// the fill left.
    double skipStartSurplus(double available) noexcept;
    /// While the ring is short after the producer's start: true when this pull played
    /// silence and read nothing; otherwise the wait is over and `available` is the fill
    /// left after any start surplus went.
    bool waitForStartFill(double& available, float* buffer, std::int64_t frames) noexcept;
    /// Opens the window in which a surplus beyond the target is skipped.
    void armSettling(double available) noexcept;
    /// Skips what the ring held beyond the target throughout the last delivery gap;
    /// returns the frames skipped.
    double skipSettlingSurplus(double available, double frames) noexcept;
    void publishStats() noexcept;
    /// Tops the ring up from the rendered input, if one is set, for a pull of `frames`.
    void renderInput(std::int64_t frames) noexcept;

    FrameRing* ring_ = nullptr;
    EffectChain* chain_ = nullptr;
    std::int64_t chainBlockFrames_ = 1;
    std::int64_t deviceOutChannels_ = 1;
    std::int64_t internalChannels_ = kInternalChannels;
    std::vector<float> scratch_;
    double rhoBase_ = 1.0;
    double fillTarget_ = 0;
    double floorTarget_ = 0;
    bool inCycle_ = false;
    double quantumFrames_ = 0;
    double capacityCap_ = 0;
    double latchCapFrames_ = 0;
    double gapMax_ = 0;
    bool gapAtRhythm_ = false; ///< the last delivery's gap set gapMax_: no older one stands above
    double lastGap_ = 0;
    double wallSinceArrival_ = 0;
    double prevAvail_ = 0;
    double notedPosition_ = -1; ///< the device position last noted; -1 before one
    double framesSinceNote_ = 0;
    double missedFrames_ = 0;         ///< device frames the machine skipped, not yet made up
    double missedWindowLeft_ = 0;     ///< device frames left in which they may be
    double missedStoodFrames_ = 0;    ///< device frames the fill has stood off since
    double missedStood_ = 0;          ///< by how much at least: above it, or below (negative)
    double missedUsual_ = 0;          ///< the fill a pull found before they were missed
    double padFramesLeft_ = 0;        ///< device frames still to play as silence, read from nowhere
    std::int64_t padFadeOutLeft_ = 0; ///< frames of the fade into it still to play
    std::int64_t padFadeInLeft_ = 0;  ///< frames of the fade out of it still to play
    std::uint32_t padSkipFrames_ = 0; ///< frames to skip once the fade into the pad is played
    std::uint64_t missedPadded_ = 0;
    std::uint64_t missedSkipped_ = 0;
    std::uint64_t settleSkipped_ = 0;
    double consumedLastCall_ = 0;
    double lastArrivalFrames_ = 0;
    std::uint64_t lastRingUnderruns_ = 0;
    bool holding_ = false;
    bool rebuilding_ = false;
    std::int64_t holdFramesLeft_ = 0;
    std::int64_t holdMaxFrames_ = 0;
    std::uint64_t reprimeCount_ = 0;
    double startFillFramesLeft_ =
        0;                        ///< device frames the reader may still wait for the start's fill
    double settleFramesLeft_ = 0; ///< device frames left in which a surplus is skipped
    double settleWindowFrames_ = 0;
    double settleWindowMin_ = 0;
    /// The settling window's first verdict is on a start's surplus.
    bool startWindow_ = false;
    /// Above 0: the window's verdict lowers a locked ring's target to it (its rhythm's need).
    double settleTo_ = 0;
    double fillAvg_ = 0;
    bool fillMeasured_ = false;
    bool locked_ = false;
    std::uint64_t lockLosses_ = 0;
    double lockedFrames_ = 0;
    double provenLockFrames_ = 0;
    bool clocksDiffer_ = false; ///< a proven lock was lost; no lock until a re-prime
    double trimIntegral_ = 0;
    double statTrimFrac_ = 0;
    DriftResampler resampler_;
    std::atomic<bool> producerRunsAhead_{false};
    std::atomic<bool> producerStarting_{false};
    std::atomic<bool> producerInCycle_{false};
    std::atomic<RenderedInput*> renderedInput_{nullptr};
    std::atomic<bool> renderingInput_{false};
    // A hand-over to another ring (handOverTo()): the ring, whether its leg delivers in
    // this reader's cycle, the ring read now, and the outgoing leg's frames of the pull
    // in which it happens (the fade's length at most).
    std::atomic<FrameRing*> nextRing_{nullptr};
    std::atomic<bool> nextInCycle_{false};
    std::atomic<FrameRing*> ringInUse_{nullptr};
    std::vector<float> fadeScratch_;
    std::atomic<float> handOverApart_{0.0f};
    std::atomic<float> handOverPeak_{0.0f};
    std::atomic<float> handOverWaited_{0.0f};
    /// Device frames the handed-over ring, in the cycle, has lain apart from the current one.
    double nextApartFrames_ = 0;
    double nextApartLimitFrames_ = 0;
    std::int64_t fadeFrames_ = 1;
    // An output handed over to another (standBy(), letGoTo()): the context to let go to,
    // whether this one waits for the render, has let it go, or fades in at its next cycle
    // (the render thread's own once the IO proc runs).
    std::atomic<RenderContext*> successor_{nullptr};
    std::atomic<bool> standingBy_{false};
    std::atomic<bool> letGo_{false};
    bool fadeInPending_ = false;
    /// The last block of the context this one takes over from, chain run, not faded, and its
    /// frames: written by that one's render before it lets go, read by this one's after.
    std::vector<float> successorBlock_;
    std::int64_t handedFrames_ = 0;
    /// Device frames the handed-over ring has held a pull's worth of silence alone.
    double nextSilentFrames_ = 0;
    double nextSilenceLimitFrames_ = 0;

    // What statsSnapshot() reads; written whole by the render thread at the end of a cycle.
    std::atomic<double> publishedFillAvg_{0};
    std::atomic<double> publishedFillTarget_{0};
    std::atomic<double> publishedTrimFrac_{0};
    std::atomic<double> publishedTrimIntegral_{0};
    std::atomic<bool> publishedLocked_{false};
    std::atomic<double> publishedGapMax_{0};
    std::atomic<double> publishedLastGap_{0};
    std::atomic<std::uint64_t> publishedReprimeCount_{0};
    std::atomic<double> publishedLatencyFrames_{0};
    std::atomic<std::uint64_t> publishedLockLosses_{0};
    std::atomic<std::uint64_t> publishedMissedSkipped_{0};
    std::atomic<std::uint64_t> publishedSettleSkipped_{0};
    std::atomic<std::uint64_t> publishedMissedPadded_{0};
};

/// The output device's IO proc; the client data is the RenderContext. Switches the
/// thread to flush-to-zero first, ignores the input and the time stamps, always returns
/// 0. [audio thread]
platform::audio::OSStatus renderContextOutputIOProc(
    platform::audio::AudioObjectID device, const platform::audio::AudioTimeStamp* now,
    const platform::audio::AudioBufferList* inputData,
    const platform::audio::AudioTimeStamp* inputTime, platform::audio::AudioBufferList* outputData,
    const platform::audio::AudioTimeStamp* outputTime, void* clientData) noexcept;

} // namespace tavrin
