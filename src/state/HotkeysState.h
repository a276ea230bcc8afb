#pragma once

#include "state/HotkeyAction.h"
#include "state/HotkeyBinding.h"

#include <QString>
#include <map>
#include <optional>

namespace tavrin {

/// The global hotkeys: a master switch and each action's binding keyed by the action's
/// raw value (no entry: no hotkey; none are bound by default). Stored inside the
/// settings section. A plain value; any thread.
struct HotkeysState {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = true;
    std::map<QString, HotkeyBinding> bindings;

    bool operator==(const HotkeysState&) const = default;

    std::optional<HotkeyBinding> binding(HotkeyAction action) const;
    /// A copy with the action's entry replaced, or removed for an absent binding. No
    /// checks of usability or clashes.
    HotkeysState settingBinding(const std::optional<HotkeyBinding>& binding,
                                HotkeyAction action) const;
    /// Only entries of known actions with usable bindings, and the current version: what
    /// the saved state keeps.
    HotkeysState sanitized() const;
};

} // namespace tavrin
