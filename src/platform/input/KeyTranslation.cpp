/*
 * Translates stored key combinations to X11 and back by scanning two constant tables. Keys map one
 * to one, and a key without an entry gives an empty optional. Modifier masks are translated bit by
 * bit, and bits without an entry are dropped. Both directions read the same rows, so a changed row
 * changes both.
 */
#include "platform/input/KeyTranslation.h"

#include <array>
#include <utility>

namespace tavrin::platform::input {
namespace {

// Stored key code → keysym. Letters and symbols are the unshifted keysyms, as the key
// position produces them on a US layout.
constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 103> kKeys = {{
    {0, 0x61},
    {1, 0x73},
    {2, 0x64},
    {3, 0x66},
    {4, 0x68},
    {5, 0x67},
    {6, 0x7a},
    {7, 0x78},
    {8, 0x63},
    {9, 0x76},
    {11, 0x62},
    {12, 0x71},
    {13, 0x77},
    {14, 0x65},
    {15, 0x72},
    {16, 0x79},
    {17, 0x74},
    {31, 0x6f},
    {32, 0x75},
    {34, 0x69},
    {35, 0x70},
    {37, 0x6c},
    {38, 0x6a},
    {40, 0x6b},
    {45, 0x6e},
    {46, 0x6d},
    // digits
    {18, 0x31},
    {19, 0x32},
    {20, 0x33},
    {21, 0x34},
    {23, 0x35},
    {22, 0x36},
    {26, 0x37},
    {28, 0x38},
    {25, 0x39},
    {29, 0x30},
    // punctuation: = - ] [ ' ; \ , / . `
    {24, 0x3d},
    {27, 0x2d},
    {30, 0x5d},
    {33, 0x5b},
    {39, 0x27},
    {41, 0x3b},
    {42, 0x5c},
    {43, 0x2c},
    {44, 0x2f},
    {47, 0x2e},
    {50, 0x60},
    // Return, Tab, space, BackSpace, Escape, forward Delete, Help → Insert
    {36, 0xff0d},
    {48, 0xff09},
    {49, 0x20},
    {51, 0xff08},
    {53, 0xff1b},
    {117, 0xffff},
    {114, 0xff63},
    // Home, Page Up, End, Page Down, arrows
    {115, 0xff50},
    {116, 0xff55},
    {119, 0xff57},
    {121, 0xff56},
    {123, 0xff51},
    {124, 0xff53},
    {125, 0xff54},
    {126, 0xff52},
    // F1 ... F20
    {122, 0xffbe},
    {120, 0xffbf},
    {99, 0xffc0},
    {118, 0xffc1},
    {96, 0xffc2},
    {97, 0xffc3},
    {98, 0xffc4},
    {100, 0xffc5},
    {101, 0xffc6},
    {109, 0xffc7},
    {103, 0xffc8},
    {111, 0xffc9},
    {105, 0xffca},
    {107, 0xffcb},
    {113, 0xffcc},
    {106, 0xffcd},
    {64, 0xffce},
    {79, 0xffcf},
    {80, 0xffd0},
    {90, 0xffd1},
    // keypad: . * + / Enter - = 0 ... 9, Clear → Num_Lock
    {65, 0xffae},
    {67, 0xffaa},
    {69, 0xffab},
    {75, 0xffaf},
    {76, 0xff8d},
    {78, 0xffad},
    {81, 0xffbd},
    {82, 0xffb0},
    {83, 0xffb1},
    {84, 0xffb2},
    {85, 0xffb3},
    {86, 0xffb4},
    {87, 0xffb5},
    {88, 0xffb6},
    {89, 0xffb7},
    {91, 0xffb8},
    {92, 0xffb9},
    {71, 0xff7f},
    // volume keys of Apple keyboards: up, down, mute
    {72, 0x1008FF13},
    {73, 0x1008FF11},
    {74, 0x1008FF12},
}};

// Each row pairs one single-bit mask with another, which lets the loops below test and set rows
// independently and in any order.
constexpr std::array<std::pair<std::uint32_t, std::uint16_t>, 4> kModifiers = {{
    {0x0100, kX11Mod4Mask},    // command → Super
    {0x0200, kX11ShiftMask},   // shift
    {0x0800, kX11Mod1Mask},    // option → Alt
    {0x1000, kX11ControlMask}, // control
}};

} // namespace

// Code 0 is a real key here (keysym 0x61), so it cannot serve as a "no key" value. A code without
// a row, such as 10, gives nullopt.
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t keyCode) {
    for (const auto& [code, keysym] : kKeys)
        if (code == keyCode)
            return keysym;
    return std::nullopt;
}

// The first match wins, which is unambiguous only while no keysym appears in two rows. Check the
// optional itself, not its value: 0x61 yields code 0. Letters are listed unshifted, so 0x41 finds
// nothing.
std::optional<std::uint16_t> keyCodeForKeysym(std::uint32_t keysym) {
    for (const auto& [code, sym] : kKeys)
        if (sym == keysym)
            return code;
    return std::nullopt;
}

// Command plus shift, 0x0300, becomes 0x0040 | 0x0001 = 0x0041. A mask with no known bits gives 0.
std::uint16_t x11ModifiersFor(std::uint32_t modifiers) {
    std::uint16_t out = 0;
    for (const auto& [stored, x11] : kModifiers)
        if (modifiers & stored)
            out |= x11;
    return out;
}

// With Lock also set, 0x0043 still gives 0x0300, because Lock has no row. Translating back
// therefore yields 0x0041, not the original mask.
std::uint32_t modifiersForX11(std::uint16_t x11Modifiers) {
    std::uint32_t out = 0;
    for (const auto& [stored, x11] : kModifiers)
        if (x11Modifiers & x11)
            out |= stored;
    return out;
}

} // namespace tavrin::platform::input
