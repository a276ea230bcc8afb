#pragma once

// The shell's test fixture: a private home, the built-in simulated machine (speakers,
// headset, display audio, the plug-in installed), virtual time on the main queue and an
// application state over fresh stores.
#include "devices/DeviceManager.h"
#include "engine/bridge/AudioEngine.h"
#include "platform/audio/MachineDescription.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "state/Persistence.h"
#include "state/appstate/AppState.h"
#include "state/presets/PresetStore.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::test {

using platform::dispatch::Seconds;

inline constexpr const char* kSpeakers = "BuiltInSpeakerDevice";
inline constexpr const char* kHeadset = "USBHeadset-0001";

class ShellTest : public ::testing::Test {
protected:
    ShellTest() {
        testing::pointHomeAt(home.path());
        namespace permissions = platform::permissions;
        permissions::resetSimulated();
        // Without system-audio permission the engine takes the plug-in's loopback.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        platform::dispatch::mainQueue().setScheduler(&clock);
    }
    ~ShellTest() override {
        state.reset();
        persistence.flush();
        platform::dispatch::mainQueue().setScheduler(nullptr);
        platform::permissions::resetSimulated();
    }

    AppState& make() {
        state = std::make_unique<AppState>(persistence, presets);
        return *state;
    }
    AppState& makeFrom(const PersistedState& saved) {
        EXPECT_FALSE(persistence.save(saved).has_value());
        return make();
    }
    void advance(double seconds) {
        clock.advance(Seconds(seconds));
        persistence.flush();
    }
    std::optional<PersistedState> onDisk() {
        Persistence reader(home.filePath("state.json"));
        return reader.load();
    }
    /// The system's default output's uid.
    std::string defaultOutputUID() {
        platform::audio::PropertyValue value;
        platform::audio::AudioServer::current().getProperty(
            platform::audio::kSystemObject,
            {platform::audio::kPropertyDefaultOutputDevice, platform::audio::kScopeGlobal,
             platform::audio::kElementMain},
            value);
        const auto id = value.asU32().value_or(0);
        platform::audio::PropertyValue uid;
        platform::audio::AudioServer::current().getProperty(
            id, {platform::audio::kPropertyDeviceUID, platform::audio::kScopeGlobal, platform::audio::kElementMain},
            uid);
        return uid.asString().value_or("");
    }

    QTemporaryDir home;
    platform::dispatch::VirtualTimeScheduler clock;
    ScopedAudioServer server{std::make_shared<platform::audio::SimulatedAudioServer>(
        platform::audio::MachineDescription::builtInDefault())};
    Persistence persistence{home.filePath("state.json")};
    PresetStore presets{home.filePath("presets")};
    std::unique_ptr<AppState> state;
};

} // namespace tavrin::test
