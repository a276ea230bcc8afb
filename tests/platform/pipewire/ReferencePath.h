#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_stream;
struct spa_pod;
struct spa_pod_builder;

namespace tavrin::test {

/// The session's sink that no test and no Tavrin plays to (tests/platform/pipewire/session).
inline constexpr const char* kReferenceNode = "tavrin-test-reference";
/// Live audio is judged in blocks of 100 ms.
inline constexpr std::size_t kJudgedBlock = 4800;

/// The machine measured at the moment a test listens: a signal played into the reference
/// sink by a stream of this process, on a connection of its own with a player's real-time
/// data thread, and heard back from that sink's monitor. Nothing of Tavrin's is on this
/// path (two plain pw_streams and a ring of its own): what it loses, the daemon and the
/// machine lost by themselves.
///
/// Threading: one test thread; the streams' callbacks only copy samples.
class ReferencePath {
public:
    /// Plays `frames` (interleaved stereo at the session's rate, looped; whole periods
    /// loop cleanly). On `player`'s connection when given (its streams then share the
    /// player's data thread, so a late wake of that thread breaks both paths alike), else
    /// on one of its own.
    explicit ReferencePath(std::vector<float> frames, PipeWireTestSession* player = nullptr);
    /// Hears, instead of a signal of its own, what the stream named `playerNode` plays
    /// (another process's, playing `frames`): from that stream's own output ports, linked
    /// by hand on `session`, so that a late wake of that process breaks both paths alike
    /// wherever else the stream is sent. `graph` is the daemon's registry as a server of
    /// Tavrin's mirrors it.
    ReferencePath(std::vector<float> frames, PipeWireTestSession& session,
                  const std::string& playerNode,
                  const std::function<platform::audio::pipewire::GraphSnapshot()>& graph);
    ~ReferencePath();
    ReferencePath(const ReferencePath&) = delete;
    ReferencePath& operator=(const ReferencePath&) = delete;

    /// Drops what was heard: what comes next is heard from now on.
    void restart();
    /// Frames heard since the last restart().
    std::size_t available() const;
    /// Up to `frames` of what was heard, the oldest first.
    std::vector<float> take(std::size_t frames);
    /// Whether each 100 ms block of `heard` (as take() gave it) is broken: a dropout, or
    /// a level more than 1 dB off the signal's.
    std::vector<bool> brokenBlocks(const std::vector<float>& heard) const;
    /// Whether the session this path plays on is the one running now (the daemon was not
    /// restarted under it).
    bool current() const;

private:
    struct Stream;
    static void play(ReferencePath& self, pw_stream* stream);
    static void hear(ReferencePath& self, pw_stream* stream);

