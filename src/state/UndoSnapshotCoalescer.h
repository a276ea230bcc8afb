#pragma once

#include "platform/dispatch/Dispatch.h"

#include <memory>
#include <optional>
#include <utility>

namespace tavrin {

/// Turns a burst of rapid edits of one value into a single undo step. The first edit
/// of a burst keeps the value from before the burst (the baseline) and is the only one
/// that asks for an undo step; the burst closes after `quiescence` without edits.
/// Knows nothing of undo managers: it only answers, per edit, whether to register one.
///
/// Threading: [main thread] only, and so is the quiet-period task, which runs on the
/// given scheduler (the main queue's by default). The task holds the coalescer weakly:
/// destroying the coalescer leaves a pending task harmless.
template <class Snapshot>
class UndoSnapshotCoalescer {
public:
    using Seconds = platform::dispatch::Seconds;

    /// `scheduler` nullptr: the main queue (whose scheduler tests may replace).
    explicit UndoSnapshotCoalescer(Seconds quiescence,
                                   platform::dispatch::Scheduler* scheduler = nullptr)
        : quiescence_(quiescence)
        , scheduler_(scheduler) {}
    UndoSnapshotCoalescer(const UndoSnapshotCoalescer&) = delete;
    UndoSnapshotCoalescer& operator=(const UndoSnapshotCoalescer&) = delete;

    /// True when this edit opens a burst (the caller registers one undo step restoring
    /// `previous`); false inside an open burst. Either way the quiet period restarts.
    bool noteEdit(const Snapshot& previous) {
        const bool opens = !openBaseline_.has_value();
        if (opens)
            openBaseline_ = previous;
        restartQuiesceTimer();
        return opens;
    }

    /// Cancels the pending quiet-period task and starts a new one.
    void restartQuiesceTimer() {
        cancelTask();
        auto cancelled = std::make_shared<bool>(false);
        std::weak_ptr<UndoSnapshotCoalescer*> weakSelf = self_;
        auto task = [weakSelf, cancelled] {
            // A task cancelled after it woke must not close a burst a later edit restarted.
            if (*cancelled)
                return;
            if (const auto self = weakSelf.lock())
                (*self)->closeBurst();
        };
        platform::dispatch::CancelHandle handle =
            scheduler_ ? scheduler_->postAfter(quiescence_, std::move(task))
                       : platform::dispatch::mainQueue().postAfter(quiescence_, std::move(task));
        task_ = Task{std::move(handle), std::move(cancelled)};
    }

    /// Ends the open burst, if any; harmless when none is open.
    void closeBurst() {
        cancelTask();
        openBaseline_.reset();
    }

    bool isBurstOpen() const { return openBaseline_.has_value(); }
    const std::optional<Snapshot>& openBaseline() const { return openBaseline_; }
    bool hasPendingTask() const { return task_.has_value(); }
    Seconds quiescence() const { return quiescence_; }

private:
    struct Task {
        platform::dispatch::CancelHandle handle;
        std::shared_ptr<bool> cancelled;
    };

    void cancelTask() {
        if (!task_)
            return;
        *task_->cancelled = true;
        task_->handle.cancel();
        task_.reset();
    }

    std::optional<Snapshot> openBaseline_;
    std::optional<Task> task_;
    Seconds quiescence_;
    platform::dispatch::Scheduler* scheduler_;
    std::shared_ptr<UndoSnapshotCoalescer*> self_ = std::make_shared<UndoSnapshotCoalescer*>(this);
};

} // namespace tavrin
