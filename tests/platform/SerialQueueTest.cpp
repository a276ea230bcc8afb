/*
 * Posts closures to a serial queue from one or more threads and checks what they wrote to locals
 * captured by reference. The plain, unsynchronised locals are read only after sync() or drain()
 * has returned, so those calls must make the writes visible as well as finished. Where work has to
 * be still pending at a given moment, a closed promise keeps the queue's first item waiting.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace tavrin::platform::dispatch;

TEST(SerialQueue, KeepsEachProducersOrderAndRunsOneAtATimeOnItsNamedThread) {
    constexpr int kProducers = 4;
    constexpr int kItems = 1000;
    SerialQueue queue("tavrin.audio.very-long-name");
    std::vector<std::pair<int, int>> ran; // touched only on the queue
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> offQueue{false};

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItems; ++i)
                queue.async([&, p, i] {
                    // fetch_add returns the count before this item, so anything but 0 means
                    // another item stands between its add and its sub.
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    if (!queue.isCurrent())
                        offQueue = true;
                    ran.emplace_back(p, i);
                    running.fetch_sub(1);
                });
        });
    for (auto& producer : producers)
        producer.join();
    queue.drain();

    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offQueue);
    EXPECT_FALSE(queue.isCurrent());
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kProducers * kItems));
    // Producers may interleave freely, as each item is compared with its own producer's counter:
    // (0,0), (1,0), (0,1) passes, while (0,1) before (0,0) fails.
    std::vector<int> next(kProducers, 0);
    for (const auto& [producer, item] : ran)
        ASSERT_EQ(item, next[static_cast<std::size_t>(producer)]++) << "producer " << producer;

    // Linux keeps 15 characters of a thread name plus the terminator, so the thread shows
    // "tavrin.audio.ve" while name() returns the whole string.
    char threadName[16] = {};
    queue.sync([&] { pthread_getname_np(pthread_self(), threadName, sizeof threadName); });
    EXPECT_STREQ(threadName, "tavrin.audio.ve");
    EXPECT_EQ(queue.name(), "tavrin.audio.very-long-name");
}

TEST(SerialQueue, SyncWaitsForTheResultAndRethrows) {
    SerialQueue queue("sync");
    int value = 0;
    queue.sync([&] { value = 42; });
    EXPECT_EQ(value, 42);

    EXPECT_THROW(queue.sync([] { throw std::runtime_error("refused"); }), std::runtime_error);

    // From the queue itself, sync runs in place instead of deadlocking.
    std::vector<int> order;
    queue.sync([&] {
        order.push_back(1);
        queue.sync([&] { order.push_back(2); });
        order.push_back(3);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DrainWaitsForWorkPostedBefore) {
    SerialQueue queue("drain");
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> done{0};
    // Blocks the queue so that the hundred increments pile up behind it. The future is shared
    // because the closure takes a copy.
    queue.async([opened] { opened.wait(); });
    for (int i = 0; i < 100; ++i)
        queue.async([&] { done.fetch_add(1); });

    // Another thread opens the gate because drain() blocks this one.
    std::thread opener([&] { gate.set_value(); });
    queue.drain();
    EXPECT_EQ(done.load(), 100);
    opener.join();
}

TEST(SerialQueue, DestructorFinishesQueuedWork) {
    // Declared outside the block so that it outlives the queue, whose destructor still runs
    // closures that refer to it.
    std::atomic<int> done{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    {
        SerialQueue queue("finish");
        queue.async([opened] { opened.wait(); }); // holds the rest in the queue
        for (int i = 0; i < 50; ++i)
            queue.async([&] { done.fetch_add(1); });
        // The gate must open before the scope ends, or the destructor would wait for an item that
        // cannot finish.
        gate.set_value();
    }
    EXPECT_EQ(done.load(), 50);
}

TEST(SerialQueue, EscapingExceptionIsLoggedAndTheQueueGoesOn) {
    tavrin::platform::log::CapturingSink sink;
    SerialQueue queue("throws");
    bool after = false;
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([&] { after = true; });
    queue.drain();
    EXPECT_TRUE(after);
    EXPECT_TRUE(sink.contains("dispatch", "Uncaught exception on queue throws: boom"));
}
