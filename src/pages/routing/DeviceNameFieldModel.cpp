/*
 * Feeds the draft from typing or from the stored name, depending on focus, and reports the result
 * through committed without changing name_ itself.
 */
#include "pages/routing/DeviceNameFieldModel.h"

namespace tavrin::pages::routing {

void DeviceNameFieldModel::setName(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    Q_EMIT nameChanged();
    // A rename from elsewhere never overwrites what the user is typing.
    if (!focused_)
        setDraft(name_);
}

void DeviceNameFieldModel::setDraft(const QString& draft) {
    if (draft_ == draft)
        return;
    draft_ = draft;
    Q_EMIT draftChanged();
}

void DeviceNameFieldModel::setFocused(bool focused) {
    if (focused_ == focused)
        return;
    focused_ = focused;
    Q_EMIT focusedChanged();
    // focused_ is already false here, so a listener that answers committed by calling setName also
    // refreshes the draft: " Mic " then shows as "Mic".
    if (!focused_)
        commit();
}

void DeviceNameFieldModel::commit() {
    const QString trimmed = draft_.trimmed();
    if (trimmed.isEmpty()) {
        setDraft(name_);
        return;
    }
    Q_EMIT committed(trimmed);
}

} // namespace tavrin::pages::routing

#include "moc_DeviceNameFieldModel.cpp"
