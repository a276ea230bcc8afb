#pragma once

#include "design/DesignStores.h"

namespace tavrin {

class AppState;

namespace app {

/// The customization page's store over the application state: reads its `ui` and
/// `appearance`, writes whole sections through their setters (which notify only on a
/// real change and save), and keeps the design kit's theme in step with the stored one.
///
/// Threading: main thread.
class AppStateCustomizationStore : public design::CustomizationStore {
    Q_OBJECT

public:
    explicit AppStateCustomizationStore(AppState& state, QObject* parent = nullptr);

    const UICustomizationState& ui() const override;
    AppAppearance appearance() const override;
    void setAppearance(AppAppearance appearance) override;
    void setTheme(const Theme& theme) override;
    void setModule(AppSection section, bool visible) override;
    void moveModules(const std::set<int>& fromOffsets, int toOffset) override;
    void resetModuleCustomization() override;
    /// A move by offsets in the list of visible modules (the sidebar's drag).
    void moveVisibleModules(const std::set<int>& fromOffsets, int toOffset);

private:
    void syncTheme();

    AppState& state_;
};

} // namespace app
} // namespace tavrin
