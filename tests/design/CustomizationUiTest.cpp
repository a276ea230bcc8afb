/*
 * Checks the customization and correction view models against in-memory stores, and then the
 * CustomizationView page on top of such a store. A change is made on one side, through the view
 * model, the page or the store itself, and read back on another. The stores count their writes,
 * which shows when a call that changes nothing must store nothing. The theme is a shared instance,
 * so the tests that depend on it reset it at the start.
 */
#include "DesignTesting.h"
#include "design/CustomizationViewModel.h"
#include "design/DesignTheme.h"

#include <QAccessible>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// The store is declared before the view model that points to it, so it is destroyed after it. The
// theme is reset before the two are connected.
struct CustomizationFixture : ::testing::Test {
    CustomizationFixture() {
        testing::resetTheme();
        vm.setStore(&store);
    }
    MemoryCustomizationStore store;
    CustomizationViewModel vm;
};

TEST_F(CustomizationFixture, moduleCountsAndCustomizationFlag) {
    EXPECT_EQ(vm.shownModuleCount(), 15);
    EXPECT_FALSE(vm.hasModuleCustomization());
    vm.setModuleVisible("mixer", false);
    EXPECT_EQ(vm.shownModuleCount(), 14);
    EXPECT_TRUE(vm.hasModuleCustomization());
    EXPECT_FALSE(vm.modules()[9].toMap().value("visible").toBool());
    vm.setModuleVisible("mixer", true);
    EXPECT_EQ(vm.shownModuleCount(), 15);
    EXPECT_FALSE(vm.hasModuleCustomization());
    // The fixed sections are always visible and cannot be hidden.
    vm.setModuleVisible("settings", false);
    EXPECT_TRUE(vm.moduleVisible("settings"));

    // This is a copy, so nothing changes until setUI. An id that matches no module leaves the
    // count at 15 and adds no row, yet it still counts as a customization, whether it is hidden or
    // only in the order; that keeps the reset available to clear it.
    UICustomizationState stale = store.ui();
    stale.hiddenModuleIDs.insert("oldModule");
    store.setUI(stale);
    EXPECT_EQ(vm.shownModuleCount(), 15);
    EXPECT_TRUE(vm.hasModuleCustomization());
    stale.hiddenModuleIDs.clear();
    stale.moduleOrder.push_back("oldModule");
    store.setUI(stale);
    EXPECT_EQ(vm.modules().size(), 15);
    EXPECT_TRUE(vm.hasModuleCustomization());
    vm.resetModules();
    EXPECT_FALSE(vm.hasModuleCustomization());
}

TEST_F(CustomizationFixture, movesAndAMoveInPlaceStoresNothing) {
    const int before = store.writes();
    vm.moveModule(2, 2);
    EXPECT_EQ(store.writes(), before);
    // The target is an offset in the list as it was before the move. Taking devices out of place 0
    // shifts the rest up by one, so it ends at index 2, not 3.
    vm.moveModule(0, 3); // devices lands before the module at offset 3
    EXPECT_EQ(vm.modules()[2].toMap().value("id").toString(), "devices");
    EXPECT_EQ(vm.modules()[0].toMap().value("id").toString(), "sources");
}

TEST_F(CustomizationFixture, themeWritesKeepWhatTheyShould) {
    // With nothing stored, the accent is the system's and the curve follows the accent.
    EXPECT_EQ(vm.accentColor(), DesignTheme::instance().systemAccent());
    EXPECT_EQ(vm.curveColor(), vm.accentColor());
    // An accent that equals a preset still makes the theme custom.
    vm.setAccentColor(QColor::fromRgbF(0.0f, 0.48f, 0.80f));
    EXPECT_EQ(store.ui().theme.presetID, "custom");
    EXPECT_EQ(vm.curveColor(), vm.accentColor());
    // The visualization switch seeds the curve from the accent as stored.
    vm.setSeparateCurve(true);
    ASSERT_TRUE(store.ui().theme.curve);
    EXPECT_EQ(toQColor(*store.ui().theme.curve), vm.accentColor());
    vm.setTintBackground(true);
    // Setting the tint to the value it already has must not cause another write.
    const int writes = store.writes();
    vm.setTintBackground(true);
    EXPECT_EQ(store.writes(), writes);
    // A preset clears the separate curve and keeps the tint.
    vm.selectPreset("forest");
    EXPECT_EQ(store.ui().theme.presetID, "forest");
    EXPECT_FALSE(store.ui().theme.curve);
    EXPECT_TRUE(store.ui().theme.tintBackground);
    EXPECT_FALSE(vm.themeIsDefault());
    // System with the tint on still differs from the default.
    vm.selectPreset("system");
    // The preset alone does not decide this: themeIsDefault looks at the whole theme, and the tint
    // kept from before still differs.
    EXPECT_FALSE(vm.themeIsDefault());
    vm.resetTheme();
    EXPECT_TRUE(vm.themeIsDefault());
    EXPECT_EQ(store.ui().theme, Theme{});
}

