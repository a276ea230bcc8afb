/*
 * Builds the text that stands for a rule, preferring the user's own name to one made from the
 * condition.
 */
#include "state/SuperPresetRule.h"

#include <QCoreApplication>

namespace tavrin {

QString SuperPresetRule::summary() const {
    const QString trimmed = name.trimmed();
    // A name of spaces alone counts as no name.
    if (!trimmed.isEmpty())
        return trimmed;
    switch (condition.kind()) {
    case RuleCondition::Case::outputDevice:
        return QCoreApplication::translate("SuperPresetRule", "When output is ") +
               condition.displayName();
    case RuleCondition::Case::activeApp:
        // The spaces inside the literals join the parts, so display name "Editor" gives "When
        // Editor is active"; translations must keep them.
        return QCoreApplication::translate("SuperPresetRule", "When ") + condition.displayName() +
               QCoreApplication::translate("SuperPresetRule", " is active");
    case RuleCondition::Case::unsupported:
        return QCoreApplication::translate("SuperPresetRule", "Unsupported rule");
    }
    return {};
}

} // namespace tavrin
