/*
 * Checks the band graph at two levels: the free functions that turn bands into coefficients, curve
 * points and stepped gains, and the view that turns presses, drags and accessibility actions into
 * signals. Curve points are read back into decibels through EQGraphGeometry, so those expectations
 * hold in dB and not in pixels. The view tests share a fixture with two bands on a graph of 600 by
 * 236. The view reports changes through `select` and `drag`, and no test here connects a handler
 * that stores them.
 */
#include "DesignTesting.h"
#include "design/EQGraphView.h"
#include "state/ParametricBand.h"

#include <QAccessible>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

// Type, `on` and `solo` keep the defaults of EQGraphBand; tests that need others set them on the
// returned band.
EQGraphBand bell(int id, double freq, double gain, double q = 1.0) {
    EQGraphBand b;
    b.id = id;
    b.freq = freq;
    b.gain = gain;
    b.q = q;
    b.color = QColor(0, 122, 255);
    return b;
}

TEST(EQGraphCoefficients, drawWhatTheAudioPathHears) {
    const std::vector<std::pair<EQGraphFilter, FilterType>> shapes = {
        {EQGraphFilter::bell, FilterType::peaking},
        {EQGraphFilter::lowshelf, FilterType::lowShelf},
        {EQGraphFilter::highshelf, FilterType::highShelf},
        {EQGraphFilter::lowpass, FilterType::lowpass},
        {EQGraphFilter::highpass, FilterType::highpass},
        {EQGraphFilter::notch, FilterType::notch},
        {EQGraphFilter::bandpass, FilterType::bandpass}};
    // After a plain case come the edges: 30000 Hz lies above half of its 44100 Hz rate (22050),
    // 0.5 Hz has a Q close to zero, 1e-10 dB is almost no gain, and the last rate is 0.
    const std::vector<std::tuple<double, double, double, double>> settings = {
        {1000, 6, 1, 48000},
        {30000, -3, 0.7071, 44100},
        {0.5, 12, 0.00001, 48000},
        {250, 1e-10, 2, 96000},
        {100, 4, 0.72, 0}};
    for (const auto& [graphShape, bandShape] : shapes) {
        for (const auto& [freq, gain, q, rate] : settings) {
            EQGraphBand g = bell(1, freq, gain, q);
            g.type = graphShape;
            ParametricBand p;
            p.type = bandShape;
            p.frequency = freq;
            p.gainDB = gain;
            p.q = q;
            // Compared without a tolerance: a change to the formula, or to the handling of extreme
            // input, on one side alone fails here.
            EXPECT_EQ(eqGraphCoefficients(g, rate), p.biquadCoefficients(rate))
                << eqGraphFilterRawValue(graphShape).toStdString() << " " << freq << " " << rate;
        }
    }
}

TEST(EQGraphCurve, samplesEveryThreePointsAndPassesThroughTheBandGain) {
    const EQGraphGeometry g{600, 236, 15};
    const auto points = eqGraphCurvePoints({bell(1, 1000, 6)}, std::nullopt, 0, g, 48000);
    // 600 / 3 = 200 steps, so 201 points with both ends.
    ASSERT_EQ(points.size(), 201u);
    EXPECT_EQ(points.back().x(), 600.0);
    // x of 1 kHz is 0.5663 of the width; the sample nearest it lies within 0.1 dB of +6.
    const double x1k = g.xOf(1000);
    // 1 kHz lies at x = 339.8; divided by the spacing of 3 that is 113.3, so sample 113 at x = 339
    // is read.
    const QPointF nearest = points[std::size_t(std::lround(x1k / 3))];
    EXPECT_NEAR(g.levelAt(nearest.y()), 6.0, 0.1);
    EXPECT_NEAR(g.levelAt(points.front().y()), 0.0, 0.05);
    // 100 is no multiple of 3: the samples run 0, 3, ... 99, and one more closes the curve at the
    // width itself.
    const auto odd = eqGraphCurvePoints({}, std::nullopt, 0, EQGraphGeometry{100, 236, 15}, 48000);
    EXPECT_EQ(odd.back().x(), 100.0);
    EXPECT_EQ(odd[odd.size() - 2].x(), 99.0);
    EXPECT_EQ(eqGraphCurvePoints({}, std::nullopt, 0, EQGraphGeometry{0, 236, 15}, 48000).size(),
              1u);
}

