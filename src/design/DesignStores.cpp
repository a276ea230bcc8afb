/*
 * In-memory state holders that signal only real changes. Each setter compares first, stores, then
 * emits, so a handler already reads the new value and setting an equal one ends there. The
 * narrower edits change a copy and pass it to the full setter, which keeps the write count and the
 * signal in one place.
 */
#include "design/DesignStores.h"

namespace tavrin::design {

void MemoryCustomizationStore::setUI(const UICustomizationState& ui) {
    if (ui_ == ui)
        return;
    ui_ = ui;
    ++writes_;
    Q_EMIT uiChanged();
}

void MemoryCustomizationStore::setAppearance(AppAppearance appearance) {
    if (appearance_ == appearance)
        return;
    appearance_ = appearance;
    ++writes_;
    Q_EMIT appearanceChanged();
}

void MemoryCustomizationStore::setTheme(const Theme& theme) {
    UICustomizationState next = ui_;
    next.theme = theme;
    setUI(next);
}

void MemoryCustomizationStore::setModule(AppSection section, bool visible) {
    // The flag passed on is the opposite of `visible`: showing a module passes false.
    setUI(ui_.settingModule(section, !visible));
}

void MemoryCustomizationStore::moveModules(const std::set<int>& fromOffsets, int toOffset) {
    setUI(ui_.movingModules(fromOffsets, toOffset));
}

// Starts from the current state, so the theme survives; both changes go out as one write and one
// signal.
void MemoryCustomizationStore::resetModuleCustomization() {
    UICustomizationState next = ui_;
    next.hiddenModuleIDs.clear();
    next.moduleOrder = defaultModuleOrderIDs();
    setUI(next);
}

void MemoryCorrectionStore::setCorrection(const CorrectionState& correction) {
    if (correction_ == correction)
        return;
    correction_ = correction;
    ++writes_;
    Q_EMIT correctionChanged();
}

void MemoryCorrectionStore::setCorrectionEnabled(bool enabled) {
    CorrectionState next = correction_;
    next.isEnabled = enabled;
    setCorrection(next);
}

void EngineStatus::setStatus(int value) {
    if (status_ == value)
        return;
    status_ = value;
    Q_EMIT changed();
}

void EngineStatus::setFailureMessage(const QString& value) {
    if (failureMessage_ == value)
        return;
    failureMessage_ = value;
    Q_EMIT changed();
}

void EngineStatus::setEnabled(bool value) {
    if (isEnabled_ == value)
        return;
    isEnabled_ = value;
    Q_EMIT changed();
}

// The switch goes on before the signal, so a directly connected handler that refuses can set it
// back and have that stick. The request is emitted even when the switch was already on.
void EngineStatus::requestEnable() {
    setEnabled(true);
    Q_EMIT enableRequested();
}

} // namespace tavrin::design

#include "moc_DesignStores.cpp"
