#pragma once

#include "state/HotkeyAction.h"

#include <QString>
#include <optional>

namespace tavrin {

class AppState;

namespace app {

/// What the hotkey bezel shows after an action: a symbol, a title and an optional
/// detail line.
struct HotkeyHUDContent {
    QString systemImage;
    QString title;
    std::optional<QString> detail;

    bool operator==(const HotkeyHUDContent&) const = default;

    /// The content for the state after `action` ran. Reads only. [main thread]
    static HotkeyHUDContent forAction(HotkeyAction action, const AppState& state);
    /// The title and the detail joined by ", ": what the screen reader announces.
    QString announcement() const;
};

} // namespace app
} // namespace tavrin
