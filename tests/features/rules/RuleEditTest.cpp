// Saving an edited rule keeps what the editor does not show: the pin flag while the pin
// names the same device, and the display name when the editor only had the identifier.
#include "features/rules/RuleEdit.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Edits one pinned rule in four ways. The pin follows the device identifier: a new name under
// "usb-1" keeps it, another device drops it. The last case reuses "usb-1" for an application, so
// comparing identifiers without the kind of condition would not be enough.
TEST(RuleEditTest, EditKeepsPinAndDisplayNameUnlessTheSubjectChanges) {
    SuperPresetRule pin;
    pin.condition = RuleCondition::outputDevice("usb-1", "USB Headset");
    pin.isDevicePin = true;
    pin.targetPresetID = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();

    struct Case {
        const char* what;
        RuleEdit edit;
        RuleCondition condition;
        bool isDevicePin;
    };
    // In the first case the edit's name is just the identifier, so the stored "USB Headset" stays;
    // in the second a real new name replaces it. Each edit also picks another target preset, which
    // has to be taken over whatever happens to the pin.
    const std::vector<Case> cases = {
        {"device unplugged while editing",
         {RuleCondition::outputDevice("usb-1", "usb-1"), false, "", true, other},
         RuleCondition::outputDevice("usb-1", "USB Headset"),
         true},
        {"device renamed and present",
         {RuleCondition::outputDevice("usb-1", "Headset Pro"), true, "", true, other},
         RuleCondition::outputDevice("usb-1", "Headset Pro"),
         true},
        {"another device",
         {RuleCondition::outputDevice("hdmi", "hdmi"), false, "", true, other},
         RuleCondition::outputDevice("hdmi", "hdmi"),
         false},
        {"an application instead",
         {RuleCondition::activeApp("usb-1", "Player"), true, "", true, other},
         RuleCondition::activeApp("usb-1", "Player"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SuperPresetRule saved = editedRule(pin, c.edit);
        EXPECT_EQ(saved.id, pin.id);
        EXPECT_EQ(saved.condition, c.condition);
        EXPECT_EQ(saved.isDevicePin, c.isDevicePin);
        EXPECT_EQ(saved.targetPresetID, other);
    }
}

TEST(RuleEditTest, NameIsTrimmedAndSwitchFollowsTheEdit) {
    SuperPresetRule rule;
    rule.condition = RuleCondition::activeApp("org.music", "Music");
    // The edit has the identifier where the name belongs, so the summary must still say Music.
    // Spaces and a line break alone trim to an empty name.
    const SuperPresetRule saved = editedRule(
        rule, {RuleCondition::activeApp("org.music", "org.music"), false, "  \n", false, {}});
    EXPECT_EQ(saved.name, "");
    EXPECT_FALSE(saved.isEnabled);
    EXPECT_EQ(saved.summary(), "When Music is active");
}

} // namespace
} // namespace tavrin
