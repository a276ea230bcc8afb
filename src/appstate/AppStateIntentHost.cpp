/*
 * Passes commands and queries on to the state and its parts, turning their answers into the Qt
 * types of the interface. Nothing is cached: each query reads the live state through the weak
 * pointer, which is tested first because the state may go away before this object does. The preset
 * store is the exception, reached through its own pointer.
 */
#include "appstate/AppStateIntentHost.h"

#include "appstate/AppState.h"
#include "audioengine/AudioEngine.h"
#include "devices/DeviceManager.h"
#include "features/recording/RecordingEngine.h"
#include "state/presets/PresetStore.h"

namespace tavrin {

// presets_ is a plain pointer that nothing here clears, so the store must outlive this object.
AppStateIntentHost::AppStateIntentHost(AppState& state)
    : state_(&state)
    , presets_(&state.presetStore()) {}

std::optional<QString> AppStateIntentHost::activeOutputUID() const {
    return state_ ? state_->output().activeOutputUID() : std::nullopt;
}

std::optional<double> AppStateIntentHost::storedVolume(const QString& uid) const {
    if (!state_)
        return std::nullopt;
    const auto& map = state_->output().perDeviceSettings();
    const auto it = map.find(uid);
    // A device without an entry gives nullopt, which a caller can tell from a stored volume of 0.
    // The explicit optional is needed because nullopt and a bare double have no common type in a
    // conditional.
    return it == map.end() ? std::nullopt : std::optional(it->second.volume);
}

void AppStateIntentHost::setVolume(double volume, const QString& uid) {
    if (state_)
        state_->output().setVolume(volume, uid);
}

bool AppStateIntentHost::isMuted(const QString& uid) const {
    return state_ && state_->output().mutedDeviceUIDs().count(uid) > 0;
}

void AppStateIntentHost::setMuted(bool muted, const QString& uid) {
    if (state_)
        state_->output().setMuted(muted, uid);
}

bool AppStateIntentHost::hasCompletedOnboarding() const {
    return state_ && state_->hasCompletedOnboarding();
}

bool AppStateIntentHost::isEnabled() const {
    return state_ && state_->isEnabled();
}

void AppStateIntentHost::setEnabled(bool enabled) {
    if (state_)
        state_->setEnabled(enabled);
}

bool AppStateIntentHost::isEQBypassed() const {
    return state_ && state_->equalizer().eq().isBypassed;
}

void AppStateIntentHost::setEQBypassed(bool bypassed) {
    if (state_)
        state_->equalizer().setEQBypassed(bypassed);
}

bool AppStateIntentHost::isComparing() const {
    return state_ && state_->isComparing();
}

void AppStateIntentHost::setComparing(bool comparing) {
    if (state_)
        state_->setComparing(comparing);
}

// Enters below handleHotkeyPress, so the hotkeyHUDRequested signal sent there does not go out.
// Compare works as a plain toggle on this path, since no key release follows.
void AppStateIntentHost::performHotkeyAction(HotkeyAction action) {
    if (state_)
        state_->performHotkeyAction(action);
}

const PresetStore& AppStateIntentHost::presetStore() const {
    return *presets_;
}

void AppStateIntentHost::applyPreset(const Preset& preset) {
    if (state_)
        state_->presets().applyPreset(preset);
}

// An active ID that matches no preset in the store also gives nullopt, just like having no active
// preset.
std::optional<QString> AppStateIntentHost::activePresetName() const {
    if (!state_ || !state_->presets().activePresetID())
        return std::nullopt;
    for (const Preset& preset : presets_->presets())
        if (preset.id == *state_->presets().activePresetID())
            return preset.name;
    return std::nullopt;
}

// The entities hold converted copies of the strings, so the result stays valid when the device
// list changes later.
std::vector<OutputDeviceEntity> AppStateIntentHost::outputDevices() const {
    std::vector<OutputDeviceEntity> devices;
    if (!state_)
        return devices;
    for (const AudioOutputDevice& device : state_->deviceManager().outputDevices())
        devices.push_back(
            {QString::fromStdString(device.uid), QString::fromStdString(device.name)});
    return devices;
}

void AppStateIntentHost::selectOutputDevice(const QString& uid) {
    if (state_)
        state_->selectOutputDevice(uid);
}

std::optional<QString> AppStateIntentHost::cycleOutputDevice() {
    return state_ ? state_->cycleOutputDevice() : std::nullopt;
}

bool AppStateIntentHost::isEngineRunning() const {
    return state_ && state_->engine().isRunning();
}

bool AppStateIntentHost::isRecording() const {
    return state_ && state_->recording().engine().isRecording();
}

// nullopt also comes back once the state is gone, so an empty reason alone does not promise that
// startRecording will do anything.
std::optional<QString> AppStateIntentHost::recordingBlockedReason() const {
    return state_ ? state_->recording().recordingBlockedReason() : std::nullopt;
}

void AppStateIntentHost::startRecording() {
    // A refusal is the blocked reason the caller asked for first.
    if (state_)
        (void)state_->recording().startRecording();
}

void AppStateIntentHost::stopRecording() {
    if (state_)
        state_->recording().stopRecording(false);
}

bool AppStateIntentHost::isVirtualOutputOn() const {
    return state_ && state_->routing().isVirtualOutputOn();
}

void AppStateIntentHost::setVirtualOutputEnabled(bool enabled) {
    if (state_)
        state_->routing().setVirtualOutputEnabled(enabled);
}

std::optional<QString> AppStateIntentHost::virtualOutputNotice() const {
    return state_ ? state_->routing().virtualOutputNotice() : std::nullopt;
}

} // namespace tavrin
