// Switching the engine on and off: the capture postures, the choice of output device
// and giving the user's outputs back.
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/DriverSharedMemoryLink.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "devices/FallbackInputSource.h"
#include "devices/RouteMarker.h"
#include "engine/bridge/AudioEngine.h"
#include "engine/bridge/detail/EngineLog.h"
#include "platform/permissions/Permissions.h"

#include <QPointer>
#include <array>
#include <cmath>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;

namespace {

// Used by enable() when the driverless leg failed without a message of its own and no product
// device exists to fall back on.
const char* const kPermissionText =
    "Tavrin needs permission to record system audio. Grant it in System Settings › Privacy & "
    "Security › Screen & System Audio Recording.";
// Used when the shared-memory posture failed first and the driverless retry then failed as well,
// so the sentence has to explain both legs.
const char* const kAudiophilePermissionText =
    "Audiophile capture couldn't start, and the automatic leg needs permission to record system "
    "audio. Grant it in System Settings › Privacy & Security › Screen & System Audio Recording.";

/// The audio server refuses process taps without this permission; only then does a
/// failed driverless leg deserve the permission sentence.
bool systemAudioRecordingRefused() {
    namespace permissions = platform::permissions;
    // Every state other than authorized counts as refused, including one where the user hasn't
    // decided yet.
    return permissions::state(permissions::PermissionKind::systemAudioRecording) !=
           permissions::PermissionState::authorized;
}

/// Preferred output when usable, else the current default when usable, else the first
/// physical output.
std::optional<audio::AudioObjectID> chooseOutput(const std::optional<std::string>& preferredUID,
                                                 audio::AudioObjectID currentDefault) {
    // A preference that is unplugged or unusable doesn't fail the choice; it falls through to the
    // next candidate.
    if (preferredUID)
        if (const auto preferred = deviceID(*preferredUID);
            preferred && AudioEngine::isUsableOutput(*preferred))
            return preferred;
    // The current default can be the product device itself. isUsableOutput() rejects it, otherwise
    // the engine would play into the device it captures from.
    if (AudioEngine::isUsableOutput(currentDefault))
        return currentDefault;
    return AudioEngine::firstPhysicalOutputDevice();
}

// Looks at the source that is really running, not at the requested posture. A FallbackInputSource
// counts only if its outcome is primary and that primary is the shared-memory source.
bool readsSharedMemory(const std::shared_ptr<EngineInputSource>& source) {
    if (std::dynamic_pointer_cast<DriverSharedMemoryCaptureSource>(source))
        return true;
    if (const auto fallback = std::dynamic_pointer_cast<FallbackInputSource>(source))
        return fallback->outcome().kind == FallbackInputSource::Outcome::Kind::primary &&
               std::dynamic_pointer_cast<DriverSharedMemoryCaptureSource>(fallback->primary());
    return false;
}

// Not the negation of readsSharedMemory(): an override source matches neither, and enable() treats
// that as a third case. A wrapper counts here when it settled on its fallback after a
// shared-memory primary.
bool readsLoopback(const std::shared_ptr<EngineInputSource>& source) {
    if (std::dynamic_pointer_cast<DeviceCaptureSource>(source))
        return true;
    if (const auto fallback = std::dynamic_pointer_cast<FallbackInputSource>(source))
        return fallback->outcome().kind == FallbackInputSource::Outcome::Kind::fallback &&
               std::dynamic_pointer_cast<DriverSharedMemoryCaptureSource>(fallback->primary());
    return false;
}

} // namespace

// --- Device choice -------------------------------------------------------------------

std::optional<audio::AudioObjectID> AudioEngine::findProductDeviceID() {
    return deviceID(kProductDeviceUID);
}

// Usable means at least one output channel, not virtual and not the product device.
bool AudioEngine::isUsableOutput(audio::AudioObjectID device) {
    if (channelCount(device, audio::kScopeOutput) < 1 || isVirtualDevice(device))
        return false;
    const auto uid = deviceUID(device);
    // An unreadable UID can't be compared with the product's, so the device passes. Callers that
    // need the UID must check it themselves, as enable() does.
    return !uid || *uid != kProductDeviceUID;
}

std::optional<audio::AudioObjectID> AudioEngine::firstPhysicalOutputDevice() {
    const auto devices = physicalOutputDevices({kProductDeviceUID});
    if (devices.empty())
        return std::nullopt;
    return devices.front().id;
}

// Unlike chooseOutput(), this skips the current default, because while routing is on that default
// is the product device.
std::optional<audio::AudioObjectID>
AudioEngine::resolveOutputDevice(const std::optional<std::string>& preferredUID) {
    if (preferredUID)
        if (const auto device = deviceID(*preferredUID); device && isUsableOutput(*device))
            return device;
    return firstPhysicalOutputDevice();
}

