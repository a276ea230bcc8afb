/*
 * Answers the rule engine's questions by reading the live state at each call, so nothing is cached
 * here and a rule sees the presets and the output device of that moment. The one request that
 * changes something, applying a preset, goes to the installed action.
 */
#include "appstate/AppStateRuleHost.h"

#include "appstate/AppState.h"
#include "devices/DeviceManager.h"

namespace tavrin {

AppStateRuleHost::AppStateRuleHost(AppState& state, DeviceChangePublisher& deviceEvents)
    : state_(state)
    , deviceEvents_(deviceEvents) {}

SuperPresetRulesState AppStateRuleHost::superPresets() const {
    return state_.rules().superPresets();
}

const PresetStore& AppStateRuleHost::presetStore() const {
    return state_.presetStore();
}

std::optional<QUuid> AppStateRuleHost::activePresetID() const {
    return state_.presets().activePresetID();
}

void AppStateRuleHost::applyPreset(const Preset& preset) {
    if (applyPreset_)
        applyPreset_(preset);
}

std::optional<QString> AppStateRuleHost::activeOutputUID() const {
    return state_.output().activeOutputUID();
}

std::optional<QString> AppStateRuleHost::outputDeviceName(const QString& uid) const {
    // An unknown UID finds no device and gives no name, not an empty one.
    if (const AudioOutputDevice* device = state_.deviceManager().outputDevice(uid.toStdString()))
        return QString::fromStdString(device->name);
    return std::nullopt;
}

} // namespace tavrin
