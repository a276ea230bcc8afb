// Switching the engine on and off: the capture postures, the choice of output device
// and giving the user's outputs back.
#include "audioengine/AudioEngine.h"
#include "audioengine/detail/EngineLog.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/DriverSharedMemoryLink.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "devices/FallbackInputSource.h"
#include "devices/RouteMarker.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"

#include <QPointer>
#include <array>
#include <cmath>
#include <utility>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;

namespace {

/// The audio server refuses process taps without this permission; only then does a
/// failed driverless leg deserve the permission sentence.
bool systemAudioRecordingRefused() {
    namespace permissions = platform::permissions;
    return permissions::state(permissions::PermissionKind::systemAudioRecording) !=
           permissions::PermissionState::authorized;
}

/// Preferred output when usable, else the current default when usable, else the first
/// physical output.
std::optional<audio::AudioObjectID> chooseOutput(const std::optional<std::string>& preferredUID,
                                                 audio::AudioObjectID currentDefault) {
    if (preferredUID)
        if (const auto preferred = deviceID(*preferredUID);
            preferred && AudioEngine::isUsableOutput(*preferred))
            return preferred;
    if (AudioEngine::isUsableOutput(currentDefault))
        return currentDefault;
    return AudioEngine::firstPhysicalOutputDevice();
}

} // namespace

// --- Device choice -------------------------------------------------------------------

std::optional<audio::AudioObjectID> AudioEngine::findProductDeviceID() {
    return deviceID(audio::kPluginDeviceUID);
}

bool AudioEngine::productDeviceAvailable() {
    return !audio::AudioServer::current().devicesNeedDriver() || findProductDeviceID();
}

bool AudioEngine::isUsableOutput(audio::AudioObjectID device) {
    if (channelCount(device, audio::kScopeOutput) < 1 || isVirtualDevice(device))
        return false;
    const auto uid = deviceUID(device);
    return !uid || *uid != audio::kPluginDeviceUID;
}

std::optional<audio::AudioObjectID> AudioEngine::firstPhysicalOutputDevice() {
    const auto devices = physicalOutputDevices({audio::kPluginDeviceUID});
    if (devices.empty())
        return std::nullopt;
    return devices.front().id;
}

std::optional<audio::AudioObjectID>
AudioEngine::resolveOutputDevice(const std::optional<std::string>& preferredUID) {
    if (preferredUID)
        if (const auto device = deviceID(*preferredUID); device && isUsableOutput(*device))
            return device;
    return firstPhysicalOutputDevice();
}

double AudioEngine::nearestSupportedRate(double rate) {
    static constexpr std::array<double, 6> rates = {44100, 48000, 88200, 96000, 176400, 192000};
    if (!std::isfinite(rate))
        return 48000;
    double best = rates.front();
    for (const double candidate : rates)
        if (std::abs(candidate - rate) < std::abs(best - rate))
            best = candidate; // strict: a tie keeps the lower rate
    return best;
}

// --- Route bookkeeping ---------------------------------------------------------------

void AudioEngine::writeRouteMarker() const {
    RouteMarker marker;
    marker.previousDefaultUID = previousDefaultUID_.value_or("");
    marker.routedToUID = audio::kPluginDeviceUID;
    marker.previousSystemDefaultUID = previousSystemDefaultUID_;
    marker.write();
}

void AudioEngine::setPreviousDefaultUID(std::optional<std::string> uid) {
    if (uid == previousDefaultUID_)
        return;
    previousDefaultUID_ = std::move(uid);
    if (isRouting_)
        writeRouteMarker();
    Q_EMIT previousOutputsChanged();
}

void AudioEngine::setPreviousSystemDefaultUID(std::optional<std::string> uid) {
    if (uid == previousSystemDefaultUID_)
        return;
    previousSystemDefaultUID_ = std::move(uid);
    if (isRouting_)
        writeRouteMarker();
    Q_EMIT previousOutputsChanged();
}

void AudioEngine::guardSystemSoundsDevice(audio::AudioObjectID device) {
    if (!canBeDefaultSystemDevice(device)) {
        engineLog().info("Tavrin device cannot be the system-sounds device (older driver "
                         "installed?) — alerts stay direct.");
        return;
    }
    setDefaultDevice(device, audio::kPropertyDefaultSystemOutputDevice,
                     "setDefaultSystemOutputDevice");
}

