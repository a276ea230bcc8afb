/*
 * Carries out the choice of an output device, reacts when the engine's output or chain rate
 * changes, and decides whether the volume keys are captured. Whichever way the output changes, its
 * stored volume is synchronised before the change is published, so listeners find the new device's
 * level in place. The key tap depends on the engine, the preferences and the active device
 * together, so updateVolumeKeyTap works it out afresh on each call.
 */
#include "appstate/AppState.h"
#include "appstate/AppStateIntentHost.h"
#include "appstate/VolumeKeyArming.h"
#include "audioengine/AudioEngine.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceChangeEvent.h"
#include "devices/DeviceManager.h"
#include "engine/dsp/LoudnessCompensation.h"
#include "features/recording/RecordingEngine.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tavrin {

void AppState::selectOutputDevice(const QString& uid) {
    const std::string key = uid.toStdString();
    const auto id = deviceID(key);
    // The missing id must be tested first, because the later tests dereference it. Virtual
    // devices, the plug-in's own device and devices without output channels are turned down, and
    // the refresh brings the device list up to date after such a choice.
    if (!id || channelCount(*id, platform::audio::kScopeOutput) < 1 || isVirtualDevice(*id) ||
        deviceUID(*id) == platform::audio::kPluginDeviceUID) {
        deviceManager_->refresh();
        return;
    }
    if (engine_->isRunning()) {
        // The engine moves to it and announces the new output itself.
        engine_->setPreferredOutputUID(key);
    } else {
        // With the engine stopped nothing else announces the change, so this branch sets the
        // system default, synchronises the volume and publishes the event itself.
        engine_->setPreferredOutputUID(key);
        setDefaultDevice(*id, platform::audio::kPropertyDefaultOutputDevice,
                         "setDefaultOutputDevice");
        output_->syncDeviceVolume(uid);
        deviceEvents_->publish({key, output_->outputDeviceDisplayName(uid).toStdString()});
    }
    output_->rememberChosenOutput();
    deviceManager_->refresh();
}

// --- Loudness compensation -----------------------------------------------------------------

// --- Engine hooks --------------------------------------------------------------------------

void AppState::onOutputDeviceChanged(const QString& uid) {
    output_->syncDeviceVolume(uid);
    equalizer_->engineChurned();
    deviceEvents_->publish(
        {uid.toStdString(), output_->outputDeviceDisplayName(uid).toStdString()});
    deviceManager_->refresh();
    updateVolumeKeyTap();
}

void AppState::onChainRateChanged() {
    // A recording cannot change its rate midway: it ends here and joins the recent list.
    if (recording_->engine().isRecording())
        recording_->stopRecording(false);
    // This comes after the recording has been stopped, so the equalizer and the routing are
    // brought to the new rate with no recording still open.
    equalizer_->engineChurned();
    routing_->applyRouting();
    deviceManager_->refresh();
}

// --- Volume keys ---------------------------------------------------------------------------

void AppState::setVolumeKeyCapture(bool capture) {
    if (preferences_->settings().volumeKeyCapture != capture) {
        AppSettingsState next = preferences_->settings();
        next.volumeKeyCapture = capture;
        preferences_->setSettings(std::move(next));
    }
    // Runs even when the setting already had this value, so a repeated call still brings the tap
    // into line with the current engine and device.
    updateVolumeKeyTap();
}

void AppState::applyVolumeKey(const VolumeKeyPress& press) {
    IntentHost& target = *intentHost_;
    // The namespace is spelled out because the member function of the same name would otherwise
    // hide the free function.
    tavrin::applyVolumeKey(press, target);
}

void AppState::updateVolumeKeyTap() {
    if (!volumeKeysArmedFromLaunch_)
        return;
    // An output that is unknown or not listed counts as having hardware volume: the
    // system's own keys then keep working.
    bool hardwareVolume = true;
    // Only a listed device can turn the flag off. With no active output, or a uid the device
    // manager does not list, it stays true.
    if (const auto uid = output_->activeOutputUID())
        if (const auto* listed = deviceManager_->outputDevice(uid->toStdString()))
            hardwareVolume = listed->hasHardwareVolume;
    if (volumeKeysShouldArm(engine_->capturePosture(), engine_->isRunning(),
                            preferences_->settings().volumeKeyCapture, hardwareVolume))
        volumeKeyTap_->arm();
    else
        volumeKeyTap_->disarm();
}

} // namespace tavrin
