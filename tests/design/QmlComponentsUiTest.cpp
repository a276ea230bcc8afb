/*
 * Builds QML snippets in an offscreen harness, drives them with synthetic keys, clicks and
 * accessibility actions, and checks the values that come back. A table of snippets first proves
 * that components load without warnings; the later tests look closely at single controls. Most of
 * those hold state in properties of the root item, bound into the control and written back by its
 * signal handlers, so a check on the root covers the whole round trip. The theme is one shared
 * instance, so tests reset it before building anything.
 */
#include "DesignTesting.h"
#include "design/DesignStores.h"
#include "design/EQLevelBar.h"
#include "design/EQVerticalSlider.h"

#include <QAccessible>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// One row of the load test. The name becomes part of the test's name, so it must be unique in the
// table and hold only letters, digits or underscores. The body is pasted between the braces of an
// Item, so it may declare several sibling objects, and an id given to one can be used by the next.
struct ComponentCase {
    const char* name;
    const char* body;
};

class QmlComponentLoads : public ::testing::TestWithParam<ComponentCase> {};

// Every component builds offscreen without a QML error or warning.
TEST_P(QmlComponentLoads, withoutWarnings) {
    testing::resetTheme();
    testing::QmlHarness qml;
    const QByteArray source =
        QByteArray("import QtQuick\nimport Tavrin.Design\nItem {\n") + GetParam().body + "\n}\n";
    ASSERT_NE(qml.load(source), nullptr);
    // Runs work that was queued during loading, so that a warning raised by it is already in the
    // list when the list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
}