void AudioEngine::restoreSystemOutput(std::optional<audio::AudioObjectID> fallback) {
    // Only a system-sounds output that the virtual device holds is given back: one the
    // user moved meanwhile stays where the user put it.
    const auto current = defaultDevice(audio::kPropertyDefaultSystemOutputDevice);
    if (!current)
        return;
    const auto currentUID = deviceUID(*current);
    if (!currentUID || *currentUID != audio::kPluginDeviceUID)
        return;
    std::optional<audio::AudioObjectID> target;
    if (previousSystemDefaultUID_)
        if (const auto device = deviceID(*previousSystemDefaultUID_);
            device && isUsableOutput(*device))
            target = device;
    if (!target)
        target = fallback;
    if (target)
        setDefaultDevice(*target, audio::kPropertyDefaultSystemOutputDevice,
                         "setDefaultSystemOutputDevice");
}

std::optional<audio::AudioObjectID> AudioEngine::defaultOutputToRestore() {
    if (previousDefaultUID_)
        if (const auto device = deviceID(*previousDefaultUID_); device && isUsableOutput(*device))
            return device;
    return firstPhysicalOutputDevice();
}

void AudioEngine::restorePreviousDefaultOutput() {
    const auto target = defaultOutputToRestore();
    if (target)
        setDefaultDevice(*target, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
    restoreSystemOutput(target);
}

// --- Enable and disable --------------------------------------------------------------

void AudioEngine::bridgeUp(bool resetRealignAttempts) {
    setOwnsUserAudio(true);
    startLife();
    setStatus(Status::running());
    if (resetRealignAttempts)
        captureRateRealignAttempts_ = 0;
    cancelRerouteRetry();
    scheduleRateSettleCheck();
    publishOutputChange();
}

void AudioEngine::endEnable() {
    enabling_ = false;
    releaseRestartMuteHolder();
}

bool AudioEngine::canRunAudiophileLeg() {
    const auto product = findProductDeviceID();
    return product && DriverSharedMemoryLink::state(*product).has_value();
}

void AudioEngine::enable() {
    // Processing comes back on while the last power off still hands the sound back: that
    // one ends now, so one bridge at a time holds the outputs.
    finishHandBack();
    if (status_.isRunning() || enabling_)
        return;
    enabling_ = true;
    if (audio::AudioServer::current().devicesNeedDriver())
        return enableWithDevices();
    // Where Tavrin makes its devices itself, processing is what brings them: a round
    // trip to the daemon, made off the main thread. A stop() or disable() meanwhile
    // abandons this start.
    const auto generation = bridgeGeneration_;
    const QPointer<AudioEngine> self(this);
    listenerQueue_->async([self, generation, server = audio::AudioServer::currentShared()] {
        server->makeOwnDevices();
        platform::dispatch::mainQueue().post([self, generation] {
            if (self && self->enabling_ && self->bridgeGeneration_ == generation)
                self->enableWithDevices();
        });
    });
}

void AudioEngine::enableWithDevices() {
    if (audiophileModeRequested_ && canRunAudiophileLeg())
        return enableRouted(CapturePosture::driverSharedMemory);
    enableDriverless([this](bool running) {
        if (running)
            return endEnable();
        if (!findProductDeviceID()) {
            // The driverless path's own sentence (no output, unreadable default) says
            // more than the permission text; keep it. With the permission granted the
            // leg failed for another reason, and the plug-in is what the user lacks.
            if (!driverlessSetFailure_)
                fail(systemAudioRecordingRefused() ? Failure::permissionNeeded
                                                   : Failure::driverMissing);
            return endEnable();
        }
        // The designed path without the capture permission: worth one notice, not an
        // error at every power-on.
        // Says which it was: without the permission the taps are refused by design; with
        // it the leg failed, which the permission text would misname.
        engineLog().write(std::exchange(toldTapFallback_, true) ? platform::log::Level::info
                                                                : platform::log::Level::notice,
                          systemAudioRecordingRefused()
                              ? "System-tap capture unavailable without the system-audio "
                                "permission — falling back to the driver loopback posture."
                              : "System-tap capture failed to start — falling back to the driver "
                                "loopback posture.");
        enableRouted(CapturePosture::driverLoopback);
    });
}

std::optional<AudioEngine::Route> AudioEngine::planRoute() {
    const auto refuse = [this](Failure why) -> std::optional<Route> {
        fail(why);
        return std::nullopt;
    };
    Route route;
    const auto product = findProductDeviceID();
    if (!product)
        return refuse(Failure::driverMissing);
    route.product = *product;
    const auto currentDefault = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!currentDefault)
        return refuse(Failure::defaultOutputUnreadable);
    const auto output = chooseOutput(preferredOutputUID_, *currentDefault);
    if (!output)
        return refuse(Failure::noPhysicalOutput);
    route.output = *output;
    auto outputUID = deviceUID(*output);
    if (!outputUID)
        return refuse(Failure::outputUnidentified);
    route.outputUID = std::move(*outputUID);
    route.rate = nearestSupportedRate(nominalSampleRate(*output).value_or(48000));
    return route;
}

