#include "DesignTesting.h"
#include "design/EQGraphView.h"
#include "design/EQSpectrumLayer.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::design {
namespace {

QList<float> flat(int n, float v) {
    return QList<float>(n, v);
}

TEST(EasedLevels, firstFrameSnapsThenClosesThirtyOnePercentPerFrame) {
    EasedLevels eased;
    EXPECT_EQ(eased.update(flat(56, 0.2f), 10.0)[0], 0.2f);
    const float next = eased.update(flat(56, 1.0f), 10.0 + 1.0 / 60)[0];
    EXPECT_NEAR((next - 0.2f) / 0.8f, 1 - std::exp(-1.0 / 60 / 0.045), 1e-5);
    EXPECT_NEAR((next - 0.2f) / 0.8f, 0.31, 0.005);
    // A frame at or before the last leaves the levels alone.
    EXPECT_EQ(eased.update(flat(56, 0.0f), 10.0)[0], next);
    // A long gap covers about 89 %.
    const float before = eased.levels()[0];
    const float after = eased.update(flat(56, 1.0f), 20.0)[0];
    EXPECT_NEAR((after - before) / (1.0f - before), 0.8916, 1e-4);
    // A new bin count restarts at the new values.
    EXPECT_EQ(eased.update(flat(12, 0.7f), 20.01)[0], 0.7f);
}

struct SpectrumRig {
    SpectrumRig() {
        testing::resetTheme();
        Theme t;
        t.accent = RGBAColor{0, 0, 1, 1};
        DesignTheme::instance().setStoredTheme(t);
        feed.setLevels(flat(56, 0.5f));
        feed.setPostLevels(flat(56, 0.25f));
        layer.setFeed(&feed);
    }
    ~SpectrumRig() { testing::resetTheme(); }
    QImage frame(int tap) {
        layer.setTap(tap);
        return testing::paintImage(
            QSize(300, 146), [&](QPainter& p) { layer.paintFrame(p, QSizeF(300, 146), 1.0); },
            Qt::white);
    }
    SpectrumFeed feed;
    EQSpectrumLayer layer;
};

struct SpectrumFixture : ::testing::Test, SpectrumRig {};

TEST_F(SpectrumFixture, fillHeightFollowsTheLevelAndThePreTapAddsTheOutputLine) {
    // h 146: zero line at 130, full scale 116 above it. The post tap fills the output
    // (0.25, up to y = 101) and draws no line.
    const QImage post = frame(EQSpectrumLayer::PostEQ);
    EXPECT_LT(post.pixelColor(150, 105).red(), 250);
    EXPECT_EQ(post.pixelColor(150, 97).rgb(), QColor(Qt::white).rgb());
    SpectrumRig other;
    // The pre tap fills the input (0.5, up to y = 72) and strokes the output at y = 101.
    const QImage pre = other.frame(EQSpectrumLayer::PreEQ);
    EXPECT_LT(pre.pixelColor(150, 76).red(), 250);
    EXPECT_EQ(pre.pixelColor(150, 68).rgb(), QColor(Qt::white).rgb());
    EXPECT_LT(pre.pixelColor(150, 101).red(), pre.pixelColor(150, 110).red() - 40);
}

TEST_F(SpectrumFixture, silentOutputSingleBinsAndInactiveLayersDrawLess) {
    feed.setPostLevels(flat(56, 0.001f));
    const QImage pre = frame(EQSpectrumLayer::PreEQ);
    EXPECT_LT(std::abs(pre.pixelColor(150, 129).red() - pre.pixelColor(150, 125).red()), 6);
    feed.setLevels(flat(1, 0.9f));
    SpectrumRig single;
    single.feed.setLevels(flat(1, 0.9f));
    const QImage one = single.frame(EQSpectrumLayer::PreEQ);
    EXPECT_EQ(one.pixelColor(150, 120).rgb(), QColor(Qt::white).rgb());
    SpectrumRig inactive;
    inactive.layer.setActive(false);
    EXPECT_EQ(inactive.frame(EQSpectrumLayer::PostEQ).pixelColor(150, 100).rgb(),
              QColor(Qt::white).rgb());
}

// The live spectrum costs a frame per analyser update and nothing between: no timer of
// its own redraws the graph while the feed stands still, whatever the motion setting.
template <class Item>
struct CountingPaints : Item {
    void paint(QPainter* painter) override {
        ++paints;
        Item::paint(painter);
    }
    int paints = 0;
};

template <class Item>
void drawsOncePerUpdateAndNothingWhileTheFeedIsStill(void (Item::*setFeed)(SpectrumFeed*)) {
    SpectrumFeed feed;
    feed.setRunning(true);
    feed.setLevels(flat(56, 0.5f));
    auto* item = new CountingPaints<Item>;
    (item->*setFeed)(&feed);
    testing::ItemWindow window(item, QSize(300, 146));
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "motion allowed");
        DesignTheme::instance().system().setReduceMotion(reduceMotion);
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->paints > 0; }));
        const int settled = item->paints;
        feed.setLevels(flat(56, reduceMotion ? 0.3f : 0.7f));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->paints > settled; }));
        // A per-frame timer would have drawn several frames in this time.
        QTest::qWait(200);
        EXPECT_EQ(item->paints, settled + 1);
        item->paints = 0;
    }
    DesignTheme::instance().system().setReduceMotion(false);
}

TEST(SpectrumFrames, theLayerAndTheGraphDrawOncePerAnalyserUpdateAndNothingWhileTheFeedIsStill) {
    testing::resetTheme();
    drawsOncePerUpdateAndNothingWhileTheFeedIsStill(&EQSpectrumLayer::setFeed);
    drawsOncePerUpdateAndNothingWhileTheFeedIsStill(&EQGraphView::setSpectrum);
}

} // namespace
} // namespace tavrin::design
