#pragma once

// The shell's test fixture: the state's own fixture on the built-in simulated machine
// (speakers, headset, display audio, the plug-in installed).
#include "appstate/AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "devices/DeviceManager.h"
#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/paths/Paths.h"
#include "platform/permissions/Permissions.h"

#include <QFile>

namespace tavrin::test {

inline constexpr const char* kSpeakers = "BuiltInSpeakerDevice";
inline constexpr const char* kHeadset = "USBHeadset-0001";

/// The state's fixture (private home, virtual time, fresh stores) on the built-in
/// simulated machine instead of an empty one.
class ShellTest : public AppStateTest {
protected:
    ShellTest() {
        namespace permissions = platform::permissions;
        permissions::resetSimulated();
        // Without system-audio permission the engine takes the plug-in's loopback.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        // Each test's main window opens as new, not where the previous test left it.
        QFile::remove(platform::paths::applicationSupportDirectory() + "/main-window.json");
    }
    ~ShellTest() override {
        // The engine gives the defaults back to the machine it ran on.
        state.reset();
        platform::permissions::resetSimulated();
    }

    /// The system's default output's uid.
    /// The system volume of the output `uid`, as the desktop's sound settings would set it:
    /// while Tavrin is off, the toolbar and the hotkeys show it.
    void setHardwareVolume(const char* uid, float volume) {
        using namespace platform::audio;
        machine->forcePropertyValue(machine->deviceID(uid),
                                    {kPropertyVolumeScalar, kScopeOutput, kElementMain},
                                    PropertyValue::f32(volume));
    }

    std::string defaultOutputUID() {
        using namespace platform::audio;
        PropertyValue value;
        AudioServer::current().getProperty(
            kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}, value);
        PropertyValue uid;
        AudioServer::current().getProperty(value.asU32().value_or(0),
                                           {kPropertyDeviceUID, kScopeGlobal, kElementMain}, uid);
        return uid.asString().value_or("");
    }

    ScopedAudioServer machine{std::make_shared<platform::audio::SimulatedAudioServer>(
        platform::audio::MachineDescription::builtInDefault())};
};

} // namespace tavrin::test