    std::vector<float> frames_;
    std::size_t position_ = 0;
    double rms_ = 0;
    std::uint64_t session_ = 0;
    // What the monitor heard: written by its data thread, read by the test's.
    std::vector<float> heard_ = std::vector<float>(std::size_t(kSessionRate) * 30 * 2);
    std::atomic<std::uint64_t> written_{0};
    std::uint64_t read_ = 0;
    std::unique_ptr<PipeWireTestSession> own_;
    PipeWireTestSession* connection_ = nullptr;
    std::unique_ptr<Stream> player_;
    std::unique_ptr<Stream> monitor_;
    /// The links into the monitor when it hears another process's stream.
    std::unique_ptr<platform::audio::pipewire::PipeWirePortLinks> links_;
};

/// The reference path the level helpers of this folder share: a tone of its own on the
/// reference sink, made on first use and again after the daemon was restarted.
ReferencePath& sharedReference();
/// Ends the shared path, if one plays: for a test that plays into the reference sink
/// itself, whose sound the shared tone would add to. The next use makes it again.
void endSharedReference();

/// One stretch heard on the path under test and, at the same moment, on the reference
/// path, in 100 ms blocks: for each block of the tested path why it is broken (empty when
/// it is sound), for each block of the reference whether it is broken. The daemon's
/// profiler, over the same time, says for each block of the tested path whether the
/// machine did not run a node of that path in time there (within a block), and in words
/// which nodes in how many cycles (noteMachineDelays()); both empty when it was not heard.
struct PairedStretch {
    std::vector<std::string> tested;
    std::vector<bool> reference;
    std::vector<bool> delayed;
    std::string delays;
    /// What the cycles that made a tested block saw (cyclesSeenAround), for the failure of
    /// a block the tested path broke alone; optional.
    std::function<std::string(std::size_t block)> seen = {};
    /// For each block of the tested path whether the driver of its cycles itself began one
    /// late or cut one short there (MachineDelays::driverLate); empty when not known.
    std::vector<bool> driverLate = {};
};

/// Where the first run of at least 16 frames of exact silence on every channel of
/// `interleaved` begins (as brokenByDropout finds it), in frames; none without one.
std::optional<std::size_t> firstDropout(const std::vector<float>& interleaved,
                                        std::size_t channels);

/// What the cycles around `at` (CLOCK_MONOTONIC ns, a moment a sound was heard) saw, for
/// a failure message: per cycle, each of Tavrin's nodes' ports with a buffer or none and
/// its frames (CycleTrace), and each node of the daemon's profiler's cycle (woken, finished
/// and its state, in ms from the cycle's start), from `before` ns before to `after` ns after
/// (a sound is heard a cycle or two after the cycle that made it).
std::string cyclesSeenAround(std::int64_t at, std::int64_t before = 80'000'000,
                             std::int64_t after = 20'000'000);
/// The same for block `block` of a stereo stretch heard until `heardUntil`: around the first
/// dropout on either side (or the block's middle), saying where it was. With each frame's
/// graph position (MonitorListener), around the cycle that made it.
std::string seenAt(const std::vector<float>& stretch, std::size_t block, std::int64_t heardUntil,
                   const std::vector<std::uint64_t>& positions = {});

/// When the frame at graph position `position` (the speakers' driver's) was played, as
/// Tavrin's nodes recorded that cycle (CycleTrace, CLOCK_MONOTONIC ns): a stretch a
/// MonitorListener heard placed by its own frames, not by when the test took it; none when
/// no node of Tavrin's ran in that cycle.
std::optional<std::int64_t> playedAt(std::uint64_t position);

/// The records of `traced` (CycleTrace's, oldest first) of a playback of Tavrin's cycle that
/// played exact silence on every channel after every leg of the same cycle had brought sound:
/// the aggregates' and captures' inputs, recorded before it on the same data thread, each with
/// sound on a port. The render then had its input in time and played none: no application's
/// lateness and no late wake makes that, as they only hold the leg or the playback back.
std::vector<platform::audio::pipewire::TracedCycle>
renderSilencedIn(const std::vector<platform::audio::pipewire::TracedCycle>& traced);

/// Fills `stretch.delayed` and `stretch.delays` from the daemon's profiler for a tested
/// stretch of `stretch.tested.size()` blocks whose last frame was heard at `heardUntil`
/// (monotonicNow(), ProfilerWatch.h). With each frame's graph position on `driver`
/// (MonitorListener), that driver's cycles are placed in the blocks by the positions they
/// were heard at, not by the clock (a driver catching up plays several cycles' frames at
/// once). The reference path's constructor starts the profiler watch, so a take heard after
/// one was made is covered.
void noteMachineDelays(PairedStretch& stretch, std::int64_t heardUntil,
                       const std::vector<std::uint64_t>& positions = {},
                       const std::string& driver = {});

/// Prints what a judgment let pass because it was not the tested path's (the machine's, or a
/// listener's of the test) as "NOTE (<suite>.<test>): <text>": a soak counts them per test.
void printNote(const std::string& text);

/// How a path under test is judged against the reference.
struct ReferenceJudgment {
    /// What the tested path is, as failures name it.
    std::string path = "Tavrin's path";
    /// Stretches heard again when the machine broke them: the reference broken in more
    /// than a quarter of its blocks (it can judge nothing then), or, for a measurement
    /// that needs a whole stretch, a block of the tested path broken where the reference
    /// broke too (within one block). A block broken on the tested path alone where the
    /// profiler shows the machine did not run a node of that path in time is heard again
    /// as many times as this or `ownRetakes`, whichever is more.
    int machineRetakes = 3;
    /// Stretches heard again when the tested path broke by itself. 0 judges strictly: a
    /// block broken on the tested path alone fails at once. A level measurement that
    /// listens while what it hears may change (a mute, a switch of output) takes more.
    int ownRetakes = 0;
    /// Whether a stretch must be whole (a level measurement): a block the machine broke is
    /// then heard again rather than let pass.
    bool needsWholeStretch = false;
    /// For a whole-stretch measurement that may be made of the blocks no break touched (a
    /// steady tone's level): where every block the tested path broke is the machine's (the
    /// reference broke within a block of it, the driver of its cycles was late, or the
    /// profiler shows a node of the path not run in time) and the reference judges, those
    /// blocks are left out of the stretch (`leftOut`, with a NOTE) instead of heard again,
    /// as long as at least half of the stretch is left. At a small quantum a busy machine's
    /// driver wakes late in nearly every half second, so no take is ever whole.
    bool leavesOutTheMachines = false;
    /// Filled by the judgment: the blocks of the stretch it passed that were left out.
    std::vector<std::size_t>* leftOut = nullptr;
};

/// Judges what `take` hears: a block broken on the tested path is the machine's when the
/// reference is broken within one block of it, or where the driver of its cycles itself
/// woke late or caught up (the daemon's timer: a path as deep as Tavrin's cannot run in a
/// cycle begun at once after the one due; the reference, read a node after its player,
/// loses nothing audible there); or when the profiler shows the machine did not run a node
/// of the tested path in time there (that stretch is heard again); the tested path's own
/// otherwise (every node on time). Succeeds on the first stretch with no
/// block broken by the tested path alone (or none at all, when `needsWholeStretch`);
/// fails naming the tested path's own breaks; when the reference itself stayed broken (in
/// more than a quarter of its blocks) through every take in which the tested path lost
/// something, saying the machine dropped N of M blocks by itself; when the tested path
/// broke only where the machine delayed it in every take, saying which nodes the machine
/// did not run in time in how many cycles. Never passes a stretch it could not judge.
::testing::AssertionResult judgeAgainstReference(const std::function<PairedStretch()>& take,
                                                 const ReferenceJudgment& judgment);

/// What `tested` returns (it hears from now, drops `skip` frames and returns the next
/// `frames` of `channels` interleaved) into `heard`, with the shared reference heard over
/// the same time: the pair of them as judgeAgainstReference() takes it, dropouts judged on
/// the tested side.
PairedStretch hearWithReference(const std::function<std::vector<float>(std::size_t)>& tested,
                                std::size_t skip, std::size_t frames, std::vector<float>& heard,
                                std::size_t channels = 2);

/// A level measurement judged against the reference: `frames` of what `tested` hears
/// (as hearWithReference() calls it), `skip` frames from now. A stretch the machine or the
/// tested path broke is heard again (a few times: what it hears may still be changing, a
/// mute or a switch of output); a failure to get a whole one is a test failure naming
/// `path`. What was heard last; with `leavesOutTheMachines` (a steady signal's level,
/// ReferenceJudgment), without the blocks the machine broke.
std::vector<float>
measureAgainstReference(const std::string& path,
                        const std::function<std::vector<float>(std::size_t)>& tested,
                        std::size_t skip, std::size_t frames, std::size_t channels = 2,
                        bool leavesOutTheMachines = false);

/// Which 100 ms blocks of `interleaved` audio a dropout broke (see brokenByDropout), with
/// why: empty for sound ones.
std::vector<std::string> dropoutBlocks(const std::vector<float>& interleaved,
                                       std::size_t channels = 2, float threshold = 0.01f);

/// The runner's session (cmake/tests/run-on-private-pipewire): how many it started and
/// whether the last one answers; {0, false, ""} outside the runner.
struct RunnerSession {
    std::uint64_t started = 0;
    bool up = false;
    std::string said;
};
RunnerSession runnerSession();

/// Restarts the daemon and the session manager under the running test, as a crash and a
/// restart by a service manager would (SIGUSR1 to the runner), and waits until the runner
/// says the new session answers with its defaults chosen. The wait is bounded only against
/// a hang: the runner bounds each step of its start itself and fails the run naming it.
/// `meanwhile` runs between polls (a test whose main queue must keep running pumps it).
::testing::AssertionResult restartSession(const std::function<void()>& meanwhile = {});
/// The two halves of restartSession(), for a test that looks at the outage between them:
/// asks for the restart, giving the count of sessions started before it...
::testing::AssertionResult requestSessionRestart(std::uint64_t& before);
/// ...and waits until a session started after `before` answers.
::testing::AssertionResult waitForSessionAfter(std::uint64_t before,
                                               const std::function<void()>& meanwhile = {});
/// How long the runner may take to start a session, at most (its own bounds summed).
std::chrono::seconds sessionStartBound();

/// The session's stereo 32-bit float format at its rate, as a stream's EnumFormat built in
/// `builder`.
const spa_pod* sessionStereoFormat(spa_pod_builder& builder);

} // namespace tavrin::test
