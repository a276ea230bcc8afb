#include "app/CenteredFlowWindowPlacement.h"
#include "platform/dispatch/Dispatch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace tavrin::app {
namespace {

using platform::dispatch::Seconds;

class PlacementUiTest : public ::testing::Test {
protected:
    PlacementUiTest() {
        platform::dispatch::mainQueue().setScheduler(&clock);
        window.installEventFilter(&events);
        window.resize(400, 300);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    ~PlacementUiTest() override {
        placement.detach();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }
    /// The window system reports moves and resizes after the request returns, as events
    /// the next turn of the event loop delivers (an X server: a round trip later); the
    /// placement answers on the main queue.
    void settle() {
        QCoreApplication::processEvents();
        clock.runPending();
        QCoreApplication::processEvents();
    }
    /// Waits until `done` holds, settling in between: the placement's own answer to a
    /// change arrives one more round trip later.
    bool eventually(const std::function<bool()>& done) {
        return QTest::qWaitFor(
            [&] {
                settle();
                return done();
            },
            5000);
    }
    /// Counts the moves and resizes the window system reports: a request is done when
    /// its event has arrived, not when the window's own fields say so.
    struct GeometryEvents : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
                ++count;
            return false;
        }
    };
    void moveWindow(int x, int y) {
        const int before = events.count;
        window.setFramePosition(QPoint(x, y));
        (void)eventually([&] { return events.count > before; });
    }
    void resizeWindow(QWindow& w, int width, int height) {
        GeometryEvents seen;
        w.installEventFilter(&seen);
        w.resize(width, height);
        (void)eventually([&] { return seen.count > 0; });
        w.removeEventFilter(&seen);
    }
    bool centredIn(const QWindow& w) const {
        return (w.frameGeometry().center() - areaCentre()).manhattanLength() <= 2;
    }
    QRect area() const { return window.screen()->availableGeometry(); }
    QPoint centre() const { return window.frameGeometry().center(); }
    QPoint areaCentre() const { return area().center(); }

    platform::dispatch::VirtualTimeScheduler clock;
    GeometryEvents events;
    QWindow window;
    CenteredFlowWindowPlacement placement;
};

TEST_F(PlacementUiTest, staysCentredWhileTheStepsResizeIt) {
    placement.attach(&window);
    EXPECT_TRUE(eventually([&] { return centredIn(window); }));
    resizeWindow(window, 520, 200);
    EXPECT_TRUE(eventually([&] { return centredIn(window); }));
    EXPECT_FALSE(placement.userMoved()) << "its own moves are not the user's";
    clock.advance(Seconds(1));
    EXPECT_LE((centre() - areaCentre()).manhattanLength(), 2);
}

TEST_F(PlacementUiTest, afterTheUsersMoveAResizeKeepsTheCentreWhereTheUserLeftIt) {
    placement.attach(&window);
    (void)eventually([&] { return centredIn(window); });
    moveWindow(area().left() + 10, area().top() + 20);
    ASSERT_TRUE(placement.userMoved());
    const QPointF anchor = *placement.anchor();
    clock.advance(Seconds(1)); // the delayed re-centres leave it alone
    EXPECT_EQ(window.framePosition(), QPoint(area().left() + 10, area().top() + 20));
    resizeWindow(window, 300, 200);
    (void)eventually(
        [&] { return std::abs(QRectF(window.frameGeometry()).center().y() - anchor.y()) <= 1.0; });
    EXPECT_NEAR(QRectF(window.frameGeometry()).center().x(), anchor.x(), 1.0);
    EXPECT_NEAR(QRectF(window.frameGeometry()).center().y(), anchor.y(), 1.0);
}

TEST_F(PlacementUiTest, aWindowThatGrowsNearTheBottomIsPushedBackInside) {
    placement.attach(&window);
    (void)eventually([&] { return centredIn(window); });
    moveWindow(area().left() + 50, area().bottom() + 1 - 300);
    resizeWindow(window, 400, 500);
    EXPECT_TRUE(eventually([&] { return window.frameGeometry().bottom() == area().bottom(); }));
    // Larger than the free area: its top edge.
    resizeWindow(window, 400, area().height() + 100);
    EXPECT_TRUE(eventually([&] { return window.frameGeometry().top() == area().top(); }));
}

TEST_F(PlacementUiTest, detachForgetsTheMoveAndTheNextAttachCentresAgain) {
    placement.attach(&window);
    (void)eventually([&] { return centredIn(window); });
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
    EXPECT_TRUE(eventually([&] { return centredIn(next); }));
    placement.detach();
}

} // namespace
} // namespace tavrin::app
