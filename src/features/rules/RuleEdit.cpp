/*
 * Starts from a copy of the stored rule and overwrites what the editor controls, so whatever the
 * edit does not carry survives.
 */
#include "features/rules/RuleEdit.h"

namespace tavrin {

SuperPresetRule editedRule(const SuperPresetRule& original, const RuleEdit& edit) {
    SuperPresetRule rule = original;
    rule.name = edit.name.trimmed();
    rule.isEnabled = edit.isEnabled;
    rule.targetPresetID = edit.targetPresetID;

    const bool sameSubject = edit.condition.kind() == original.condition.kind() &&
                             edit.condition.identifier() == original.condition.identifier();
    if (sameSubject && !edit.conditionNameKnown)
        rule.condition = original.condition;
    else
        rule.condition = edit.condition;
    // A pin is only kept, never created: once saved with another device, the rule stays unpinned
    // even if a later edit switches back.
    rule.isDevicePin = original.isDevicePin && sameSubject &&
                       edit.condition.kind() == RuleCondition::Case::outputDevice;
    return rule;
}

} // namespace tavrin
