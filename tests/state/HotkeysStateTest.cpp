/*
 * Tests global hotkey bindings: which are usable, how they are shown, and how they are read from
 * JSON and written back. Decoding is lenient and keeps odd entries, and sanitized() then drops
 * those that no action can use. The state is changed by value, so a new binding takes effect only
 * when the returned copy is assigned.
 */
#include "state/HotkeysStateJson.h"
#include "support/StateJsonTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::decodeText;
using test::roundTrip;

constexpr std::uint32_t cmd = HotkeyBinding::commandKey;
constexpr std::uint32_t shift = HotkeyBinding::shiftKey;
constexpr std::uint32_t opt = HotkeyBinding::optionKey;
constexpr std::uint32_t ctrl = HotkeyBinding::controlKey;

TEST(HotkeysStateTest, Usability) {
    struct Case {
        HotkeyBinding binding;
        bool usable;
    };
    // Key codes 122 and 90 are F1 and F20, which work alone or with Shift. Other keys need
    // Command, Option or Control; Shift alone would take over ordinary typing, and 0x0001 is none
    // of the known modifier bits.
    const Case cases[] = {
        {{122, 0}, true},    {{122, shift}, true},      {{90, 0}, true},
        {{0, shift}, false}, {{0, opt}, true},          {{0, 0}, false},
        {{14, ctrl}, true},  {{14, cmd | shift}, true}, {{10, 0x0001}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.isUsable(), c.usable)
            << c.binding.keyCode << " " << c.binding.carbonModifiers;
}

TEST(HotkeysStateTest, DisplayString) {
    struct Case {
        HotkeyBinding binding;
        const char* expected;
    };
    // Modifiers are listed as Ctrl, Alt, Shift, Super whatever the order of the mask, and unknown
    // bits are ignored. A key code without a name is shown by its number.
    const Case cases[] = {
        {{14, ctrl | opt | cmd}, "Ctrl+Alt+Super+E"},
        {{105, shift}, "Shift+F13"},
        {{10, 0}, "Key 10"},
        {{49, cmd}, "Super+Space"},
        {{0, 0xFFFFFFFF}, "Ctrl+Alt+Shift+Super+A"},
        {{10, opt}, "Alt+Key 10"},
        {{122, 0}, "F1"},
        {{90, 0}, "F20"},
        {{42, 0}, "\\"},
        {{76, 0}, "Keypad Enter"},
        {{51, ctrl}, "Ctrl+Backspace"},
        {{116, shift}, "Shift+Page Up"},
        {{92, 0}, "Keypad 9"},
        {{126, 0}, "↑"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.displayString(), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(HotkeysStateTest, DecodingAndSanitising) {
    const auto s = decodeText<HotkeysState>(R"({"bindings":{
        "toggleEQ":{"keyCode":14,"carbonModifiers":2304},
        "flyToTheMoon":{"keyCode":14,"carbonModifiers":256},
        "volumeUp":{"keyCode":0,"carbonModifiers":512},
        "nextPreset":{"keyCode":"E","carbonModifiers":70000000000},
        "compare":{"keyCode":65536,"carbonModifiers":256}}})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->schemaVersion, 0);
    EXPECT_TRUE(s->isEnabled);
    // All five entries survive decoding. Fields of a wrong type or out of range become 0: the text
    // "E", 70000000000, which does not fit 32 bits, and key code 65536.
    EXPECT_EQ(s->bindings.size(), 5u);
    EXPECT_EQ(s->bindings.at("nextPreset"), (HotkeyBinding{0, 0}));
    EXPECT_EQ(s->bindings.at("compare"), (HotkeyBinding{0, cmd}));
    const auto clean = s->sanitized();
    EXPECT_EQ(clean.schemaVersion, 1);
    // Three entries go: the unknown action, volumeUp with Shift only, and nextPreset with nothing
    // left. The compare entry stays, because key code 0 is the A key and Command makes it usable.
    ASSERT_EQ(clean.bindings.size(), 2u);
    EXPECT_EQ(clean.binding(HotkeyAction::toggleEQ), (HotkeyBinding{14, 2304}));
    EXPECT_EQ(clean.binding(HotkeyAction::compare), (HotkeyBinding{0, cmd}));

    const auto numberEntry =
        decodeText<HotkeysState>(R"({"isEnabled":false,"bindings":{"toggleEQ":3}})");
    ASSERT_TRUE(numberEntry);
    // An entry that is not an object empties the whole map, but the other fields are still read.
    EXPECT_TRUE(numberEntry->bindings.empty());
    EXPECT_FALSE(numberEntry->isEnabled);
}

TEST(HotkeysStateTest, SettingBindingsAndRoundTrip) {
    HotkeysState s;
    EXPECT_TRUE(s.bindings.empty());
    EXPECT_TRUE(s.isEnabled);
    s = s.settingBinding(HotkeyBinding{14, cmd}, HotkeyAction::toggleEQ);
    // A second binding for the same action replaces the first, so two entries remain after the
    // three calls.
    s = s.settingBinding(HotkeyBinding{15, cmd}, HotkeyAction::toggleEQ);
    s = s.settingBinding(HotkeyBinding{122, 0}, HotkeyAction::toggleEngine);
    EXPECT_EQ(s.binding(HotkeyAction::toggleEQ), (HotkeyBinding{15, cmd}));
    EXPECT_EQ(s.bindings.size(), 2u);
    EXPECT_EQ(roundTrip(s), s);
    EXPECT_EQ(json::encodeJson(s)["bindings"]["toggleEQ"],
              json::Json({{"keyCode", 15}, {"carbonModifiers", 256}}));
    // Passing nullopt removes the action's binding.
    s = s.settingBinding(std::nullopt, HotkeyAction::toggleEQ);
    EXPECT_FALSE(s.binding(HotkeyAction::toggleEQ));
    EXPECT_EQ(hotkeyActionTitle(HotkeyAction::compare),
              "Compare with original sound (tap or hold)");
    EXPECT_EQ(json::rawValue(HotkeyAction::toggleEQ), "toggleEQ");
    EXPECT_FALSE(json::fromRawValue<HotkeyAction>("ToggleEQ"));
}

} // namespace
} // namespace tavrin
