#pragma once

#include "features/rules/ActivationReason.h"
#include "state/PersistedState.h"
#include "state/presets/Preset.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <set>
#include <vector>

namespace tavrin::pages::superpresets {

/// A running application a rule can be keyed to.
struct AppChoice {
    QString bundleID;
    QString name;
    bool operator==(const AppChoice&) const = default;
};

/// An output device a rule can be keyed to.
struct DeviceChoice {
    QString uid;
    QString name;
    bool operator==(const DeviceChoice&) const = default;
};

/// What the Super Presets page reads of the rules domain, the presets and the machine,
/// and the commands it gives. `changed` follows the rules section, the presets, the
/// devices, the running applications and the last automatic switch. [main thread]
class SuperPresetsControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const SuperPresetRulesState& superPresets() const = 0;
    virtual void setSuperPresets(SuperPresetRulesState value) = 0;
    virtual void saveRule(const SuperPresetRule& rule) = 0;
    virtual void setRuleEnabled(bool enabled, const QUuid& id) = 0;
    virtual void removeRule(const QUuid& id) = 0;
    virtual void moveRules(const std::set<int>& fromOffsets, int toOffset) = 0;
    virtual void setNotifyOnSwitch(bool notify) = 0;

    /// The presets in the store's order.
    virtual const std::vector<Preset>& presets() const = 0;
    /// Saves the current sound as a new preset; whether it was saved.
    virtual bool savePreset(const QString& name) = 0;

    virtual std::optional<QString> activeOutputUID() const = 0;
    virtual std::vector<DeviceChoice> outputDevices() const = 0;
    /// Applications that can be keyed to, in no particular order, duplicates and this
    /// application included; the view model filters and sorts.
    virtual std::vector<AppChoice> runningApplications() const = 0;
    /// This application's own identifier, never offered as a condition.
    virtual QString ownBundleID() const = 0;

    virtual std::optional<RuleActivation> lastActivation() const = 0;
    virtual void clearLastActivation() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::superpresets
