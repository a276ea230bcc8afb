#pragma once

#include "features/rules/RuleEngineHost.h"

#include <functional>

namespace tavrin {

class AppState;

/// The rule engine's view of the application state: its rules, presets, active preset
/// and output device, and the preset apply it asks for. The apply action is installed
/// by the state; until then a winning rule applies nothing.
///
/// Threading: [main thread].
class AppStateRuleHost final : public RuleEngineHost {
public:
    using ApplyPreset = std::function<void(const Preset&)>;

    AppStateRuleHost(AppState& state, DeviceChangePublisher& deviceEvents);

    void setApplyPreset(ApplyPreset action) { applyPreset_ = std::move(action); }

    SuperPresetRulesState superPresets() const override;
    const PresetStore& presetStore() const override;
    std::optional<QUuid> activePresetID() const override;
    void applyPreset(const Preset& preset) override;
    std::optional<QString> activeOutputUID() const override;
    std::optional<QString> outputDeviceName(const QString& uid) const override;
    DeviceChangePublisher& deviceEvents() override { return deviceEvents_; }

private:
    AppState& state_;
    DeviceChangePublisher& deviceEvents_;
    ApplyPreset applyPreset_;
};

} // namespace tavrin
