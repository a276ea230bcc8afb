#pragma once

#include <cstdint>
#include <optional>

/// The one table between key combinations as the settings store them (the platform's
/// virtual key codes and modifier masks: command 0x0100, shift 0x0200, option 0x0800,
/// control 0x1000) and the X11 keyboard (keysyms and core modifier masks: command is
/// Super, option is Alt). Pure; any thread.
namespace tavrin::platform::input {

/// X11 core modifier bits.
inline constexpr std::uint16_t kX11ShiftMask = 1 << 0;
inline constexpr std::uint16_t kX11LockMask = 1 << 1;
inline constexpr std::uint16_t kX11ControlMask = 1 << 2;
inline constexpr std::uint16_t kX11Mod1Mask = 1 << 3; ///< Alt
inline constexpr std::uint16_t kX11Mod4Mask = 1 << 6; ///< Super

/// The keysym of a stored key code, or nothing for a key X11 has no equivalent for.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode);
/// The stored key code of a keysym (the inverse of the table), if it has one.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym);

/// Stored modifier mask → X11 modifier mask (unknown bits dropped).
std::uint16_t x11ModifiersFor(std::uint32_t modifiers);
/// X11 modifier mask (lock bits ignored) → stored modifier mask.
std::uint32_t modifiersForX11(std::uint16_t x11Modifiers);

/// The volume keys' keysyms.
inline constexpr std::uint32_t kXF86AudioLowerVolume = 0x1008FF11;
inline constexpr std::uint32_t kXF86AudioMute = 0x1008FF12;
inline constexpr std::uint32_t kXF86AudioRaiseVolume = 0x1008FF13;

} // namespace tavrin::platform::input
