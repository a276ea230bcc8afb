#pragma once

#include "audioengine/WorkspaceObserverBag.h"
#include "engine/realtime/AudioFormat.h"
#include "engine/realtime/CapturePosture.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/EngineInputSource.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

namespace test {
struct AudioEngineAccess;
}

class AUHostEffect;
class AudioPropertyListener;
class EngineWatchdog;
struct ExpertEQParams;
struct RouteMarker;
class ConvolutionEffect;
class CrossfeedStage;
class DynamicsEffect;
class EQStage;
class LoudnessEffect;
class SeparateLREQEffect;
class SpatialEffect;
class StereoToolsEffect;
class SystemTapCaptureSource;
class VolumeEffect;

/// The centre of the audio path. It owns the effect chain for its whole life and,
/// while a bridge runs, the ring, the render context, the output IO proc on the
/// physical output and one capture leg (EngineInputSource) that fills the ring.
///
/// enable() takes over the user's audio in one of three capture postures (the
/// plug-in's shared-memory export, a driverless system tap that mutes the other
/// processes, or the plug-in's loopback input) and disable() gives the outputs back.
/// startBridge() is the one place a bridge is built and stop() the one place it is
/// torn down; stop() never touches the system defaults. From construction on it
/// observes sleep and wake: on wake a running engine points the defaults back at the
/// virtual device and rebuilds the bridge.
///
/// While a bridge runs the engine keeps it alive: property listeners react to device,
/// default-output and rate changes, a watchdog rebuilds a bridge that plays nothing, a
/// rate check one second after each start catches devices that did not take their rate,
/// and every rebuild goes through reroute(), which keeps the takeover and retries with
/// back-off when no bridge can be built.
///
/// Nothing here blocks the main thread: a capture leg that must wait (the shared-memory
/// handshake, a device settling, this process's object appearing) answers from the main
/// queue, and enable() / startBridge() finish then. A stop() or disable() in between
/// abandons the start: its answer is ignored. Nor does power off wait: the audio server
/// hands the sound back over the graph's cycles and disable() ends in its completion; a
/// power on or a direct bridge meanwhile ends it at once, as the engine's end does.
///
/// Threading: every member runs on the main thread; the sleep and wake observers may be
/// called on any thread and only post to the main queue. The output IO proc and the capture
/// callbacks run on the audio server's threads and share only the ring and the render
/// context, which exist before either starts and are destroyed after both stopped.
/// Observers learn of changes only through Qt signals, emitted on the main thread, and
/// only when a write changes what they observe.
class AudioEngine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ isRunning NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool routing READ isRouting NOTIFY routingChanged)
    Q_PROPERTY(bool ownsUserAudio READ ownsUserAudio NOTIFY ownsUserAudioChanged)
    Q_PROPERTY(bool audiophileModeRequested READ audiophileModeRequested WRITE
                   setAudiophileModeRequested NOTIFY audiophileModeRequestedChanged)
    Q_PROPERTY(bool exclusiveAccessActive READ exclusiveAccessActive NOTIFY exclusiveAccessChanged)
    Q_PROPERTY(bool reconfiguring READ isReconfiguring NOTIFY reconfiguringChanged)
    Q_PROPERTY(bool handingBack READ isHandingBack NOTIFY handingBackChanged)
    Q_PROPERTY(int rerouteRetryAttempt READ rerouteRetryAttempt NOTIFY rerouteRetryChanged)
    Q_PROPERTY(double chainRate READ chainRate NOTIFY formatChanged)
    Q_PROPERTY(QString outputUID READ outputUIDText NOTIFY lastNotifiedChanged)
    Q_PROPERTY(int listenerCount READ listenerCount NOTIFY listenersChanged)