void AudioEngine::prepareRoute(const Route& route) {
    setPreviousDefaultUID(route.outputUID);
    std::optional<std::string> systemUID;
    if (const auto systemDevice = defaultDevice(audio::kPropertyDefaultSystemOutputDevice))
        if (auto uid = deviceUID(*systemDevice); uid && *uid != audio::kPluginDeviceUID)
            systemUID = std::move(uid);
    setPreviousSystemDefaultUID(systemUID);
    setNominalSampleRate(route.product, route.rate);

    // The marker exists before the default output moves, so a crash in between still
    // gives the user's device back.
    setRouting(true);
    writeRouteMarker();
}

bool AudioEngine::takeDefaultOutput(const Route& route) {
    if (!setDefaultDevice(route.product, audio::kPropertyDefaultOutputDevice,
                          "setDefaultOutputDevice")) {
        RouteMarker::remove();
        setRouting(false);
        fail(Failure::cannotRoute);
        return false;
    }
    guardSystemSoundsDevice(route.product);
    return true;
}

void AudioEngine::giveDefaultOutputBack() {
    restorePreviousDefaultOutput();
    RouteMarker::remove();
    setRouting(false);
}

void AudioEngine::enableRouted(CapturePosture posture) {
    setCapturePosture(posture);
    const auto route = planRoute();
    if (!route)
        return endEnable();
    prepareRoute(*route);
    inputFactory_ = captureFactory(posture, route->product);
    startBridge(route->output, 2, route->rate, [this, posture, route = *route](bool started) {
        if (started) {
            // The applications come only once the engine hears the device and its output is
            // heard: moved there first, they went unheard until the output was linked (two
            // cycles and more). Not waited for: a power off meanwhile abandons the start.
            if (!outputDeviceID_ || !outputProcID_)
                return finishRoutedStart(posture, route);
            deliveringContext_ = std::make_unique<QObject>();
            const QPointer<AudioEngine> self(this);
            const auto generation = bridgeGeneration_;
            return audio::AudioServer::current().whenDelivering(
                *outputDeviceID_, *outputProcID_, deliveringContext_.get(),
                [self, generation, posture, route] {
                    if (self && self->enabling_ && self->bridgeGeneration_ == generation)
                        self->finishRoutedStart(posture, route);
                },
                audio::AudioServer::DeliveringPhase::beforeRelinking);
        }
        giveDefaultOutputBack();
        if (posture == CapturePosture::driverSharedMemory)
            return fallBackFromAudiophile();
        fail(Failure::startFailed);
        endEnable();
    });
}

void AudioEngine::finishRoutedStart(CapturePosture posture, const Route& route) {
    deliveringContext_.reset();
    if (!takeDefaultOutput(route)) {
        stop();
        return endEnable();
    }
    if (posture == CapturePosture::driverSharedMemory)
        noteAudiophileOutcome();
    bridgeUp(true);
    engineLog().info("Engine enabled: capture=Tavrin output={} rate={:f}", route.outputUID,
                     route.rate);
    endEnable();
}

void AudioEngine::noteAudiophileOutcome() {
    if (isReadingDriverSharedMemory())
        return; // the audiophile leg is live
    if (isCapturingDriverLoopback()) {
        setCapturePosture(CapturePosture::driverLoopback);
        engineLog().notice("Audiophile (driver-shm) capture unavailable — degraded to the "
                           "loopback capture.");
        return;
    }
    engineLog().info("Audiophile posture is live, but a source in front of it is producing "
                     "(Audio Source / App Mixer).");
}

void AudioEngine::fallBackFromAudiophile() {
    engineLog().notice("Audiophile (driver-shm) capture could not start — falling back to the "
                       "driverless tap posture.");
    enableDriverless([this](bool running) {
        if (!running && !driverlessSetFailure_)
            fail(systemAudioRecordingRefused() ? Failure::audiophilePermissionNeeded
                                               : Failure::startFailed);
        endEnable();
    });
}

void AudioEngine::enableDriverless(Started done) {
    if (!done)
        done = [](bool) {
        };
    setCapturePosture(CapturePosture::systemTap);
    driverlessSetFailure_ = false;
    const auto currentDefault = defaultDevice(audio::kPropertyDefaultOutputDevice);
    std::optional<audio::AudioObjectID> output;
    if (currentDefault)
        output = chooseOutput(preferredOutputUID_, *currentDefault);
    if (!output) {
        fail(currentDefault ? Failure::noPhysicalOutput : Failure::defaultOutputUnreadable);
        driverlessSetFailure_ = true;
        return done(false);
    }
    if (auto uid = deviceUID(*output))
        setPreviousDefaultUID(std::move(uid));
    const double rate = nominalSampleRate(*output).value_or(48000);

    systemMuteHolder_ =
        std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::muteOnly);
    systemMuteHolder_->startMuting(rate);

    inputFactory_ = captureFactory(CapturePosture::systemTap);
    // Without the permission the tap is refused by design; with the plug-in's device the
    // caller falls back to it and says so once.
    sourceRefusalIsDesigned_ = systemAudioRecordingRefused() && findProductDeviceID().has_value();
    startBridge(*output, 2, rate, [this, output = *output, rate, done](bool started) {
        if (!started) {
            releaseSystemMuteHolder();
            return done(false);
        }
        bridgeUp(false);
        engineLog().info("Engine enabled (driverless system-tap capture): output={} rate={:f}",
                         deviceName(output).value_or("?"), rate);
        done(true);
    });
}

