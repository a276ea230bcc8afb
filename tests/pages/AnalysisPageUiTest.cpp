#include "analysis/AnalysisHub.h"
#include "design/WaterfallCanvas.h"
#include "pages/analysis/AnalysisViewModel.h"
#include "pages/analysis/FloatingMeterOverlay.h"
#include "platform/workspace/AllWorkspaces.h"
#include "support/ui/PageHarness.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickView>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// The analysis page and the floating meters on the demo machine: which streams each
// holds, and that the overlay never takes focus.
class AnalysisPageUiTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.makeDemoState();
        harness.state().setAnalysisOverlayFactory([this] {
            auto overlay = std::make_unique<pages::analysis::FloatingMeterOverlay>();
            overlay_ = overlay.get();
            return overlay;
        });
        ASSERT_TRUE(harness.load("Analysis", QSize(1000, 1400)))
            << harness.errors().join("\n").toStdString();
    }
    void TearDown() override {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }
    int viewers(AnalysisStream stream) { return harness.state().analysisHub().viewerCount(stream); }

    PageHarness harness;
    pages::analysis::FloatingMeterOverlay* overlay_ = nullptr;
};

TEST_F(AnalysisPageUiTest, thePageHoldsTheSpectrogramAndScopeOnceEachAndNothingElse) {
    EXPECT_EQ(viewers(AnalysisStream::spectrogram), 1);
    EXPECT_EQ(viewers(AnalysisStream::scope), 1);
    EXPECT_EQ(viewers(AnalysisStream::meters), 0);
    EXPECT_EQ(viewers(AnalysisStream::spectrum), 0);
    // Switching the presentation does not touch the registration.
    QQuickItem* style = harness.item("spectrogramStyle");
    ASSERT_NE(style, nullptr);
    harness.click(style);
    harness.page()->setVisible(false);
    harness.settle();
    EXPECT_EQ(viewers(AnalysisStream::spectrogram), 0);
    EXPECT_EQ(viewers(AnalysisStream::scope), 0);
}

// In a wide window the page keeps its own width; each legend row reads the shape's name
// (medium, primary) and its meaning (secondary) on one baseline.
TEST_F(AnalysisPageUiTest, thePaneKeepsItsWidthAndTheLegendSharesABaseline) {
    ASSERT_TRUE(harness.load("Analysis", QSize(1600, 1400)));
    QQuickItem* card = harness.item("stereoCard");
    ASSERT_NE(card, nullptr);
    EXPECT_LE(card->width(), 820.0);
    EXPECT_GT(card->width(), 700.0);
    std::vector<QQuickItem*> shapes;
    std::vector<QQuickItem*> meanings;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("legendShape"))
            shapes.push_back(item);
        if (item->objectName() == QLatin1String("legendMeaning"))
            meanings.push_back(item);
        for (QQuickItem* child : item->childItems())
            collect(child);
    };
    collect(harness.page());
    ASSERT_EQ(shapes.size(), 4u);
    ASSERT_EQ(meanings.size(), 4u);
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const double shapeBaseline =
            shapes[i]->mapToScene(QPointF(0, shapes[i]->baselineOffset())).y();
        const double meaningBaseline =
            meanings[i]->mapToScene(QPointF(0, meanings[i]->baselineOffset())).y();
        EXPECT_NEAR(shapeBaseline, meaningBaseline, 0.5) << i;
        EXPECT_EQ(shapes[i]->property("font").value<QFont>().weight(), QFont::Medium);
        EXPECT_NE(shapes[i]->property("color"), meanings[i]->property("color"));
    }
}