// Each row becomes its own test, for example Kit/QmlComponentLoads.withoutWarnings/Mono, so one
// broken component fails alone and can be run by a filter. A new component needs only a new row.
INSTANTIATE_TEST_SUITE_P(
    Kit, QmlComponentLoads,
    ::testing::Values(
        ComponentCase{"Mono", "EQMono { text: '12.5'; fixedWidth: 60; align: Text.AlignRight }"},
        ComponentCase{"IconTile", "EQIconTile { systemImage: 'power' }"},
        ComponentCase{"IconButton", "EQIconButton { systemImage: 'power'; active: true }"},
        ComponentCase{"Badges", "Row { EQBadge { text: 'New' } EQCountBadge { text: '3' } "
                                "EQOnOffBadge { featureName: 'Routing' } }"},
        ComponentCase{"EngineViews",
                      "EngineStatus { id: e } Column { width: 400; EQEngineStateBadge { engine: e "
                      "} EQEngineOffBanner { engine: e; message: 'Off' } }"},
        ComponentCase{"Pane",
                      "EQPane { anchors.fill: parent; EQPaneTitle { title: 'T'; subtitle: 'S' } "
                      "EQGroupLabel { text: 'G' } EQSectionCard { EQCardHeader { title: 'H'; "
                      "systemImage: 'power' } EQDivider { width: parent.width } } EQEmptyState { "
                      "systemImage: 'tray'; title: 'Nothing'; blurb: 'Blurb' } }"},
        ComponentCase{"MasterToggle", "EQMasterToggleCard { width: 400; title: 'Routing'; "
                                      "subtitle: 'S'; systemImage: 'arrow.triangle.branch' }"},
        ComponentCase{"HeaderActions", "EQHeaderActions { title: 'Import'; menuTitle: 'More' }"},
        ComponentCase{"Fader", "EQFader { label: '1k'; value: 3 }"},
        ComponentCase{"Knob", "EQKnob { label: 'Bass'; value: -3 }"},
        ComponentCase{"LevelBar", "EQLevelBar { width: 300; from: 0; to: 2; value: 1; neutral: 1; "
                                  "scaleLeading: '0'; scaleAtNeutral: '1'; scaleTrailing: '2' }"},
        ComponentCase{"NumCell", "EQNumCell { value: 1000; suffix: ' Hz'; label: 'Frequency' }"},
        ComponentCase{"ValueField", "EQValueField { text: '50 %'; value: 0.5; to: 2; displayScale: "
                                    "100; defaultValue: 1; label: 'Mix' }"},
        ComponentCase{
            "Console",
            "EQConsoleCard { width: 620; abSlot: 'a'; phaseMode: 'linear'; isLinearPhaseEngaged: "
            "true; linearPhaseLatencyMs: 11.6; matchLoudness: true; trimDB: -3 }"},
        ComponentCase{
            "Graph",
            "SpectrumFeed { id: f } EQGraphView { width: 500; height: 236; spectrum: f; bands: [{ "
            "id: 1, type: 'bell', freq: 1000, gain: 3, q: 1, color: 'blue' }] }"},
        ComponentCase{"Canvases", "WaterfallCanvas { width: 400; height: 300 } DecaySurfaceCanvas "
                                  "{ width: 400; height: 300 } MiniCurve { color: 'red' }"},
        ComponentCase{"Correction",
                      "MemoryCorrectionStore { id: s } CorrectionLayerViewModel { id: m; store: s "
                      "} CorrectionLayerRow { width: 500; model: m }"},
        ComponentCase{"Customization", "MemoryCustomizationStore { id: s } CustomizationView { "
                                       "anchors.fill: parent; store: s }"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows one value through three kinds of input: a click takes it from 0 to 12, the Down key
// lowers it by 0.5 to 11.5, and an accessibility action lowers it again. Each step starts from
// what the one before left, so their order matters.
TEST(QmlControls, faderDragKeysAndAccessibilityWriteTheValue) {
    testing::resetTheme();
    testing::QmlHarness qml;
    // The value binding carries gain into the fader and onMoved carries a move back into gain.
    // Reading gain on the root therefore shows that the fader reported the move, not just that it
    // drew it.
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property real gain: 0
    EQFader { objectName: "fader"; label: "1k"; range: 12; sliderHeight: 200; value: parent.gain; onMoved: v => parent.gain = v }
})");
    ASSERT_NE(root, nullptr);
    auto* slider = qml.find<EQVerticalSlider>("faderSlider");
    ASSERT_NE(slider, nullptr);
    QCoreApplication::processEvents();
    // A press at the top of the travel sets +12; the page's binding follows.
    const QPointF top = slider->mapToScene(QPointF(slider->width() / 2, slider->yOf(12)));
    // The scene position is rounded to a whole pixel for the click, so the value can miss 12 by a
    // little; the tolerance of 0.1 allows for that.
    QTest::mouseClick(&qml.window(), Qt::LeftButton, {}, top.toPoint());
    EXPECT_NEAR(root->property("gain").toDouble(), 12, 0.1);
    // Key events go to the item with active focus, so the slider has to take it before the Down
    // key is sent.
    slider->forceActiveFocus();
    QTest::keyClick(&qml.window(), Qt::Key_Down);
    EXPECT_NEAR(root->property("gain").toDouble(), 11.5, 0.1);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), "1k");
    a11y->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    // The size of the accessibility step is left open here. What matters is that the page and the
    // slider hold the same number afterwards, hence the very tight tolerance.
    EXPECT_NEAR(root->property("gain").toDouble(), slider->value(), 1e-9);
    // QString::number writes a minus sign but no plus, so the expected text adds the plus itself
    // for values above zero. A value of 11 would be read out as "+11.0 decibels", with one
    // decimal.
    EXPECT_EQ(a11y->text(QAccessible::Value),
              QString("%1 decibels")
                  .arg(slider->value() > 0 ? "+" + QString::number(slider->value(), 'f', 1)
                                           : QString::number(slider->value(), 'f', 1)));
}

