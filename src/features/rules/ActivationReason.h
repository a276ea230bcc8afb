#pragma once

#include <QString>
#include <QUuid>

namespace tavrin {

/// Why a rule evaluation ran.
enum class ActivationReason { launch, outputDevice, activeApp, rulesChanged };

/// "at launch", "output device changed", "app changed", "rule updated" (localized).
/// [main thread]
QString activationReasonLabel(ActivationReason reason);

/// The last automatic preset switch, as the rules page and the menu bar show it.
struct RuleActivation {
    QUuid ruleID;
    QString ruleName;   ///< the rule's summary
    QString presetName; ///< the preset's display name
    ActivationReason reason = ActivationReason::launch;

    bool operator==(const RuleActivation&) const = default;
};

} // namespace tavrin
