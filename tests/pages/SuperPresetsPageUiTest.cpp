/*
 * Drives the Super Presets page with clicks and key presses, then checks what reached the rules
 * controller and not only what the page shows. The fixture builds the demo state before it loads
 * the page, and each test gets its own harness, so rules made in one test are absent from the
 * next. The page answers input through its event loop, so a test waits for a condition after an
 * action before it reads the result. A warning the harness has collected by the end fails the test
 * too.
 */
#include "appstate/AppState.h"
#include "appstate/OutputController.h"
#include "appstate/PresetsController.h"
#include "appstate/RulesController.h"
#include "devices/DeviceManager.h"
#include "pages/superpresets/SuperPresetsViewModel.h"
#include "state/presets/PresetStore.h"
#include "support/ui/PageHarness.h"

#include <QTest>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// Must name an output device of the demo state: the first test reads its display name from the
// device manager.
constexpr const char* kRuleDevice = "HDMIDisplayAudio-0001";

// The Super Presets page on the demo machine (three presets, the USB headset playing):
// rules made through the editor by real input reach the rules controller, and the rule
// engine then switches the preset.
class SuperPresetsPageUiTest : public ::testing::Test {
protected:
    // The state comes first because the page is loaded over it. A failed load is fatal here, and
    // GoogleTest then skips the test body, so no test looks for items on a page that is not there.
    void SetUp() override {
        harness.makeDemoState();
        ASSERT_TRUE(harness.load("SuperPresets", QSize(880, 900)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // The popup is a QObject and not an item, so it is found by object name first and the search
    // then goes down from its contentItem. Null means that the popup, its content or the named
    // item was not found.
    QQuickItem* editorItem(const char* name) {
        QObject* popup = harness.page()->findChild<QObject*>(QStringLiteral("ruleEditor"));
        if (!popup)
            return nullptr;
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        return content ? PageHarness::itemUnder(content, QString::fromLatin1(name)) : nullptr;
    }
    // Usable only after the page has loaded, since the editor is reached through the page's view
    // model.
    pages::superpresets::RuleEditorModel& editor() {
        return *qobject_cast<pages::superpresets::SuperPresetsViewModel*>(harness.viewModel())
                    ->editor();
    }
    // Asked for again in each check, so a wait sees what the page has just stored.
    const SuperPresetRulesState& rules() { return harness.state().rules().superPresets(); }

    PageHarness harness;
};

TEST_F(SuperPresetsPageUiTest, aRuleAddedInTheEditorWinsWhenItsDeviceBecomesTheOutput) {
    EXPECT_TRUE(harness.item("emptyRules")->isVisible());
    // The switch flips automatic switching whichever way it stands; it must end up on.
    for (int flip = 0; flip < 2 && !rules().isEnabled; ++flip) {
        // If switching is already on there is no click. If it is off, one click turns it on and
        // ends the loop.
        const bool before = rules().isEnabled;
        harness.click(harness.item("autoSwitch"));
        ASSERT_TRUE(harness.waitFor([&] { return rules().isEnabled != before; }));
    }
    ASSERT_TRUE(rules().isEnabled);

    harness.click(harness.item("addRuleButton"));
    ASSERT_TRUE(harness.waitFor([&] { return editor().isOpen(); }));
    QQuickItem* subject = editorItem("editorSubject");
    ASSERT_NE(subject, nullptr);
    // The display's row, reached with the picker's arrow keys.
    const QString display =
        QString::fromStdString(harness.state().deviceManager().outputDevice(kRuleDevice)->name);
    // Four presses of Down, then four of Up, stopping as soon as the display is chosen. The limit
    // of eight makes a missing row end in the assertion below instead of an endless loop.
    for (int step = 0; step < 8 && editor().subjectOptions().at(editor().subjectIndex()) != display;
         ++step)
        harness.key(subject, step < 4 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(editor().subjectOptions().at(editor().subjectIndex()), display);
    QQuickItem* presetPicker = editorItem("editorPreset");
    // A new rule starts on the store's first preset, so one step down chooses the second, which is
    // presets().at(1).
    harness.key(presetPicker, Qt::Key_Down);
    const Preset target = harness.state().presetStore().presets().at(1);

    harness.click(editorItem("editorSave"));
    ASSERT_TRUE(harness.waitFor([&] { return !editor().isOpen(); }));
    ASSERT_EQ(rules().rules.size(), 1u);
    EXPECT_EQ(rules().rules[0].condition.identifier(), QString::fromLatin1(kRuleDevice));
    EXPECT_EQ(rules().rules[0].targetPresetID, target.id);
    ASSERT_TRUE(harness.waitFor([&] { return harness.item("ruleRow0") != nullptr; }));

    harness.state().selectOutputDevice(QString::fromLatin1(kRuleDevice));
    ASSERT_TRUE(harness.waitFor([&] {
        // Each poll moves the harness clock on by 0.1 s, so a delay counted on that clock can run
        // out while the test waits.
        harness.clock().advance(platform::dispatch::Seconds(0.1));
        return harness.state().presets().activePresetID() == target.id;
    }));
}

// Return saves the draft as soon as the sheet opens, before any field was clicked.
TEST_F(SuperPresetsPageUiTest, returnSavesTheRuleWithoutAFieldHavingFocus) {
    harness.click(harness.item("addRuleButton"));
    ASSERT_TRUE(harness.waitFor([&] { return editor().isOpen(); }));
    harness.settle();
    QObject* popup = harness.page()->findChild<QObject*>(QStringLiteral("ruleEditor"));
    ASSERT_NE(popup, nullptr);
    EXPECT_GE(popup->property("height").toDouble(), 420.0) << "the sheet's least height";
    // Checked before the key press because a refused save keeps the sheet open, which would look
    // the same as Return not being handled.
    ASSERT_TRUE(editor().canSave()) << "a new rule starts complete on the demo machine";
    // Sent to the window and not to a field, so the sheet itself has to take the key.
    QTest::keyClick(&harness.window(), Qt::Key_Return);
    ASSERT_TRUE(harness.waitFor([&] { return !editor().isOpen(); }));
    EXPECT_EQ(rules().rules.size(), 1u);
}

TEST_F(SuperPresetsPageUiTest, theRaiseButtonAndTheDeleteConfirmationChangeTheRules) {
    const auto& presets = harness.state().presetStore().presets();
    // A copy, since rules() gives only const access. It is filled and then stored whole in one
    // call.
    SuperPresetRulesState seeded = rules();
    for (const char* name : {"One", "Two"}) {
        SuperPresetRule rule;
        rule.name = QString::fromLatin1(name);
        rule.condition = RuleCondition::outputDevice(QString::fromLatin1(kRuleDevice),
                                                     QStringLiteral("Display"));
        rule.targetPresetID = presets.front().id;
        seeded.rules.push_back(rule);
    }
    harness.state().rules().setSuperPresets(seeded);
    QQuickItem* raise = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
        // The button of the second row, so a click on it turns One, Two into Two, One.
        raise = harness.item("raise1");
        return raise && raise->isVisible();
    }));
    harness.click(raise);
    ASSERT_TRUE(harness.waitFor([&] { return rules().rules[0].name == QStringLiteral("Two"); }));

    // Row 0 is now Two, so One must be the rule left after the delete is confirmed.
    harness.click(PageHarness::itemUnder(harness.item("ruleRow0"), "ruleDelete"));
    QObject* dialog = harness.page()->findChild<QObject*>(QStringLiteral("deleteDialog"));
    ASSERT_TRUE(harness.waitFor([&] { return dialog->property("opened").toBool(); }));
    auto* content = dialog->property("contentItem").value<QQuickItem*>();
    harness.click(PageHarness::itemUnder(content, "confirmAction"));
    ASSERT_TRUE(harness.waitFor([&] { return rules().rules.size() == 1; }));
    EXPECT_EQ(rules().rules[0].name, QStringLiteral("One"));
}

} // namespace
} // namespace tavrin::test