// At the smallest window the stereo image sits below the fold: its scope runs only
// while the card is scrolled into view, while the spectrogram (with its history) runs
// all the time the page shows.
TEST_F(AnalysisPageUiTest, theScopeRunsOnlyWhileTheStereoImageIsInView) {
    ASSERT_TRUE(harness.load("Analysis", QSize(880, 560)));
    AnalysisHub& hub = harness.state().analysisHub();
    QQuickItem* card = harness.item("stereoCard");
    ASSERT_NE(card, nullptr);
    // The page is the scrolling pane itself.
    QQuickItem* content = harness.page()->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(content->inherits("QQuickFlickable"));
    ASSERT_GT(card->mapToItem(content, QPointF(0, 0)).y(), content->height()) << "below the fold";
    EXPECT_EQ(hub.viewerCount(AnalysisStream::spectrogram), 1);
    EXPECT_EQ(hub.viewerCount(AnalysisStream::scope), 0);
    const double cardY =
        card->mapToItem(content->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
    for (const auto& [contentY, scopes] :
         {std::pair{cardY, 1}, std::pair{0.0, 0}, std::pair{cardY, 1}}) {
        content->setProperty("contentY", contentY);
        harness.settle();
        EXPECT_EQ(hub.viewerCount(AnalysisStream::scope), scopes) << "scrolled to " << contentY;
        EXPECT_EQ(hub.viewerCount(AnalysisStream::spectrogram), 1);
    }
}

TEST_F(AnalysisPageUiTest, theMapIsHandedEachNewColumnAndStartsAgainWithTheHistory) {
    AnalysisHub& hub = harness.state().analysisHub();
    ASSERT_TRUE(hub.spectrum().onSpectrogramFrame) << "the page runs the spectrogram pass";
    auto* map = qobject_cast<design::WaterfallCanvas*>(harness.item("spectrogramMap"));
    auto* model = qobject_cast<pages::analysis::AnalysisViewModel*>(harness.viewModel());
    ASSERT_NE(map, nullptr);
    ASSERT_NE(model, nullptr);
    const auto deliver = [&](int count) {
        for (int i = 0; i < count; ++i)
            hub.spectrum().onSpectrogramFrame(std::vector<float>(SpectrogramHistory::kBins, 0.9f));
        harness.settle(); // the page draws at the next live frame
    };
    // One row per column: the rows that show a column, from the top.
    const auto shown = [&] {
        const QImage cells = map->pushedCellImage(SpectrogramHistory::kColumns);
        int rows = 0;
        while (rows < cells.height() && qAlpha(cells.pixel(0, rows)) != 0)
            ++rows;
        return rows;
    };
    ASSERT_EQ(hub.spectrogram().filledColumns(), 0) << "nothing plays on the harness's machine";
    deliver(3);
    EXPECT_EQ(shown(), 3);
    // Hidden behind the waterfall, the map is not fed; shown again, it takes the whole
    // history.
    model->setStyleIndex(1);
    deliver(2);
    model->setStyleIndex(0);
    EXPECT_EQ(shown(), 5);
    deliver(1);
    EXPECT_EQ(shown(), 6);
    // Off screen and back the analyser restarts with an empty history, and so does the map.
    harness.page()->setVisible(false);
    harness.settle();
    harness.page()->setVisible(true);
    harness.settle();
    ASSERT_TRUE(hub.spectrum().onSpectrogramFrame);
    EXPECT_EQ(shown(), 0);
    deliver(2);
    EXPECT_EQ(shown(), 2);
}

TEST_F(AnalysisPageUiTest, theSwitchShowsTheOverlayWhichHoldsItsStreamsOnlyWhileShown) {
    QQuickItem* toggle = harness.item("overlaySwitch");
    ASSERT_NE(toggle, nullptr);
    harness.click(toggle);
    harness.settle();
    ASSERT_TRUE(harness.state().preferences().analysis().overlayVisible);
    ASSERT_NE(overlay_, nullptr);
    ASSERT_NE(overlay_->window(), nullptr);
    EXPECT_TRUE(overlay_->window()->isVisible());
    EXPECT_EQ(overlay_->window()->height(), 208) << "the strip is on by default";
    EXPECT_EQ(viewers(AnalysisStream::meters), 1);
    EXPECT_EQ(viewers(AnalysisStream::spectrum), 1);
    EXPECT_EQ(viewers(AnalysisStream::scope), 1) << "only the page's";

    harness.state().preferences().setOverlayShowsSpectrum(false);
    harness.settle();
    EXPECT_EQ(overlay_->window()->height(), 132);
    EXPECT_EQ(viewers(AnalysisStream::spectrum), 0);
    EXPECT_EQ(viewers(AnalysisStream::meters), 1);

    // Showing again never registers twice.
    overlay_->show(harness.state());
    EXPECT_EQ(viewers(AnalysisStream::meters), 1);

    harness.click(toggle);
    harness.settle();
    EXPECT_FALSE(overlay_->window()->isVisible());
    EXPECT_EQ(viewers(AnalysisStream::meters), 0);
    EXPECT_EQ(viewers(AnalysisStream::spectrum), 0);

    // A platform close withdraws too and turns the switch off.
    harness.click(toggle);
    harness.settle();
    ASSERT_TRUE(overlay_->window()->isVisible());
    overlay_->window()->close();
    harness.settle();
    EXPECT_FALSE(harness.state().preferences().analysis().overlayVisible);
    EXPECT_EQ(viewers(AnalysisStream::meters), 0);
}

TEST_F(AnalysisPageUiTest, theOverlayContentFillsItsPanelAtBothHeights) {
    harness.state().preferences().setOverlayVisible(true);
    harness.settle();
    ASSERT_NE(overlay_, nullptr);
    QQuickView* panel = overlay_->window();
    ASSERT_TRUE(panel->isVisible());
    for (bool strip : {true, false, true}) {
        harness.state().preferences().setOverlayShowsSpectrum(strip);
        harness.settle();
        const QRect expected(QPoint(0, 0), QSize(260, strip ? 208 : 132));
        // The window system resizes the panel in its own time: on a busy machine, after
        // the settle.
        (void)harness.waitFor([&] { return panel->size() == expected.size(); });
        ASSERT_EQ(QRect(QPoint(0, 0), panel->size()), expected);
        QQuickItem* root = panel->rootObject();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->mapRectToScene(root->boundingRect()).toRect(), expected)
            << "strip " << strip;
    }
    harness.state().preferences().setOverlayVisible(false);
    harness.settle();
}

