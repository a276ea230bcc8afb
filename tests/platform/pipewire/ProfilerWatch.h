#pragma once

#include "platform/audio/pipewire/CycleTrace.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct spa_pod;

namespace tavrin::test {

class PipeWireTestSession;

/// One node's part in a driver's cycle as the daemon's profiler timed it (CLOCK_MONOTONIC,
/// ns): when the node was told to run, when its thread woke, when it finished, and how far
/// it got by the time the cycle ended.
struct ProfiledNode {
    std::uint32_t id = 0;
    std::string name;
    std::int64_t signal = 0;
    std::int64_t awake = 0;
    std::int64_t finish = 0;
    /// The daemon's activation state: told to run, awake, finished (see kNode* below).
    std::int32_t status = 0;
};

/// The daemon's activation states of a node in a cycle.
inline constexpr std::int32_t kNodeNotTriggered = 0;
inline constexpr std::int32_t kNodeTriggered = 1;
inline constexpr std::int32_t kNodeAwake = 2;
inline constexpr std::int32_t kNodeFinished = 3;

/// One cycle of a driver and its followers.
struct ProfiledCycle {
    std::string driver;
    /// When the driver began the cycle.
    std::int64_t start = 0;
    /// How long a cycle lasts (the quantum at the driver's rate).
    std::int64_t quantum = 0;
    std::vector<ProfiledNode> nodes;
    /// The driver's clock position at the cycle (frames), as its followers' streams see it;
    /// -1 when the profiler did not say.
    std::int64_t position = -1;
    /// The driver's node.
    std::uint32_t driverId = 0;
};

/// Whose a node's lateness in a cycle is.
enum class Lateness {
    onTime,
    /// The machine did not run the node's thread in time: woken more than a quantum after it
    /// was told to run, not woken within the cycle in the half cycle or more it had, or cut off by
    /// the cycle's end in a run that, finished, lasted no longer than a quantum.
    machine,
    /// The node ran longer than a quantum by itself: its own slowness.
    own,
};
/// `next`: the same node in its driver's next cycle, when heard; it tells how long a run the
/// cycle's end cut off lasted (a node whose run outlasted the cycle finishes in the next).
Lateness latenessOf(const ProfiledNode& node, const ProfiledCycle& cycle,
                    const ProfiledNode* next = nullptr);

/// Whether `cycle`'s driver told its followers to run only half a quantum or more after the
/// cycle began (its data thread held up after its timer): no node had half of the cycle. A
/// node told in an earlier cycle (an asynchronous one) or not at all does not count.
bool driverToldLate(const ProfiledCycle& cycle);

/// Whether, among `cycles` (one driver's, in the order they began), the driver began a
/// position less than half a quantum after the one before it, where both positions fall in
/// [from, to]: catching up after its thread woke late, it runs positions back to back. A
/// silent cycle there whose report the profiler dropped (it reports through the daemon's main
/// loop, which such a stall holds too) is the machine's.
bool driverCaughtUpWithin(const std::vector<ProfiledCycle>& cycles, std::int64_t from,
                          std::int64_t to);

/// Which block of a stretch a cycle made (what it played is heard there): the stretch's
/// length or more when outside it, none when it cannot tell.
using BlockOf = std::function<std::optional<std::size_t>(const ProfiledCycle&)>;

/// What the profiler says of a stretch of `blocks` 100 ms blocks beginning at `from`
/// (CLOCK_MONOTONIC ns): for each block whether a cycle in it (or in a neighbour: the
/// paths' latencies put sound a cycle or two from the cycle that made it) had a node the
/// machine did not run in time; and in words, which nodes in how many of the stretch's
/// cycles ("the machine did not run X in time in N of M cycles"), empty when none. A cycle
/// in which any node ran long by itself is not the machine's, whatever else was late in
/// it: a node that shares a slow node's thread waits for it, not for the machine.
/// A node whose thread woke a quarter of a cycle or more after it was told to run is the
/// machine's too when, at the same moment, a thread of the test's own (a node named
/// "tavrin-test-…": a player, a listener, the reference path, each on a connection of its
/// own) waited as long: a real-time thread wakes in microseconds, and one the machine held
/// up beside another process's is not held up by its own work.
/// `placed` says which block a cycle made (by the graph position it was heard at); by
/// default, and where it cannot tell, the cycle's start on the clock places it.
/// `driverLate`: the blocks (and their neighbours) where the driver itself began a cycle late
/// or cut one short to catch up: the daemon's timer, which no node of the tested path
/// runs; a subset of `blocks`. With a placement, only the driver it places counts.
struct MachineDelays {
    std::vector<bool> blocks;
    std::string said;
    std::vector<bool> driverLate;
};
MachineDelays machineDelays(const std::vector<ProfiledCycle>& cycles, std::int64_t from,
                            std::size_t blocks, std::int64_t blockNanoseconds,
                            const BlockOf& placed = {});

/// Places `driver`'s cycles in a stretch whose frames were heard at `positions` (each frame's
/// graph position on that driver, ascending; MonitorListener) in blocks of `blockFrames`: a
/// cycle made the frames heard from its position on (a driver catching up after a late wake
/// skips positions, and the next frame heard is the first it made). Cycles of another driver,
/// or with no position, it cannot tell.
BlockOf placedByPosition(std::vector<std::uint64_t> positions, std::string driver,
                         std::size_t blockFrames, std::uint32_t rate);

/// A link or a node the daemon announced or removed, when the watch heard of it
/// (CLOCK_MONOTONIC ns): a one-sided gap with every node on time may be a link made again.
struct GraphChange {
    std::int64_t at = 0;
    bool added = false;
    std::uint32_t id = 0;
    /// "link 12 (node 3 port 4 -> node 5 port 6)" or "node 7 (its name)".
    std::string what;

