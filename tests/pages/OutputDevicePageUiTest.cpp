#include "analysis/AnalysisHub.h"
#include "appstate/OutputController.h"
#include "audioengine/AudioEngine.h"
#include "design/DesignTheme.h"
#include "design/FramePacer.h"
#include "design/ThemeResolution.h"
#include "engine/effects/VolumeEffect.h"
#include "support/ui/PageHarness.h"

#include <QHash>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

constexpr const char* kDisplay = "HDMIDisplayAudio-0001";
constexpr const char* kSpeakers = "BuiltInSpeakerDevice";

// The output device page on the demo machine (the engine runs on the USB headset),
// driven by real pointer and key input; the effect is read from the state and the
// engine.
class OutputDevicePageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        ASSERT_TRUE(harness.state().engine().isRunning());
        ASSERT_TRUE(harness.load("OutputDevice", QSize(1000, 2400)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    QQuickItem* row(const char* uid) {
        return harness.item(QStringLiteral("deviceRow_") + QString::fromLatin1(uid));
    }
    QQuickItem* track(const char* bar) {
        return PageHarness::itemUnder(harness.item(bar), "levelBarTrack");
    }
    std::optional<QString> active() { return harness.state().output().activeOutputUID(); }
    const VolumeEffect& stage() { return *harness.state().engine().outputVolume(); }
    int meterViewers() { return harness.state().analysisHub().viewerCount(AnalysisStream::meters); }

    PageHarness harness;
};

TEST_F(OutputDevicePageUiTest, clickingAnotherOutputReroutesTheEngineAndMovesTheVolumeCard) {
    ASSERT_NE(row(kDisplay), nullptr);
    harness.click(row(kDisplay));
    ASSERT_TRUE(harness.waitFor([&] { return active() == QString::fromLatin1(kDisplay); }));
    EXPECT_EQ(harness.state().engine().preferredOutputUID(), std::optional<std::string>(kDisplay));
    ASSERT_TRUE(harness.waitFor([&] { return harness.state().engine().isRunning(); }));
    // Clicking the active row changes nothing.
    harness.click(row(kDisplay));
    harness.settle();
    EXPECT_EQ(active(), QString::fromLatin1(kDisplay));
    // The keyboard reaches a row too.
    harness.key(row(kSpeakers), Qt::Key_Space);
    EXPECT_TRUE(harness.waitFor([&] { return active() == QString::fromLatin1(kSpeakers); }));
}

TEST_F(OutputDevicePageUiTest, volumeAndBalanceKeysReachTheVolumeStage) {
    // A device without hardware volume takes its whole level in the engine's stage.
    harness.click(row(kDisplay));
    ASSERT_TRUE(harness.waitFor([&] {
        return active() == QString::fromLatin1(kDisplay) && harness.state().engine().isRunning();
    }));
    QQuickItem* volume = track("volumeBar");
    QQuickItem* balance = track("balanceBar");
    ASSERT_NE(volume, nullptr);
    ASSERT_NE(balance, nullptr);
    harness.state().output().setVolume(1.0, QString::fromLatin1(kDisplay));
    harness.settle();
    for (int i = 0; i < 5; ++i)
        harness.key(volume, Qt::Key_Right);
    EXPECT_NEAR(stage().volume(), 1.10f, 1e-5) << "five steps of 2 % into the boost";
    harness.key(volume, Qt::Key_Left);
    EXPECT_NEAR(stage().volume(), 1.08f, 1e-5);
    harness.key(balance, Qt::Key_Left);
    harness.key(balance, Qt::Key_Left);
    EXPECT_NEAR(stage().balance(), -0.10f, 1e-5);
    QQuickItem* center = harness.item("centerButton");
    ASSERT_NE(center, nullptr);
    harness.click(center);
    EXPECT_EQ(stage().balance(), 0.0f);
    EXPECT_FALSE(center->isEnabled()) << "nothing to center";
}

TEST_F(OutputDevicePageUiTest, theMetersCardHoldsItsViewerWhileTheEngineRuns) {
    EXPECT_EQ(meterViewers(), 1);
    harness.state().setEnabled(false);
    ASSERT_TRUE(harness.waitFor([&] { return !harness.state().engine().isRunning(); }));
    EXPECT_EQ(meterViewers(), 0);
    harness.state().setEnabled(true);
    ASSERT_TRUE(harness.waitFor([&] { return harness.state().engine().isRunning(); }));
    EXPECT_EQ(meterViewers(), 1) << "registered again without reopening the page";
}

TEST_F(OutputDevicePageUiTest, theLeftBarIsDrawnToItsLevel) {
    MeterTick tick;
    tick.rmsLDB = -30; // half the bar
    tick.peakLDB = -30;
    QQuickItem* bar = harness.item("leftLevelBar");
    ASSERT_NE(bar, nullptr);
    // The running engine's meter posts a tick (silence here) every 33 ms, and any run of
    // the main queue may put one over this tick, also one that comes after the bar was
    // read: the tick is handed to the bar and drawn with no queue run in between.
    harness.state().analysisHub().meter().apply(tick);
    design::FramePacer::instance().flushNow();
    ASSERT_EQ(bar->property("rmsDB").toDouble(), -30);
    const QImage shot = harness.window().grabWindow();
    const qreal dpr = harness.window().devicePixelRatio();
    const QPointF origin = bar->mapToScene(QPointF(0, bar->height() / 2));
    const auto at = [&](double fraction) {
        return shot.pixelColor(((origin + QPointF(bar->width() * fraction, 0)) * dpr).toPoint());
    };
    // Fill up to 0.5 (tick lines sit at 1/3, 2/3, 0.8 and 0.9).
    for (double inside : {0.1, 0.25, 0.45}) {
        SCOPED_TRACE(inside);
        EXPECT_GT(at(inside).green(), at(inside).red() + 20) << "green fill";
    }
    EXPECT_EQ(at(0.55), at(0.75)) << "the empty track beyond the level";
    EXPECT_NE(at(0.45), at(0.55));
}

QQuickItem* flickableUnder(QQuickItem* root) {
    if (root->inherits("QQuickFlickable"))
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = flickableUnder(child))
            return found;
    return nullptr;
}

