/*
 * Checks how sleep and wake observers are added, called and removed, first on one thread and then
 * across several. Observers run inside post(), on the posting thread and in the order they were
 * added. removeObserver() waits for a run on another thread to finish, but must return at once
 * when the observer removes itself. The threaded tests steer the interleaving with Latch and poll
 * with eventually(), both limited to 30 seconds.
 */
#include "platform/power/PowerNotificationCenter.h"

#include "platform/log/Log.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin::platform::power;
using tavrin::platform::log::CapturingSink;

namespace {

constexpr auto kGenerousTimeout = std::chrono::seconds(30);

/// A one-shot flag another thread can wait for.
class Latch {
public:
    // The flag changes under the mutex, so a waiter cannot miss it between its check and its
    // sleep. It is never reset: a wait() that starts after set() returns at once.
    void set() {
        std::lock_guard lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // Returns false on timeout. The predicate covers spurious wake-ups and a flag that was set
    // earlier.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kGenerousTimeout, [&] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

/// Spins until done() holds; false only after a generous time.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousTimeout;
    // done() is asked once more after the loop, so a condition met just at the deadline still
    // counts. It must therefore stay true once it holds and have no side effects.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return done();
}

} // namespace

TEST(PowerNotificationCenter, PostRunsTheNotificationsObserversInOrderUntilRemoved) {
    PowerNotificationCenter center;
    std::vector<std::string> calls;
    const auto first =
        center.addObserver(PowerNotification::didWake, [&] { calls.push_back("wake 1"); });
    // The token is dropped on purpose of the count at the end: a registration lives on without it,
    // and this observer is still counted there.
    center.addObserver(PowerNotification::willSleep, [&] { calls.push_back("sleep"); });
    const auto second =
        center.addObserver(PowerNotification::didWake, [&] { calls.push_back("wake 2"); });
    EXPECT_EQ(center.observerCount(PowerNotification::didWake), 2u);

    center.post(PowerNotification::didWake);
    EXPECT_EQ(calls, (std::vector<std::string>{"wake 1", "wake 2"})) << "synchronous, in order";

    calls.clear();
    center.removeObserver(first);
    center.post(PowerNotification::didWake);
    center.post(PowerNotification::willSleep);
    EXPECT_EQ(calls, (std::vector<std::string>{"wake 2", "sleep"}));
    EXPECT_EQ(center.observerCount(PowerNotification::didWake), 1u);

    center.removeObserver(second);
    center.removeObserver(second); // twice: nothing
    // A default-made token matches no registration, so removing it changes nothing.
    center.removeObserver(ObserverToken{});
    calls.clear();
    center.post(PowerNotification::didWake);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(center.observerCount(PowerNotification::didWake), 0u);
    EXPECT_EQ(center.observerCount(PowerNotification::willSleep), 1u);
}

TEST(PowerNotificationCenter, TokensAreIndependentPerNotification) {
    PowerNotificationCenter center;
    PowerNotificationCenter other;
    int wakes = 0;
    int sleeps = 0;
    const auto wake = center.addObserver(PowerNotification::didWake, [&] { ++wakes; });
    const auto sleep = center.addObserver(PowerNotification::willSleep, [&] { ++sleeps; });
    // Both centres have a didWake observer here, yet the tokens must differ; otherwise removing
    // one centre's token could hit the other's observer.
    const auto elsewhere = other.addObserver(PowerNotification::didWake, [] {});
    EXPECT_NE(wake, sleep);
    EXPECT_NE(wake, elsewhere);

    center.removeObserver(elsewhere); // another centre's token removes nothing here
    center.removeObserver(wake);
    center.post(PowerNotification::didWake);
    center.post(PowerNotification::willSleep);
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(sleeps, 1) << "removing the wake token leaves the sleep observer";
    EXPECT_EQ(other.observerCount(PowerNotification::didWake), 1u);
    center.removeObserver(sleep);
}

TEST(PowerNotificationCenter, ObserversRunOnThePostingThread) {
    PowerNotificationCenter center;
    std::thread::id ranOn;
    center.addObserver(PowerNotification::willSleep, [&] { ranOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post(PowerNotification::willSleep); });
    // Taken before join(), after which the thread object no longer has an ID. The join also makes
    // it correct to read ranOn without a lock.
    const auto posterID = poster.get_id();
    poster.join();
    EXPECT_EQ(ranOn, posterID);
}

TEST(PowerNotificationCenter, AnObserverMayRemoveItselfAndOthersDuringAPost) {
    PowerNotificationCenter center;
    std::vector<std::string> calls;
    // Captured by reference, because each token exists only after addObserver() has returned. Both
    // are set by the time post() runs the observers.
    ObserverToken self;
    ObserverToken later;
    self = center.addObserver(PowerNotification::didWake, [&] {
        calls.push_back("self");
        center.removeObserver(self); // must not wait for its own return
        center.removeObserver(later);
    });
    later = center.addObserver(PowerNotification::didWake, [&] { calls.push_back("later"); });
    // Adds one more observer on every post. The second post runs the one added by the first and
    // adds another that must wait in turn, so "added" appears once in its list.
    center.addObserver(PowerNotification::didWake, [&] {
        calls.push_back("last");
        center.addObserver(PowerNotification::didWake, [&] { calls.push_back("added"); });
    });

    center.post(PowerNotification::didWake);
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "last"}))
        << "a removed observer is skipped even when the post already listed it; one added "
           "during the post waits for the next";
    calls.clear();
    center.post(PowerNotification::didWake);
    EXPECT_EQ(calls, (std::vector<std::string>{"last", "added"}));
}

