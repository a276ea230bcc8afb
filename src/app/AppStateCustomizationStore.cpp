#include "app/AppStateCustomizationStore.h"

#include "appstate/AppState.h"
#include "design/DesignTheme.h"

namespace tavrin::app {

AppStateCustomizationStore::AppStateCustomizationStore(AppState& state, QObject* parent)
    : design::CustomizationStore(parent)
    , state_(state) {
    connect(&state_, &AppState::uiChanged, this, [this] {
        syncTheme();
        Q_EMIT uiChanged();
    });
    connect(&state_, &AppState::appearanceChanged, this, [this] {
        syncTheme();
        Q_EMIT appearanceChanged();
    });
    syncTheme();
}

void AppStateCustomizationStore::syncTheme() {
    design::DesignTheme& theme = design::DesignTheme::instance();
    theme.setStoredTheme(state_.ui().theme);
    theme.setAppearance(static_cast<int>(state_.appearance()));
}

const UICustomizationState& AppStateCustomizationStore::ui() const {
    return state_.ui();
}

AppAppearance AppStateCustomizationStore::appearance() const {
    return state_.appearance();
}

void AppStateCustomizationStore::setAppearance(AppAppearance appearance) {
    state_.setAppearance(appearance);
}

void AppStateCustomizationStore::setTheme(const Theme& theme) {
    UICustomizationState next = state_.ui();
    next.theme = theme;
    state_.setUI(std::move(next));
}

void AppStateCustomizationStore::setModule(AppSection section, bool visible) {
    state_.setUI(state_.ui().settingModule(section, !visible));
}

void AppStateCustomizationStore::moveModules(const std::set<int>& fromOffsets, int toOffset) {
    state_.setUI(state_.ui().movingModules(fromOffsets, toOffset));
}

void AppStateCustomizationStore::moveVisibleModules(const std::set<int>& fromOffsets,
                                                    int toOffset) {
    state_.setUI(state_.ui().movingVisibleModules(fromOffsets, toOffset));
}

void AppStateCustomizationStore::resetModuleCustomization() {
    UICustomizationState next = state_.ui();
    next.hiddenModuleIDs.clear();
    next.moduleOrder = defaultModuleOrderIDs();
    state_.setUI(std::move(next));
}

} // namespace tavrin::app