// Picks the closest entry of a fixed list. 50000 gives 48000 (2000 away, against 5900 for 44100),
// 68100 lies 20100 from both 48000 and 88200 and gives 48000, and 384000 gives the top entry,
// 192000.
double AudioEngine::nearestSupportedRate(double rate) {
    static constexpr std::array<double, 6> rates = {44100, 48000, 88200, 96000, 176400, 192000};
    // With NaN or infinity every distance comparison below is false, so without this check the
    // result would be the first entry, 44100.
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
    marker.routedToUID = kProductDeviceUID;
    marker.previousSystemDefaultUID = previousSystemDefaultUID_;
    marker.write();
}

// An unchanged value returns early, without a signal or a marker write. While routing, the marker
// is rewritten before the signal, so the stored route already matches when listeners react.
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

// The preference is stored even when the engine is stopped; the next enable() reads it. Clearing
// it while running on a device with a known UID also reroutes, to the first physical output.
void AudioEngine::setPreferredOutputUID(std::optional<std::string> uid) {
    preferredOutputUID_ = std::move(uid);
    if (!status_.isRunning())
        return;
    const auto current =
        outputDeviceID_ ? deviceUID(*outputDeviceID_) : std::optional<std::string>{};
    if (outputDeviceID_ && current == preferredOutputUID_)
        return;
    setPreviousDefaultUID(preferredOutputUID_);
    reroute("userSelectedDevice");
}

void AudioEngine::reroute(const std::string& reason) {
    // The minimal rebuild: same posture factory, the resolved output, its rate.
    engineLog().info("Rerouting ({}).", reason);
    // The old bridge is stopped before the new output is resolved, so a failure below leaves the
    // engine without a running bridge. inputFactory_ and the posture stay as enable() set them.
    stop();
    const auto output = resolveOutputDevice(preferredOutputUID_);
    if (!output) {
        fail("No physical output device available to route to.");
        return;
    }
    double rate = nominalSampleRate(*output).value_or(48000);
    // The driver postures work with a rate from the fixed list, while the tap follows the output's
    // own rate: a 32000 Hz output stays at 32000 under the tap and becomes 44100 otherwise.
    if (capturePosture_ != CapturePosture::systemTap)
        rate = nearestSupportedRate(rate);
    if (!startBridge(*output, 2, rate)) {
        fail("Engine failed to start; restored previous output device.");
        return;
    }
    installListeners();
    setStatus(Status::running());
    publishOutputChange();
}

// Moves system sounds to the given device as well. A device that can't take that role is logged
// and skipped; enable() carries on, since the main output doesn't depend on it.
void AudioEngine::guardSystemSoundsDevice(audio::AudioObjectID device) {
    if (!canBeDefaultSystemDevice(device)) {
        engineLog().info("Tavrin device cannot be the system-sounds device (older driver "
                         "installed?) — alerts stay direct.");
        return;
    }
    setDefaultDevice(device, audio::kPropertyDefaultSystemOutputDevice,
                     "setDefaultSystemOutputDevice");
}

// The fallback is used when no system-sounds device was recorded or the recorded one can't be
// found. With neither, the setting is left alone.
void AudioEngine::restoreSystemOutput(std::optional<audio::AudioObjectID> fallback) {
    std::optional<audio::AudioObjectID> target;
    if (previousSystemDefaultUID_)
        target = deviceID(*previousSystemDefaultUID_);
    if (!target)
        target = fallback;
    if (target)
        setDefaultDevice(*target, audio::kPropertyDefaultSystemOutputDevice,
                         "setDefaultSystemOutputDevice");
}

// If the recorded output is gone or unusable, the first physical output takes its place. The same
// target is handed on as the fallback for system sounds, so those leave the product device too.
void AudioEngine::restorePreviousDefaultOutput() {
    std::optional<audio::AudioObjectID> target;
    if (previousDefaultUID_)
        if (const auto device = deviceID(*previousDefaultUID_); device && isUsableOutput(*device))
            target = device;
    if (!target)
        target = firstPhysicalOutputDevice();
    if (target)
        setDefaultDevice(*target, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
    restoreSystemOutput(target);
}

// --- Input factories -----------------------------------------------------------------

AudioEngine::InputFactory
AudioEngine::postureInputFactory(CapturePosture posture,
                                 std::optional<audio::AudioObjectID> productDevice) {
    // The factory is stored and called later, so it holds a QPointer, which becomes null when the
    // engine is destroyed, instead of a raw this.
    QPointer<AudioEngine> self(this);
    return [self, posture, productDevice]() -> std::shared_ptr<EngineInputSource> {
        // The override goes first, and a null result from it falls through to the normal source.
        if (self && self->inputSourceOverride)
            if (auto source = self->inputSourceOverride())
                return source;
        // Looked up when the factory runs, not when it is built, so a later rebuild can pick up a
        // changed device ID.
        const auto device = findProductDeviceID();
        if (posture == CapturePosture::driverSharedMemory)
            return std::make_shared<DriverSharedMemoryCaptureSource>(
                device, DriverSharedMemoryLink::standardDefaults());
        // The ID captured at enable time is a backup for a lookup that finds nothing; 0 is passed
        // if that is missing as well.
        return std::make_shared<DeviceCaptureSource>(device ? *device : productDevice.value_or(0),
                                                     InputChannelMode::stereo, false);
    };
}

AudioEngine::InputFactory AudioEngine::driverlessInputFactory() {
    QPointer<AudioEngine> self(this);
    return [self]() -> std::shared_ptr<EngineInputSource> {
        if (self && self->inputSourceOverride)
            if (auto source = self->inputSourceOverride())
                return source;
        return std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture);
    };
}

