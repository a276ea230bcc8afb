#pragma once

#include "state/SuperPresetRule.h"

#include <QString>
#include <QUuid>

namespace tavrin {

/// What the rule editor hands over when the user saves an existing rule.
struct RuleEdit {
    RuleCondition condition; ///< its display name as the editor found it
    /// False when the editor could not name the device or application (not connected,
    /// not running) and fell back to the bare identifier.
    bool conditionNameKnown = true;
    QString name; ///< as typed
    bool isEnabled = true;
    QUuid targetPresetID;
};

/// The rule an edit saves in place of `original`: same id and position, the trimmed
/// name, the edited switch, condition and target. Editing must not lose what the user
/// cannot see in the editor: a device pin stays a pin while it still names the same
/// device, and a condition on the same device or application keeps its display name
/// when the editor could only offer the identifier.
SuperPresetRule editedRule(const SuperPresetRule& original, const RuleEdit& edit);

} // namespace tavrin
