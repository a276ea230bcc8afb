#include "app/CenteredFlowWindowPlacement.h"
#include "platform/dispatch/Dispatch.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;

class PlacementUiTest : public ::testing::Test {
protected:
    PlacementUiTest() {
        platform::dispatch::mainQueue().setScheduler(&clock);
        window.resize(400, 300);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    ~PlacementUiTest() override {
        placement.detach();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }
    /// The window system reports moves and resizes after the request returns, as events
    /// the next turn of the event loop delivers; the placement answers on the main queue.
    void settle() {
        QCoreApplication::processEvents();
        clock.runPending();
        QCoreApplication::processEvents();
    }
    void moveWindow(int x, int y) {
        window.setFramePosition(QPoint(x, y));
        settle();
    }
    void resizeWindow(QWindow& w, int width, int height) {
        w.resize(width, height);
        settle();
    }
    QRect area() const { return window.screen()->availableGeometry(); }
    QPoint centre() const { return window.frameGeometry().center(); }
    QPoint areaCentre() const { return area().center(); }

    platform::dispatch::VirtualTimeScheduler clock;
    QWindow window;
    CenteredFlowWindowPlacement placement;
};

TEST_F(PlacementUiTest, staysCentredWhileTheStepsResizeIt) {
    placement.attach(&window);
    settle();
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
    resizeWindow(window, 520, 200);
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
    EXPECT_FALSE(placement.userMoved()) << "its own moves are not the user's";
    clock.advance(Seconds(1));
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
}

TEST_F(PlacementUiTest, afterTheUsersMoveAResizeKeepsTheCentreWhereTheUserLeftIt) {
    placement.attach(&window);
    settle();
    moveWindow(area().left() + 10, area().top() + 20);
    ASSERT_TRUE(placement.userMoved());
    const QPointF anchor = *placement.anchor();
    clock.advance(Seconds(1)); // the delayed re-centres leave it alone
    EXPECT_EQ(window.framePosition(), QPoint(area().left() + 10, area().top() + 20));
    resizeWindow(window, 300, 200);
    EXPECT_NEAR(QRectF(window.frameGeometry()).center().x(), anchor.x(), 1.0);
    EXPECT_NEAR(QRectF(window.frameGeometry()).center().y(), anchor.y(), 1.0);
}

TEST_F(PlacementUiTest, aWindowThatGrowsNearTheBottomIsPushedBackInside) {
    placement.attach(&window);
    settle();
    moveWindow(area().left() + 50, area().bottom() + 1 - 300);
    resizeWindow(window, 400, 500);
    EXPECT_EQ(window.frameGeometry().bottom(), area().bottom());
    // Larger than the free area: its top edge.
    resizeWindow(window, 400, area().height() + 100);
    EXPECT_EQ(window.frameGeometry().top(), area().top());
}

TEST_F(PlacementUiTest, detachForgetsTheMoveAndTheNextAttachCentresAgain) {
    placement.attach(&window);
    settle();
    moveWindow(area().left() + 5, area().top() + 5);
    ASSERT_TRUE(placement.userMoved());
    placement.detach();
    EXPECT_FALSE(placement.userMoved());
    EXPECT_FALSE(placement.anchor());
    resizeWindow(window, 350, 250); // not followed any more
    EXPECT_EQ(window.framePosition(), QPoint(area().left() + 5, area().top() + 5));
    QWindow next;
    next.resize(200, 100);
    next.show();
    (void)QTest::qWaitForWindowExposed(&next);
    placement.attach(&next);
    settle();
    EXPECT_LE((next.frameGeometry().center() - areaCentre()).manhattanLength(), 2);
    placement.detach();
}

} // namespace
} // namespace tavrin::app