TEST_F(CustomizationFixture, previewShowsTheResolvedNotTheRawAccent) {
    // Nearly white, so unreadable on a light background. The resolved colour is darkened there,
    // and further with the second flag set, though not to black. With the first flag set it stays
    // near 0.98, as it was stored.
    vm.setAccentColor(QColor::fromRgbF(0.98f, 0.98f, 0.97f));
    const QColor light = vm.resolvedAccent(false, false);
    EXPECT_LT(light.redF(), 0.7);
    EXPECT_GT(vm.resolvedAccent(false, true).redF(), 0.0);
    EXPECT_LT(vm.resolvedAccent(false, true).redF(), light.redF());
    EXPECT_NEAR(vm.resolvedAccent(true, false).redF(), 0.98, 0.01);
}

TEST(CorrectionLayer, audibilityAndSentences) {
    CorrectionState c;
    ParametricBand band;
    band.isEnabled = false;
    band.gainDB = 6;
    c.params.bands = {band};
    c.isEnabled = true;
    // The layer is switched on throughout these checks, so only its content decides. A band of 6
    // dB that is off changes nothing, and neither does one that is on at 0 dB.
    EXPECT_FALSE(CorrectionLayerViewModel::isAudible(c));
    c.params.bands[0].isEnabled = true;
    c.params.bands[0].gainDB = 0;
    EXPECT_FALSE(CorrectionLayerViewModel::isAudible(c));
    c.params.bands[0].gainDB = 0.5;
    EXPECT_TRUE(CorrectionLayerViewModel::isAudible(c));
    c.params.bands[0].gainDB = 0;
    c.params.bands[0].type = FilterType::lowpass;
    // A lowpass shapes the sound without any gain, so 0 dB does not make it silent in effect.
    EXPECT_TRUE(CorrectionLayerViewModel::isAudible(c));
    c.params.bands.clear();
    c.params.preampDB = -3;
    EXPECT_TRUE(CorrectionLayerViewModel::isAudible(c));
    c.params.preampDB = std::nan("");
    // NaN is unequal to 0, so a broken preamp value counts as audible rather than as no change.
    EXPECT_TRUE(CorrectionLayerViewModel::isAudible(c));

    c.label = "HD 600";
    EXPECT_EQ(CorrectionLayerViewModel::detailText(c),
              "HD 600. Applied underneath your equalizer.");
    c.isEnabled = false;
    EXPECT_EQ(CorrectionLayerViewModel::detailText(c),
              "HD 600. Off, so only your equalizer is heard.");
    c.label.clear();
    c.isEnabled = true;
    // An empty label is replaced by a general name, so the sentence never starts with a bare full
    // stop.
    EXPECT_EQ(CorrectionLayerViewModel::detailText(c),
              "Imported correction. Applied underneath your equalizer.");
}

TEST(CorrectionLayer, switchAndRemoveGoThroughTheStore) {
    MemoryCorrectionStore store;
    CorrectionLayerViewModel vm;
    vm.setStore(&store);
    EXPECT_FALSE(vm.visible());
    CorrectionState c;
    c.params.preampDB = -2;
    c.label = "Room";
    store.setCorrection(c);
    // Content alone makes the layer visible, even while it is still switched off; that leaves the
    // user a place to switch it on.
    EXPECT_TRUE(vm.visible());
    vm.setEnabled(true);
    EXPECT_TRUE(store.correction().isEnabled);
    EXPECT_TRUE(vm.detailText().endsWith("Applied underneath your equalizer."));
    vm.remove();
    EXPECT_EQ(store.correction(), CorrectionState{});
    EXPECT_FALSE(vm.visible());
    const int writes = store.writes();
    vm.remove(); // already the default: nothing stored
    EXPECT_EQ(store.writes(), writes);
}

