/*
 * Defines the hotkey actions, a list for walking through them and the table that pairs each with
 * its raw string. A new action needs an entry in both arrays, and a title in hotkeyActionTitle().
 */
#pragma once

#include "state/json/JsonValue.h"

#include <QString>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrin {

/// The nine global hotkey actions, in registration order.
enum class HotkeyAction {
    toggleEngine,
    volumeUp,
    volumeDown,
    toggleMute,
    nextPreset,
    previousPreset,
    nextDevice,
    toggleEQ,
    compare
};

// The size is written out: a list left one short still compiles, with the last slot filled by
// value 0, toggleEngine.
inline constexpr std::array<HotkeyAction, 9> allHotkeyActions = {
    HotkeyAction::toggleEngine, HotkeyAction::volumeUp,   HotkeyAction::volumeDown,
    HotkeyAction::toggleMute,   HotkeyAction::nextPreset, HotkeyAction::previousPreset,
    HotkeyAction::nextDevice,   HotkeyAction::toggleEQ,   HotkeyAction::compare};

/// The localized title ("Toggle Tavrin on or off", ...). [main thread]
QString hotkeyActionTitle(HotkeyAction action);

} // namespace tavrin

template <>
struct tavrin::json::JsonEnumValues<tavrin::HotkeyAction> {
    // These strings key the saved bindings, so after renaming one, sanitized() drops entries
    // stored under the old string.
    static constexpr std::array<std::pair<HotkeyAction, std::string_view>, 9> values{{
        {HotkeyAction::toggleEngine, "toggleEngine"},
        {HotkeyAction::volumeUp, "volumeUp"},
        {HotkeyAction::volumeDown, "volumeDown"},
        {HotkeyAction::toggleMute, "toggleMute"},
        {HotkeyAction::nextPreset, "nextPreset"},
        {HotkeyAction::previousPreset, "previousPreset"},
        {HotkeyAction::nextDevice, "nextDevice"},
        {HotkeyAction::toggleEQ, "toggleEQ"},
        {HotkeyAction::compare, "compare"},
    }};
};