// The alert answers the keyboard from wherever the focus is inside it, and answers once:
// the second key or call after the first answer changes nothing.
TEST(QmlControls, alertAnswersReturnAndEscapeOnceWhereverTheFocusIs) {
    // One row sets up the alert, says where the focus is and which key is pressed, and gives the
    // expected outcome.
    struct Case {
        const char* name;
        const char* focus; // object name inside the alert, or null for the alert itself
        bool hasField;
        bool confirmEnabled;
        Qt::Key key;
        // Expected totals at the end of the row, after both key presses and the direct calls, so a
        // 1 means answered exactly once.
        int confirmed, cancelled;
        // Expected visibility at the end. It also decides whether the row calls cancel, see below.
        bool staysOpen;
    };
    const Case cases[] = {
        {"return on the alert", nullptr, false, true, Qt::Key_Return, 1, 0, false},
        {"enter on the alert", nullptr, false, true, Qt::Key_Enter, 1, 0, false},
        {"return in the field", "alertField", true, true, Qt::Key_Return, 1, 0, false},
        {"return on the check box", "alertCheck", false, true, Qt::Key_Return, 1, 0, false},
        {"return on the cancel button", "alertCancel", false, true, Qt::Key_Return, 1, 0, false},
        {"escape on the alert", nullptr, false, true, Qt::Key_Escape, 0, 1, false},
        {"escape in the field", "alertField", true, true, Qt::Key_Escape, 0, 1, false},
        {"return while confirming is off", nullptr, false, false, Qt::Key_Return, 0, 0, true},
        {"return in the field while confirming is off", "alertField", true, false, Qt::Key_Return,
         0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row loads a fresh page, so the counters start at 0 and no alert from the row before
        // is still closing.
        testing::resetTheme();
        testing::QmlHarness qml;
        QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    id: root
    property int confirmed: 0
    property int cancelled: 0
    EQAlert {
        objectName: "alert"
        title: "Rename"
        confirmText: "Save"
        checkText: "Remember"
        onConfirmed: root.confirmed++
        onCancelled: root.cancelled++
    }
})");
        ASSERT_NE(root, nullptr);
        QObject* alert = qml.find<QObject>("alert");
        ASSERT_NE(alert, nullptr);
        // Both properties are set before the alert opens, so it opens in the state the row
        // describes and the field can be found and focused.
        alert->setProperty("hasField", c.hasField);
        alert->setProperty("confirmEnabled", c.confirmEnabled);
        QMetaObject::invokeMethod(alert, "open");
        // Opening can take several turns of the event loop. The loop handles events in slices of
        // up to 20 ms until the alert reports that it is open, and the assertion after it turns a
        // timeout into a failure instead of typing into a half-open alert.
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!alert->property("opened").toBool() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(alert->property("opened").toBool());
        // A null focus name leaves the focus wherever opening the alert put it.
        if (c.focus) {
            auto* target = qml.find(c.focus);
            ASSERT_NE(target, nullptr);
            target->forceActiveFocus();
            // Without this check a refused focus would go unnoticed and the row would test the key
            // on some other item.
            ASSERT_TRUE(target->hasActiveFocus());
        }
        QTest::keyClick(&qml.window(), c.key);
        // A second answer while it closes, by key and by call, is dropped.
        QTest::keyClick(&qml.window(), c.key);
        // In the rows where confirming is off this is a further attempt to confirm by call, and
        // the count must still be 0.
        QMetaObject::invokeMethod(alert, "confirm");
        // An alert that stays open has not been answered yet, so a cancel here would count as its
        // first answer and spoil the expected 0 and 0.
        if (!c.staysOpen)
            QMetaObject::invokeMethod(alert, "cancel");
        QCoreApplication::processEvents();
        EXPECT_EQ(root->property("confirmed").toInt(), c.confirmed);
        EXPECT_EQ(root->property("cancelled").toInt(), c.cancelled);
        EXPECT_EQ(alert->property("visible").toBool(), c.staysOpen);
        // Return answered the alert; it did not also flip the box it was typed on.
        EXPECT_FALSE(qml.find<QObject>("alertCheck")->property("checked").toBool());
        EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
    }
}

