// Sleep and wake: the system may move the default outputs and restart the output
// device while it sleeps, so a running engine takes its route back on wake.
#include "audioengine/AudioEngine.h"
#include "audioengine/detail/EngineLog.h"
#include "devices/AudioProperties.h"
#include "platform/dispatch/Dispatch.h"

#include <QPointer>

namespace tavrin {

namespace audio = platform::audio;
using detail::engineLog;
using platform::power::PowerNotification;

void AudioEngine::observeSleepAndWake() {
    // The observers may run on any thread and after the engine is gone: they hold it
    // weakly, touch nothing but the pointer's copy, and hop to the main thread, where
    // the engine lives and where the pointer is checked.
    const QPointer<AudioEngine> self(this);
    auto& center = wakeObservers_.center();
    wakeObservers_.append(center.addObserver(PowerNotification::didWake, [self] {
        platform::dispatch::mainQueue().post([self] {
            if (self)
                self->handleSystemWake();
        });
    }));
    wakeObservers_.append(center.addObserver(PowerNotification::willSleep, [self] {
        platform::dispatch::mainQueue().post([self] {
            if (self)
                self->handleSystemWillSleep();
        });
    }));
}

void AudioEngine::handleSystemWake() {
    if (!status_.isRunning())
        return;
    engineLog().info("Woke from sleep — re-asserting the route.");
    if (isRouting_)
        if (const auto product = findProductDeviceID()) {
            const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice).value_or(0);
            if (deviceUID(output) != audio::kPluginDeviceUID)
                setDefaultDevice(*product, audio::kPropertyDefaultOutputDevice,
                                 "setDefaultOutputDevice");
            // An older plug-in's device refuses system sounds: alerts stay where they are.
            if (canBeDefaultSystemDevice(*product)) {
                const auto alerts =
                    defaultDevice(audio::kPropertyDefaultSystemOutputDevice).value_or(0);
                if (deviceUID(alerts) != audio::kPluginDeviceUID)
                    setDefaultDevice(*product, audio::kPropertyDefaultSystemOutputDevice,
                                     "setDefaultSystemOutputDevice");
            }
        }
    // The output device may have restarted or changed while asleep.
    reroute(RerouteReason::systemWake);
}

void AudioEngine::handleSystemWillSleep() {
    // The bridge stays up: the system suspends it, and wake rebuilds it.
    if (status_.isRunning())
        engineLog().info("System will sleep while routing — will re-assert on wake.");
}

} // namespace tavrin
