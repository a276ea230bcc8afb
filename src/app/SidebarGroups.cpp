/*
 * Cuts the user's ordered visible modules into titled sidebar runs and moves a selection that is
 * no longer shown to the first shown section.
 */
#include "app/SidebarGroups.h"

#include <algorithm>

namespace tavrin::app {

std::vector<SidebarGroup> sidebarGroups(const UICustomizationState& ui) {
    std::vector<SidebarGroup> groups;
    const std::vector<AppSection> modules = visibleModules(ui);
    for (int i = 0; i < static_cast<int>(modules.size()); ++i) {
        const AppSection module = modules[static_cast<std::size_t>(i)];
        std::optional<QString> title = appSectionGroupTitle(module);
        // Only the last run is compared, so a title can return: modules titled A, A, B, A give
        // three groups with baseOffset 0, 2 and 3.
        if (!groups.empty() && groups.back().title == title) {
            groups.back().items.push_back(module);
            continue;
        }
        groups.push_back(
            SidebarGroup{static_cast<int>(groups.size()), std::move(title), {module}, i});
    }
    return groups;
}

std::vector<AppSection> shownSections(const UICustomizationState& ui) {
    std::vector<AppSection> shown = visibleModules(ui);
    shown.insert(shown.end(), fixedSections.begin(), fixedSections.end());
    return shown;
}

AppSection visibleSelection(AppSection selection, const UICustomizationState& ui) {
    const std::vector<AppSection> shown = shownSections(ui);
    if (std::find(shown.begin(), shown.end(), selection) != shown.end())
        return selection;
    // front() relies on the fixed sections, which keep the list filled when every module is
    // hidden.
    return shown.front();
}

} // namespace tavrin::app