TEST(CustomizationPage, switchesCountsAndResetFollowTheStore) {
    testing::resetTheme();
    // Without motion: a switch's knob still sliding when the harness goes would outlive
    // the window it was made in.
    DesignTheme::instance().system().setReduceMotion(true);
    testing::QmlHarness qml;
    MemoryCustomizationStore store;
    QQuickItem* root = qml.load(R"(
import QtQuick
import Tavrin.Design
Item {
    property CustomizationStore store
    CustomizationView { id: page; objectName: "page"; anchors.fill: parent; store: parent.store }
})",
                                QSize(900, 1400));
    ASSERT_NE(root, nullptr);
    // The page is loaded without a store and gets it only here. The events are processed so that
    // the rows exist before they are looked up by name.
    root->setProperty("store", QVariant::fromValue(&store));
    QCoreApplication::processEvents();
    auto* count = qml.find("moduleCount");
    auto* reset = qml.find("resetModules");
    auto* row = qml.find("moduleRow_mixer");
    // An assertion, because the pointers are used directly below.
    ASSERT_TRUE(count && reset && row);
    EXPECT_EQ(count->property("plainText").toString(), "15 of 15 shown");
    EXPECT_FALSE(reset->isVisible());
    auto* toggle = qobject_cast<QQuickItem*>(testing::QmlHarness::findObject(row, "moduleSwitch"));
    ASSERT_NE(toggle, nullptr);
    // A screen reader hears the module's state in words, and can flip it.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Value), "Shown");
    EXPECT_TRUE(spoken->state().checkable);
    EXPECT_TRUE(spoken->state().checked);
    EXPECT_EQ(spoken->text(QAccessible::Name), row->property("modelData").toMap().value("title"));
    ASSERT_NE(spoken->actionInterface(), nullptr);
    // Goes through the accessibility interface, as a screen reader would, and must reach the store
    // just as a click does.
    spoken->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(store.ui().hiddenModuleIDs.count("mixer"), 1u);
    // The rows are made again: the new switch says the new state.
    QCoreApplication::processEvents();
    // row, toggle and spoken belong to the rows from before the change and must not be used any
    // more, so the switch is looked up again from the harness. count and reset lie outside the
    // rows and stay valid.
    auto* hidden = qobject_cast<QQuickItem*>(
        testing::QmlHarness::findObject(qml.find("moduleRow_mixer"), "moduleSwitch"));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(hidden)->text(QAccessible::Value), "Hidden");
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(hidden)->state().checked);
    EXPECT_EQ(count->property("plainText").toString(), "14 of 15 shown");
    // The figures are set in the monospaced face.
    EXPECT_TRUE(count->property("text").toString().contains(
        "<font face=\"" + DesignTheme::instance().monoFamily() + "\">14</font>"))
        << count->property("text").toString().toStdString();
    EXPECT_TRUE(reset->isVisible());
    // Emits the button's signal directly, so neither the pointer position nor the scroll position
    // matters.
    QMetaObject::invokeMethod(reset, "clicked");
    EXPECT_TRUE(store.ui().hiddenModuleIDs.empty());
    EXPECT_FALSE(reset->isVisible());
    // The theme group: a preset shows the theme reset; a picked accent shows "Custom".
    auto* forest = qml.find("preset_forest");
    auto* themeReset = qml.find("resetTheme");
    auto* custom = qml.find("customBadge");
    ASSERT_TRUE(forest && themeReset && custom);
    EXPECT_FALSE(themeReset->isVisible());
    QMetaObject::invokeMethod(forest, "clicked");
    EXPECT_EQ(store.ui().theme.presetID, "forest");
    EXPECT_TRUE(themeReset->isVisible());
    EXPECT_FALSE(custom->isVisible());
    // The accent is set on the page's own view model, so the badge has to follow through its
    // bindings.
    qml.find<QQuickItem>("page")
        ->property("viewModel")
        .value<CustomizationViewModel*>()
        ->setAccentColor(Qt::red);
    EXPECT_TRUE(custom->isVisible());
    // Checked last, so that it also covers binding errors raised by the steps above.
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join("\n").toStdString();
    // The setting belongs to the shared theme and would otherwise carry over into later tests.
    DesignTheme::instance().system().setReduceMotion(false);
}

} // namespace
} // namespace tavrin::design
