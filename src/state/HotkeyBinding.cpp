/*
 * Decides whether a key combination may serve as a hotkey and writes it out as text. Both tasks
 * rest on one list of function key codes: it says which keys work without modifiers, and it
 * supplies the F names in the table that displayString() searches.
 */
#include "state/HotkeyBinding.h"

#include "platform/workspace/PlatformWords.h"

#include <array>
#include <unordered_map>

namespace tavrin {
namespace {

// The position carries the meaning: index i holds the code of F(i + 1), so 122 is F1 and 96, at
// index 4, is F5. The codes are not in numeric order, so a range test could not replace the list.
constexpr std::array<std::uint16_t, 20> kFunctionKeys = {
    122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. The language makes that first initialization safe across threads.
const std::unordered_map<std::uint16_t, QString>& keyNames() {
    static const std::unordered_map<std::uint16_t, QString> table = [] {
        std::unordered_map<std::uint16_t, QString> names{
            {0, "A"},
            {1, "S"},
            {2, "D"},
            {3, "F"},
            {4, "H"},
            {5, "G"},
            {6, "Z"},
            {7, "X"},
            {8, "C"},
            {9, "V"},
            {11, "B"},
            {12, "Q"},
            {13, "W"},
            {14, "E"},
            {15, "R"},
            {16, "Y"},
            {17, "T"},
            {31, "O"},
            {32, "U"},
            {34, "I"},
            {35, "P"},
            {37, "L"},
            {38, "J"},
            {40, "K"},
            {45, "N"},
            {46, "M"},
            {18, "1"},
            {19, "2"},
            {20, "3"},
            {21, "4"},
            {22, "6"},
            {23, "5"},
            {25, "9"},
            {26, "7"},
            {28, "8"},
            {29, "0"},
            {24, "="},
            {27, "-"},
            {30, "]"},
            {33, "["},
            {39, "'"},
            {41, ";"},
            {42, "\\"},
            {43, ","},
            {44, "/"},
            {47, "."},
            {50, "`"},
            {36, "Return"},
            {48, "Tab"},
            {49, "Space"},
            {51, "Backspace"},
            {53, "Esc"},
            {117, "Delete"},
            {114, "Insert"},
            {65, "Keypad ."},
            {67, "Keypad *"},
            {69, "Keypad +"},
            {71, "Num Lock"},
            {75, "Keypad /"},
            {76, "Keypad Enter"},
            {78, "Keypad -"},
            {81, "Keypad ="},
            {82, "Keypad 0"},
            {83, "Keypad 1"},
            {84, "Keypad 2"},
            {85, "Keypad 3"},
            {86, "Keypad 4"},
            {87, "Keypad 5"},
            {88, "Keypad 6"},
            {89, "Keypad 7"},
            {91, "Keypad 8"},
            {92, "Keypad 9"},
            {115, "Home"},
            {116, "Page Up"},
            {119, "End"},
            {121, "Page Down"},
            {123, QString::fromUtf8("\u2190")},
            {124, QString::fromUtf8("\u2192")},
            {125, QString::fromUtf8("\u2193")},
            {126, QString::fromUtf8("\u2191")},
        };
        // emplace() leaves an existing entry alone, so a code also listed above would keep the
        // name given there.
        for (std::size_t i = 0; i < kFunctionKeys.size(); ++i)
            names.emplace(kFunctionKeys[i], QStringLiteral("F%1").arg(i + 1));
        return names;
    }();
    return table;
}

} // namespace

bool HotkeyBinding::isStandaloneKey(std::uint16_t code) {
    for (const auto key : kFunctionKeys)
        if (key == code)
            return true;
    return false;
}

// The three accepted modifiers make the mask 0x1900. Shift alone (0x0200) leaves 0 and fails,
// while command with shift (0x0300) leaves 0x0100 and passes. A default binding, code 0 without
// modifiers, is therefore not usable.
bool HotkeyBinding::isUsable() const {
    return isStandaloneKey(keyCode) ||
           (carbonModifiers & (commandKey | optionKey | controlKey)) != 0;
}

QString HotkeyBinding::displayString() const {
    const auto& names = keyNames();
    const auto it = names.find(keyCode);
    // Code 10 is not in the table, for example, and shows as "Key 10".
    const QString key = it != names.end() ? it->second : QStringLiteral("Key %1").arg(keyCode);
    return platform::workspace::PlatformWords::shortcutText(carbonModifiers, key);
}

} // namespace tavrin
