#include "appstate/EqualizerController.h"
#include "audioengine/AudioEngine.h"
#include "design/EQVerticalSlider.h"
#include "engine/effects/EQStage.h"
#include "support/ui/PageHarness.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The ten-band page driven by keys and the pointer on its faders; the effect is read
// from the state and the engine's equalizer stage.
class AdvancedEQPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.load("AdvancedEQ", QSize(1400, 1200)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    QQuickItem* slider(int band) {
        return PageHarness::itemUnder(harness.item(QStringLiteral("fader%1").arg(band)),
                                      "faderSlider");
    }
    const AdvancedEQParams& advanced() { return harness.state().equalizer().eq().advanced; }

    PageHarness harness;
};

TEST_F(AdvancedEQPageUiTest, fadersStepByKeysAndFollowOutsideChanges) {
    QQuickItem* band4 = slider(4);
    ASSERT_NE(band4, nullptr);
    harness.key(band4, Qt::Key_Up);
    harness.key(band4, Qt::Key_Up);
    EXPECT_EQ(advanced().gainsDB[4], 1.0);
    EXPECT_EQ(harness.state().engine().eqStage()->advanced().gainsDB()[4], 1.0);
    EXPECT_EQ(advanced().gainsDB[3], 0.0) << "only that band moves";
    harness.state().equalizer().setAdvancedGain(-6, 4);
    harness.settle();
    EXPECT_EQ(band4->property("value").toDouble(), -6.0);
    harness.key(band4, Qt::Key_Down);
    EXPECT_EQ(advanced().gainsDB[4], -6.5);
}

TEST_F(AdvancedEQPageUiTest, bypassedFadersStillWorkWhileThePreampIsLocked) {
    harness.state().equalizer().setEQBypassed(true);
    harness.settle();
    EXPECT_EQ(harness.item("faderArea")->opacity(), 0.5);
    EXPECT_EQ(harness.item("preampCard")->opacity(), 0.6);
    EXPECT_FALSE(harness.item("preampBar")->isEnabled());
    harness.key(slider(0), Qt::Key_Up);
    EXPECT_EQ(advanced().gainsDB[0], 0.5);
    EXPECT_EQ(harness.item("statusLine")->property("text").toString(),
              "The equalizer is off. Turn it on to hear your curve.");
}

// The ten faders share the row between the area's 14-point insets, 6 apart, each taking
// its whole share (to the whole point the layout rounds to): a press anywhere across a fader's
// column, not only near its middle, moves its band.
TEST_F(AdvancedEQPageUiTest, eachFaderTakesItsWholeShareOfTheRowAndAnswersAcrossIt) {
    QQuickItem* area = harness.item("faderArea");
    ASSERT_NE(area, nullptr);
    const double share = (area->width() - 28 - 9 * 6) / 10;
    ASSERT_GT(share, 80) << "the window leaves the faders no room to stretch";
    for (int band = 0; band < 10; ++band) {
        QQuickItem* column = harness.item(QStringLiteral("fader%1").arg(band));
        EXPECT_NEAR(column->width(), share, 1.0) << "band " << band;
        EXPECT_NEAR(column->mapToItem(area, QPointF(0, 0)).x(), 14 + band * (share + 6), 1.0)
            << "band " << band;
    }
    auto* band4 = qobject_cast<design::EQVerticalSlider*>(slider(4));
    ASSERT_NE(band4, nullptr);
    // Near the column's right edge, level with +12 dB.
    harness.press(band4, QPointF(band4->width() - 3, band4->yOf(12)));
    harness.release();
    EXPECT_NEAR(advanced().gainsDB[4], 12.0, 0.2);
    EXPECT_EQ(advanced().gainsDB[5], 0.0) << "the next band stays";
}

} // namespace
} // namespace tavrin::test