// Outside a dialog Return and Enter flip a switch or check box as Space does, through
// the same signals the pages listen to.
TEST(QmlControls, returnAndEnterFlipSwitchesAndCheckBoxesAsSpaceDoes) {
    // Two control types times three keys give six runs, each on its own page, so every run starts
    // unchecked with both counters at 0.
    for (const char* type : {"EQSwitch", "EQCheckBox"}) {
        const std::pair<Qt::Key, const char*> keys[] = {
            {Qt::Key_Space, "Space"}, {Qt::Key_Return, "Return"}, {Qt::Key_Enter, "Enter"}};
        for (const auto& [key, keyName] : keys) {
            SCOPED_TRACE(std::string(type) + " " + keyName);
            testing::resetTheme();
            testing::QmlHarness qml;
            // The type name replaces %1, so both controls run through the same page. Any other
            // percent sign followed by a digit in this text would be taken as a placeholder too.
            QQuickItem* root = qml.load(QString(R"(
import QtQuick
import Tavrin.Design
Item {
    id: root
    property int toggled: 0
    property int clicked: 0
    %1 { objectName: "flip"; text: "Loudness"; onToggled: root.toggled++; onClicked: root.clicked++ }
})")
                                            .arg(type)
                                            .toUtf8());
            ASSERT_NE(root, nullptr);
            auto* flip = qml.find<QQuickItem>("flip");
            ASSERT_NE(flip, nullptr);
            // The tab reason gives the control focus the way keyboard navigation would.
            flip->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(&qml.window(), key);
            EXPECT_TRUE(flip->property("checked").toBool());
            // One key press must give one toggled and one clicked. A count of 2 would mean that
            // the key was handled twice, which the checked state alone might not show.
            EXPECT_EQ(root->property("toggled").toInt(), 1);
            EXPECT_EQ(root->property("clicked").toInt(), 1);
            // The second press shows that the key flips the state back and does not merely set it.
            QTest::keyClick(&qml.window(), key);
            EXPECT_FALSE(flip->property("checked").toBool());
            EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
        }
    }
}

TEST(QmlControls, numCellCommitsTypedNumbersUnclampedAndIgnoresText) {
    testing::resetTheme();
    testing::QmlHarness qml;
    // Commits are collected in a list so that their number can be checked as well as their values.
    // Using concat assigns a new array, which also signals the property change.
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property var committed: []
    EQNumCell { objectName: "cell"; value: 1234567; cellWidth: 80; label: "Frequency"; onCommit: v => parent.committed = parent.committed.concat([v]) }
})");
    ASSERT_NE(root, nullptr);
    auto* cell = qml.find("cell");
    auto* field = qml.find("numCellField");
    ASSERT_TRUE(cell && field);
    QMetaObject::invokeMethod(cell, "beginEditing");
    // The editor starts with the number at six significant digits, so 1234567 turns into
    // 1.23457e+06.
    EXPECT_EQ(field->property("text").toString(), "1.23457e+06");
    // The comma is read as a decimal point and k as a factor of 1000: 2.5 times 1000 commits 2500.
    field->setProperty("text", "2,5k");
    QTest::keyClick(&qml.window(), Qt::Key_Return);
    EXPECT_FALSE(cell->property("editing").toBool());
    // Return ended the first edit, so the second entry needs a new one. Its text is no number and
    // must add nothing to the list, which is why the size is checked only after both entries.
    QMetaObject::invokeMethod(cell, "beginEditing");
    field->setProperty("text", "abc");
    QTest::keyClick(&qml.window(), Qt::Key_Return);
    const QVariantList committed = root->property("committed").toList();
    ASSERT_EQ(committed.size(), 1);
    EXPECT_EQ(committed[0].toDouble(), 2500);
}

TEST(QmlControls, valueFieldScalesClampsAndResets) {
    testing::resetTheme();
    testing::QmlHarness qml;
    // The value is held in its own unit from 0 to 2, while typing happens in hundredths because of
    // displayScale. The default of 5 is out of range on purpose for the reset at the end.
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property real mix: 1.0
    EQValueField { objectName: "field"; text: "x"; value: parent.mix; from: 0; to: 2; displayScale: 100; defaultValue: 5; label: "Mix"; onCommit: v => parent.mix = v }
})");
    ASSERT_NE(root, nullptr);
    auto* field = qml.find("field");
    auto* input = qml.find("valueFieldInput");
    auto* reset = qml.find("resetButton");
    ASSERT_TRUE(field && input && reset);
    QMetaObject::invokeMethod(field, "beginEditing");
    // The editor is filled from the value, 1.0 times 100, and not from the text "x" that the field
    // displays.
    EXPECT_EQ(input->property("text").toString(), "100");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !reset->isVisible(); }, 3000)); // fades out while editing
    // 250 divided by the scale is 2.5, which is above the upper bound, so 2.0 is committed.
    input->setProperty("text", "250");
    QTest::keyClick(&qml.window(), Qt::Key_Return);
    EXPECT_EQ(root->property("mix").toDouble(), 2.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reset->isVisible(); }, 3000)); // fades in
    // The default of 5 lies outside 0 ... 2: the reset commits the bound.
    QMetaObject::invokeMethod(reset, "clicked");
    EXPECT_EQ(root->property("mix").toDouble(), 2.0);
}