bool AudioEngine::beginHandBack() {
    // A capture hand-over under way is no rebuild: both legs play on until the end, and
    // the taps of each are given back.
    if (!status_.isRunning() || !outputDeviceID_ || !outputProcID_ || startingSource_ ||
        (isReconfiguring_ && !handOverSource_))
        return false;
    std::vector<audio::AudioObjectID> taps;
    for (const auto* source : {inputSource_.get(), handOverSource_.get(),
                               static_cast<EngineInputSource*>(systemMuteHolder_.get())})
        if (source != nullptr)
            for (const auto tap : source->mutingTaps())
                taps.push_back(tap);
    const auto leaving = isRouting_ ? findProductDeviceID() : std::nullopt;
    // Processing is off from now on: nothing rebuilds the bridge or takes the default
    // output back while it plays out (the give-back below is a change of it).
    stopWatching();
    handBackContext_ = std::make_unique<QObject>();
    handBackGaveBack_ = false;
    setStatus(Status::stopped());
    Q_EMIT handingBackChanged();
    // Each answer belongs to this hand-back alone: one finished at once (or an engine
    // gone) drops the server's steps with its context, and a late answer is ignored.
    const QPointer<AudioEngine> self(this);
    const QObject* context = handBackContext_.get();
    const auto current = [self, context] {
        return self && self->handBackContext_.get() == context;
    };
    // The server gives the default output back in the cycle the order needs; the give-back
    // below only follows (the same device again, and the system-sounds output).
    const auto defaultOutput = isRouting_ ? defaultOutputToRestore() : std::nullopt;
    audio::AudioServer::current().handBack(
        *outputDeviceID_, *outputProcID_, taps, leaving.value_or(0), defaultOutput.value_or(0),
        handBackContext_.get(),
        [self, current] {
            if (!current())
                return;
            if (self->isRouting_)
                self->restorePreviousDefaultOutput();
            self->handBackGaveBack_ = true;
        },
        [self, current] {
            if (current())
                self->finishDisable();
        });
    return true;
}

void AudioEngine::finishHandBack() {
    if (handBackContext_)
        finishDisable();
}

void AudioEngine::disable() {
    enabling_ = false; // a start under way is abandoned by stop()
    cancelRerouteRetry();
    if (handBackContext_)
        return; // already handing back: it ends processing
    // The applications go back to their own path while the engine's still plays, faded
    // out: stopped first, they were left linked to nodes that no longer ran, off the
    // speakers' driver, and came back a cycle or two late. The main thread does not wait:
    // the rest follows from the main queue.
    if (!beginHandBack())
        finishDisable();
}

void AudioEngine::finishDisable() {
    const bool givenBack = std::exchange(handBackGaveBack_, false);
    const bool wasHandingBack = handBackContext_ != nullptr;
    handBackContext_.reset(); // the server's steps left are dropped
    stop();
    releaseSystemMuteHolder();
    if (isRouting_ && !givenBack)
        restorePreviousDefaultOutput();
    RouteMarker::remove();
    setRouting(false);
    setOwnsUserAudio(false);
    setPreviousDefaultUID(std::nullopt);
    setPreviousSystemDefaultUID(std::nullopt);
    if (lastNotifiedOutputUID_ || lastNotifiedChainRate_) {
        lastNotifiedOutputUID_.reset();
        lastNotifiedChainRate_.reset();
        Q_EMIT lastNotifiedChanged();
    }
    setStatus(Status::stopped());
    // After the default output was given back: where Tavrin makes its devices, the
    // virtual device leaves the desktop's sound settings with processing. On the queue
    // that makes them, so a power on and off in a row keep their order.
    if (!audio::AudioServer::current().devicesNeedDriver())
        listenerQueue_->async(
            [server = audio::AudioServer::currentShared()] { server->releaseOwnDevices(); });
    engineLog().info("Engine disabled; system output restored.");
    if (wasHandingBack)
        Q_EMIT handingBackChanged();
}

} // namespace tavrin
