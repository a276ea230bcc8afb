#pragma once

#include "state/SuperPresetRulesState.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin {

class DeviceChangePublisher;
class PresetStore;
struct Preset;

/// What the rule engine reads from and asks of its owner, the application state: the
/// rules, the preset library, the active preset and output device, and the one command
/// it carries out, applying a preset (parameters only: no reroute, no restart).
/// [main thread]
class RuleEngineHost {
public:
    virtual ~RuleEngineHost() = default;

    virtual SuperPresetRulesState superPresets() const = 0;
    virtual const PresetStore& presetStore() const = 0;
    virtual std::optional<QUuid> activePresetID() const = 0;
    virtual void applyPreset(const Preset& preset) = 0;

    /// The device the engine renders to, else the system default output.
    virtual std::optional<QString> activeOutputUID() const = 0;
    /// The name the device list holds for this output, if it lists it.
    virtual std::optional<QString> outputDeviceName(const QString& uid) const = 0;
    virtual DeviceChangePublisher& deviceEvents() = 0;
};

} // namespace tavrin
