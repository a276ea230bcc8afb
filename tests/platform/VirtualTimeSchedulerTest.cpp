/*
 * Checks a clock that moves only when told to: closures are posted with a delay in seconds, and
 * advance() or runPending() runs those that are due on the calling thread. Several tests record
 * now() with each run, which shows both the order and the time a closure saw. pendingCount() shows
 * what is left, no longer counting cancelled work or work whose context is gone.
 */
#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::platform::dispatch;

namespace {

struct Ran {
    std::string name;
    double at;
    bool operator==(const Ran&) const = default;
};

// GoogleTest finds this through the namespace of Ran and prints a failed comparison as "one-a@1"
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Ran& run) {
    return out << run.name << "@" << run.at;
}

} // namespace

TEST(VirtualTimeScheduler, RunsDueWorkInDueOrderWithTiesInPostingOrder) {
    VirtualTimeScheduler scheduler;
    std::vector<Ran> runs;
    // The name is copied into the returned closure, since the parameter is gone by the time the
    // closure runs.
    auto record = [&](std::string name) {
        return [&, name] {
            runs.push_back({name, scheduler.now()});
        };
    };
    scheduler.postAfter(Seconds(3), record("three"));
    scheduler.postAfter(Seconds(1), record("one-a"));
    scheduler.postAfter(Seconds(2), record("two"));
    scheduler.postAfter(Seconds(1), record("one-b"));
    scheduler.post(record("now"));
    // A negative delay counts as due now and takes its place behind "now", which was posted
    // earlier.
    scheduler.postAfter(Seconds(-1), record("negative"));
    EXPECT_TRUE(runs.empty()) << "nothing runs until time moves";
    EXPECT_EQ(scheduler.pendingCount(), 6u);

    scheduler.advance(Seconds(0.5));
    // Closures see the time they were due, not the end of the advance: both record 0 although the
    // clock stops at 0.5.
    EXPECT_EQ(runs, (std::vector<Ran>{{"now", 0}, {"negative", 0}}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 0.5);

    runs.clear();
    // From 0.5 this reaches exactly 3, and work due at the very end of the advance still runs.
    scheduler.advance(Seconds(2.5));
    EXPECT_EQ(runs, (std::vector<Ran>{{"one-a", 1}, {"one-b", 1}, {"two", 2}, {"three", 3}}));
    EXPECT_DOUBLE_EQ(scheduler.now(), 3);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(VirtualTimeScheduler, RunsWorkPostedByRunningWorkWhenDue) {
    VirtualTimeScheduler scheduler;
    std::vector<Ran> runs;
    scheduler.postAfter(Seconds(1), [&] {
        runs.push_back({"outer", scheduler.now()});
        // Delays count from the running closure's time, 1, not from 2 where the advance ends. The
        // three are due at 1, 2 and 6, so the first two run within the same advance and "far"
        // stays pending.
        scheduler.post([&] { runs.push_back({"posted", scheduler.now()}); });
        scheduler.postAfter(Seconds(1), [&] { runs.push_back({"one-later", scheduler.now()}); });
        scheduler.postAfter(Seconds(5), [&] { runs.push_back({"far", scheduler.now()}); });
    });

    scheduler.advance(Seconds(2));
    EXPECT_EQ(runs, (std::vector<Ran>{{"outer", 1}, {"posted", 1}, {"one-later", 2}}));
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    scheduler.advance(Seconds(4));
    EXPECT_EQ(runs.back(), (Ran{"far", 6}));
}

TEST(VirtualTimeScheduler, RunPendingRunsOnlyWhatIsDueNow) {
    VirtualTimeScheduler scheduler;
    int ran = 0;
    scheduler.post([&] {
        ++ran;
        scheduler.post([&] { ++ran; }); // due now as well
    });
    scheduler.postAfter(Seconds(1), [&] { ++ran; });
    // The result counts the closures run, including the one posted by the first while it ran.
    EXPECT_EQ(scheduler.runPending(), 2u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    EXPECT_DOUBLE_EQ(scheduler.now(), 0);
}

TEST(VirtualTimeScheduler, CancelledWorkNeverRuns) {
    VirtualTimeScheduler scheduler;
    bool cancelledRan = false;
    bool keptRan = false;
    CancelHandle cancelled = scheduler.postAfter(Seconds(1), [&] { cancelledRan = true; });
    CancelHandle kept = scheduler.postAfter(Seconds(1), [&] { keptRan = true; });
    EXPECT_TRUE(cancelled.isValid());
    EXPECT_FALSE(cancelled.isCancelled());

    // Copies share one state, so cancelling through either shows in both, and the work leaves the
    // pending count at once.
    CancelHandle copy = cancelled;
    copy.cancel();
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_EQ(scheduler.pendingCount(), 1u);

    scheduler.advance(Seconds(2));
    EXPECT_FALSE(cancelledRan);
    EXPECT_TRUE(keptRan);
    kept.cancel(); // after it ran: harmless
    cancelled.cancel();
    CancelHandle().cancel(); // empty handle: harmless
    EXPECT_FALSE(CancelHandle().isValid());
}

TEST(VirtualTimeScheduler, WorkDiesWithItsContext) {
    VirtualTimeScheduler scheduler;
    auto owner = std::make_unique<QObject>();
    auto survivor = std::make_unique<QObject>();
    int ran = 0;
    scheduler.post([&] { ++ran; }, owner.get());
    scheduler.postAfter(Seconds(1), [&] { ++ran; }, owner.get());
    // Adding 10 rather than 1 tells the contexts apart in the sum: 10 means that only the
    // survivor's work ran.
    scheduler.post([&] { ran += 10; }, survivor.get());
    owner.reset();

    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(Seconds(2));
    EXPECT_EQ(ran, 10);
}

TEST(VirtualTimeScheduler, AcceptsPostsFromOtherThreads) {
    VirtualTimeScheduler scheduler;
    int ran = 0; // read and written on this thread only: the posters only enqueue
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                scheduler.post([&] { ++ran; });
        });
    // All posters must be done before runPending(), or its count could fall short of 4 * 250.
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(scheduler.runPending(), 1000u);
    EXPECT_EQ(ran, 1000);
}

TEST(VirtualTimeScheduler, StandsInForTheMainQueue) {
    VirtualTimeScheduler scheduler;
    mainQueue().setScheduler(&scheduler);
    bool ran = false;
    mainQueue().postAfter(Seconds(5), [&] { ran = true; });
    scheduler.advance(Seconds(4.9));
    EXPECT_FALSE(ran);
    EXPECT_DOUBLE_EQ(mainQueue().now(), 4.9);
    // 4.9 + 0.1 rounds to exactly 5 in double, so the work is just due.
    scheduler.advance(Seconds(0.1));
    EXPECT_TRUE(ran);
    // The main queue outlives this test, so it must drop the local scheduler before that is
    // destroyed.
    mainQueue().setScheduler(nullptr);
    EXPECT_NE(&mainQueue().scheduler(), &scheduler);
}
