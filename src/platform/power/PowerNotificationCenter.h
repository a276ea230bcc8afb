#pragma once

#include <cstdint>
#include <functional>
#include <memory>

/// Sleep and wake notifications of the machine.
///
/// Two notifications, will-sleep and did-wake. Observers are plain callables
/// registered for one of them; registration returns an opaque token that removes the
/// observer again. The process-wide centre (shared()) posts them from logind's
/// PrepareForSleep signal on the system D-Bus when one is reachable (watched from the
/// first registration on; without a system bus it simply never posts by itself).
/// post() is the test hook and the one entry point of that signal.
///
/// Threading: every member is safe from any thread (not real-time ones: they lock
/// and allocate). There is no object filter and no queue: observers run
/// synchronously on the thread that posts, in registration order; the logind signal
/// posts on the main thread. removeObserver() may be called from any thread and from
/// inside an observer: once it returns, the observer never runs again, except a run
/// already in progress on the calling thread (the observer removing itself). It waits
/// for runs in progress on other threads, so an observer must never wait for a
/// thread that may be removing it. An observer added during a post is not called by
/// that post.
namespace tavrin::platform::power {

enum class PowerNotification { willSleep, didWake };

/// Identifies one registration. Copyable; a default-constructed token is invalid.
/// Removing an invalid, unknown or already removed token does nothing.
class ObserverToken {
public:
    ObserverToken() = default;
    bool isValid() const { return id_ != 0; }
    bool operator==(const ObserverToken&) const = default;

private:
    friend class PowerNotificationCenter;
    explicit ObserverToken(std::uint64_t id)
        : id_(id) {}
    std::uint64_t id_ = 0; ///< unique in the process, across centres
};

class PowerNotificationCenter {
public:
    using Observer = std::function<void()>;

    /// A centre that only the test hook posts to.
    PowerNotificationCenter();
    ~PowerNotificationCenter();
    PowerNotificationCenter(const PowerNotificationCenter&) = delete;
    PowerNotificationCenter& operator=(const PowerNotificationCenter&) = delete;

    /// The process-wide centre; it lives until the process ends. Its first
    /// registration starts watching logind (on the main thread, without waiting).
    static PowerNotificationCenter& shared();

    /// Any thread. An empty observer is accepted and never called.
    ObserverToken addObserver(PowerNotification notification, Observer observer);
    /// Any thread, also from inside an observer (see the threading paragraph).
    void removeObserver(const ObserverToken& token);
    /// Runs every observer of `notification` on the calling thread, then returns.
    /// An exception escaping an observer is logged and the others still run.
    void post(PowerNotification notification);
    /// Observers registered for `notification` and not removed.
    std::size_t observerCount(PowerNotification notification) const;

private:
    void startWatchingSystem();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::power