    /// The nodes a link joins: none for a node, or a link the daemon told without its ends.
    struct Ends {
        std::uint32_t out = 0, in = 0;
    };
    std::optional<Ends> ends;
    const std::optional<Ends>& linkEnds() const { return ends; }
};

/// The daemon's profiler heard by a connection of the test's own: every cycle of every
/// driver but the reference sink's (which the reference path measures by its sound), kept
/// for the last minute. The profile events arrive on that connection's loop thread, not on
/// a data thread: a lock and a copy there cost the graph nothing.
class ProfilerWatch {
public:
    ProfilerWatch();
    ~ProfilerWatch();
    ProfilerWatch(const ProfilerWatch&) = delete;
    ProfilerWatch& operator=(const ProfilerWatch&) = delete;

    /// Whether the daemon offers a profiler and this watch is bound to it.
    bool bound() const;
    /// The cycles that began in [from, to).
    std::vector<ProfiledCycle> cycles(std::int64_t from, std::int64_t to) const;
    /// Whether a cycle that began at `at` or later has been heard (the profiler reports a
    /// cycle once it ended, through the daemon's main loop).
    bool heardPast(std::int64_t at) const;
    /// Whether the session this watch listens to is the one running now.
    bool current() const;
    /// The links and nodes announced or removed in [from, to).
    std::vector<GraphChange> changes(std::int64_t from, std::int64_t to) const;
    /// Tavrin's traced cycles (CycleTrace) whose graph time is in [from, to), oldest first:
    /// those this watch copied as the profiler reported (kept for the last minute, as its
    /// cycles are), and the trace's own since. At 64 frames the trace holds under three
    /// seconds: a take judged after ten would find its breaks' records overwritten.
    std::vector<platform::audio::pipewire::TracedCycle> traced(std::int64_t from,
                                                               std::int64_t to) const;

private:
    struct Binding;
    void heard(const spa_pod* pod);

    std::uint64_t session_ = 0;
    std::unique_ptr<PipeWireTestSession> connection_;
    std::unique_ptr<Binding> binding_;
    mutable std::mutex mutex_;
    std::deque<ProfiledCycle> cycles_;
    std::deque<GraphChange> changes_;
    std::deque<platform::audio::pipewire::TracedCycle> traced_;
    /// The trace's records are copied up to here (graph time, ns): older ones are whole.
    std::int64_t tracedUntil_ = 0;
    std::map<std::uint32_t, GraphChange> known_;
};

/// The watch every live judgment shares: made on first use and again after the daemon was
/// restarted. Made before a take begins (the reference path makes it), it has heard that
/// take's cycles by the time the take is judged.
ProfilerWatch& sharedProfiler();

/// The time now on the clock the profiler stamps cycles with.
std::int64_t monotonicNow();

} // namespace tavrin::test
