/*
 * Passes the customization page's reads and writes on to the preferences controller and keeps no
 * copy of its own. A write builds a complete new UI state and hands it to setUI(); the
 * controller's signals then come back through the constructor's connections, which update the
 * theme and tell the page. The referenced state must outlive this object.
 */
#include "app/AppStateCustomizationStore.h"

#include "appstate/AppState.h"
#include "design/DesignTheme.h"

namespace tavrin::app {

AppStateCustomizationStore::AppStateCustomizationStore(AppState& state, QObject* parent)
    : design::CustomizationStore(parent)
    , state_(state) {
    connect(&state_.preferences(), &PreferencesController::uiChanged, this, [this] {
        // The theme is updated before the signal goes out, so a listener that reads it already
        // sees the new one.
        syncTheme();
        Q_EMIT uiChanged();
    });
    // The appearance reaches the theme through the shell; the picker only follows it.
    connect(&state_.preferences(), &PreferencesController::appearanceChanged, this,
            &AppStateCustomizationStore::appearanceChanged);
    // Connecting replays nothing, so the theme stored before this object existed is applied here.
    syncTheme();
}

void AppStateCustomizationStore::syncTheme() {
    design::DesignTheme& theme = design::DesignTheme::instance();
    theme.setStoredTheme(state_.preferences().ui().theme);
}

const UICustomizationState& AppStateCustomizationStore::ui() const {
    return state_.preferences().ui();
}

AppAppearance AppStateCustomizationStore::appearance() const {
    return state_.preferences().appearance();
}

void AppStateCustomizationStore::setAppearance(AppAppearance appearance) {
    // Emits nothing itself; appearanceChanged arrives through the connection made in the
    // constructor.
    state_.preferences().setAppearance(appearance);
}

void AppStateCustomizationStore::setTheme(const Theme& theme) {
    UICustomizationState next = state_.preferences().ui();
    next.theme = theme;
    state_.preferences().setUI(std::move(next));
}

void AppStateCustomizationStore::setModule(AppSection section, bool visible) {
    // The flag is inverted on the way: visible = true passes false.
    state_.preferences().setUI(state_.preferences().ui().settingModule(section, !visible));
}

void AppStateCustomizationStore::moveModules(const std::set<int>& fromOffsets, int toOffset) {
    state_.preferences().setUI(state_.preferences().ui().movingModules(fromOffsets, toOffset));
}

void AppStateCustomizationStore::moveVisibleModules(const std::set<int>& fromOffsets,
                                                    int toOffset) {
    // With the order A, B, C and B hidden, offset 1 means C here.
    state_.preferences().setUI(
        state_.preferences().ui().movingVisibleModules(fromOffsets, toOffset));
}

void AppStateCustomizationStore::resetModuleCustomization() {
    // Both fields change in one copy and are written by a single setUI(); the theme is kept.
    UICustomizationState next = state_.preferences().ui();
    next.hiddenModuleIDs.clear();
    next.moduleOrder = defaultModuleOrderIDs();
    state_.preferences().setUI(std::move(next));
}

} // namespace tavrin::app

#include "moc_AppStateCustomizationStore.cpp"
