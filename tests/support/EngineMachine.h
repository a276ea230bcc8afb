#pragma once

#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <memory>

namespace tavrin::test {

/// A stereo output of the engine's machine.
inline platform::audio::DeviceDescription engineMachineOutput(const char* uid, const char* name,
                                                              double rate = 48000) {
    platform::audio::DeviceDescription d;
    d.uid = uid;
    d.name = name;
    d.outputChannels = 2;
    d.sampleRate = rate;
    d.sampleRateRanges = {{8000, 192000}};
    return d;
}

/// The engine's machine: a fresh simulated server with speakers ("Speakers"), a USB headset
/// ("Headset") and the plug-in, both defaults on the speakers, the system-audio permission
/// denied (power on takes the plug-in's loopback), main-queue work on virtual time. A
/// fixture calls setUpMachine() and tearDownMachine(); a table's case starts over with both.
struct EngineMachine {
    void setUpMachine() {
        namespace permissions = platform::permissions;
        scoped = std::make_unique<ScopedAudioServer>();
        server = &**scoped;
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        platform::dispatch::mainQueue().setScheduler(&time);
        speakers = server->addDevice(engineMachineOutput(kSpeakersUID, "Speakers"));
        headset = server->addDevice(engineMachineOutput(kHeadsetUID, "Headset"));
        server->installPlugin();
        plugin = server->deviceID(platform::audio::kPluginDeviceUID);
        setDefaults(speakers);
    }
    void tearDownMachine() {
        platform::dispatch::mainQueue().setScheduler(nullptr);
        platform::permissions::resetSimulated();
        scoped.reset();
        server = nullptr;
    }
    void setDefaults(platform::audio::AudioObjectID device) {
        namespace audio = platform::audio;
        for (const auto selector :
             {audio::kPropertyDefaultOutputDevice, audio::kPropertyDefaultSystemOutputDevice})
            server->forcePropertyValue(audio::kSystemObject, audio::globalAddress(selector),
                                       audio::PropertyValue::u32(device));
    }
    /// Delivers every listener notice and runs the main-thread work it causes.
    void settle() {
        for (int i = 0; i < 8; ++i) {
            server->drainListeners();
            if (time.runPending() == 0)
                return;
        }
    }

    platform::dispatch::VirtualTimeScheduler time;
    std::unique_ptr<ScopedAudioServer> scoped;
    platform::audio::SimulatedAudioServer* server = nullptr;
    platform::audio::AudioObjectID speakers = 0, headset = 0, plugin = 0;
};

} // namespace tavrin::test