TEST(QmlControls, levelBarSnapsOnceAndIgnoresInputWhenDisabled) {
    testing::resetTheme();
    auto* bar = new EQLevelBar;
    testing::followMoves(bar);
    bar->setFrom(0);
    bar->setTo(2);
    bar->setValue(0.5);
    bar->setNeutralVariant(1.0);
    // Values less than 0.03 from the neutral 1.0 are caught by it: 0.98, 1.01 and 1.02 become
    // exactly 1.0, while 1.04 is 0.04 away and stays free.
    bar->setSnap(0.03);
    testing::ItemWindow host(bar, QSize(300, 20));
    QSignalSpy snaps(bar, &EQLevelBar::snapped);
    // Asks the bar itself where a value lies, so the test holds no copy of its geometry. The y of
    // 10 is the middle of the 20 high window.
    const auto xAt = [&](double v) {
        return QPointF(bar->xOf(v), 10);
    };
    host.press(xAt(0.5));
    host.move(xAt(0.98));
    EXPECT_EQ(bar->value(), 1.0);
    host.move(xAt(1.02));
    EXPECT_EQ(bar->value(), 1.0);
    // Moving from 0.98 to 1.02 stays within the catch range, so the signal is sent on entering it
    // and not for each move inside.
    EXPECT_EQ(snaps.count(), 1);
    host.move(xAt(1.04));
    EXPECT_NEAR(bar->value(), 1.04, 0.01);
    // The drag left the range at 1.04, so coming back to 1.01 snaps a second time. The release at
    // the same point must not add a third.
    host.move(xAt(1.01));
    host.release(xAt(1.01));
    EXPECT_EQ(bar->value(), 1.0);
    EXPECT_EQ(snaps.count(), 2);

    // The value rests at 1.0, in the middle of the range, so a step that slipped through by key or
    // by accessibility action would show.
    bar->setEnabled(false);
    host.key(Qt::Key_Up);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(bar);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(bar->value(), 1.0);
    EXPECT_TRUE(a11y->state().disabled);
}

TEST(QmlControls, engineBannerTurnOnHidesTheButtonAtOnce) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property alias engine: e
    EngineStatus { id: e }
    EQEngineOffBanner { objectName: "banner"; width: 500; engine: e; message: "The equalizer needs Tavrin to be on." }
    EQEngineStateBadge { objectName: "badge"; engine: e; y: 100 }
})");
    ASSERT_NE(root, nullptr);
    // The alias on the root hands out the EngineStatus object declared in the page, so the test
    // can change the same object that the banner and the badge are bound to.
    auto* engine = root->property("engine").value<EngineStatus*>();
    auto* button = qml.find("turnOnButton");
    auto* banner = qml.find("banner");
    auto* badge = qml.find("badge");
    ASSERT_TRUE(engine && button && banner && badge);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(badge->property("text").toString(), "Off");
    // This page does not act on the request, so the engine's status stays as it was. The button
    // must hide because of the request itself, while the banner waits for the engine to run.
    QSignalSpy requests(engine, &EngineStatus::enableRequested);
    QMetaObject::invokeMethod(button, "clicked");
    EXPECT_EQ(requests.count(), 1);
    EXPECT_FALSE(button->isVisible());
    EXPECT_TRUE(banner->isVisible());
    // Stands in for the engine answering the request; only now may the banner go and the badge
    // change from "Off" to "Live".
    engine->setStatus(EngineStatus::Running);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(badge->property("text").toString(), "Live");
    EXPECT_EQ(badge->property("help").toString(), "Tavrin is processing system audio");
}