// Does nothing without a holder, so disable() can call it after any posture. stop() comes before
// reset() because reset() drops just this reference.
void AudioEngine::releaseSystemMuteHolder() {
    if (!systemMuteHolder_)
        return;
    systemMuteHolder_->stop();
    systemMuteHolder_.reset();
}

// --- Enable and disable --------------------------------------------------------------

void AudioEngine::finishStart(bool resetRealignAttempts) {
    // Shared last step of both enable paths, run once startBridge() has succeeded.
    installListeners();
    setOwnsUserAudio(true);
    setStatus(Status::running());
    cancelRerouteRetry();
    // The driver path passes true and starts counting afresh; the driverless path passes false, so
    // its count carries over from one start to the next.
    if (resetRealignAttempts)
        captureRateRealignAttempts_ = 0;
    scheduleRateSettleCheck();
    publishOutputChange();
}

void AudioEngine::enable() {
    if (status_.isRunning())
        return;

    CapturePosture posture = CapturePosture::driverLoopback;
    const auto product = findProductDeviceID();
    // Shared memory needs the product device, a readable driver state and the user's request. In
    // all other cases the driverless tap is tried first, and the loopback preset above applies
    // only if that fails and the device exists.
    if (product && DriverSharedMemoryLink::state(*product) && audiophileModeRequested_) {
        posture = CapturePosture::driverSharedMemory;
    } else {
        if (enableDriverless())
            return;
        if (!findProductDeviceID()) {
            // The driverless path's own sentence (no output, unreadable default) says
            // more than the permission text; keep it. With the permission granted the
            // leg failed for another reason, and the plug-in is what the user lacks.
            if (!driverlessSetFailure_)
                fail(systemAudioRecordingRefused()
                         ? kPermissionText
                         : "Tavrin audio device not found. Complete driver setup first.");
            return;
        }
        engineLog().error(
            "System-tap capture unavailable — falling back to the driver loopback posture.");
    }
    // Needed after a failed driverless attempt too, because enableDriverless() has already set the
    // posture to systemTap.
    setCapturePosture(posture);

    const auto productDevice = findProductDeviceID();
    if (!productDevice) {
        fail("Tavrin audio device not found. Complete driver setup first.");
        return;
    }
    const auto currentDefault = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!currentDefault) {
        fail("Could not read the current default output device.");
        return;
    }
    const auto output = chooseOutput(preferredOutputUID_, *currentDefault);
    if (!output) {
        fail("No physical output device available to route to.");
        return;
    }
    const auto outputUID = deviceUID(*output);
    if (!outputUID) {
        fail("Could not identify the output device to route to.");
        return;
    }
    // Records the output being routed to, which is what a later restore returns to. With a usable
    // preference set, this can differ from the default that was current before.
    setPreviousDefaultUID(outputUID);

    std::optional<std::string> systemUID;
    // If system sounds already go to the product device, nothing is recorded; restoring that would
    // leave alerts on it. restoreSystemOutput() then uses its fallback.
    if (const auto systemDevice = defaultDevice(audio::kPropertyDefaultSystemOutputDevice))
        if (auto uid = deviceUID(*systemDevice); uid && *uid != kProductDeviceUID)
            systemUID = std::move(uid);
    setPreviousSystemDefaultUID(systemUID);

    // One rate serves both the product device and the bridge; 48000 stands in when the output's
    // rate can't be read. It is set before the default output moves.
    const double rate = nearestSupportedRate(nominalSampleRate(*output).value_or(48000));
    setNominalSampleRate(*productDevice, rate);

    // The marker exists before the default output moves, so a crash in between still
    // gives the user's device back.
    writeRouteMarker();
    if (!setDefaultDevice(*productDevice, audio::kPropertyDefaultOutputDevice,
                          "setDefaultOutputDevice")) {
        // The default didn't move, so there is no route for the marker to describe.
        RouteMarker::remove();
        fail("Could not set Tavrin as the system output device.");
        return;
    }
    setRouting(true);
    guardSystemSoundsDevice(*productDevice);

    inputFactory_ = postureInputFactory(posture, productDevice);
    if (startBridge(*output, 2, rate)) {
        // The bridge can start on a different source than the one asked for, so the posture is
        // corrected from the live source. When another source sits in front, the audiophile
        // posture is kept.
        if (posture == CapturePosture::driverSharedMemory) {
            if (readsSharedMemory(inputSource_)) {
                // the audiophile leg is live
            } else if (readsLoopback(inputSource_)) {
                setCapturePosture(CapturePosture::driverLoopback);
                engineLog().error("Audiophile (driver-shm) capture unavailable — degraded to the "
                                  "loopback capture.");
            } else {
                engineLog().info("Audiophile posture is live, but a source in front of it is "
                                 "producing (Audio Source / App Mixer).");
            }
        }
        finishStart(true);
        engineLog().info("Engine enabled: capture=Tavrin output={} rate={:f}", *outputUID, rate);
        return;
    }

    // The outputs go back while the marker still exists, so an interruption here leaves it in
    // place. Routing is cleared last.
    restorePreviousDefaultOutput();
    RouteMarker::remove();
    setRouting(false);
    // This posture skipped the driverless leg earlier, so it gets its turn now. The loopback
    // posture is reached only after that leg has failed, and goes straight to the failure message.
    if (posture == CapturePosture::driverSharedMemory) {
        engineLog().error("Audiophile (driver-shm) capture could not start — falling back to the "
                          "driverless tap posture.");
        if (enableDriverless())
            return;
        if (driverlessSetFailure_)
            return;
        fail(systemAudioRecordingRefused()
                 ? kAudiophilePermissionText
                 : "Engine failed to start; restored previous output device.");
        return;
    }
    fail("Engine failed to start; restored previous output device.");
}

