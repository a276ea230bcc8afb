/*
 * Loads the basic equalizer page in a harness, plays pointer and key input on its knobs and
 * buttons, and compares the outcome in two places: the stored parameters and the engine's
 * equalizer stage. Agreement of both shows that a gesture travelled the whole way from the page to
 * the sound processing. Changes made directly on the state need settle() before the page's items
 * are read.
 */
#include "audioengine/AudioEngine.h"
#include "engine/effects/EQStage.h"
#include "pages/equalizer/BasicEQViewModel.h"
#include "support/ui/PageHarness.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The basic equalizer page driven by real pointer and key input on its items; the
// effect is read from the state and the engine's equalizer stage.
class BasicEQPageUiTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works on a page that
    // did not load.
    void SetUp() override {
        ASSERT_TRUE(harness.load("BasicEQ")) << harness.errors().join("\n").toStdString();
    }
    // Warnings gathered while the page was in use fail the test even if its own checks passed.
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    // Finds the part of a knob that takes input. ASSERT cannot be used in a function that returns
    // a value, so a missing dial is reported here and still returned as null.
    QQuickItem* dial(const char* knob) {
        QQuickItem* item = PageHarness::itemUnder(harness.item(knob), "knobDial");
        EXPECT_NE(item, nullptr) << knob;
        return item;
    }
    const BasicEQParams& basic() { return harness.state().equalizer().eq().basic; }
    const EQStage& stage() { return *harness.state().engine().eqStage(); }

    PageHarness harness;
};

TEST_F(BasicEQPageUiTest, draggingAKnobUpwardRaisesItsBandAndStopsAtTheTop) {
    QQuickItem* bass = dial("bassKnob");
    ASSERT_NE(bass, nullptr);
    const QPointF centre(bass->width() / 2, bass->height() / 2);
    // 300 points cover the whole range: 150 upward from 0 dB reach +24.
    harness.drag(bass, centre, QPointF(0, -150), 30);
    EXPECT_EQ(basic().bassDB, 24.0);
    EXPECT_EQ(stage().basic().bassDB(), 24.0);
    // Further up stays at the top; down by 25 points is 4 dB less from there.
    harness.drag(bass, centre, QPointF(0, -40), 8);
    EXPECT_EQ(basic().bassDB, 24.0);
    // The range is 48 dB over 300 points, so 25 points are 4 dB and 24 falls to 20. The 40 points
    // of overshoot before are not remembered; otherwise this drag would end higher.
    harness.drag(bass, centre, QPointF(0, 25), 5);
    EXPECT_EQ(basic().bassDB, 20.0);
    EXPECT_EQ(stage().basic().bassDB(), 20.0);
    EXPECT_EQ(basic().midsDB, 0.0) << "only the dragged band moves";
}

// The three knobs share the panel inside its 18-point inset, 8 apart, each as wide as
// its share with its dial in the middle of it.
TEST_F(BasicEQPageUiTest, theKnobsShareThePanelEachItsDialInTheMiddle) {
    QQuickItem* panel = harness.item("knobPanel");
    ASSERT_NE(panel, nullptr);
    // 36 is the inset on both sides and 2 * 8 the two gaps. A panel 412 wide would give (412 - 36
    // - 16) / 3 = 120 per knob, with left edges at 18, 146 and 274.
    const double share = (panel->width() - 36 - 2 * 8) / 3;
    ASSERT_GT(share, 110) << "the panel leaves the knobs no room to stretch";
    int index = 0;
    for (const char* knob : {"bassKnob", "midKnob", "trebleKnob"}) {
        QQuickItem* column = harness.item(knob);
        EXPECT_NEAR(column->width(), share, 1.0) << knob;
        const double left = 18 + index * (share + 8);
        EXPECT_NEAR(column->mapToItem(panel, QPointF(0, 0)).x(), left, 1.0) << knob;
        QQuickItem* face = dial(knob);
        EXPECT_NEAR(face->mapToItem(panel, QPointF(face->width() / 2, 0)).x(), left + share / 2,
                    1.0)
            << knob;
        ++index;
    }
}

TEST_F(BasicEQPageUiTest, arrowKeysStepByHalfADecibel) {
    QQuickItem* treble = dial("trebleKnob");
    ASSERT_NE(treble, nullptr);
    struct Step {
        Qt::Key key;
        double expected;
    };
    // The steps build on one another: Up and Right add 0.5, Down and Left take it away, and the
    // last one goes below zero.
    for (const Step& step :
         {Step{Qt::Key_Up, 0.5}, Step{Qt::Key_Right, 1.0}, Step{Qt::Key_Down, 0.5},
          Step{Qt::Key_Left, 0.0}, Step{Qt::Key_Left, -0.5}}) {
        harness.key(treble, step.key);
        EXPECT_EQ(basic().trebleDB, step.expected);
        EXPECT_EQ(stage().basic().trebleDB(), step.expected);
    }
}

TEST_F(BasicEQPageUiTest, doubleClickAndFlatResetAndTheKnobsFollow) {
    // Band 2 is treble and band 1 mids; two non-zero bands let the double-click prove that it
    // resets its own knob alone.
    harness.state().equalizer().setBasicGain(6, 2);
    harness.state().equalizer().setBasicGain(-3, 1);
    harness.settle();
    harness.doubleClick(dial("trebleKnob"));
    EXPECT_EQ(basic().trebleDB, 0.0);
    EXPECT_EQ(basic().midsDB, -3.0);
    QQuickItem* flat = harness.item("flatButton");
    ASSERT_NE(flat, nullptr);
    EXPECT_TRUE(flat->isEnabled());
    harness.click(flat);
    EXPECT_EQ(basic(), BasicEQParams{});
    EXPECT_EQ(stage().basic().midsDB(), 0.0);
    EXPECT_FALSE(flat->isEnabled()) << "a flat curve has nothing to reset";
    // A knob turned by hand still shows the state's value after the reset.
    QQuickItem* mid = dial("midKnob");
    // Starting from the reset value, one step gives 0.5; a knob still holding the old -3 would
    // give -2.5.
    harness.key(mid, Qt::Key_Up);
    EXPECT_EQ(basic().midsDB, 0.5);
    harness.state().equalizer().resetEQ();
    harness.settle();
    EXPECT_EQ(mid->property("value").toDouble(), 0.0)
        << "knob " << harness.item("midKnob")->property("value").toDouble();
}

TEST_F(BasicEQPageUiTest, withTheEqualizerOffTheKnobsIgnoreInput) {
    QQuickItem* enable = harness.item("enableSwitch");
    ASSERT_NE(enable, nullptr);
    harness.click(enable);
    ASSERT_TRUE(harness.state().equalizer().eq().isBypassed);
    EXPECT_TRUE(stage().isBypassed());
    QQuickItem* bass = dial("bassKnob");
    // On an enabled knob these 50 points would add 8 dB and the key another 0.5, so a gain of 0
    // shows that both were ignored.
    harness.drag(bass, QPointF(bass->width() / 2, bass->height() / 2), QPointF(0, -50), 10);
    harness.key(bass, Qt::Key_Up);
    EXPECT_EQ(basic().bassDB, 0.0);
    EXPECT_EQ(harness.item("knobPanel")->opacity(), 0.5);
    EXPECT_EQ(harness.item("statusLine")->property("text").toString(),
              "The equalizer is off. Turn it on to hear Bass, Mids, and Treble.");
}

} // namespace
} // namespace tavrin::test