TEST(EQGraphCurve, flatClampedAndSoloCases) {
    const EQGraphGeometry g{300, 200, 12};
    const auto flatAt = [&](const std::vector<QPointF>& pts, double db) {
        for (const QPointF& p : pts)
            if (std::abs(g.levelAt(p.y()) - db) > 1e-9)
                return false;
        return true;
    };
    EQGraphBand off = bell(1, 1000, 9);
    off.on = false;
    // A band switched off adds nothing, which leaves the third argument, 3 dB, as the whole curve.
    // That level is held to the range too: 40 dB is drawn at 12.
    EXPECT_TRUE(flatAt(eqGraphCurvePoints({off}, std::nullopt, 3, g, 48000), 3));
    EXPECT_TRUE(flatAt(eqGraphCurvePoints({}, std::nullopt, 40, g, 48000), 12));
    // No band has the id 7 asked for, so nothing contributes.
    EXPECT_TRUE(flatAt(eqGraphCurvePoints({bell(1, 1000, 9)}, 7, 0, g, 48000), 0));
    EXPECT_TRUE(flatAt(eqGraphCurvePoints({bell(1, 1000, 9)}, std::nullopt, 0, g, 0), 0));
    // A boost beyond the range is cut at the edge of the plot band.
    const auto loud = eqGraphCurvePoints({bell(1, 1000, 30)}, std::nullopt, 0, g, 48000);
    EXPECT_NEAR(g.levelAt(loud[std::size_t(std::lround(g.xOf(1000) / 3))].y()), 12, 1e-9);
    // Soloed bands alone shape the curve; the others' handles are dimmed.
    EQGraphBand soloed = bell(2, 100, 6);
    soloed.solo = true;
    const std::vector<EQGraphBand> set = {bell(1, 5000, -9), soloed};
    EXPECT_EQ(eqGraphContributingBands(set, std::nullopt).size(), 1u);
    EXPECT_TRUE(eqGraphHandleDimmed(set[0], set, false, std::nullopt));
    EXPECT_FALSE(eqGraphHandleDimmed(set[1], set, false, std::nullopt));
    // Solo does not keep a handle bright when the third argument is true, or when the id given
    // (99) is not its own.
    EXPECT_TRUE(eqGraphHandleDimmed(set[1], set, true, std::nullopt));
    EXPECT_TRUE(eqGraphHandleDimmed(set[1], set, false, 99));
}

TEST(EQGraphCurve, gainStepsNeverPullAnOutOfRangeGainBack) {
    // A step is 0.5 dB. 14.8 + 0.5 = 15.3 stops at 15, but 20 stepped up stays 20, where a plain
    // clamp would lower it to 15.
    EXPECT_EQ(eqGraphSteppedGain(3, true, 15), 3.5);
    EXPECT_EQ(eqGraphSteppedGain(14.8, true, 15), 15);
    EXPECT_EQ(eqGraphSteppedGain(20, true, 15), 20);
    // A step towards the range does land in it: 20 - 0.5 = 19.5 becomes 15. Stepping -20 further
    // down must not raise it to -15.
    EXPECT_EQ(eqGraphSteppedGain(20, false, 15), 15);
    EXPECT_EQ(eqGraphSteppedGain(-20, false, 15), -20);
}

struct GraphFixture : ::testing::Test {
    GraphFixture() {
        // Undoes the red accent that the painting test leaves in the shared theme.
        testing::resetTheme();
        view = new EQGraphView;
        view->setRange(15);
        view->setBands({bell(1, 1000, 3), bell(2, 100, -20)});
        host = std::make_unique<testing::ItemWindow>(view, QSize(600, 236));
    }
    EQGraphView* view;
    std::unique_ptr<testing::ItemWindow> host;
};

TEST_F(GraphFixture, draggingAHandleMovesFrequencyAndGainByTheAxisScale) {
    QSignalSpy selects(view, &EQGraphView::select);
    QSignalSpy drags(view, &EQGraphView::drag);
    const QPointF centre = view->geometry().handleCentre(view->bands()[0]);
    host->press(centre + QPointF(2, 1)); // off-centre grab: no jump
    // Press and move differ from the handle's centre by whole pixels, so rounding to window pixels
    // shifts both alike and the drag measures exactly 60 by 50.
    host->move(centre + QPointF(2 + 60, 1 - 50));
    // Repeats the last position, which must not add a second `drag`.
    host->release(centre + QPointF(62, -49));
    ASSERT_EQ(drags.count(), 1);
    const auto args = drags.takeFirst();
    // The arguments are the band's id, frequency, gain and whether it is a secondary band.
    EXPECT_EQ(args[0].toInt(), 1);
    // 60 pt of 600 is a tenth of three decades: a factor 10^0.3.
    EXPECT_NEAR(args[1].toDouble(), 1000 * std::pow(10.0, 0.3), 1.0);
    // 50 pt up of (118 - 10) pt per 15 dB.
    EXPECT_NEAR(args[2].toDouble(), 3 + 50.0 / 108.0 * 15.0, 0.1);
    EXPECT_FALSE(args[3].toBool());
    EXPECT_GE(selects.count(), 2);
    EXPECT_EQ(selects.first()[0].toInt(), 1);
}

