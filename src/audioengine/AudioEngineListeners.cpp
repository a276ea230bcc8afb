// The engine's property listeners and what each notice leads to: a reroute with a
// stated reason, a guard that gives the defaults back to the virtual device, or a signal.
#include "audioengine/AudioEngine.h"
#include "audioengine/detail/Addresses.h"
#include "audioengine/detail/EngineLog.h"
#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"

#include <QPointer>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;
using detail::global;
using detail::output;

void AudioEngine::listen(audio::AudioObjectID object, const audio::PropertyAddress& address,
                         Reaction reaction) {
    // The block runs on the listener queue and touches nothing of the engine: it hops
    // to the main thread, where the weak pointer is checked and the reaction runs. Each
    // notice gets its own hop; reroute absorbs duplicates.
    const QPointer<AudioEngine> self(this);
    auto listener = std::make_unique<AudioPropertyListener>(
        object, address, listenerQueue_,
        [self, reaction](std::uint32_t, const audio::PropertyAddress*) {
            platform::dispatch::mainQueue().post([self, reaction] {
                if (self)
                    reaction(*self);
            });
        });
    if (listener->registered())
        listeners_.push_back(std::move(listener));
}

void AudioEngine::installListeners() {
    removeListeners();
    listen(audio::kSystemObject, global(audio::kPropertyDevices),
           [](AudioEngine& e) { e.reroute(RerouteReason::devicesChanged); });
    listen(audio::kSystemObject, global(audio::kPropertyDefaultOutputDevice),
           [](AudioEngine& e) { e.handleDefaultOutputChange(); });
    listen(audio::kSystemObject, global(audio::kPropertyDefaultSystemOutputDevice),
           [](AudioEngine& e) { e.handleSystemOutputChange(); });
    if (outputDeviceID_)
        listen(*outputDeviceID_, global(audio::kPropertyNominalSampleRate),
               [](AudioEngine& e) { e.reroute(RerouteReason::formatChanged); });
    if (const auto product = findProductDeviceID()) {
        if (isRouting_)
            listen(*product, global(audio::kPropertyNominalSampleRate),
                   [](AudioEngine& e) { e.handleCaptureRateChange(); });
        listen(*product, output(audio::kPropertyVolumeScalar), [](AudioEngine& e) {
            if (const auto device = findProductDeviceID())
                if (const auto volume = tavrin::outputVolume(*device))
                    Q_EMIT e.tavrinVolumeScalarChanged(*volume);
        });
        listen(*product, output(audio::kPropertyMute), [](AudioEngine& e) {
            if (const auto device = findProductDeviceID())
                if (const auto muted = isOutputMuted(*device))
                    Q_EMIT e.tavrinMuteChanged(*muted);
        });
    }
    Q_EMIT listenersChanged();
}

void AudioEngine::removeListeners() {
    if (listeners_.empty())
        return;
    for (auto& listener : listeners_)
        listener->invalidate();
    listeners_.clear();
    Q_EMIT listenersChanged();
}

void AudioEngine::handleDefaultOutputChange() {
    if (!status_.isRunning() || !isRouting_)
        return;
    const auto chosen = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!chosen)
        return;
    const auto uid = deviceUID(*chosen);
    if (uid == audio::kPluginDeviceUID)
        return; // already ours, also after the guard below put it back
    if (uid && isUsableOutput(*chosen)) {
        // The user picked another output: the processed audio moves there, the system's
        // default stays on the virtual device. A plain write: the reroute follows below.
        setPreviousDefaultUID(uid);
        preferredOutputUID_ = uid;
    } else {
        engineLog().info("Ignoring non-routable default output while Tavrin is active: {}",
                         deviceName(*chosen).value_or("unknown"));
    }
    if (const auto product = findProductDeviceID())
        setDefaultDevice(*product, audio::kPropertyDefaultOutputDevice, "setDefaultOutputDevice");
    reroute(RerouteReason::defaultDeviceChanged);
}

void AudioEngine::handleSystemOutputChange() {
    if (!status_.isRunning() || !isRouting_)
        return;
    const auto product = findProductDeviceID();
    // A virtual device that may not carry system sounds leaves them to the user.
    if (!product || !canBeDefaultSystemDevice(*product))
        return;
    const auto chosen = defaultDevice(audio::kPropertyDefaultSystemOutputDevice);
    if (!chosen)
        return;
    const auto uid = deviceUID(*chosen);
    if (uid == audio::kPluginDeviceUID)
        return;
    if (uid && isUsableOutput(*chosen))
        setPreviousSystemDefaultUID(uid);
    setDefaultDevice(*product, audio::kPropertyDefaultSystemOutputDevice,
                     "setDefaultSystemOutputDevice");
}

void AudioEngine::handleCaptureRateChange() {
    if (!status_.isRunning() || !isRouting_)
        return;
    const auto product = findProductDeviceID();
    if (!product)
        return;
    const auto rate = nominalSampleRate(*product);
    if (!rate)
        return;
    if (*rate == format_.sampleRate) {
        captureRateRealignAttempts_ = 0;
        return;
    }
    engineLog().notice("Capture device moved to {:f} Hz while the chain runs at {:f} Hz — "
                       "re-negotiating.",
                       *rate, format_.sampleRate);
    reroute(RerouteReason::formatChanged);
}

} // namespace tavrin
