#pragma once

#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavrin::detail {

/// An analyser's running worker and the identity of its run. Publications carry the id
/// of the run that made them and are dropped on the main thread once that run has ended,
/// so nothing a stopped worker posted lands on a cleared display or on a newer run.
/// Threading: [main thread], except postIfCurrent(), which the worker calls.
template <typename Worker>
class WorkerRun {
public:
    ~WorkerRun() { end(); }

    /// The id the next run's publications carry; call before building its worker.
    std::uint64_t nextRun() const { return run_ + 1; }
    /// Starts `worker` as the current run.
    void begin(std::unique_ptr<Worker> worker) {
        ++run_;
        worker_ = std::move(worker);
        worker_->start();
    }
    /// Stops the worker (waiting for a tick in progress) and ends the run.
    void end() {
        if (!worker_)
            return;
        worker_->stop();
        worker_.reset();
        ++run_;
    }
    bool isCurrent(std::uint64_t run) const { return run == run_ && worker_ != nullptr; }

    /// [worker] Runs `fn` on the main thread if `context` lives and `run` is still the
    /// current run then. The WorkerRun must be a member of `context`.
    void postIfCurrent(QObject* context, std::uint64_t run, std::function<void()> fn) {
        platform::dispatch::mainQueue().post(
            [this, run, fn = std::move(fn)] {
                if (isCurrent(run))
                    fn();
            },
            context);
    }

private:
    std::unique_ptr<Worker> worker_;
    std::uint64_t run_ = 0;
};

} // namespace tavrin::detail
