#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavrin {

/// An analyser's worker queue: one named thread that runs one handler on a repeating
/// schedule (first fire after `firstFire`, then every `period`, on absolute deadlines so
/// the rate does not drift; a late fire is not repeated to catch up). Nothing runs
/// before start() or after cancel(), and no thread exists outside that span.
///
/// Threading: start(), cancel() and the destructor from one owning thread (the main
/// thread), never from the handler. cancel() waits for a handler in progress, so once it
/// returns the handler's captures may be destroyed. wakeups() from any thread.
class RepeatingTimer {
public:
    using Duration = std::chrono::steady_clock::duration;

    /// `label` names the queue ("com.quarrowhill.tavrin.meter"); the thread takes its
    /// last 15 characters.
    RepeatingTimer(std::string label, Duration firstFire, Duration period,
                   std::function<void()> handler);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    /// Starts the thread; a second call does nothing.
    void start();
    /// Stops the schedule and joins the thread; harmless when not started or repeated.
    void cancel();
    bool isActive() const;
    const std::string& label() const;

    /// Handler runs of every timer since the process started (a measure of wake-ups).
    static std::uint64_t wakeups();
    /// Timer threads alive now, process-wide.
    static int activeThreads();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin
