#pragma once

#include "AppStateFixture.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceManager.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/input/InputBackends.h"
#include "platform/input/SimulatedHotkeyBackend.h"
#include "platform/permissions/Permissions.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace tavrin::test {

/// The state on a stepped machine with speakers and a headset that have a hardware
/// volume control, a DAC without one, a microphone, a third-party virtual device and
/// the plug-in; both defaults on the speakers. The keyboard is simulated.
class AppStateOutputTest : public AppStateTest {
protected:
    static constexpr const char* speakersUID = "Speakers_UID";
    static constexpr const char* headsetUID = "Headset_UID";
    static constexpr const char* dacUID = "DAC_UID";
    static constexpr const char* micUID = "Mic_UID";
    static constexpr const char* loopUID = "Loop_UID";

    AppStateOutputTest() {
        previousHotkeys = platform::input::installHotkeyBackend(hotkeys);
        previousVolumeKeys = platform::input::installVolumeKeySource(volumeKeys);
        platform::permissions::resetSimulated();
        // The plug-in's loopback is the leg unless a test grants system-audio recording.
        grantSystemAudio(false);
        server->addDevice(output(speakersUID, "Speakers"));
        server->addDevice(output(headsetUID, "Headset"));
        auto dac = output(dacUID, "DAC");
        dac.outputVolumeElements = {};
        dac.hasMute = false;
        server->addDevice(dac);
        platform::audio::DeviceDescription mic;
        mic.uid = micUID;
        mic.name = "Microphone";
        mic.inputChannels = 1;
        server->addDevice(mic);
        auto loop = output(loopUID, "Loop");
        loop.transport = platform::audio::kTransportVirtual;
        server->addDevice(loop);
        server->installPlugin();
        setDefaultOutput(speakersUID);
    }
    ~AppStateOutputTest() override {
        state.reset();
        platform::input::installHotkeyBackend(previousHotkeys);
        platform::input::installVolumeKeySource(previousVolumeKeys);
        platform::permissions::resetSimulated();
    }

    static platform::audio::DeviceDescription output(const char* uid, const char* name) {
        platform::audio::DeviceDescription d;
        d.uid = uid;
        d.name = name;
        d.outputChannels = 2;
        d.sampleRateRanges = {{8000, 192000}};
        return d;
    }
    static void grantSystemAudio(bool granted) {
        using namespace platform::permissions;
        setState(PermissionKind::systemAudioRecording,
                 granted ? PermissionState::authorized : PermissionState::denied);
    }
    AudioObjectID id(const char* uid) const { return server->deviceID(uid); }
    void setDefaultOutput(const char* uid) {
        using namespace platform::audio;
        const AudioObjectID device = uid ? server->deviceID(uid) : 0;
        for (const auto selector :
             {kPropertyDefaultOutputDevice, kPropertyDefaultSystemOutputDevice})
            server->forcePropertyValue(kSystemObject, {selector, kScopeGlobal, kElementMain},
                                       PropertyValue::u32(device));
    }
    /// The hardware changes a device's volume (or the user moves the system's slider on
    /// the plug-in's device).
    void setHardwareVolume(const char* uid, float volume) {
        using namespace platform::audio;
        server->forcePropertyValue(id(uid), {kPropertyVolumeScalar, kScopeOutput, kElementMain},
                                   PropertyValue::f32(volume));
    }
    void setHardwareMute(const char* uid, bool muted) {
        using namespace platform::audio;
        server->forcePropertyValue(id(uid), {kPropertyMute, kScopeOutput, kElementMain},
                                   PropertyValue::u32(muted ? 1 : 0));
    }
    /// Delivers every listener notice and the main-thread work it causes, without
    /// moving virtual time.
    void settle() {
        for (int i = 0; i < 16; ++i) {
            server->drainListeners();
            if (clock.runPending() == 0)
                return;
        }
    }
    /// Builds the state and lets the device lists settle.
    AppState& makeSettled() {
        AppState& app = make();
        settle();
        return app;
    }
    void enable(AppState& app) {
        app.engine().enable();
        settle();
        ASSERT_TRUE(app.engine().isRunning()) << app.engine().status().message();
    }
    float stageVolume(const AppState& app) const { return app.engine().outputVolume()->volume(); }
    std::optional<double> storedVolume(const AppState& app, const char* uid) const {
        const auto& map = app.output().perDeviceSettings();
        const auto it = map.find(QString::fromLatin1(uid));
        return it == map.end() ? std::nullopt : std::optional(it->second.volume);
    }
    bool muted(const AppState& app, const char* uid) const {
        return app.output().mutedDeviceUIDs().count(QString::fromLatin1(uid)) > 0;
    }
    /// A saved volume, with the device's hardware where a session of Tavrin leaves it:
    /// while Tavrin is off the memory follows the hardware, so the two must agree.
    PersistedState withVolume(const char* uid, double volume) {
        setHardwareVolume(uid, float(std::min(volume, 1.0)));
        PersistedState saved;
        saved.perDeviceSettings[QString::fromLatin1(uid)].volume = volume;
        return saved;
    }

    std::shared_ptr<platform::input::SimulatedHotkeyBackend> hotkeys =
        std::make_shared<platform::input::SimulatedHotkeyBackend>();
    std::shared_ptr<platform::input::SimulatedVolumeKeySource> volumeKeys =
        std::make_shared<platform::input::SimulatedVolumeKeySource>();
    std::shared_ptr<platform::input::HotkeyBackend> previousHotkeys;
    std::shared_ptr<platform::input::VolumeKeySource> previousVolumeKeys;
};

} // namespace tavrin::test
