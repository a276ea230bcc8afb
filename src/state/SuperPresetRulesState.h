#pragma once

#include "state/SuperPresetRule.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <set>
#include <vector>

namespace tavrin {

/// The Super Presets section: the master switch, the notification switch and the
/// rules in priority order (first is highest). Every rule held has a valid condition.
/// Operations return new values. A plain value; any thread.
struct SuperPresetRulesState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = true;
    bool notifyOnSwitch = true;
    std::vector<SuperPresetRule> rules;

    bool operator==(const SuperPresetRulesState&) const = default;

    /// Version 1 with the given switches and the rules whose condition is valid.
    static SuperPresetRulesState make(bool isEnabled, bool notifyOnSwitch,
                                      std::vector<SuperPresetRule> rules);

    /// The first rule with the same id replaced in place; unchanged when none has it.
    SuperPresetRulesState replacingRule(const SuperPresetRule& rule) const;
    /// The rules at `fromOffsets` moved as a block before `toOffset`.
    SuperPresetRulesState movingRules(const std::set<int>& fromOffsets, int toOffset) const;
    /// Creates or updates the pin of an output device (re-enabled, new target and name,
    /// same position); a new pin goes last. Unchanged for an empty uid.
    SuperPresetRulesState pinningDevice(const QString& uid, const QString& displayName,
                                        const QUuid& presetID) const;
    /// The first pin for the device, enabled or not.
    std::optional<SuperPresetRule> devicePin(const QString& outputDeviceUID) const;
};

} // namespace tavrin