// At the smallest window the meters sit below the fold: scrolled out of view (or with
// the window hidden) the card holds no meter and its bars ask for no frames; scrolled
// into view it holds the meter and shows its levels at once.
TEST_F(OutputDevicePageUiTest, theMetersCardOutOfViewHoldsNoMeterAndDrawsNothing) {
    ASSERT_TRUE(harness.load("OutputDevice", QSize(880, 560)));
    QQuickItem* card = harness.item("metersCard");
    QQuickItem* bar = harness.item("leftLevelBar");
    QQuickItem* flick = flickableUnder(harness.page());
    ASSERT_TRUE(card && bar && flick);
    ASSERT_GT(card->mapToItem(flick, QPointF(0, 0)).y(), flick->height()) << "below the fold";
    EXPECT_EQ(meterViewers(), 0);

    // Another viewer keeps the meter running; the card out of view still draws nothing.
    AnalysisHub& hub = harness.state().analysisHub();
    hub.registerViewer(AnalysisStream::meters);
    const double drawn = bar->property("peakDB").toDouble();
    MeterTick tick;
    tick.peakLDB = -9;
    tick.rmsLDB = -15;
    hub.meter().apply(tick);
    harness.settle();
    EXPECT_EQ(bar->property("peakDB").toDouble(), drawn) << "a level reached a hidden bar";

    const auto scrollTo = [&](double contentY) {
        flick->setProperty("contentY", contentY);
        harness.settle();
    };
    scrollTo(
        card->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y());
    EXPECT_EQ(meterViewers(), 2) << "the card counts as a viewer in view";
    EXPECT_EQ(bar->property("peakDB").toDouble(), hub.meter().peakLDB()) << "caught up";
    scrollTo(0);
    EXPECT_EQ(meterViewers(), 1);
    scrollTo(
        card->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y());
    EXPECT_EQ(meterViewers(), 2);
    harness.window().hide();
    harness.settle();
    EXPECT_EQ(meterViewers(), 1) << "a hidden window shows no meter";
    hub.unregisterViewer(AnalysisStream::meters);
}

// The strongest contrast any drawn pixel of the rectangle has with its most common
// colour (the background): small antialiased text never reaches its own colour, so what
// a person reads is what is drawn.
double drawnContrast(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    const auto luminance = [](QRgb c) {
        const QColor rgb(c);
        return design::relativeLuminance(rgb.redF(), rgb.greenF(), rgb.blueF());
    };
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, design::contrastRatio(luminance(it.key()), luminance(background)));
    return best;
}

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& found) {
    if (root->objectName() == name && root->isVisible())
        found << root;
    for (QQuickItem* child : root->childItems())
        collect(child, name, found);
}

// Every figure under the level bars reads at 4.5:1 as drawn, in light and dark.
TEST_F(OutputDevicePageUiTest, theMeterScaleReadsAtFourAndAHalfToOneAsDrawn) {
    design::DesignTheme& theme = design::DesignTheme::instance();
    const int before = theme.appearance();
    for (const int appearance : {1, 2}) {
        SCOPED_TRACE(appearance == 1 ? "light" : "dark");
        theme.setAppearance(appearance);
        harness.settle();
        QList<QQuickItem*> marks;
        collect(harness.page(), QStringLiteral("meterScaleMark"), marks);
        ASSERT_GE(marks.size(), 5);
        const QImage shot = harness.grab();
        const qreal dpr = harness.window().devicePixelRatio();
        for (QQuickItem* mark : marks) {
            const QString text = mark->property("text").toString();
            const QRect area =
                QRectF(mark->mapToScene(QPointF(0, 0)) * dpr, mark->size() * dpr).toRect();
            EXPECT_GE(drawnContrast(shot, area & shot.rect()), 4.5) << text.toStdString();
        }
    }
    theme.setAppearance(before);
}

} // namespace
} // namespace tavrin::test
