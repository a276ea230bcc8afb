#pragma once

#include "state/AppSection.h"
#include "state/Theme.h"

#include <QString>
#include <set>
#include <vector>

namespace tavrin {

/// The interface customisation section: hidden sidebar modules, their order (raw
/// values) and the colour theme. A stored record may hold anything; readers go
/// through the normalised module list. Operations return new values and never change
/// the theme. A plain value; any thread.
struct UICustomizationState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    std::set<QString> hiddenModuleIDs;
    std::vector<QString> moduleOrder = defaultModuleOrderIDs();
    Theme theme;

    bool operator==(const UICustomizationState&) const = default;

    /// The order complete and clean (an untouched earlier default order becomes the
    /// current default), only module ids hidden, and the current version.
    UICustomizationState normalized() const;
    /// Hides or shows a module; the fixed sections are left alone.
    UICustomizationState settingModule(AppSection section, bool hidden) const;
    /// Moves modules by their positions in the full (normalised) list.
    UICustomizationState movingModules(const std::set<int>& fromOffsets, int toOffset) const;
    /// Moves modules by their positions in the visible list; hidden modules keep their
    /// places relative to their neighbours.
    UICustomizationState movingVisibleModules(const std::set<int>& fromOffsets, int toOffset) const;
};

/// The modules to show, in display order.
std::vector<AppSection> visibleModules(const UICustomizationState& state);

} // namespace tavrin