public:
    /// Why the engine could not take over the user's audio.
    enum class Failure {
        none,
        permissionNeeded,           ///< no plug-in, and system-audio recording refused
        audiophilePermissionNeeded, ///< audiophile leg failed, and the automatic one is refused
        driverMissing,              ///< the plug-in's device is not there
        defaultOutputUnreadable,
        noPhysicalOutput,
        outputUnidentified,
        cannotRoute,   ///< the default output would not move to the plug-in
        startFailed,   ///< the bridge would not start; the outputs were given back
        restartFailed, ///< a rebuild would not start (the sentence names why)
        directBridgeFailed,
        noOutputToReroute, ///< a rebuild found no output; it resumes when one appears
        noInputToReroute,  ///< a rebuild has no capture leg to make
    };

    /// Why the bridge is rebuilt; the name is what log lines and failures print.
    enum class RerouteReason {
        formatChanged,
        defaultDeviceChanged,
        devicesChanged,
        watchdog,
        userSelectedDevice,
        inputSourceChanged,
        systemWake,
        latencyModeChanged,
    };
    static const char* rerouteReasonName(RerouteReason reason);

    /// The capture leg as the user knows it; the number is its position.
    enum class CaptureLeg { sharedMemory, processTap, driverLoopback, otherSource };
    static const char* captureLegName(CaptureLeg leg);

    /// Ring and clock counters of the running bridge.
    struct BridgeDiagnostics {
        std::uint64_t framesRead = 0;
        std::uint64_t framesWritten = 0;
        std::uint64_t underrunFrames = 0;
        std::uint64_t overrunFrames = 0;
        double fillAvg = 0;
        double fillTarget = 0;
        double trimPPM = 0;
        double skewPPM = 0;
        bool locked = false;
        double rhoBase = 1;
        double gapMax = 0;
        std::uint64_t reprimeCount = 0;
        std::uint64_t lockLosses = 0;
        bool operator==(const BridgeDiagnostics&) const = default;
    };
    /// A read-only look at a built bridge's ring and render context, read at each call.
    /// Valid until the bridge is torn down: take it, read, drop it. [main thread]
    class BridgeView {
    public:
        BridgeView(const FrameRing* ring, const RenderContext* context)
            : ring_(ring)
            , context_(context) {}
        /// Whether a bridge is built.
        explicit operator bool() const { return ring_ != nullptr && context_ != nullptr; }
        std::uint64_t framesRead() const { return ring_ ? ringBufferReadPosition(ring_) : 0; }
        std::uint64_t framesWritten() const { return ring_ ? ringBufferWritePosition(ring_) : 0; }
        std::uint64_t underrunFrames() const { return ring_ ? ringBufferUnderrunFrames(ring_) : 0; }
        std::uint64_t overrunFrames() const { return ring_ ? ringBufferOverrunFrames(ring_) : 0; }
        std::uint32_t availableFrames() const {
            return ring_ ? ringBufferAvailableFrames(ring_) : 0;
        }
        std::uint32_t capacityFrames() const { return ring_ ? ringBufferCapacityFrames(ring_) : 0; }
        /// The render context's counters; call only on a built bridge.
        RenderContext::Stats stats() const { return context_->statsSnapshot(); }
        double rhoBase() const { return context_->rhoBase(); }
        /// Frames the resampler looks ahead.
        double resamplerHalf() const { return double(context_->resampler().half()); }

    private:
        const FrameRing* ring_;
        const RenderContext* context_;
    };
    /// Whether the chain rate is converted to the output rate.
    struct ConversionInfo {
        double chainRate = 0;
        double outputRate = 0;
        bool isConverting = false;
        bool isLocked = false;
        double trimPPM = 0;
        /// Times the lock was lost since the bridge was built.
        std::uint64_t lockLosses = 0;
        bool operator==(const ConversionInfo&) const = default;
    };
    /// Delay the path adds, in seconds, part by part.
    struct LatencyBreakdown {
        double buffering = 0;
        double capture = 0;
        double device = 0;
        double convolution = 0;
        double linearPhaseEQ = 0;
        double plugins = 0;
        double truePeak = 0;
        double total() const {
            return buffering + capture + device + convolution + linearPhaseEQ + plugins + truePeak;
        }
        bool operator==(const LatencyBreakdown&) const = default;
    };
    /// Which stages change the sound now, and whether the path is bit-perfect.
    struct ActiveStages {
        bool bitPerfect = false;
        std::vector<std::string> names;
        bool operator==(const ActiveStages&) const = default;
    };

    /// The engine's state; `failed` carries the kind of failure and its user-facing,
    /// translated sentence.
    struct Status {
        enum class Kind { failed, stopped, running };
        Kind kind = Kind::stopped;
        Failure failure = Failure::none;
        std::string text;

        static Status failed(Failure why);
        static Status stopped() { return {Kind::stopped, Failure::none, {}}; }
        static Status running() { return {Kind::running, Failure::none, {}}; }
        bool isFailed() const { return kind == Kind::failed; }
        bool isRunning() const { return kind == Kind::running; }
        bool isStopped() const { return kind == Kind::stopped; }
        /// A failure with a sentence of its own (one that names a reroute reason).
        static Status failed(Failure why, std::string sentence) {
            return {Kind::failed, why, std::move(sentence)};
        }
        /// The failure sentence; empty unless failed.
        const std::string& message() const { return text; }
        bool operator==(const Status&) const = default;
    };
    /// The user-facing sentence of a failure, translated.
    static std::string failureText(Failure why);

    using CapturePosture = tavrin::CapturePosture;

    using InputFactory = std::function<std::shared_ptr<EngineInputSource>()>;
    /// Whether a bridge (or a posture) runs; called once, on the main thread.
    using Started = std::function<void(bool)>;

    static constexpr std::uint32_t kRingCapacityFrames = 32768;
    static constexpr std::uint32_t kRingChannels = 2;

    /// [main thread] Builds every stage into the chain (48 kHz, 2 channels) and
    /// registers the sleep and wake observers.
    explicit AudioEngine(QObject* parent = nullptr);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // --- Switching on and off -------------------------------------------------------
    /// [main thread] Takes over the user's audio; the outcome is status(), known when
    /// isEnabling() turns false (at once unless Tavrin's devices have to be made or a
    /// capture leg has to wait).
    void enable();
    bool isEnabling() const { return enabling_; }
    /// [main thread] The system-tap posture alone; `done` (optional) says whether its
    /// bridge runs.
    void enableDriverless(Started done = {});
    /// [main thread] Tears the bridge down and gives the outputs back. A running engine
    /// hands the sound back first (AudioServer::handBack): status() is stopped at once and
    /// nothing rebuilds the bridge from then on, but the bridge plays on, faded, until the
    /// applications play on their own path (tens of milliseconds on PipeWire); the rest
    /// ends then, from the main queue, and isHandingBack() turns false. Called again
    /// meanwhile, it lets the hand-back finish.
    void disable();
    /// Whether a power off is still handing the sound back. [main thread]
    bool isHandingBack() const { return handBackContext_ != nullptr; }
    /// [main thread] A hand-back under way ends now: the bridge stops at once and the
    /// outputs go back (the event loop ends, the engine goes, processing comes back on).
    void finishHandBack();
    /// [main thread] Default output back to the previous (or first physical) device,
    /// then the system-sounds output.
    void restorePreviousDefaultOutput();
    /// [main thread] The device restorePreviousDefaultOutput() gives the default output
    /// to: the previous one while it exists and is usable, else the first physical one.
    std::optional<platform::audio::AudioObjectID> defaultOutputToRestore();
    /// [main thread] Gives the system-sounds output back when the virtual device holds
    /// it: the previous system device when it still exists and is usable, else `fallback`.
    void restoreSystemOutput(std::optional<platform::audio::AudioObjectID> fallback);
    /// [main thread] Disable then enable, so that enable chooses the capture leg anew;
    /// system audio stays muted in between when a mute tap can be built. Running only.
    void restartToRechooseCaptureLeg();

    // --- Rebuilding the bridge ------------------------------------------------------
    /// [main thread] Tears the bridge down and builds it again on the output the user
    /// wants (or the first physical one) at a renegotiated chain rate. Only while the
    /// engine wants a bridge; a request during another reroute is dropped. Failing while
    /// the engine owns the user's audio keeps listening and retries with back-off.
    void reroute(RerouteReason reason);
    /// [main thread] Whether a change of the device list concerns the bridge.
    bool shouldRerouteForDeviceListChange() const;
    /// [main thread] Arms the next retry: min(8, 2^n) seconds, n the retries made.
    void scheduleRerouteRetry(RerouteReason reason);
    /// [main thread] Withdraws a pending retry; the back-off starts again at 1 s.
    void cancelRerouteRetry();
    /// [main thread] Arms the rate check one second ahead (only while owning the audio).
    void scheduleRateSettleCheck();
    /// [main thread] Reroutes when the devices do not run at the rates the bridge assumed.
    void checkRates();
    bool isReconfiguring() const { return isReconfiguring_; }
    /// [main thread] The largest difference between the outgoing and the incoming capture
    /// leg's frames where the render took the last leg handed over (handOverCaptureLeg());
    /// legs that heard the same frames differ by rounding only. None before one was taken.
    std::optional<float> lastCaptureHandOverApart() const { return lastCaptureHandOverApart_; }
    int rerouteRetryAttempt() const { return rerouteRetryAttempt_; }
    bool hasPendingRerouteRetry() const { return rerouteRetryTask_.has_value(); }
    bool hasPendingRateSettleCheck() const { return rateSettleTask_.has_value(); }

    // --- Property listeners ---------------------------------------------------------
    /// [main thread] Replaces the listener set: device list, default output, system
    /// sounds output, the output's rate, and (with the virtual device present) its rate
    /// while routing, its volume and its mute.
    void installListeners();
    /// [main thread] Ends every registration.
    void removeListeners();
    const std::vector<std::unique_ptr<AudioPropertyListener>>& listeners() const {
        return listeners_;
    }
    int listenerCount() const { return int(listeners_.size()); }

    // --- Watchdog -------------------------------------------------------------------
    /// [main thread] Made on first use (0.5 s interval, 2 strikes), kept for the engine's life.
    EngineWatchdog& watchdog();

    // --- Unclean exit ---------------------------------------------------------------
    /// [main thread] At launch: gives the outputs back that an engine which did not
    /// disable left on the virtual device, then deletes the marker. The sentence when the
    /// default output was changed, else nothing.
    static std::optional<std::string> recoverFromUncleanExit();
    /// [main thread] The system-sounds step of the recovery.
    static void restoreRouteFromMarker(const RouteMarker& marker);

    // --- Sleep and wake -------------------------------------------------------------
    /// [main thread] While running: defaults back on the virtual device when routing,
    /// then a reroute. Stopped or failed: nothing at all.
    void handleSystemWake();
    /// [main thread] Only logs, and only while running; the bridge stays up.
    void handleSystemWillSleep();
    const WorkspaceObserverBag& wakeObservers() const { return wakeObservers_; }

    // --- The bridge -----------------------------------------------------------------
    /// [main thread] Builds ring, render context, output IO proc and capture leg (from
    /// inputFactory()); `done` says whether the output runs and the leg started. A failed
    /// start leaves nothing behind.
    void startBridge(platform::audio::AudioObjectID outputDevice, std::int64_t channels,
                     double sampleRate, Started done);
    /// [main thread] Tears the bridge down (abandoning a start under way); leaves status
    /// and the system defaults alone.
    void stop();
    /// [main thread] Bridges `input` to `outputDevice` without touching the defaults;
    /// false at once while running. The watchdog samples the bridge only when asked.
    void startDirectBridge(platform::audio::AudioObjectID outputDevice, InputFactory input,
                           std::int64_t channels, bool startWatchdog, double sampleRate,
                           Started done = {});
    /// [main thread] Ends a bridge startDirectBridge() built: tears it down and the engine
    /// counts as stopped again.
    void stopDirectBridge();
    /// [main thread] The one table from capture posture to capture leg. The loopback leg
    /// takes the virtual device found now, else `enabledDevice` (the one found when
    /// processing was turned on): a lookup that fails for a moment keeps the device.
    static std::shared_ptr<EngineInputSource>
    makeCaptureSource(CapturePosture posture,
                      std::optional<platform::audio::AudioObjectID> enabledDevice = std::nullopt);

    // --- Device choice --------------------------------------------------------------
    /// [main thread] The plug-in's virtual device, when present.
    static std::optional<platform::audio::AudioObjectID> findProductDeviceID();
    /// [main thread] Whether processing will find the plug-in's device: present now, or
    /// made by the audio server itself when processing starts (on PipeWire none of
    /// Tavrin's devices exists before the user turned processing on).
    static bool productDeviceAvailable();
    /// [main thread] Whether the audiophile leg can run here: the plug-in's device is
    /// present and answers its shared-memory export property (both read afresh).
    static bool canRunAudiophileLeg();
    static std::optional<platform::audio::AudioObjectID> firstPhysicalOutputDevice();
    static std::optional<platform::audio::AudioObjectID>
    resolveOutputDevice(const std::optional<std::string>& preferredUID);
    /// Output channels, not virtual, not the plug-in's device (an unreadable UID passes).
    static bool isUsableOutput(platform::audio::AudioObjectID device);
    /// The nearest of the rates the chain runs at (the lower one on a tie).
    static double nearestSupportedRate(double rate);

    // --- State ----------------------------------------------------------------------
    const Status& status() const { return status_; }
    bool isRunning() const { return status_.isRunning(); }
    QString statusMessage() const { return QString::fromStdString(status_.message()); }
    double chainRate() const { return format_.sampleRate; }
    QString outputUIDText() const {
        return QString::fromStdString(lastNotifiedOutputUID_.value_or(""));
    }
    bool wantsBridge() const {
        return status_.isRunning() || (status_.isFailed() && ownsUserAudio_);
    }

    EffectChain& chain() { return chain_; }
    const std::shared_ptr<EQStage>& eqStage() const { return eqStage_; }
    const std::shared_ptr<SeparateLREQEffect>& separateLR() const { return separateLR_; }
    const std::shared_ptr<StereoToolsEffect>& stereoTools() const { return stereoTools_; }
    const std::shared_ptr<SpatialEffect>& spatial() const { return spatial_; }
    const std::shared_ptr<CrossfeedStage>& crossfeedStage() const { return crossfeedStage_; }
    const std::shared_ptr<ConvolutionEffect>& convolution() const { return convolution_; }
    const std::shared_ptr<AUHostEffect>& auHostStage() const { return auHostStage_; }
    const std::shared_ptr<DynamicsEffect>& dynamics() const { return dynamics_; }
    const std::shared_ptr<LoudnessEffect>& loudness() const { return loudness_; }
    const std::shared_ptr<VolumeEffect>& outputVolume() const { return outputVolume_; }

    const std::optional<std::string>& preferredOutputUID() const { return preferredOutputUID_; }
    /// [main thread] While running on another device, that device becomes the one to give
    /// back and the bridge moves to it.
    void setPreferredOutputUID(std::optional<std::string> uid);

    /// When set and it returns a source, that source replaces the posture's leg (an
    /// audio source chosen by the user produces in front of the posture).
    const InputFactory& inputSourceOverride() const { return inputSourceOverride_; }
    void setInputSourceOverride(InputFactory factory) { inputSourceOverride_ = std::move(factory); }

    /// [main thread] The applications (bundle identifiers) the system tap's leg leaves out:
    /// each plays on an output of its own (a send), and heard by the leg it would be in the
    /// main mix too. While that leg runs, a change of the set, or a process of one of them
    /// that comes or goes, hands the capture over to a tap built without them. Other legs
    /// leave a sent application to what mutes it there (its row in the app mixer, or the
    /// send's tap, which takes it out of the virtual device).
    void setApplicationsLeftOut(std::set<std::string> bundleIDs);
    const std::set<std::string>& applicationsLeftOut() const { return applicationsLeftOut_; }

    /// Read at each bridge start; whoever changes it while running reroutes with
    /// latencyModeChanged.
    bool lowLatencyMode() const { return lowLatencyMode_; }
    void setLowLatencyMode(bool on) { lowLatencyMode_ = on; }
    bool exclusiveAccess() const { return exclusiveAccess_; }
    /// [main thread] Takes or gives back exclusive access at once while a bridge holds a
    /// device; otherwise at the next bridge start.
    void setExclusiveAccess(bool exclusive);
    /// [main thread] Whether the output (the bridge's, else the default output) can be
    /// held exclusively at all; PipeWire never gives exclusive access.
    bool exclusiveAccessOffered() const;

    // --- Stage controls -------------------------------------------------------------
    /// [main thread] Finishes a pending switch to linear phase: while running, true once
    /// the convolution has warmed up; stopped, completes it at once and returns true.
    bool settleLinearPhase();
    bool isLinearPhaseActive() const;
    /// [main thread] The delay the linear-phase FIR adds while it is heard, in frames.
    std::int64_t linearPhaseLatencyFrames() const;
    /// [main thread] The sound-correction layer's parameters and switch.
    void setCorrection(const ExpertEQParams& params, bool enabled);
    /// [main thread] Width clamped to 0…2, delay to −10…10 ms.
    void setStereoTools(bool invertLeft, bool invertRight, bool swapChannels, double width,
                        double delayMs);
    /// [main thread] Switches the convolution stage; wet only with a published response.
    void setConvolutionEnabled(bool enabled);
    /// Overrun counter of a virtual-device tap ring; 0 for an index out of range.
    std::uint64_t virtualTapOverrunFrames(int index) const;

    // --- Diagnostics (read-only, main thread; absent unless running) ----------------
    std::optional<CaptureLeg> activeCaptureLeg() const;
    static std::string captureLegExplanation(CaptureLeg leg);
    bool isReadingDriverSharedMemory() const;
    bool isCapturingDriverLoopback() const;
    std::optional<BridgeDiagnostics> bridgeDiagnostics() const;
    std::optional<ConversionInfo> conversionInfo() const;
    static std::string conversionDescription(const ConversionInfo& info);
    std::optional<ActiveStages> activeStageNames() const;
    std::optional<LatencyBreakdown> latencyBreakdown() const;
    static std::string latencyDescription(const LatencyBreakdown& latency);
    /// The path's latency as every view states it (the output page, the diagnostics, the
    /// transparency check): "≈ 21.3 ms".
    static std::string latencyFigure(const LatencyBreakdown& latency);
    /// The bridge's clock as every view states it: "locked (bit-exact)" or "resampling ·
    /// trim +12 ppm", and how often the lock was lost since the bridge was built.
    static std::string clockDescription(bool locked, double trimPPM, std::uint64_t lockLosses);

    bool exclusiveAccessActive() const { return exclusiveAccessActive_; }
    std::optional<platform::audio::AudioObjectID> hoggedDeviceID() const { return hoggedDeviceID_; }
    /// [main thread] The built bridge's ring and clock, read-only; empty while no bridge
    /// is built (whatever the status says).
    BridgeView bridge() const { return BridgeView(ring_, renderContext_.get()); }
    std::optional<platform::audio::IOProcID> outputProcID() const { return outputProcID_; }
    std::optional<platform::audio::AudioObjectID> outputDeviceID() const { return outputDeviceID_; }
    const std::shared_ptr<EngineInputSource>& inputSource() const { return inputSource_; }
    const std::vector<std::pair<platform::audio::AudioObjectID, std::uint32_t>>&
    ioBufferOverrides() const {
        return ioBufferOverrides_;
    }
    const InputFactory& inputFactory() const { return inputFactory_; }
    void setInputFactory(InputFactory factory) { inputFactory_ = std::move(factory); }
    const AudioFormat& format() const { return format_; }
    bool isRouting() const { return isRouting_; }
    bool ownsUserAudio() const { return ownsUserAudio_; }
    CapturePosture capturePosture() const { return capturePosture_; }
    bool audiophileModeRequested() const { return audiophileModeRequested_; }
    void setAudiophileModeRequested(bool requested);
    const std::shared_ptr<SystemTapCaptureSource>& systemMuteHolder() const {
        return systemMuteHolder_;
    }
    const std::optional<std::string>& previousDefaultUID() const { return previousDefaultUID_; }
    const std::optional<std::string>& previousSystemDefaultUID() const {
        return previousSystemDefaultUID_;
    }
    /// [main thread] Change the UIDs to give back; while routing, the route marker is
    /// rewritten so a crash afterwards restores the right devices.
    void setPreviousDefaultUID(std::optional<std::string> uid);
    void setPreviousSystemDefaultUID(std::optional<std::string> uid);
    const std::optional<std::string>& lastNotifiedOutputUID() const {
        return lastNotifiedOutputUID_;
    }
    std::optional<double> lastNotifiedChainRate() const { return lastNotifiedChainRate_; }
    int captureRateRealignAttempts() const { return captureRateRealignAttempts_; }
    const std::shared_ptr<platform::dispatch::SerialQueue>& listenerQueue() const {
        return listenerQueue_;
    }

    /// [main thread] Drops the mute-only system tap held by the driverless posture.
    void releaseSystemMuteHolder();
    /// [main thread] Emits outputDeviceChanged / chainRateChanged for what changed.
    void publishOutputChange();