TEST(QmlControls, consoleCardReadoutsAndSlotControls) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property string chosenSlot: ""
    EQConsoleCard { objectName: "card"; width: 640; abSlot: "b"; phaseMode: "linear"; matchLoudness: true; trimDB: 0.05; linearPhaseLatencyMs: 11.6; onSelectSlot: s => parent.chosenSlot = s }
})");
    ASSERT_NE(root, nullptr);
    auto* card = qml.find("card");
    auto* trim = qml.find("trimReadout");
    auto* latency = qml.find("latencyReadout");
    auto* phase = qml.find("phaseMenuButton");
    auto* copy = qml.find<QObject>("copyItem");
    ASSERT_TRUE(card && trim && latency && phase);
    EXPECT_TRUE(trim->isVisible());
    EXPECT_EQ(trim->property("text").toString(), "+0.1 dB");
    // The readout depends on the rounded size of the trim: 0.05 still shows as "+0.1 dB", while
    // 0.049 would round to zero and is hidden.
    card->setProperty("trimDB", 0.049);
    EXPECT_FALSE(trim->isVisible());
    card->setProperty("trimDB", -3.04);
    EXPECT_EQ(trim->property("text").toString(), "-3.0 dB");
    // The trim is still -3.04, large enough to show, so it is the disabled card that hides the
    // readout.
    card->setProperty("isEnabled", false);
    EXPECT_FALSE(trim->isVisible());
    EXPECT_FALSE(latency->isVisible()); // not engaged yet, though linear is chosen
    EXPECT_EQ(phase->property("text").toString(), "Linear");
    // The card stays disabled from above, so this also shows that the latency readout follows the
    // engaged flag and not isEnabled. 11.6 ms is rounded to whole milliseconds.
    card->setProperty("isLinearPhaseEngaged", true);
    EXPECT_TRUE(latency->isVisible());
    EXPECT_EQ(latency->property("text").toString(), "+12 ms");
    ASSERT_NE(copy, nullptr);
    // The label follows abSlot: with slot b chosen, the copy goes from B to A.
    EXPECT_EQ(copy->property("text").toString(), "Copy B to A");
    auto* flat = qml.find("flatButton");
    card->setProperty("isFlat", true);
    EXPECT_FALSE(flat->isEnabled());
    card->setProperty("phaseMode", "minimum");
    EXPECT_EQ(phase->property("text").toString(), "Min Phase");
}

} // namespace
} // namespace tavrin::design

namespace tavrin::design {
namespace {

// Presses the same button twice, first with motion allowed and then with reduced motion. The first
// press shrinks it to 0.94 and dims it to 0.7, the second only dims it.
TEST(PressStyle, reduceMotionKeepsTheSizeButStillDims) {
    testing::resetTheme();
    testing::QmlHarness qml;
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    EQPressButton { objectName: "button"; pressScale: 0.94; width: 80; height: 30; contentItem: Item {} }
    EQIconButton { objectName: "icon"; systemImage: "power"; x: 100 }
})");
    ASSERT_NE(root, nullptr);
    auto* button = qml.find("button");
    ASSERT_NE(button, nullptr);
    // Half of the 80 by 30 size. Items scale about their centre by default, so this point stays
    // under the pointer while the button shrinks.
    const QPoint centre = button->mapToScene(QPointF(40, 15)).toPoint();
    // Size and opacity may take time to reach their targets, so this polls for up to 3 seconds
    // until both are within 0.001 at the same moment, and returns false if they never are.
    const auto settle = [&](double scale, double opacity) {
        return QTest::qWaitFor(
            [&] {
                return std::abs(button->scale() - scale) < 1e-3 &&
                       std::abs(button->opacity() - opacity) < 1e-3;
            },
            3000);
    };
    QTest::mousePress(&qml.window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(settle(0.94, 0.7));
    QTest::mouseRelease(&qml.window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(settle(1.0, 1.0));
    DesignTheme::instance().system().setReduceMotion(true);
    QTest::mousePress(&qml.window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(settle(1.0, 0.7));
    QTest::mouseRelease(&qml.window(), Qt::LeftButton, {}, centre);
    // The motion setting lives in the shared theme, so it is put back here and does not reach
    // tests that run later in the same process.
    testing::resetTheme();
    // An icon button without help is announced by its symbol name.
    auto* icon = qml.find("icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(icon)->text(QAccessible::Name), "power");
}

} // namespace
} // namespace tavrin::design
