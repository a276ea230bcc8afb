/*
 * Checks the words and programs the user meets on this desktop: how a shortcut is spelled, and
 * which settings program is opened for sound or keyboard. The program lookup is passed in, so the
 * results do not depend on what the test machine has installed.
 */
#include "platform/workspace/PlatformWords.h"

#include <gtest/gtest.h>
#include <set>

namespace tavrin::platform::workspace::PlatformWords {
namespace {

constexpr std::uint32_t kSuper = 0x0100;
constexpr std::uint32_t kShift = 0x0200;
constexpr std::uint32_t kAlt = 0x0800;
constexpr std::uint32_t kCtrl = 0x1000;

TEST(PlatformWordsTest, ShortcutsNameTheKeysOfThisKeyboardInOneOrder) {
    struct Case {
        std::uint32_t modifiers;
        const char* key;
        const char* expected;
    };
    for (const Case& c : {
             // The order is fixed as Ctrl, Alt, Shift, Super and does not follow the bit values,
             // where Super is the lowest of the four.
             Case{0, "F13", "F13"}, Case{kSuper, "E", "Super+E"},
             Case{kSuper | kShift | kAlt | kCtrl, "A", "Ctrl+Alt+Shift+Super+A"},
             Case{kShift | kAlt, "↑", "Alt+Shift+↑"},
             Case{0x0001 | kCtrl, "Q", "Ctrl+Q"}, // bits that are no modifier are not shown
         })
        EXPECT_EQ(shortcutText(c.modifiers, QString::fromUtf8(c.key)),
                  QString::fromUtf8(c.expected))
            << c.expected;
    EXPECT_EQ(shortcutModifiersText(), QStringLiteral("Ctrl, Alt or Super"));
}

TEST(PlatformWordsTest, SettingsTargetsAreTheFirstDesktopWhoseProgramIsInstalled) {
    const auto lookupAmong = [](std::set<QString> installed) {
        // The set is captured by copy because the returned lookup outlives this call's parameter.
        return [installed](const QString& name) -> std::optional<QString> {
            if (!installed.count(name))
                return std::nullopt;
            return QStringLiteral("/usr/bin/") + name;
        };
    };
    EXPECT_FALSE(soundSettingsTarget(lookupAmong({})));
    EXPECT_FALSE(keyboardSettingsTarget(lookupAmong({"pavucontrol", "xterm"})));

    // With both programs installed GNOME wins, so the order of the candidates decides and not the
    // order of the set.
    const auto gnome = soundSettingsTarget(lookupAmong({"systemsettings", "gnome-control-center"}));
    ASSERT_TRUE(gnome);
    EXPECT_EQ(*gnome, (SettingsTarget{"/usr/bin/gnome-control-center", {"sound"}}));
    const auto plasma = keyboardSettingsTarget(lookupAmong({"systemsettings"}));
    ASSERT_TRUE(plasma);
    EXPECT_EQ(*plasma, (SettingsTarget{"/usr/bin/systemsettings", {"kcm_keys"}}));
    // This program is started without a page to open, so an empty argument list is right.
    const auto mate = soundSettingsTarget(lookupAmong({"mate-volume-control"}));
    ASSERT_TRUE(mate);
    EXPECT_TRUE(mate->arguments.isEmpty());
}

} // namespace
} // namespace tavrin::platform::workspace::PlatformWords
