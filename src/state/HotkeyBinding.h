#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace tavrin {

/// A key combination: a virtual key code (a key position, independent of the layout)
/// and a modifier mask, both stored as the hotkey centre registers them. A plain
/// value, hashable; any thread.
struct HotkeyBinding {
    static constexpr std::uint32_t commandKey = 0x0100;
    static constexpr std::uint32_t shiftKey = 0x0200;
    static constexpr std::uint32_t optionKey = 0x0800;
    static constexpr std::uint32_t controlKey = 0x1000;

    std::uint16_t keyCode = 0;
    std::uint32_t carbonModifiers = 0;

    bool operator==(const HotkeyBinding&) const = default;

    /// A function key F1 ... F20 with any modifiers, or any key with command, option or
    /// control (shift alone is not enough).
    bool isUsable() const;
    /// The shortcut as this desktop writes it ("Ctrl+Alt+Shift+Super+A"), the key named, or
    /// "Key <code>".
    QString displayString() const;
    /// Whether the key code is one of F1 ... F20.
    static bool isStandaloneKey(std::uint16_t keyCode);
};

} // namespace tavrin

template <>
struct std::hash<tavrin::HotkeyBinding> {
    std::size_t operator()(const tavrin::HotkeyBinding& b) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{b.keyCode} << 32) | b.carbonModifiers);
    }
};
