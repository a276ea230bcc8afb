/*
 * Turns a reason into a translated phrase in two steps: the switch picks a literal marked for Qt's
 * string extraction, and the lookup at the end runs on each call, so it follows the translators
 * installed then.
 */
#include "features/rules/ActivationReason.h"

#include <QCoreApplication>

namespace tavrin {

QString activationReasonLabel(ActivationReason reason) {
    const char* text = "";
    switch (reason) {
    case ActivationReason::launch:
        text = QT_TRANSLATE_NOOP("ActivationReason", "at launch");
        break;
    case ActivationReason::outputDevice:
        text = QT_TRANSLATE_NOOP("ActivationReason", "output device changed");
        break;
    case ActivationReason::activeApp:
        text = QT_TRANSLATE_NOOP("ActivationReason", "app changed");
        break;
    case ActivationReason::rulesChanged:
        text = QT_TRANSLATE_NOOP("ActivationReason", "rule updated");
        break;
    }
    // The context must match the one in the markers, or no translation is found.
    return QCoreApplication::translate("ActivationReason", text);
}

} // namespace tavrin
