/*
 * Checks the main queue, waitUntil and the clocks against the real Qt event loop. Work posted from
 * any thread waits in the queue until the main thread processes events, which the tests cause
 * through waitUntil or processEvents. To show that something did not run, a test posts a later
 * witness and waits for that instead.
 */
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrin::platform::dispatch;

namespace {

// An upper bound for slow machines: a wait ends as soon as its condition holds, so only a failing
// test takes this long.
constexpr Seconds kGenerous{30};

QThread* mainThread() {
    return QCoreApplication::instance()->thread();
}

} // namespace

TEST(MainQueue, PostFromAWorkerRunsOnTheMainThread) {
    std::atomic<QThread*> ranOn{nullptr};
    std::thread worker([&] { mainQueue().post([&] { ranOn = QThread::currentThread(); }); });
    // The worker has ended before the wait begins, so the posted work must not depend on the
    // thread that posted it.
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ranOn.load() != nullptr; }, kGenerous));
    EXPECT_EQ(ranOn.load(), mainThread());
}

TEST(MainQueue, PostAfterFromAWorkerRunsOnTheMainThread) {
    std::atomic<QThread*> ranOn{nullptr};
    std::thread worker(
        [&] { mainQueue().postAfter(Seconds(0.001), [&] { ranOn = QThread::currentThread(); }); });
    worker.join();
    ASSERT_TRUE(waitUntil([&] { return ranOn.load() != nullptr; }, kGenerous));
    EXPECT_EQ(ranOn.load(), mainThread());
}

TEST(MainQueue, WorkPostedBeforeTheLoopRunsWhenEventsAreProcessed) {
    std::vector<int> order;
    for (int i = 0; i < 100; ++i)
        mainQueue().post([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty()) << "post never runs work in place";

    // A single pass has to run all hundred items, in the order they were posted.
    QCoreApplication::processEvents();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(MainQueue, WorkDiesWithItsContext) {
    auto owner = std::make_unique<QObject>();
    bool postedRan = false;
    bool delayedRan = false;
    bool witnessRan = false;
    mainQueue().post([&] { postedRan = true; }, owner.get());
    mainQueue().postAfter(Seconds(0.001), [&] { delayedRan = true; }, owner.get());
    // The owner goes before any event is processed, so both pieces of work are still pending when
    // their context dies.
    owner.reset();
    // The witness is due at 20 ms and the owner's delayed work at 1 ms, so once the witness has
    // run, the other would have run too.
    mainQueue().postAfter(Seconds(0.02), [&] { witnessRan = true; });

    ASSERT_TRUE(waitUntil([&] { return witnessRan; }, kGenerous));
    EXPECT_FALSE(postedRan);
    EXPECT_FALSE(delayedRan);
}

TEST(MainQueue, CancelledDelayedWorkNeverRuns) {
    bool cancelledRan = false;
    bool witnessRan = false;
    CancelHandle handle = mainQueue().postAfter(Seconds(0.001), [&] { cancelledRan = true; });
    mainQueue().postAfter(Seconds(0.02), [&] { witnessRan = true; });
    // No events have been processed since the post, so the work cannot have started before it is
    // cancelled.
    handle.cancel();

    ASSERT_TRUE(waitUntil([&] { return witnessRan; }, kGenerous));
    EXPECT_FALSE(cancelledRan);
}

TEST(MainQueue, DelayedWorkNeverRunsEarly) {
    // The 0.4 ms delay is less than one millisecond: cut down to whole milliseconds it would
    // become 0 and the work could run early.
    const Seconds delays[] = {Seconds(0), Seconds(0.0004), Seconds(0.015), Seconds(0.05)};
    for (const Seconds delay : delays) {
        const double posted = mainQueue().now();
        // A negative value means "not run yet", since the clock's readings are not negative.
        double ranAt = -1;
        mainQueue().postAfter(delay, [&] { ranAt = mainQueue().now(); });
        ASSERT_TRUE(waitUntil([&] { return ranAt >= 0; }, kGenerous)) << delay.count();
        EXPECT_GE(ranAt - posted, delay.count()) << delay.count();
    }
}

TEST(WaitUntil, ReturnsOnceTheConditionHolds) {
    // Satisfied by main-queue work: the nested loop must process events.
    bool posted = false;
    mainQueue().post([&] { posted = true; });
    EXPECT_TRUE(waitUntil([&] { return posted; }, kGenerous));

    // Satisfied by another thread without any event.
    std::atomic<bool> flag{false};
    std::thread worker([&] { flag = true; });
    EXPECT_TRUE(waitUntil([&] { return flag.load(); }, kGenerous));
    worker.join();
}

TEST(WaitUntil, GivesUpAfterTheTimeout) {
    const double start = Clock::uptime();
    EXPECT_FALSE(waitUntil([] { return false; }, Seconds(0.05)));
    EXPECT_GE(Clock::uptime() - start, 0.05);
    // A zero timeout must return as well, not wait forever.
    EXPECT_FALSE(waitUntil([] { return false; }, Seconds(0)));
}

TEST(Clock, ReadsTheThreeClocks) {
    const double continuous = Clock::continuousNow();
    // The uptime is read second and may be slightly ahead for that reason alone, so the check
    // below allows 1 ms.
    const double uptime = Clock::uptime();
    // Boot time includes time asleep, so it is never behind the monotonic clock.
    EXPECT_GE(continuous + 1e-3, uptime);
    EXPECT_GT(uptime, 0);
    // std::time counts whole seconds, so the two readings can differ by almost one second even
    // when taken together.
    EXPECT_NEAR(Clock::wallNow(), static_cast<double>(std::time(nullptr)), 5.0);

    double previous = Clock::continuousNow();
    for (int i = 0; i < 1000; ++i) {
        const double next = Clock::continuousNow();
        // Equal readings are fine, since two calls may fall within the clock's resolution.
        ASSERT_GE(next, previous);
        previous = next;
    }
}
