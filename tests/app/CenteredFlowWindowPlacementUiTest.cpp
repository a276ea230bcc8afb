#include "app/CenteredFlowWindowPlacement.h"

#include "platform/dispatch/Dispatch.h"

#include <QGuiApplication>
#include <QScreen>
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
    }
    ~PlacementUiTest() override {
        placement.detach();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }
    QRect area() const { return window.screen()->availableGeometry(); }
    QPoint centre() const { return window.geometry().center(); }
    QPoint areaCentre() const { return area().center(); }

    platform::dispatch::VirtualTimeScheduler clock;
    QWindow window;
    CenteredFlowWindowPlacement placement;
};

TEST_F(PlacementUiTest, staysCentredWhileTheStepsResizeIt) {
    placement.attach(&window);
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
    window.resize(520, 200);
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
    EXPECT_FALSE(placement.userMoved()) << "its own moves are not the user's";
    clock.advance(Seconds(1));
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
}

TEST_F(PlacementUiTest, afterTheUsersMoveAResizeKeepsTheCentreWhereTheUserLeftIt) {
    placement.attach(&window);
    window.setPosition(area().left() + 10, area().top() + 20);
    ASSERT_TRUE(placement.userMoved());
    const QPointF anchor = *placement.anchor();
    clock.advance(Seconds(1)); // the delayed re-centres leave it alone
    EXPECT_EQ(window.position(), QPoint(area().left() + 10, area().top() + 20));
    window.resize(300, 200);
    EXPECT_NEAR(QRectF(window.geometry()).center().x(), anchor.x(), 1.0);
    EXPECT_NEAR(QRectF(window.geometry()).center().y(), anchor.y(), 1.0);
}

TEST_F(PlacementUiTest, aWindowThatGrowsNearTheBottomIsPushedBackInside) {
    placement.attach(&window);
    window.setPosition(area().left() + 50, area().bottom() + 1 - 300);
    window.resize(400, 500);
    EXPECT_EQ(window.geometry().bottom(), area().bottom());
    // Larger than the free area: its top edge.
    window.resize(400, area().height() + 100);
    EXPECT_EQ(window.y(), area().top());
}

TEST_F(PlacementUiTest, detachForgetsTheMoveAndTheNextAttachCentresAgain) {
    placement.attach(&window);
    window.setPosition(area().left() + 5, area().top() + 5);
    ASSERT_TRUE(placement.userMoved());
    placement.detach();
    EXPECT_FALSE(placement.userMoved());
    EXPECT_FALSE(placement.anchor());
    window.resize(350, 250); // not followed any more
    EXPECT_EQ(window.position(), QPoint(area().left() + 5, area().top() + 5));
    QWindow next;
    next.resize(200, 100);
    next.show();
    placement.attach(&next);
    EXPECT_LE((next.geometry().center() - areaCentre()).manhattanLength(), 2);
    placement.detach();
}

} // namespace
} // namespace tavrin::app