Q_SIGNALS:
    void statusChanged();
    void routingChanged();
    void ownsUserAudioChanged();
    void capturePostureChanged();
    void audiophileModeRequestedChanged();
    void exclusiveAccessChanged();
    void bridgeChanged();
    void formatChanged();
    void previousOutputsChanged();
    void lastNotifiedChanged();
    /// The bridge plays to another output device (its UID) / the chain runs at another rate.
    void outputDeviceChanged(const QString& uid);
    void chainRateChanged(double sampleRate);
    void reconfiguringChanged();
    void handingBackChanged();
    void rerouteRetryChanged();
    void listenersChanged();
    /// The plug-in's virtual device changed its volume (mean scalar) or mute.
    void tavrinVolumeScalarChanged(float scalar);
    void tavrinMuteChanged(bool muted);
    /// A watchdog reroute is about to tear the bridge down / has brought it back.
    void silenceIncident();
    void autoRecovery();

private:
    friend struct test::AudioEngineAccess;

    void setStatus(Status status);
    /// [main thread] Status becomes failed with `why`; the sentence is logged.
    void fail(Failure why);
    /// [main thread] The reactions to the default output, the system-sounds output and
    /// the virtual device's rate.
    void handleDefaultOutputChange();
    void handleSystemOutputChange();
    void handleCaptureRateChange();

    /// What a routed posture needs before the default output moves.
    struct Route {
        platform::audio::AudioObjectID product = 0;
        platform::audio::AudioObjectID output = 0;
        std::string outputUID;
        double rate = 48000;
    };

    InputFactory
    captureFactory(CapturePosture posture,
                   std::optional<platform::audio::AudioObjectID> enabledDevice = std::nullopt);
    /// Hands the system tap's leg over to one without the applications left out when the
    /// processes it leaves out are not theirs; later while a switch is under way.
    void leaveApplicationsOut();
    void enableRouted(CapturePosture posture);
    std::optional<Route> planRoute();
    /// What a route needs before its bridge starts: the outputs to give back, the device's
    /// rate, the marker; routing from then on.
    void prepareRoute(const Route& route);
    /// The default output moves to the product device, once the bridge runs.
    bool takeDefaultOutput(const Route& route);
    void giveDefaultOutputBack();
    void noteAudiophileOutcome();
    void fallBackFromAudiophile();
    /// [main thread] enable() once Tavrin's devices exist.
    void enableWithDevices();
    void endEnable();
    void releaseBridgeResources();
    void stopOutput(bool started);
    /// Processing ends: its output fades out and the applications go back where they play
    /// while its capture still hears them (AudioServer::handBack); finishDisable() runs
    /// once they do. False when nothing runs to hand back (the engine not running, a
    /// start or rebuild under way): the caller then finishes at once.
    bool beginHandBack();
    /// What disable() does once the sound is handed back, or at once.
    void finishDisable();
    /// The routed start's end, once its output delivers: the default output moves.
    void finishRoutedStart(CapturePosture posture, const Route& route);
    void shrinkDeviceBuffers(platform::audio::AudioObjectID outputDevice);
    void restoreDeviceBuffers();
    void guardSystemSoundsDevice(platform::audio::AudioObjectID device);
    void writeRouteMarker() const;
    /// The bridge is up and the engine owns the user's audio: listeners, watchdog and
    /// the rate-settle check start, the retry is withdrawn, the output is announced.
    void bridgeUp(bool resetRealignAttempts);
    /// What every successful bridge start sets going.
    void startLife();
    /// No listener, watchdog or rate check reacts to the bridge any more.
    void stopWatching();
    /// The output a rebuild plays on: the user's choice, else the one processing took the
    /// default from, else the one it plays on now.
    std::optional<std::string> wantedOutputUID() const;
    /// The bridge stopped, and started again on the output `wanted` names.
    void rebuildBridge(RerouteReason reason, bool wasRouting, bool ownedUserAudio,
                       const std::optional<std::string>& wanted);
    /// A new capture leg while the output and its rate stay: it starts on a ring of its
    /// own beside the running one, and the render crossfades to it once it delivers; the
    /// old leg stops after. False (nothing changed) where the bridge must be rebuilt.
    bool handOverCaptureLeg(const std::optional<std::string>& wanted);
    /// The new leg, once it runs, waits (on the main queue) until the server runs it ahead of
    /// the output (where they share a cycle); then the render is handed its ring.
    void awaitCaptureOrder(std::uint64_t generation, bool inCycle,
                           std::chrono::steady_clock::time_point until);
    /// Waits, on the main queue, for the render to read the handed-over ring.
    void awaitHandOver(std::uint64_t generation, std::chrono::steady_clock::time_point until);
    /// The old leg stops once the render reads the new one's ring.
    void finishHandOver();
    /// A hand-over that cannot finish: the bridge is rebuilt as before.
    void abandonHandOver();
    /// Another output while the capture leg and the chain rate stay: the new output's render
    /// context and IO proc start beside the running ones, standing by in silence; once the
    /// new one delivers, the running render fades out and lets go, the new one fades in, and
    /// the old output stops after. False (nothing changed) where the bridge must be rebuilt.
    bool handOverOutput(const std::optional<std::string>& wanted);
    /// The new output's context and IO proc, started and standing by. False when either
    /// would not start (nothing is left of it then).
    bool startNextOutput(platform::audio::AudioObjectID device, double deviceRate);
    /// Waits, on the event loop's timer, for the new output's context to render.
    void awaitOutputHandOver(std::uint64_t generation, std::chrono::steady_clock::time_point until);
    /// The old output stops once the new one renders and the old one's last cycle played;
    /// the new is the bridge's output.
    void finishOutputHandOver();
    /// What follows: the listeners, the watchdog and the rate check on the new output.
    void handOverOutputDrained();
    /// The new output's IO proc and context go (the running output plays on).
    void dropNextOutput();
    void finishReroute(RerouteReason reason, bool ownedUserAudio,
                       platform::audio::AudioObjectID output, double outputRate, bool started);
    void failReroute(RerouteReason reason, bool ownedUserAudio, Status status);
    /// The chain rate for an output rate: the virtual device's rate while routing.
    double negotiateChainRate(double outputRate, bool routing);
    void setReconfiguring(bool reconfiguring);
    void setRerouteRetryAttempt(int attempt);
    void releaseExclusiveAccess();
    /// Asks for exclusive access of the bridge's output and logs why it was refused.
    void takeExclusiveAccess(platform::audio::AudioObjectID device);
    void releaseRestartMuteHolder();
    using Reaction = void (*)(AudioEngine&);
    void listen(platform::audio::AudioObjectID object,
                const platform::audio::PropertyAddress& address, Reaction reaction);
    void setRouting(bool routing);
    void setOwnsUserAudio(bool owns);
    void setCapturePosture(CapturePosture posture);
    void setFormat(AudioFormat format);
    void setExclusive(bool active, std::optional<platform::audio::AudioObjectID> device);
    void observeSleepAndWake();

    Status status_;
    EffectChain chain_;
    std::shared_ptr<VolumeEffect> outputVolume_;
    std::shared_ptr<EQStage> eqStage_;
    std::shared_ptr<SeparateLREQEffect> separateLR_;
    std::shared_ptr<StereoToolsEffect> stereoTools_;
    std::shared_ptr<SpatialEffect> spatial_;
    std::shared_ptr<CrossfeedStage> crossfeedStage_;
    std::shared_ptr<ConvolutionEffect> convolution_;
    std::shared_ptr<AUHostEffect> auHostStage_;
    std::shared_ptr<DynamicsEffect> dynamics_;
    std::shared_ptr<LoudnessEffect> loudness_;
    std::optional<std::string> preferredOutputUID_;
    std::optional<std::string> lastNotifiedOutputUID_;
    std::optional<double> lastNotifiedChainRate_;
    WorkspaceObserverBag wakeObservers_;
    bool exclusiveAccessActive_ = false;
    std::optional<platform::audio::AudioObjectID> hoggedDeviceID_;
    FrameRing* ring_ = nullptr;
    std::unique_ptr<RenderContext> renderContext_;
    InputFactory inputSourceOverride_;
    bool lowLatencyMode_ = false;
    std::optional<platform::audio::IOProcID> outputProcID_;
    std::optional<platform::audio::AudioObjectID> outputDeviceID_;
    std::shared_ptr<EngineInputSource> inputSource_;
    std::vector<std::pair<platform::audio::AudioObjectID, std::uint32_t>> ioBufferOverrides_;
    InputFactory inputFactory_;
    AudioFormat format_{};
    bool isRouting_ = false;
    bool ownsUserAudio_ = false;
    CapturePosture capturePosture_ = CapturePosture::driverLoopback;
    bool audiophileModeRequested_ = false;
    std::shared_ptr<SystemTapCaptureSource> systemMuteHolder_;
    std::set<std::string> applicationsLeftOut_;
    /// The process list, watched while applications are left out.
    std::unique_ptr<AudioPropertyListener> leftOutProcessesListener_;
    platform::dispatch::CancelHandle leaveOutRetry_;
    std::optional<std::string> previousDefaultUID_;
    std::optional<std::string> previousSystemDefaultUID_;
    std::vector<std::unique_ptr<AudioPropertyListener>> listeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    int captureRateRealignAttempts_ = 0;
    bool exclusiveAccess_ = false;
    bool isReconfiguring_ = false;
    int rerouteRetryAttempt_ = 0;
    std::optional<platform::dispatch::CancelHandle> rerouteRetryTask_;
    std::optional<platform::dispatch::CancelHandle> rateSettleTask_;
    std::unique_ptr<EngineWatchdog> watchdog_;
    /// Mutes the system while restartToRechooseCaptureLeg() goes through disable and enable.
    std::shared_ptr<SystemTapCaptureSource> restartMuteHolder_;
    /// The last driverless attempt failed with a sentence of its own.
    bool driverlessSetFailure_ = false;
    // The designed fall back from the system tap to the loopback is told once.
    bool toldTapFallback_ = false;
    /// The next bridge's source is refused by design (a system tap without the capture
    /// permission, the driver loopback standing by): its refusal is a detail, not an error.
    bool sourceRefusalIsDesigned_ = false;
    /// The first refusal of a server without exclusive access is a notice, the rest info.
    bool toldNoExclusiveAccess_ = false;
    bool enabling_ = false;
    /// Bumped by stop(): a leg's answer for an older bridge is ignored.
    std::uint64_t bridgeGeneration_ = 0;
    /// The leg whose answer the bridge awaits.
    std::shared_ptr<EngineInputSource> startingSource_;
    /// Guards the audio server's steps of a hand-back under way (deleted, they are
    /// dropped); null when none is.
    std::unique_ptr<QObject> handBackContext_;
    /// The hand-back under way has given the default output back.
    bool handBackGaveBack_ = false;
    /// Guards the audio server's steps while a routed start waits for its output.
    std::unique_ptr<QObject> deliveringContext_;
    /// A capture leg handed over to (handOverCaptureLeg()), and its ring, until the
    /// render reads it.
    std::shared_ptr<EngineInputSource> handOverSource_;
    FrameRing* handOverRing_ = nullptr;
    std::optional<float> lastCaptureHandOverApart_;
    /// An output handed over to (handOverOutput()): its device, IO proc and render context,
    /// until it renders; the server's steps watching it deliver are guarded by the context.
    std::optional<platform::audio::AudioObjectID> nextOutputDeviceID_;
    std::optional<platform::audio::IOProcID> nextOutputProcID_;
    std::unique_ptr<RenderContext> nextRenderContext_;
    std::unique_ptr<QObject> nextOutputContext_;
};

/// A rate in kHz: whole kilohertz without decimals ("48 kHz"), else one ("44.1 kHz").
/// Not translated.
std::string formatKilohertz(double hz);

} // namespace tavrin
