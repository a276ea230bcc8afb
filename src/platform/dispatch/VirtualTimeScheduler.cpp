/*
 * Keeps posted closures in a map ordered by due time and runs them on the caller's thread as a
 * simulated clock moves forward, without real waiting. Posting only stores; advance() and
 * runPending() do the running, both through runUntil(). Items are taken out one by one under the
 * mutex and called with it released, so a closure may post again or read the clock.
 */
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/GuardedClosure.h"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrin::platform::dispatch {

struct VirtualTimeScheduler::Impl {
    struct Item {
        detail::GuardedClosure closure;
        CancelHandle handle;

        bool isLive() const { return closure.isLive() && !handle.isCancelled(); }
    };
    /// Keyed by (due time, posting number): due order, ties in posting order.
    using Key = std::pair<double, std::uint64_t>;

    mutable std::mutex mutex;
    double now = 0;
    std::uint64_t nextSequence = 0;
    std::map<Key, Item> items;

    /// Takes the earliest item due at or before `limit`, moving the clock to its due
    /// time; nullopt when none is due.
    std::optional<Item> takeDue(double limit) {
        std::lock_guard lock(mutex);
        if (items.empty() || items.begin()->first.first > limit)
            return std::nullopt;
        auto node = items.extract(items.begin());
        // A closure sees its own due time as the current time. In an advance from 1 to 3, one due
        // at 1.5 reads 1.5, and a further 0.5 delay it requests falls due at 2, within the same
        // advance.
        now = std::max(now, node.key().first);
        return std::move(node.mapped());
    }

    /// Runs every item due at or before `limit`, including ones posted meanwhile.
    std::size_t runUntil(double limit) {
        std::size_t ran = 0;
        while (auto item = takeDue(limit)) {
            // Tested just before the call, since an earlier closure in this pass may have
            // cancelled this item or destroyed its context. Skipped items are not counted.
            if (!item->isLive())
                continue;
            item->closure();
            ++ran;
        }
        return ran;
    }
};

VirtualTimeScheduler::VirtualTimeScheduler()
    : impl_(std::make_unique<Impl>()) {}

VirtualTimeScheduler::~VirtualTimeScheduler() = default;

void VirtualTimeScheduler::post(std::function<void()> fn, QObject* context) {
    std::lock_guard lock(impl_->mutex);
    impl_->items.emplace(Impl::Key{impl_->now, impl_->nextSequence++},
                         Impl::Item{detail::GuardedClosure(std::move(fn), context), {}});
}

CancelHandle VirtualTimeScheduler::postAfter(Seconds delay, std::function<void()> fn,
                                             QObject* context) {
    CancelHandle handle(std::make_shared<bool>(false));
    const double seconds = delay.count() > 0 ? delay.count() : 0; // negative or NaN: now
    std::lock_guard lock(impl_->mutex);
    impl_->items.emplace(Impl::Key{impl_->now + seconds, impl_->nextSequence++},
                         Impl::Item{detail::GuardedClosure(std::move(fn), context), handle});
    return handle;
}

double VirtualTimeScheduler::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->now;
}

void VirtualTimeScheduler::advance(Seconds delta) {
    double target = 0;
    {
        std::lock_guard lock(impl_->mutex);
        // Fixed before anything runs, so closures that move the clock cannot extend this advance.
        target = impl_->now + (delta.count() > 0 ? delta.count() : 0);
    }
    impl_->runUntil(target);
    std::lock_guard lock(impl_->mutex);
    // The last item may have been due before the target, so the clock covers the remaining gap
    // here; max keeps it from going back if a closure advanced it further.
    impl_->now = std::max(impl_->now, target);
}

std::size_t VirtualTimeScheduler::runPending() {
    return impl_->runUntil(now());
}

std::size_t VirtualTimeScheduler::pendingCount() const {
    std::lock_guard lock(impl_->mutex);
    std::size_t count = 0;
    // Cancelled items stay in the map until their due time is reached, so its size would
    // overcount.
    for (const auto& [key, item] : impl_->items)
        if (item.isLive())
            ++count;
    return count;
}

} // namespace tavrin::platform::dispatch
