#pragma once

#include "engine/bridge/WorkspaceObserverBag.h"
#include "engine/realtime/AudioFormat.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/CapturePosture.h"
#include "engine/realtime/EngineInputSource.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

class AUHostEffect;
class AudioPropertyListener;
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
/// Nothing here blocks the main thread: a capture leg that must wait (the shared-memory
/// handshake, a device settling, this process's object appearing) answers from the main
/// queue, and enable() / startBridge() finish then. A stop() or disable() in between
/// abandons the start: its answer is ignored.
///
/// Threading: every member runs on the main thread; the sleep and wake observers may be
/// called on any thread and only post to the main queue. The output IO proc and the capture
/// callbacks run on the audio server's threads and share only the ring and the render
/// context, which exist before either starts and are destroyed after both stopped.
/// Observers learn of changes only through Qt signals, emitted on the main thread, and
/// only when a write changes what they observe.
class AudioEngine final : public QObject {
    Q_OBJECT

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
        cannotRoute,                ///< the default output would not move to the plug-in
        startFailed,                ///< the bridge would not start; the outputs were given back
        restartFailed,              ///< a rebuild on another output would not start
        directBridgeFailed,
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
    static constexpr const char* kProductDeviceUID = "TavrinDevice_UID";

    /// [main thread] Builds every stage into the chain (48 kHz, 2 channels) and
    /// registers the sleep and wake observers.
    explicit AudioEngine(QObject* parent = nullptr);
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // --- Switching on and off -------------------------------------------------------
    /// [main thread] Takes over the user's audio; the outcome is status(), known when
    /// isEnabling() turns false (at once unless a capture leg has to wait).
    void enable();
    bool isEnabling() const { return enabling_; }
    /// [main thread] The system-tap posture alone; `done` (optional) says whether its
    /// bridge runs.
    void enableDriverless(Started done = {});
    /// [main thread] Tears the bridge down and gives the outputs back.
    void disable();
    /// [main thread] Default output back to the previous (or first physical) device,
    /// then the system-sounds output.
    void restorePreviousDefaultOutput();
    /// [main thread] Gives the system-sounds output back: the previous system device
    /// when it still exists, else `fallback`.
    void restoreSystemOutput(std::optional<platform::audio::AudioObjectID> fallback);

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
    /// false at once while running.
    void startDirectBridge(platform::audio::AudioObjectID outputDevice, InputFactory input,
                           std::int64_t channels, double sampleRate, Started done = {});
    /// [main thread] Status becomes failed with `why`; the sentence is logged.
    void fail(Failure why);
    /// [main thread] The one table from capture posture to capture leg.
    static std::shared_ptr<EngineInputSource> makeCaptureSource(CapturePosture posture);

    // --- Device choice --------------------------------------------------------------
    /// [main thread] The plug-in's virtual device, when present.
    static std::optional<platform::audio::AudioObjectID> findProductDeviceID();
    static std::optional<platform::audio::AudioObjectID> firstPhysicalOutputDevice();
    static std::optional<platform::audio::AudioObjectID>
    resolveOutputDevice(const std::optional<std::string>& preferredUID);
    /// Output channels, not virtual, not the plug-in's device (an unreadable UID passes).
    static bool isUsableOutput(platform::audio::AudioObjectID device);
    /// The nearest of the rates the chain runs at (the lower one on a tie).
    static double nearestSupportedRate(double rate);

    // --- State ----------------------------------------------------------------------
    const Status& status() const { return status_; }
    void setStatus(Status status);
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
    InputFactory inputSourceOverride;

    bool lowLatencyMode = false;
    bool exclusiveAccess = false;

    bool exclusiveAccessActive() const { return exclusiveAccessActive_; }
    std::optional<platform::audio::AudioObjectID> hoggedDeviceID() const { return hoggedDeviceID_; }
    FrameRing* ring() const { return ring_; }
    const RenderContext* renderContext() const { return renderContext_.get(); }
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

private:
    /// What a routed posture needs before the default output moves.
    struct Route {
        platform::audio::AudioObjectID product = 0;
        platform::audio::AudioObjectID output = 0;
        std::string outputUID;
        double rate = 48000;
    };

    InputFactory captureFactory(CapturePosture posture);
    void enableRouted(CapturePosture posture);
    std::optional<Route> planRoute();
    bool takeDefaultOutput(const Route& route);
    void giveDefaultOutputBack();
    void noteAudiophileOutcome();
    void fallBackFromAudiophile();
    void endEnable();
    void releaseBridgeResources();
    void stopOutput(bool started);
    void shrinkDeviceBuffers(platform::audio::AudioObjectID outputDevice);
    void restoreDeviceBuffers();
    void guardSystemSoundsDevice(platform::audio::AudioObjectID device);
    void writeRouteMarker() const;
    /// The bridge is up and the engine owns the user's audio. The place where device
    /// listeners, the watchdog and the rate-settle check will start.
    void bridgeUp(bool resetRealignAttempts);
    void removeListeners();
    void setRouting(bool routing);
    void setOwnsUserAudio(bool owns);
    void setCapturePosture(CapturePosture posture);
    void setFormat(AudioFormat format);
    void setExclusive(bool active, std::optional<platform::audio::AudioObjectID> device);
    void reroute(const std::string& reason);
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
    std::optional<std::string> previousDefaultUID_;
    std::optional<std::string> previousSystemDefaultUID_;
    std::vector<std::unique_ptr<AudioPropertyListener>> listeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    int captureRateRealignAttempts_ = 0;
    /// The last driverless attempt failed with a sentence of its own.
    bool driverlessSetFailure_ = false;
    bool enabling_ = false;
    /// Bumped by stop(): a leg's answer for an older bridge is ignored.
    std::uint64_t bridgeGeneration_ = 0;
    /// The leg whose answer the bridge awaits.
    std::shared_ptr<EngineInputSource> startingSource_;
};

} // namespace tavrin
