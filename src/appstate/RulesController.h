#pragma once

#include "appstate/ControllerHost.h"
#include "state/PersistedState.h"
#include "state/presets/Preset.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <set>

namespace tavrin {

class PresetStore;
class RuleEngine;

/// Super Presets: the rules and device pins that pick a preset by what is playing and
/// where, and the rule engine that evaluates them. Each edit builds the whole new
/// section and stores it only when it differs; a stored change is saved through the
/// host and makes the rule engine evaluate again after its debounce.
///
/// Threading: [main thread] everything.
class RulesController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::SuperPresetRulesState superPresets READ superPresets WRITE setSuperPresets
                   NOTIFY superPresetsChanged)

public:
    /// `presets` outlives the controller.
    RulesController(ControllerHost& host, const PresetStore& presets, QObject* parent = nullptr);
    ~RulesController() override;

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;

    const SuperPresetRulesState& superPresets() const { return superPresets_; }
    void setSuperPresets(SuperPresetRulesState value);

    /// Points the device's pin at the preset (a new pin goes last); an empty uid or a
    /// preset the store does not hold changes nothing.
    void pinDevice(const QString& uid, const QString& displayName, const QUuid& presetID);
    /// The preset the device is pinned to, enabled or not; none when it has no pin or the
    /// preset is gone.
    std::optional<Preset> pinnedPreset(const QString& deviceUID) const;
    /// A pin that is disabled, or enabled while Super Presets are off; false without a pin.
    bool isDevicePinPaused(const QString& uid) const;
    /// Removes every pin of the device; rules on the same device stay.
    void unpinDevice(const QString& uid);
    void removeRule(const QUuid& id);
    void moveRules(const std::set<int>& fromOffsets, int toOffset);
    void setRuleEnabled(bool enabled, const QUuid& id);
    /// Turning it off also clears the rule engine's last activation.
    void setNotifyOnSwitch(bool notify);
    /// Replaces the rule with the same id; an id not in the list changes nothing.
    void saveRule(const SuperPresetRule& rule);

    RuleEngine& ruleEngine() const { return *ruleEngine_; }

Q_SIGNALS:
    void superPresetsChanged();

private:
    /// Stores the rules when they differ from the stored section.
    void commitSuperPresets(SuperPresetRulesState edited);

    ControllerHost& host_;
    const PresetStore& presets_;
    SuperPresetRulesState superPresets_{};
    std::unique_ptr<RuleEngine> ruleEngine_;
};

} // namespace tavrin
