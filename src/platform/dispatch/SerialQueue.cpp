/*
 * Runs closures one at a time, in posting order, on a thread the queue owns. Callers append to a
 * deque under a mutex and wake the worker, which takes the front closure and runs it with the
 * mutex released. Blocking calls use the same path, with a promise carrying completion or an
 * exception back. Destruction lets queued work finish, then joins.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/StackThread.h"
#include "platform/log/Log.h"

#include <cassert>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace tavrin::platform::dispatch {

namespace {

const log::Logger& serialQueueLog() {
    static const log::Logger instance = log::makeLogger("dispatch");
    return instance;
}

} // namespace

struct SerialQueue::Impl {
    std::string name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    StackThread thread; // started last, once the fields above exist
    std::atomic<std::thread::id> threadId{};

    void run() {
        threadId.store(std::this_thread::get_id(), std::memory_order_release);
        // Thread names are limited to 15 bytes plus the terminator.
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(mutex);
                // The predicate covers spurious wakes and a notify sent before the wait began.
                // Stopping ends the loop only once the deque is empty: with three closures queued,
                // all three still run.
                wake.wait(lock, [&] { return stopping || !work.empty(); });
                if (work.empty())
                    return; // stopping, and everything queued has run
                // Moved out so that the closure runs without the lock and may itself call async()
                // on this queue.
                next = std::move(work.front());
                work.pop_front();
            }
            // An exception leaving the thread function would terminate the process.
            try {
                next();
            } catch (const std::exception& error) {
                serialQueueLog().fault("Uncaught exception on queue {}: {}", name, error.what());
            } catch (...) {
                serialQueueLog().fault("Uncaught exception on queue {}", name);
            }
        }
    }
};

SerialQueue::SerialQueue(std::string name, std::size_t stackBytes)
    : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->thread = StackThread(stackBytes, [impl = impl_.get()] { impl->run(); });
}

SerialQueue::~SerialQueue() {
    assert(!isCurrent() && "a serial queue cannot be destroyed from its own work");
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void SerialQueue::async(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->work.push_back(std::move(fn));
    }
    impl_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn) {
    // Waiting here for the queue's own thread would deadlock, so the call runs inline, ahead of
    // work already queued.
    if (isCurrent()) {
        fn();
        return;
    }
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // By reference, since `fn` and `done` live in this frame, which waits in get() below.
    // Exceptions go to the caller instead of run()'s log.
    async([&] {
        try {
            fn();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

void SerialQueue::drain() {
    if (isCurrent())
        return;
    // The empty closure queues behind everything posted so far, so its completion means that work
    // has run. Later posts are not waited for.
    sync([] {});
}

bool SerialQueue::isCurrent() const {
    return impl_->threadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

const std::string& SerialQueue::name() const {
    return impl_->name;
}

} // namespace tavrin::platform::dispatch
