#pragma once

#include "state/AppSection.h"
#include "state/UICustomizationState.h"

#include <QString>
#include <optional>
#include <vector>

namespace tavrin::app {

/// One titled run of sidebar rows. `baseOffset` is the index of its first item in the
/// list of visible modules, so that a drag inside the group maps onto that list.
struct SidebarGroup {
    int id = 0;
    std::optional<QString> title;
    std::vector<AppSection> items;
    int baseOffset = 0;

    bool operator==(const SidebarGroup&) const = default;
};

/// The visible modules cut into runs of the same group title: a title comes back when
/// the user's order separates its modules. [main thread: titles are localized]
std::vector<SidebarGroup> sidebarGroups(const UICustomizationState& ui);

/// The visible modules followed by the fixed sections.
std::vector<AppSection> shownSections(const UICustomizationState& ui);

/// `selection` when it is shown, else the first shown section (customization when every
/// module is hidden).
AppSection visibleSelection(AppSection selection, const UICustomizationState& ui);

} // namespace tavrin::app