// Plays to the chosen output without moving the system default, writing a marker or turning
// routing on. On false, driverlessSetFailure_ tells the caller whether a specific message was
// already given; a failed startBridge() leaves it false.
bool AudioEngine::enableDriverless() {
    setCapturePosture(CapturePosture::systemTap);
    driverlessSetFailure_ = false;
    const auto currentDefault = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!currentDefault) {
        fail("Could not read the current default output device.");
        driverlessSetFailure_ = true;
        return false;
    }
    const auto output = chooseOutput(preferredOutputUID_, *currentDefault);
    if (!output) {
        fail("No physical output device available to route to.");
        driverlessSetFailure_ = true;
        return false;
    }
    // An unreadable UID is tolerated here, and the earlier recorded value stays.
    if (auto uid = deviceUID(*output))
        setPreviousDefaultUID(std::move(uid));
    const double rate = nominalSampleRate(*output).value_or(48000);

    auto holder = std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::muteOnly);
    if (holder->role() == SystemTapCaptureSource::Role::muteOnly && !holder->forceTapFailureForTest)
        holder->buildTap(rate);
    // The mute holder is separate from the capture source the factory creates. Storing it before
    // the bridge starts lets the failure branch release it through the same method as disable().
    systemMuteHolder_ = holder;

    inputFactory_ = driverlessInputFactory();
    if (!startBridge(*output, 2, rate)) {
        releaseSystemMuteHolder();
        return false;
    }
    finishStart(false);
    engineLog().info("Engine enabled (driverless system-tap capture): output={} rate={:f}",
                     deviceName(*output).value_or("?"), rate);
    return true;
}

void AudioEngine::disable() {
    // Cancelled first, so that a pending reroute retry doesn't act on an engine being switched
    // off. There is no status check, so the cleanup also runs when the engine isn't running.
    cancelRerouteRetry();
    stop();
    releaseSystemMuteHolder();
    // The driverless posture didn't move the default, so there is nothing to give back. This must
    // come before the recorded UIDs are cleared below, since the restore reads them.
    if (isRouting_)
        restorePreviousDefaultOutput();
    RouteMarker::remove();
    // Routing must be off before the two UIDs are cleared; otherwise their setters would write the
    // marker again just after its removal.
    setRouting(false);
    setOwnsUserAudio(false);
    setPreviousDefaultUID(std::nullopt);
    setPreviousSystemDefaultUID(std::nullopt);
    // The signal is sent only if there was a value to clear, so a repeated disable() doesn't emit
    // it again.
    if (lastNotifiedOutputUID_ || lastNotifiedChainRate_) {
        lastNotifiedOutputUID_.reset();
        lastNotifiedChainRate_.reset();
        Q_EMIT lastNotifiedChanged();
    }
    setStatus(Status::stopped());
    engineLog().info("Engine disabled; system output restored.");
}

} // namespace tavrin
