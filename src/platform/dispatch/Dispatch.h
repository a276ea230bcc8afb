#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

/// Main thread, serial queues, timers and clocks.
///
/// The Qt event loop is the main thread. Work is posted as closures; a closure may be
/// guarded by a context QObject so that it is dropped, never run, once its owner is
/// gone. Delays run on a Scheduler: the real one (Qt timers on the main thread) or
/// a virtual-time one in tests, which runs due work only when time is advanced.
///
/// Threading: posting is safe from any thread except real-time ones (it allocates);
/// each type below says where its work runs. waitUntil() is for the main thread only.
namespace tavrin::platform::dispatch {

using Seconds = std::chrono::duration<double>;

/// Clocks. Any thread.
struct Clock {
    /// Continuous time in seconds (CLOCK_BOOTTIME: keeps counting during sleep).
    static double continuousNow();
    /// Seconds since boot without sleep (CLOCK_MONOTONIC).
    static double uptime();
    /// Wall-clock seconds since 1970.
    static double wallNow();
};

/// Cancels delayed work. Copyable; cancelling twice or after the work ran is harmless.
/// Any thread: the flag is only ever touched atomically. Cancelling from another thread
/// while the work is starting may let that one run proceed.
class CancelHandle {
public:
    CancelHandle() = default;
    explicit CancelHandle(std::shared_ptr<bool> cancelled)
        : cancelled_(std::move(cancelled)) {}
    void cancel() {
        if (cancelled_)
            std::atomic_ref<bool>(*cancelled_).store(true, std::memory_order_release);
    }
    bool isCancelled() const {
        return cancelled_ && std::atomic_ref<bool>(*cancelled_).load(std::memory_order_acquire);
    }
    bool isValid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<bool> cancelled_;
};

/// Where main-thread work runs. post() and postAfter() are safe from any thread; the
/// work itself runs on the main thread (for the virtual scheduler: on the thread that
/// advances time). A non-null `context` must live on the main thread: once it is
/// destroyed, pending work posted with it is dropped, never run.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    /// Runs fn on the main thread as soon as possible, after work already posted.
    virtual void post(std::function<void()> fn, QObject* context = nullptr) = 0;
    /// Runs fn on the main thread after `delay` (continuous time; negative or NaN
    /// means now). Cancellable.
    virtual CancelHandle postAfter(Seconds delay, std::function<void()> fn,
                                   QObject* context = nullptr) = 0;
    /// The scheduler's notion of continuous time, in seconds.
    virtual double now() const = 0;
};

/// The main queue. post() and postAfter() are safe from any thread. Work posted before
/// the event loop runs waits for it (or for QCoreApplication::processEvents()).
/// Tests may replace the scheduler behind it with a VirtualTimeScheduler.
class MainQueue {
public:
    void post(std::function<void()> fn, QObject* context = nullptr);
    CancelHandle postAfter(Seconds delay, std::function<void()> fn, QObject* context = nullptr);
    double now() const;

    /// Installs the scheduler that main-queue work runs on; nullptr restores the real
    /// one. [main thread]
    void setScheduler(Scheduler* scheduler);
    Scheduler& scheduler() const;
};

MainQueue& mainQueue();

/// Real scheduler over the Qt event loop of the main (GUI/core application) thread.
/// post() is a queued call on the application object; postAfter() a precise
/// single-shot Qt timer started on the main thread (rounded up to whole milliseconds,
/// so never early). A cancelled timer still fires, then does nothing.
class EventLoopScheduler final : public Scheduler {
public:
    void post(std::function<void()> fn, QObject* context = nullptr) override;
    CancelHandle postAfter(Seconds delay, std::function<void()> fn,
                           QObject* context = nullptr) override;
    double now() const override;
};

/// Deterministic virtual time for tests: nothing runs until advance() or runPending().
/// Time starts at 0. Posting is safe from any thread; advance() and runPending() run
/// the work on the calling thread (the main thread in tests) and must not be nested.
class VirtualTimeScheduler final : public Scheduler {
public:
    VirtualTimeScheduler();
    ~VirtualTimeScheduler() override;

    void post(std::function<void()> fn, QObject* context = nullptr) override;
    CancelHandle postAfter(Seconds delay, std::function<void()> fn,
                           QObject* context = nullptr) override;
    double now() const override;

    /// Moves time forward by `delta`, running every due item in due order (equal due
    /// times in posting order), including items posted by the items it runs.
    void advance(Seconds delta);
    /// Runs everything due now, including due items posted meanwhile. Returns how many
    /// items ran (cancelled and dropped ones do not count).
    std::size_t runPending();
    /// Items waiting, not counting cancelled ones or those whose context is gone.
    std::size_t pendingCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// A named worker thread that runs closures one at a time, in FIFO order.
/// async() is safe from any thread (not real-time threads: it allocates). The
/// destructor finishes queued work, then joins; never destroy a queue from its own
/// work. An exception escaping a closure is logged ("dispatch" category) and the
/// queue goes on; sync() rethrows it to its caller instead.
class SerialQueue {
public:
    /// `stackBytes` sizes the queue's thread's stack (StackThread); 0 keeps the default.
    explicit SerialQueue(std::string name, std::size_t stackBytes = 0);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    /// Runs fn on the queue and waits for it. Called from the queue itself it runs fn
    /// in place rather than deadlocking.
    void sync(const std::function<void()>& fn);
    /// Waits until everything posted before this call has run. From the queue itself
    /// it returns at once (waiting would deadlock).
    void drain();
    /// Whether the caller runs on this queue's thread. Any thread.
    bool isCurrent() const;
    const std::string& name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Spins a nested event loop until predicate() holds or the timeout passes (real
/// time). For self-checks and live tests. [main thread]
bool waitUntil(const std::function<bool()>& predicate, Seconds timeout);

} // namespace tavrin::platform::dispatch
