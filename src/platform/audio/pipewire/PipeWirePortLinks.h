#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

struct pw_thread_loop;
struct pw_core;
struct spa_source;

namespace tavrin::platform::audio::pipewire {

/// The links between ports that one part of the server wants, made through the daemon's
/// link-factory and not lingering, so they go with Tavrin's connection. reconcile() makes
/// what is wanted and missing and destroys what is wanted no more; a link the daemon
/// refused or dropped is made again by the next reconcile, which `retry` asks for a fifth
/// of a second after the failure (from the loop, outside the proxy's own event), later
/// for each retry in a row that failed again (up to 3.2 s). A refusal is logged once
/// while the link stays wanted.
///
/// A link is made only while `coreAlive` (asked under the loop's lock) says the core is
/// still connected: the drop handler holds that lock while the core goes, so no link is
/// ever made on a core that went, whatever view of the graph the caller still holds. A
/// link made before goes with its proxy, which PipeWire keeps (removed) past its core.
///
/// Threading: made and destroyed on any thread but a real-time one (they take the loop's
/// lock); every other call on the loop thread or with the lock held.
class PipeWirePortLinks {
public:
    struct Ends {
        std::uint32_t outputNode = 0;
        std::uint32_t outputPort = 0;
        std::uint32_t inputNode = 0;
        std::uint32_t inputPort = 0;

        bool operator==(const Ends&) const = default;
        /// A port belongs to one node: the ports alone tell two links apart.
        bool operator<(const Ends& other) const {
            return std::tie(outputPort, inputPort) < std::tie(other.outputPort, other.inputPort);
        }
    };

    PipeWirePortLinks(pw_thread_loop* loop, pw_core* core, std::function<bool()> coreAlive,
                      std::function<void()> retry);
    /// Destroys every link still held.
    ~PipeWirePortLinks();
    PipeWirePortLinks(const PipeWirePortLinks&) = delete;
    PipeWirePortLinks& operator=(const PipeWirePortLinks&) = delete;

    void reconcile(const std::set<Ends>& wanted);
    /// Destroys every link now (the core is about to go, or the links are to be made
    /// afresh by the next reconcile).
    void clear();
    /// The links made and not refused or dropped.
    std::set<Ends> made() const;
    /// The links the daemon made (it announced each one) and has not dropped since. A
    /// link asked for is in made() at once and here only once the daemon answered;
    /// `retry` is asked for then, from the loop, so the caller sees it.
    std::set<Ends> confirmed() const;
    /// Of those, the ones the daemon says are active (buffers pass); `retry` is asked for
    /// when one becomes so.
    std::set<Ends> active() const;
    /// Of those, the ones active since `nanoseconds` or more before `now` (CLOCK_MONOTONIC
    /// ns). The daemon says a link is active from its main loop; the graph's cycles may take
    /// it in only later. Where one active is not yet so, `retry` is asked for as it will be.
    std::set<Ends> activeFor(std::int64_t nanoseconds, std::int64_t now);
    /// Asks for `retry` at `at` (CLOCK_MONOTONIC ns), unless one is asked for sooner.
    void retryAt(std::int64_t at) { updateAt(at); }
    std::size_t count() const { return made().size(); }
    /// Tests: links `refuse` answers true for are asked of the daemon with an output
    /// port it does not know, so it refuses them as it refuses a port that went. Null
    /// asks for every link as it is.
    void setRefuseForTest(std::function<bool(const Ends&)> refuse) { refuse_ = std::move(refuse); }

private:
    struct Link;
    static void onRetry(void* data, std::uint64_t expirations);
    void retrySoon();
    /// Asks for `retry` at the loop's next turn (a link was confirmed).
    void updateSoon();
    /// Asks for `retry` at `at` (CLOCK_MONOTONIC ns), unless one is asked for sooner.
    void updateAt(std::int64_t at);

    pw_thread_loop* loop_;
    pw_core* core_;
    std::function<bool()> coreAlive_;
    std::function<void()> retry_;
    spa_source* timer_ = nullptr;
    /// When the timer is due (CLOCK_MONOTONIC ns); 0 when it is not armed.
    std::int64_t timerDue_ = 0;
    std::map<Ends, std::unique_ptr<Link>> links_;
    /// Retries in a row that found a link failed again (each waits longer).
    unsigned failedRetries_ = 0;
    /// Refused links already logged, while they are wanted.
    std::set<Ends> refusalsLogged_;
    std::function<bool(const Ends&)> refuse_;
};

} // namespace tavrin::platform::audio::pipewire