TEST_F(GraphFixture, aClickWithoutMovementSelectsButDoesNotRewriteTheBand) {
    QSignalSpy selects(view, &EQGraphView::select);
    QSignalSpy drags(view, &EQGraphView::drag);
    const QPointF centre = view->geometry().handleCentre(view->bands()[0]);
    host->press(centre);
    host->release(centre);
    EXPECT_EQ(selects.count(), 1);
    EXPECT_EQ(drags.count(), 0);
    // Band 1 sits at x = 340 and band 2 at x = 140, both far from this point.
    host->press(QPointF(20, 20)); // empty graph area
    host->release(QPointF(20, 20));
    EXPECT_EQ(selects.count(), 1);
}

TEST_F(GraphFixture, dragsStopAtTheAxisEndsAndSecondaryHandlesNeverSelect) {
    view->setSecondary(std::vector<EQGraphBand>{bell(7, 4000, 0)});
    QSignalSpy selects(view, &EQGraphView::select);
    QSignalSpy drags(view, &EQGraphView::drag);
    const QPointF centre = view->geometry().handleCentre(view->secondary()->front());
    host->press(centre);
    // The first move stays inside the graph and the second leaves the window; the drag has to go
    // on and stop at the corner, 20 kHz and +15 dB.
    host->move(QPointF(599, 1));
    host->move(QPointF(2000, -500));
    host->release(QPointF(2000, -500));
    ASSERT_GE(drags.count(), 1);
    const auto last = drags.last();
    EXPECT_EQ(last[0].toInt(), 7);
    EXPECT_NEAR(last[1].toDouble(), 20000, 1e-6);
    EXPECT_NEAR(last[2].toDouble(), 15, 1e-9);
    EXPECT_TRUE(last[3].toBool());
    EXPECT_EQ(selects.count(), 0);
}

TEST_F(GraphFixture, accessibilityChildrenAreHandlesWithLabelsValuesAndSteps) {
    view->setSelectedID(1);
    QAccessibleInterface* graph = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->text(QAccessible::Name), "Frequency response");
    ASSERT_EQ(graph->childCount(), 2);
    QAccessibleInterface* first = graph->child(0);
    EXPECT_EQ(first->text(QAccessible::Name), "Band 1");
    EXPECT_EQ(first->text(QAccessible::Value), "1.00 kHz, +3.0 dB");
    EXPECT_TRUE(first->state().selected);
    QSignalSpy drags(view, &EQGraphView::drag);
    // An action is reported as a drag of one gain step, with the frequency unchanged.
    first->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    ASSERT_EQ(drags.count(), 1);
    EXPECT_EQ(drags[0][1].toDouble(), 1000);
    EXPECT_EQ(drags[0][2].toDouble(), 3.5);
    // Band 2 lies at -20 dB beyond the ±15 range: stepping down leaves it there.
    graph->child(1)->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    // The signal is still sent, carrying the gain as it was.
    EXPECT_EQ(drags[1][2].toDouble(), -20);

    view->setSecondary(std::vector<EQGraphBand>{bell(2, 500, 1)});
    view->setPrimaryLabel("L + R");
    view->setSecondaryLabel("Right");
    EXPECT_EQ(graph->child(0)->text(QAccessible::Name), "L + R band 1");
    // Primary bands come first, so the first secondary one is child 2. The number in its label is
    // the band's id, not its position.
    EXPECT_EQ(graph->child(2)->text(QAccessible::Name), "Right band 2");
}

TEST_F(GraphFixture, paintsTheCurveThroughTheBandAndDimsWhenBypassed) {
    view->setBands({bell(1, 1000, 9)});
    Theme t;
    t.accent = RGBAColor{1, 0, 0, 1};
    DesignTheme::instance().setStoredTheme(t);
    const QSize size(600, 236);
    // Taken for the size painted below, so that the computed positions match the image's pixels.
    const EQGraphGeometry g = view->geometryFor(QSizeF(size));
    const QImage image =
        testing::paintImage(size, [&](QPainter& p) { view->paintGraph(p, size, 0); });
    // The stroke at 300 Hz (away from the handle) sits where the response says.
    const double x = std::round(g.xOf(300));
    // 300 Hz falls at x = 235. With samples 3 apart just one, at 234, lies within 1.5 of it, and
    // its y is used.
    const auto curve = eqGraphCurvePoints(view->bands(), std::nullopt, 0, g, 48000);
    double y = 0;
    for (const QPointF& pt : curve)
        if (std::abs(pt.x() - x) < 1.5)
            y = pt.y();
    const QColor onCurve = image.pixelColor(int(x), int(std::round(y)));
    EXPECT_GT(onCurve.red(), 200);
    EXPECT_LT(onCurve.green(), 80);
    // Far above the curve there is no red stroke.
    EXPECT_LT(image.pixelColor(int(x), int(std::round(y)) - 30).alpha(), 60);
    view->setBypassed(true);
    const QImage dim =
        testing::paintImage(size, [&](QPainter& p) { view->paintGraph(p, size, 0); });
    // The image starts out transparent, so a lower alpha at the same pixel means a fainter stroke.
    EXPECT_LT(dim.pixelColor(int(x), int(std::round(y))).alpha(), 140);
}

} // namespace
} // namespace tavrin::design
