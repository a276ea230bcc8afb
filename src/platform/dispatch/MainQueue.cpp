/*
 * Forwards posting, delayed posting and clock reads to the installed scheduler, or to a
 * process-wide event loop one when none is installed, choosing anew on each call so that a swap
 * redirects later calls only.
 */
#include "platform/dispatch/Dispatch.h"

#include <atomic>

namespace tavrin::platform::dispatch {

namespace {

// Not owned: an installed scheduler must outlive its use here. Null selects the real one.
std::atomic<Scheduler*> installedScheduler{nullptr};

EventLoopScheduler& realScheduler() {
    static EventLoopScheduler scheduler;
    return scheduler;
}

} // namespace

void MainQueue::post(std::function<void()> fn, QObject* context) {
    scheduler().post(std::move(fn), context);
}

CancelHandle MainQueue::postAfter(Seconds delay, std::function<void()> fn, QObject* context) {
    return scheduler().postAfter(delay, std::move(fn), context);
}

double MainQueue::now() const {
    return scheduler().now();
}

void MainQueue::setScheduler(Scheduler* scheduler) {
    installedScheduler.store(scheduler, std::memory_order_release);
}

Scheduler& MainQueue::scheduler() const {
    Scheduler* installed = installedScheduler.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : realScheduler();
}

MainQueue& mainQueue() {
    static MainQueue queue;
    return queue;
}

} // namespace tavrin::platform::dispatch