TEST(PowerNotificationCenter, RemoveReturnsOnlyAfterARunOnAnotherThreadFinished) {
    PowerNotificationCenter center;
    Latch entered;
    Latch release;
    std::atomic<bool> finished{false};
    // Stays inside its run until the test opens release, which gives the remover a run to wait
    // for.
    const auto token = center.addObserver(PowerNotification::didWake, [&] {
        entered.set();
        release.wait();
        finished = true;
    });
    std::thread poster([&] { center.post(PowerNotification::didWake); });
    ASSERT_TRUE(entered.wait());

    std::atomic<bool> finishedWhenRemoveReturned{false};
    std::thread remover([&] {
        // finished is read straight after the removal returns; false here would mean that it
        // returned while the observer was still running.
        center.removeObserver(token);
        finishedWhenRemoveReturned = finished.load();
    });
    // The registration is gone from the list once remove is under way; only then
    // may the observer finish.
    ASSERT_TRUE(eventually([&] { return center.observerCount(PowerNotification::didWake) == 0; }));
    // From here the observer can end, which lets the remover return and then both threads be
    // joined.
    release.set();
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedWhenRemoveReturned);
}

TEST(PowerNotificationCenter, NoCallAfterRemoveReturnsWhileAnotherThreadKeepsPosting) {
    PowerNotificationCenter center;
    std::atomic<int> calls{0};
    std::atomic<int> posts{0};
    std::atomic<bool> stop{false};
    const auto token = center.addObserver(PowerNotification::willSleep, [&] { ++calls; });
    std::thread poster([&] {
        while (!stop) {
            center.post(PowerNotification::willSleep);
            ++posts;
        }
    });
    // More than 100 calls show that the poster is in full swing, so the removal falls among live
    // posts.
    ASSERT_TRUE(eventually([&] { return calls > 100; }));
    center.removeObserver(token);
    // Read after the removal returned, so one late call would make the final count differ.
    const int callsAtRemove = calls;
    const int postsAtRemove = posts;
    // A hundred further posts give a late call its chance to show. The result is kept and checked
    // only after the join, because a failing ASSERT would leave the test with the thread still
    // joinable and end the program.
    const bool postedOnAfterRemove = eventually([&] { return posts > postsAtRemove + 100; });
    stop = true;
    poster.join();
    ASSERT_TRUE(postedOnAfterRemove);
    EXPECT_EQ(calls, callsAtRemove);
}

TEST(PowerNotificationCenter, AThrowingObserverIsLoggedAndTheOthersStillRun) {
    PowerNotificationCenter center;
    CapturingSink sink;
    bool secondRan = false;
    // Registered first, so an exception that escaped the loop over observers would keep the second
    // one from running.
    center.addObserver(PowerNotification::didWake, [] { throw std::runtime_error("boom"); });
    center.addObserver(PowerNotification::didWake, [&] { secondRan = true; });
    center.post(PowerNotification::didWake);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(sink.contains("power", "A sleep/wake observer threw: boom"));
}
