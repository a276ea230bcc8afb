/*
 * Keeps the hotkey bindings in the settings and turns hotkey and volume key events into changes of
 * the state. Callbacks set on hotkeyCenter_ and volumeKeyTap_ lead to the handle methods, which
 * act first and then emit hotkeyHUDRequested. A changed binding is written to the preferences
 * before applyHotkeysToCenter reads it back from there. Compare is the one action that also uses
 * the key's release, with comparePressBegan_ carrying the press time across.
 */
#include "appstate/AppState.h"
#include "desktop/HotkeyCenter.h"
#include "desktop/VolumeKeyTap.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceManager.h"
#include "state/presets/PresetStore.h"

#include <algorithm>

namespace tavrin {

// --- Bindings ------------------------------------------------------------------------------

void AppState::applyHotkeysToCenter() {
    hotkeyCenter_->apply(preferences_->settings().hotkeys);
}

// Returns the other action that already holds the binding, and stores nothing then. nullopt covers
// the remaining cases alike: stored, unchanged, or a binding that is not usable.
std::optional<HotkeyAction> AppState::setHotkey(const std::optional<HotkeyBinding>& binding,
                                                HotkeyAction action) {
    if (binding) {
        if (!binding->isUsable())
            return std::nullopt;
        for (const HotkeyAction other : allHotkeyActions) {
            if (other == action)
                continue;
            if (preferences_->settings().hotkeys.binding(other) == binding)
                return other;
        }
    }
    HotkeysState hotkeys = preferences_->settings().hotkeys.settingBinding(binding, action);
    if (hotkeys == preferences_->settings().hotkeys)
        return std::nullopt;
    AppSettingsState next = preferences_->settings();
    next.hotkeys = std::move(hotkeys);
    preferences_->setSettings(std::move(next));
    applyHotkeysToCenter();
    return std::nullopt;
}

// Changes the flag alone, so the bindings stay in the settings while hotkeys are off.
void AppState::setHotkeysEnabled(bool enabled) {
    if (preferences_->settings().hotkeys.isEnabled == enabled)
        return;
    AppSettingsState next = preferences_->settings();
    next.hotkeys.isEnabled = enabled;
    preferences_->setSettings(std::move(next));
    applyHotkeysToCenter();
}

// --- Actions -------------------------------------------------------------------------------

void AppState::performHotkeyAction(HotkeyAction action) {
    switch (action) {
    case HotkeyAction::toggleEngine:
        switchProcessing(!isEnabled_);
        return;
    case HotkeyAction::volumeUp:
        // The volume actions build a key press of their own, so they follow the same path as the
        // volume keys.
        applyVolumeKey(VolumeKeyPress{VolumeKeyKind::up});
        return;
    case HotkeyAction::volumeDown:
        applyVolumeKey(VolumeKeyPress{VolumeKeyKind::down});
        return;
    case HotkeyAction::toggleMute:
        applyVolumeKey(VolumeKeyPress{VolumeKeyKind::mute});
        return;
    case HotkeyAction::nextPreset:
        cyclePreset(1);
        return;
    case HotkeyAction::previousPreset:
        cyclePreset(-1);
        return;
    case HotkeyAction::nextDevice:
        cycleOutputDevice();
        return;
    case HotkeyAction::toggleEQ:
        equalizer_->setEQBypassed(!equalizer_->eq().isBypassed);
        return;
    case HotkeyAction::compare:
        handleComparePress();
        return;
    }
}

void AppState::installHotkeys() {
    // The callbacks hold the state weakly and do nothing once it is gone.
    const QPointer<AppState> weak(this);
    hotkeyCenter_->onAction = [weak](HotkeyAction action) {
        if (weak)
            weak->handleHotkeyPress(action);
    };
    hotkeyCenter_->onActionReleased = [weak](HotkeyAction action) {
        if (weak)
            weak->handleHotkeyRelease(action);
    };
    applyHotkeysToCenter();
}

void AppState::installVolumeKeyHandler() {
    const QPointer<AppState> weak(this);
    volumeKeyTap_->onPress = [weak](const VolumeKeyPress& press) {
        if (weak)
            weak->handleVolumeKey(press);
    };
}

void AppState::handleHotkeyPress(HotkeyAction action) {
    performHotkeyAction(action);
    Q_EMIT hotkeyHUDRequested(action);
}

// A short compare tap changes nothing on release, so the signal goes out only when the release
// really ended the comparison.
void AppState::handleHotkeyRelease(HotkeyAction action) {
    if (action != HotkeyAction::compare)
        return;
    const bool wasComparing = isComparing_;
    handleCompareRelease();
    if (isComparing_ != wasComparing)
        Q_EMIT hotkeyHUDRequested(action);
}

void AppState::handleVolumeKey(const VolumeKeyPress& press) {
    applyVolumeKey(press);
    switch (press.kind) {
    case VolumeKeyKind::up:
        Q_EMIT hotkeyHUDRequested(HotkeyAction::volumeUp);
        return;
    case VolumeKeyKind::down:
        Q_EMIT hotkeyHUDRequested(HotkeyAction::volumeDown);
        return;
    case VolumeKeyKind::mute:
        Q_EMIT hotkeyHUDRequested(HotkeyAction::toggleMute);
        return;
    }
}

// The first press starts comparing and notes the time; the next one ends it and clears the time,
// so its own release finds nothing to measure.
void AppState::handleComparePress() {
    const bool comparing = isComparing_;
    if (comparing)
        comparePressBegan_.reset();
    else
        comparePressBegan_ = platform::dispatch::mainQueue().now();
    setComparing(!comparing);
}

void AppState::handleCompareRelease() {
    if (!comparePressBegan_)
        return;
    const double began = *std::exchange(comparePressBegan_, std::nullopt);
    // Held for kCompareHoldSeconds or longer, comparing ends with the key; a shorter tap leaves it
    // on. The isComparing_ test covers a comparison that ended by other means while the key was
    // down.
    if (isComparing_ && platform::dispatch::mainQueue().now() - began >= kCompareHoldSeconds)
        setComparing(false);
}

std::optional<QString> AppState::cycleOutputDevice() {
    const auto& devices = deviceManager_->outputDevices();
    if (devices.size() < 2)
        return std::nullopt;
    const auto current = output_->activeOutputUID();
    // Stays at the first device when no output is active or the active one is not in the list.
    std::size_t target = 0;
    if (current) {
        const std::string uid = current->toStdString();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].uid == uid) {
                target = (i + 1) % devices.size();
                break;
            }
        }
    }
    const QString uid = QString::fromStdString(devices[target].uid);
    selectOutputDevice(uid);
    return uid;
}

void AppState::cyclePreset(int offset) {
    const std::vector<Preset>& presets = presetStore_.presets();
    const int count = static_cast<int>(presets.size());
    if (count == 0)
        return;
    // Used when no preset is active or the active one is not in the store: forward starts at the
    // first preset, backward at the last.
    int target = offset < 1 ? count - 1 : 0;
    if (const OptionalUuid& active = presets_->activePresetID()) {
        const auto it = std::find_if(presets.begin(), presets.end(),
                                     [&](const Preset& p) { return p.id == *active; });
        if (it != presets.end()) {
            const int index = static_cast<int>(it - presets.begin());
            // A C++ remainder keeps the sign, hence the added count: with five presets, index 0
            // and offset -1, -1 % 5 is -1 and (-1 + 5) % 5 gives 4, the last preset.
            target = ((index + offset) % count + count) % count;
        }
    }
    presets_->applyPreset(presets[static_cast<std::size_t>(target)]);
}

} // namespace tavrin
