/*
 * Drives the sliders, the knob and the level bar with presses, drags, keys and accessibility
 * actions, and checks the value and the fill that result. Each test calls resetTheme and then
 * followMoves on its control before the first input. Controls that need real events are created
 * with new and placed in an ItemWindow, while those tested by direct calls live on the stack.
 * Positions are in the item's own coordinates, so the expected values follow from the item size
 * less the knob radius and a 2 px margin at both ends.
 */
#include "DesignTesting.h"
#include "design/EQHorizontalSlider.h"
#include "design/EQKnobDial.h"
#include "design/EQLevelBar.h"
#include "design/EQVerticalSlider.h"

#include <QAccessible>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// The expected fill of a 200 px high slider. Negative numbers are markers and not positions,
// because the knob's y depends on the slider's own inset.
struct SliderCase {
    double value;
    bool filled;
    double top;    // -1: the knob's y
    double bottom; // -1: the knob's y; -2: the middle
};

TEST(VerticalSlider, centreBiasedFillRunsFromZeroToTheKnobOrTheEnd) {
    testing::resetTheme();
    EQVerticalSlider slider;
    testing::followMoves(&slider);
    slider.setSize(QSizeF(18, 200));
    slider.setFrom(-12);
    slider.setTo(12);
    slider.setCenterBiased(true);
    const double middle = slider.yOf(0);
    EXPECT_DOUBLE_EQ(middle, 100);
    // y grows downwards, so a positive value fills from the knob down to the middle and a negative
    // one from the middle down. At a bound the fill runs on to the edge of the item, 0 or 200,
    // past the centre of the knob.
    const std::vector<SliderCase> cases = {
        {0, false, 0, 0}, {3, true, -1, -2}, {12, true, 0, -2}, {-12, true, -2, 200}};
    for (const SliderCase& c : cases) {
        slider.setValue(c.value);
        const auto [top, bottom] = slider.fillSpan();
        // A span of half a pixel or less counts as no fill, which is the case at zero.
        EXPECT_EQ(bottom - top > 0.5, c.filled) << c.value;
        if (!c.filled)
            continue;
        EXPECT_DOUBLE_EQ(top, c.top == -1   ? slider.yOf(c.value)
                              : c.top == -2 ? middle
                                            : c.top)
            << c.value;
        EXPECT_DOUBLE_EQ(bottom, c.bottom == -1   ? slider.yOf(c.value)
                                 : c.bottom == -2 ? middle
                                                  : c.bottom)
            << c.value;
    }
    // Only a range across zero is centred; 0 ... 1 fills from and resets to its bound.
    slider.setFrom(0);
    // Centre bias is still switched on here; the range alone turns it off.
    slider.setTo(1);
    slider.setValue(0.5);
    EXPECT_DOUBLE_EQ(slider.fillSpan().second, 200);
    EXPECT_EQ(slider.resetValue(), 0);
}