TEST_F(AnalysisPageUiTest, theOverlayNeverBecomesTheActiveWindow) {
    harness.window().requestActivate();
    harness.settle();
    harness.state().preferences().setOverlayVisible(true);
    harness.settle();
    ASSERT_NE(overlay_, nullptr);
    QQuickView* panel = overlay_->window();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(panel->isActive());
    EXPECT_NE(QGuiApplication::focusWindow(), panel);
    // A click on the panel leaves the focus where it was.
    QQuickItem* root = panel->rootObject();
    ASSERT_NE(root, nullptr);
    const QPoint at(20, 60);
    QMouseEvent pressEvent(QEvent::MouseButtonPress, at, panel->mapToGlobal(at), Qt::LeftButton,
                           Qt::LeftButton, {});
    QCoreApplication::sendEvent(panel, &pressEvent);
    QMouseEvent releaseEvent(QEvent::MouseButtonRelease, at, panel->mapToGlobal(at), Qt::LeftButton,
                             Qt::NoButton, {});
    QCoreApplication::sendEvent(panel, &releaseEvent);
    harness.settle();
    EXPECT_FALSE(panel->isActive());
    EXPECT_NE(QGuiApplication::focusWindow(), panel);
    harness.state().preferences().setOverlayVisible(false);
    harness.settle();
}

TEST_F(AnalysisPageUiTest, draggingTheBackgroundMovesTheOverlayAndItRemembersWhere) {
    harness.state().preferences().setOverlayVisible(true);
    harness.settle();
    ASSERT_NE(overlay_, nullptr);
    QQuickView* panel = overlay_->window();
    ASSERT_TRUE(panel->isVisible());
    const QPoint start = panel->position();
    // On the meters: no control there, so the background takes the press.
    const QPoint grip(130, 90);
    const QPoint pressed = start + grip;
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
        const QPoint local = global - panel->position();
        QMouseEvent event(type, local, local, global, Qt::LeftButton, buttons, {});
        QCoreApplication::sendEvent(panel, &event);
    };
    send(QEvent::MouseButtonPress, pressed, Qt::LeftButton);
    for (const QPoint step : {QPoint(10, 5), QPoint(25, 15), QPoint(40, 25)})
        send(QEvent::MouseMove, pressed + step, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, pressed + QPoint(40, 25), Qt::NoButton);
    harness.settle();
    // Without a window manager to take the move, the panel followed the pointer itself.
    EXPECT_EQ(panel->position(), start + QPoint(40, 25));
    // The origin is saved once the display reports where the window went.
    const auto saved = [&] {
        const AnalysisState& analysis = harness.state().preferences().analysis();
        return analysis.overlayOriginX && analysis.overlayOriginY
                   ? QPoint(int(*analysis.overlayOriginX), int(*analysis.overlayOriginY))
                   : QPoint(-1, -1);
    };
    EXPECT_TRUE(harness.waitFor([&] { return saved() == start + QPoint(40, 25); }))
        << saved().x() << "," << saved().y();
    EXPECT_FALSE(panel->isActive()) << "a drag does not take the focus";
    harness.state().preferences().setOverlayVisible(false);
    harness.settle();
}

TEST_F(AnalysisPageUiTest, theOverlayIsOnEveryWorkspace) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "workspaces are an X11 window manager's";
    harness.state().preferences().setOverlayVisible(true);
    harness.settle();
    ASSERT_NE(overlay_, nullptr);
    EXPECT_TRUE(platform::workspace::isOnAllWorkspaces(overlay_->window()->winId()));
    // Shown again after a hide, when a window manager has forgotten the state.
    harness.state().preferences().setOverlayVisible(false);
    harness.settle();
    harness.state().preferences().setOverlayVisible(true);
    harness.settle();
    EXPECT_TRUE(platform::workspace::isOnAllWorkspaces(overlay_->window()->winId()));
    harness.state().preferences().setOverlayVisible(false);
    harness.settle();
}

} // namespace
} // namespace tavrin::test
