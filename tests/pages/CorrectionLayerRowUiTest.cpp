/*
 * Loads each equalizer page in a harness window and clicks the correction card's switch and Remove
 * button, comparing what is on screen with the presets controller and the engine's EQ stage. SetUp
 * finds the items by object name for the page given as the parameter. Changes made from code are
 * followed by settle() before the items are read, so that the page has caught up.
 */
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "support/ui/PageHarness.h"

#include <QQuickItem>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

struct PageCase {
    const char* page;
    /// The element the card sits above and the space between them.
    const char* below;
    double gap;
};

// The correction card on each equalizer page through real clicks: it takes space only
// while shown, its switch and Remove act on the layer and the engine, and the switch
// follows the layer when it changes elsewhere.
class CorrectionLayerRowUiTest : public ::testing::TestWithParam<PageCase> {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the body can use row
    // without checking it for null.
    void SetUp() override {
        ASSERT_TRUE(harness.load(QString::fromLatin1(GetParam().page), QSize(1400, 1200)))
            << harness.errors().join("\n").toStdString();
        row = harness.item("correctionRow");
        below = harness.item(GetParam().below);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(below, nullptr);
    }
    // Runs after the body, so a warning raised by the page during the test fails it even when the
    // body's own checks passed.
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    double top(QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); }
    PresetsController& presets() { return harness.state().presets(); }
    // Read from the stage and not from the controller, so it shows whether a change got as far as
    // the engine.
    bool engineApplies() { return harness.state().engine().eqStage()->isCorrectionEnabled(); }

    PageHarness harness;
    QQuickItem* row = nullptr;
    QQuickItem* below = nullptr;
};

TEST_P(CorrectionLayerRowUiTest, theCardShowsWhileTheLayerIsAudibleAndItsControlsAct) {
    EXPECT_FALSE(row->isVisible());

    CorrectionState layer;
    layer.isEnabled = true;
    layer.label = QStringLiteral("HD 650");
    // A preamp with no bands is enough: -3 dB already changes the sound, so the card has to show.
    layer.params.preampDB = -3.0;
    presets().setCorrection(layer);
    harness.settle();
    ASSERT_TRUE(row->isVisible());
    ASSERT_GT(row->height(), 0);
    auto* detail = PageHarness::itemUnder(row, "correctionDetail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->property("text").toString(),
              QStringLiteral("HD 650. Applied underneath your equalizer."));

    QQuickItem* toggle = PageHarness::itemUnder(row, "correctionSwitch");
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->property("checked").toBool());
    harness.click(toggle);
    EXPECT_FALSE(presets().correction().isEnabled);
    EXPECT_FALSE(engineApplies());
    EXPECT_TRUE(row->isVisible());
    EXPECT_EQ(detail->property("text").toString(),
              QStringLiteral("HD 650. Off, so only your equalizer is heard."));
    // Switched on elsewhere after the click: the switch still follows the layer.
    presets().setCorrectionEnabled(true);
    harness.settle();
    // The click turned the switch off, so it reads checked here only because the layer's new state
    // reached it.
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_TRUE(engineApplies());

    // Taken just before the click, so the comparison below covers Remove alone.
    const EQState userEQ = harness.state().equalizer().eq();
    harness.click(PageHarness::itemUnder(row, "removeCorrection"));
    EXPECT_EQ(presets().correction(), CorrectionState{});
    EXPECT_FALSE(engineApplies());
    EXPECT_EQ(harness.state().equalizer().eq(), userEQ);
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(row->height(), 0) << "a hidden card leaves no space";
}

// The last argument names each case after its page instead of a number. GoogleTest needs these
// names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EqualizerPages, CorrectionLayerRowUiTest,
                         ::testing::Values(PageCase{"BasicEQ", "knobPanel", 22},
                                           PageCase{"ExpertEQ", "responseCard", 18},
                                           PageCase{"AdvancedEQ", "bandsCard", 18}),
                         [](const auto& info) { return std::string(info.param.page); });

} // namespace
} // namespace tavrin::test