TEST(VerticalSlider, aPressOnTheKnobKeepsItFarAwayJumpsAndDragsStopAtTheBounds) {
    testing::resetTheme();
    auto* slider = new EQVerticalSlider;
    testing::followMoves(slider);
    slider->setFrom(-12);
    slider->setTo(12);
    slider->setKnobD(15);
    slider->setValue(0);
    testing::ItemWindow host(slider, QSize(18, 200));
    QSignalSpy moves(slider, &EQValueItem::moved);
    const double knob = slider->yOf(0);
    // The press is 3 px off the knob's centre and must not move it. The drag keeps that offset, so
    // only the 50 px travelled count.
    host.press(QPointF(9, knob - 3));
    EXPECT_EQ(slider->value(), 0);
    host.move(QPointF(9, knob - 3 - 50));
    host.release(QPointF(9, knob - 53));
    // The knob's centre travels 200 - 2 * 9.5 = 181 px for 24 units, so 50 px are about 6.63.
    const double perPoint = 24.0 / (200 - 2 * (7.5 + 2));
    EXPECT_NEAR(slider->value(), 50 * perPoint, 1e-9);
    host.press(
        QPointF(9, knob + 20)); // 20 pt away from a knob at 0 ... after the drag it is further
    host.release(QPointF(9, knob + 20));
    // The knob stood at y 50 after the drag, 70 px from this press, so it jumps to the pointer at
    // 20 px below the middle, about -2.65.
    EXPECT_NEAR(slider->value(), -20 * perPoint, 1e-9);
    host.press(QPointF(9, 100));
    host.move(QPointF(9, -500));
    host.release(QPointF(9, -500));
    EXPECT_EQ(slider->value(), 12);
    EXPECT_GE(moves.count(), 3);
    host.doubleClick(QPointF(9, 20));
    EXPECT_EQ(slider->value(), -12); // not centre-biased: the lower bound
    slider->setCenterBiased(true);
    host.doubleClick(QPointF(9, 20));
    EXPECT_EQ(slider->value(), 0);
    slider->setEnabled(false);
    host.key(Qt::Key_Up);
    QAccessible::queryAccessibleInterface(slider)->actionInterface()->doAction(
        QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(slider->value(), 0);
}

TEST(VerticalSlider, stepsStopAtTheBoundsAndNeverPullAnOutsideValueBack) {
    testing::resetTheme();
    EQVerticalSlider slider;
    testing::followMoves(&slider);
    slider.setFrom(-12);
    slider.setTo(12);
    slider.setValue(11.8);
    // A full step from 11.8 would pass the bound, so it is cut to 12.
    slider.accessibilityStep(true);
    EXPECT_EQ(slider.value(), 12);
    // A step up must not lower a value that already lies above the range, so 20 stays. A step down
    // moves the right way and lands on the bound.
    slider.setValue(20); // set from outside
    slider.accessibilityStep(true);
    EXPECT_EQ(slider.value(), 20);
    slider.accessibilityStep(false);
    EXPECT_EQ(slider.value(), 12);
    slider.setFrom(3);
    // With an empty range there is nowhere to step, and the value must stay a plain 3.
    slider.setTo(3); // equal bounds
    slider.setValue(3);
    slider.accessibilityStep(true);
    EXPECT_EQ(slider.value(), 3);
}

TEST(HorizontalSlider, pressesDragsAndKeysSetTheValueAndADisabledSliderIgnoresThem) {
    testing::resetTheme();
    auto* slider = new EQHorizontalSlider;
    testing::followMoves(slider);
    slider->setKnobD(14);
    slider->setValue(1.0);
    testing::ItemWindow host(slider, QSize(150, 20));
    // The travel is 132 px, from x 9 to x 141, for the default range of 0 to 1.
    const double travel = 150 - 2 * (7 + 2);
    EXPECT_DOUBLE_EQ(slider->xOf(0), 9);
    EXPECT_DOUBLE_EQ(slider->xOf(1), 141);
    // Held at the thumb, a drag moves it by the pointer's way, not to the press.
    host.press(QPointF(139, 10));
    EXPECT_EQ(slider->value(), 1.0);
    // The pointer moves 33 px, a quarter of the travel, so 1.0 becomes 0.75. Taking the pointer's
    // position itself would give (106 - 9) / 132, about 0.73.
    host.move(QPointF(139 - travel / 4, 10));
    host.release(QPointF(139 - travel / 4, 10));
    EXPECT_NEAR(slider->value(), 0.75, 1e-9);
    // Elsewhere on the track the thumb jumps; past the ends it stops.
    host.press(QPointF(9 + travel / 2, 10));
    host.release(QPointF(9 + travel / 2, 10));
    EXPECT_NEAR(slider->value(), 0.5, 1e-9);
    host.press(QPointF(75, 10));
    host.move(QPointF(-300, 10));
    host.release(QPointF(-300, 10));
    EXPECT_EQ(slider->value(), 0.0);
    // A key moves by 0.05 and an accessibility step by 0.1, hence 0.15 after both.
    host.key(Qt::Key_Right);
    EXPECT_NEAR(slider->value(), 0.05, 1e-9);
    slider->accessibilityStep(true);
    EXPECT_NEAR(slider->value(), 0.15, 1e-9);

    slider->setEnabled(false);
    // This press at x 141 would set 1.0 on an enabled slider.
    host.press(QPointF(141, 10));
    host.release(QPointF(141, 10));
    host.key(Qt::Key_Right);
    slider->accessibilityStep(true);
    EXPECT_NEAR(slider->value(), 0.15, 1e-9);
}

TEST(KnobDial, dragsSnapToHalfDecibelsAndDisabledKnobsIgnoreInput) {
    testing::resetTheme();
    auto* knob = new EQKnobDial;
    testing::followMoves(knob);
    knob->setRange(12);
    knob->setSweep(135);
    testing::ItemWindow host(knob, QSize(64, 64));
    // The whole range (24 dB here) takes 300 px: 12.5 px a half decibel.
    const std::vector<std::pair<double, double>> drags = {
        {150, 12}, {7, 0.5}, {3, 0}, {-75, -6}, {-400, -12}};
    for (const auto& [up, expected] : drags) {
        knob->setValue(0);
        host.press(QPointF(32, 32));
        host.move(QPointF(32 + 40, 32 - up)); // horizontal movement has no effect
        host.release(QPointF(32, 32 - up));
        EXPECT_EQ(knob->value(), expected) << up;
    }
    // A key ends on the half-decibel grid, so 0.3 goes to 1.0 and not to 0.8.
    knob->setValue(0.3);
    host.key(Qt::Key_Up);
    EXPECT_EQ(knob->value(), 1.0);
    knob->setValue(6);
    // Half the range is half the sweep: 6 / 12 * 135 degrees.
    EXPECT_DOUBLE_EQ(knob->angle(), 67.5);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(knob);
    knob->setAccessibleName("Bass");
    EXPECT_EQ(a11y->text(QAccessible::Name), "Bass");
    EXPECT_EQ(a11y->text(QAccessible::Value), "+6.0 dB");
    knob->setValue(0.3);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_DOUBLE_EQ(knob->value(), 1.3); // accessibility steps are not snapped
    knob->setDisabled(true);
    host.press(QPointF(32, 32));
    host.move(QPointF(32, 0));
    host.release(QPointF(32, 0));
    host.doubleClick(QPointF(32, 32));
    host.key(Qt::Key_Down);
    a11y->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_DOUBLE_EQ(knob->value(), 1.3);
    EXPECT_FALSE(knob->activeFocusOnTab());
}

// A wider range turns as far for the same drag; Shift turns ten times finer, and
// pressing or releasing it mid-drag goes on from where the knob is, without a jump.
TEST(KnobDial, wholeRangeTakesTheSameDragAndShiftTurnsFinely) {
    testing::resetTheme();
    auto* knob = new EQKnobDial;
    testing::followMoves(knob);
    testing::ItemWindow host(knob, QSize(92, 92));
    QQuickWindow& window = host.window();
    // Sends the modifiers with each event, which the Shift cases need. The point is rounded to
    // whole pixels, so the steps use whole distances.
    const auto send = [&](QTest::MouseAction action, double up, Qt::KeyboardModifiers modifiers) {
        const QPointF at = knob->mapToScene(QPointF(46, 46 - up));
        QTest::mouseEvent(action, &window,
                          action == QTest::MouseMove ? Qt::NoButton : Qt::LeftButton, modifiers,
                          at.toPoint());
    };
    struct Step {
        double up; // pointer above the press point, px
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    struct Case {
        const char* name;
        double range;
        std::vector<Step> steps;
    };
    // Coarse turns snap to 0.5 dB and fine ones to 0.1. In "fine then coarse", 25 px more at 0.16
    // dB take 0.8 to 4.8, which snaps to 5. In "coarse then fine", 30 px at 0.008 dB take 6 to
    // 6.24, which snaps to 6.2.
    const std::vector<Case> cases = {
        {"half the travel, ±24", 24, {{75, {}, 12}}},
        {"a short drag, ±24", 24, {{72, {}, 11.5}}},
        {"fine: 0.016 dB a pixel", 24, {{50, Qt::ShiftModifier, 0.8}}},
        {"fine then coarse", 24, {{50, Qt::ShiftModifier, 0.8}, {75, {}, 5}}},
        {"coarse then fine", 12, {{75, {}, 6}, {105, Qt::ShiftModifier, 6.2}}},
        {"fine stops at the end", 12, {{75, {}, 6}, {2000, Qt::ShiftModifier, 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        knob->setRange(c.range);
        knob->setValue(0);
        // Pressing with the first step's modifiers means Shift does not change between the press
        // and the first move.
        send(QTest::MousePress, 0, c.steps.front().modifiers);
        for (const Step& step : c.steps) {
            send(QTest::MouseMove, step.up, step.modifiers);
            EXPECT_NEAR(knob->value(), step.expected, 1e-9) << step.up;
        }
        send(QTest::MouseRelease, c.steps.back().up, c.steps.back().modifiers);
    }
}

TEST(LevelBar, geometryFillsAndGrabs) {
    testing::resetTheme();
    auto* bar = new EQLevelBar;
    testing::followMoves(bar);
    bar->setFrom(0);
    bar->setTo(2);
    bar->setNeutralVariant(1.0);
    bar->setFillsFromNeutral(true);
    testing::ItemWindow host(bar, QSize(300, 20));
    bar->setValue(1);
    // At the neutral value the fill collapses; elsewhere it spans from neutral to the thumb, and
    // at the lower bound it reaches the edge of the item.
    EXPECT_LE(bar->fillSpan().second - bar->fillSpan().first, 0.5);
    bar->setValue(1.5);
    EXPECT_DOUBLE_EQ(bar->fillSpan().first, bar->xOf(1));
    EXPECT_DOUBLE_EQ(bar->fillSpan().second, bar->xOf(1.5));
    bar->setValue(0);
    EXPECT_DOUBLE_EQ(bar->fillSpan().first, 0);
    bar->setFillsFromNeutral(false);
    bar->setValue(2);
    EXPECT_DOUBLE_EQ(bar->fillSpan().second, 300);
    // Compact: a press within 9.5 pt grabs the thumb, further away it jumps.
    bar->setCompact(true);
    bar->setValue(1);
    host.press(QPointF(bar->xOf(1) + 9, 10));
    host.release(QPointF(bar->xOf(1) + 9, 10));
    EXPECT_EQ(bar->value(), 1);
    host.press(QPointF(bar->xOf(1) + 11, 10));
    host.release(QPointF(bar->xOf(1) + 11, 10));
    EXPECT_GT(bar->value(), 1);
    // Keys step keyStep, accessibility 2.5 x keyStep, both stop at the bound.
    bar->setKeyStep(0.05);
    bar->setValue(1);
    host.key(Qt::Key_Right);
    EXPECT_DOUBLE_EQ(bar->value(), 1.05);
    // 2.5 * 0.05 = 0.125 on top of 1.05.
    bar->accessibilityStep(true);
    EXPECT_DOUBLE_EQ(bar->value(), 1.175);
    bar->setValue(1.99);
    bar->accessibilityStep(true);
    EXPECT_EQ(bar->value(), 2);
    // Double-click resets to neutral; without neutral it does nothing.
    host.doubleClick(QPointF(20, 10));
    EXPECT_EQ(bar->value(), 1);
    // An invalid QVariant means there is no neutral value.
    bar->setNeutralVariant(QVariant());
    bar->setValue(1.5);
    // The double-click is aimed at the thumb itself, because its presses would make the bar jump
    // anywhere else and hide whether a reset took place.
    host.doubleClick(QPointF(bar->xOf(1.5), 10));
    EXPECT_EQ(bar->value(), 1.5);
}

} // namespace
} // namespace tavrin::design
