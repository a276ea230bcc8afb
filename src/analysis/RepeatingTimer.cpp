/*
 * Runs a handler on a dedicated thread that sleeps on a condition variable until the next deadline
 * or cancellation. The mutex guards the cancelled flag shared by owner and thread; two
 * process-wide atomics count handler runs and live threads.
 */
#include "analysis/RepeatingTimer.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tavrin {

namespace {

std::atomic<std::uint64_t> gWakeups{0};
std::atomic<int> gActiveThreads{0};

} // namespace

struct RepeatingTimer::Impl {
    std::string label;
    Duration firstFire{};
    Duration period{};
    std::function<void()> handler;
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::thread thread;

    void run() {
        // Linux limits thread names to 15 characters plus the terminator and rejects longer ones,
        // so the end of the label is kept.
        const std::string threadName = label.size() > 15 ? label.substr(label.size() - 15) : label;
        pthread_setname_np(pthread_self(), threadName.c_str());
        auto deadline = std::chrono::steady_clock::now() + firstFire;
        for (;;) {
            {
                std::unique_lock lock(mutex);
                // The predicate ignores spurious wake-ups and catches a cancellation made before
                // the wait began. The lock is released before the handler runs, so cancel() can
                // set the flag meanwhile.
                if (wake.wait_until(lock, deadline, [&] { return cancelled; }))
                    break;
            }
            gWakeups.fetch_add(1, std::memory_order_relaxed);
            handler();
            deadline += period;
            const auto now = std::chrono::steady_clock::now();
            // With a 33 ms period and a deadline at 100, a handler ending at 110 leaves the next
            // at 133; one ending at 150 moves it to 183.
            if (deadline < now) // fell behind: skip the missed fires
                deadline = now + period;
        }
        gActiveThreads.fetch_sub(1, std::memory_order_relaxed);
    }
};

RepeatingTimer::RepeatingTimer(std::string label, Duration firstFire, Duration period,
                               std::function<void()> handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->label = std::move(label);
    impl_->firstFire = firstFire;
    impl_->period = period > Duration::zero() ? period : Duration(1);
    impl_->handler = std::move(handler);
}

RepeatingTimer::~RepeatingTimer() {
    cancel();
}

void RepeatingTimer::start() {
    if (impl_->thread.joinable())
        return;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->cancelled)
            return;
    }
    // Counted before the thread exists, since the thread takes itself off the count when it ends.
    gActiveThreads.fetch_add(1, std::memory_order_relaxed);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void RepeatingTimer::cancel() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so the thread cannot test the flag and then miss the notification.
        // It is never cleared, so a cancelled timer cannot be started again.
        impl_->cancelled = true;
    }
    impl_->wake.notify_all();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

bool RepeatingTimer::isActive() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->thread.joinable() && !impl_->cancelled;
}

const std::string& RepeatingTimer::label() const {
    return impl_->label;
}

std::uint64_t RepeatingTimer::wakeups() {
    return gWakeups.load(std::memory_order_relaxed);
}

int RepeatingTimer::activeThreads() {
    return gActiveThreads.load(std::memory_order_relaxed);
}

} // namespace tavrin
