#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_loop;

namespace tavrin::platform::audio::pipewire {

/// The one connection of the program to the PipeWire daemon: a `pw_thread_loop`, its
/// context and the core. Every call on a PipeWire object happens on the loop's thread
/// (in a callback) or while a `Lock` is held.
///
/// A daemon that goes away (restarted, crashed) is noticed on the loop thread: the
/// observer hears `disconnected()`, the core is dropped, and the connection tries again
/// every second until the daemon answers, when the observer hears `connected()` with the
/// new core. Callers never wait on a daemon that is gone: roundTrip() gives up after its
/// timeout.
///
/// Threading: any thread, except that an Observer's methods and everything done under
/// the lock run on or hold the loop; never take the Lock from a real-time thread.
class PipeWireConnection {
public:
    /// Hears the core come and go. Runs on the loop thread with the lock held.
    class Observer {
    public:
        virtual ~Observer() = default;
        /// A (new) core is connected; bind what is wanted from it.
        virtual void connected(pw_core* core) = 0;
        /// The core is about to be dropped: forget every proxy made from it.
        virtual void disconnected() = 0;
    };

    /// Holds the loop's lock (recursive: may be taken again on the loop thread).
    class Lock {
    public:
        explicit Lock(const PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    /// The socket a client of this environment connects to: PIPEWIRE_REMOTE when it is
    /// a path, else PIPEWIRE_RUNTIME_DIR (or XDG_RUNTIME_DIR) joined with PIPEWIRE_REMOTE
    /// (or "pipewire-0"). Empty when no folder is known.
    static std::string socketPath();
    /// True when something accepts a connection on `socket` within `timeoutSeconds`.
    /// A plain socket connect: nothing of PipeWire is started for it.
    static bool socketAnswers(const std::string& socket, double timeoutSeconds);

    /// Starts the loop and connects; null with `error` set (naming the socket) when the
    /// daemon does not answer a round trip within `timeoutSeconds`. `applicationName`
    /// is what the daemon lists this client as.
    static std::unique_ptr<PipeWireConnection> open(const std::string& applicationName,
                                                    double timeoutSeconds, std::string& error);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    /// Sets the observer (null removes it); a connected core is announced at once.
    /// Call without holding the lock; the observer must outlive its registration.
    void setObserver(Observer* observer);
    /// Runs on the loop thread with the lock held when the daemon went away, after the
    /// observer heard `disconnected()` and just before the core is disconnected: the
    /// last moment to destroy what was made on it (streams, proxies) through it. Set it
    /// without holding the lock; null removes it.
    void setDropHandler(std::function<void(pw_core*)> handler);

    pw_thread_loop* threadLoop() const { return threadLoop_; }
    pw_loop* loop() const;
    pw_context* context() const { return context_; }
    /// The current core; null while disconnected. Use under the lock.
    pw_core* core() const { return core_; }
    bool isConnected() const { return connected_.load(std::memory_order_acquire); }
    /// Counts connections made (1 for the first); tells a reconnected core apart.
    std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    /// Whether the core of `generation` is still connected and its daemon not known to be
    /// gone: what may be made on it now. Under the lock (the core is dropped under it).
    bool holds(std::uint64_t generation) const {
        return core_ != nullptr && isConnected() && this->generation() == generation;
    }
    /// Whether the core of `generation` has not been dropped yet, though its daemon may be
    /// gone: what was made on it can still be destroyed through it. Under the lock.
    bool stillHas(std::uint64_t generation) const {
        return core_ != nullptr && this->generation() == generation;
    }
    /// Version of the library this program runs with ("0.3.65").
    static std::string libraryVersion();
    /// Version the daemon reported (empty until known).
    std::string daemonVersion() const;

    /// Waits until the daemon has handled every request sent before it. False when it
    /// did not answer within `timeoutSeconds` or is gone. Never on the loop thread, and
    /// never while holding the lock.
    bool roundTrip(double timeoutSeconds);

    struct Impl;

private:
    PipeWireConnection();

    pw_thread_loop* threadLoop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> generation_{0};
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::audio::pipewire
