// The judgment every live PipeWire test shares, on stretches made up here: which breaks are
// the machine's and which the tested path's own, when a stretch is heard again, and what a
// failure says.
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace tavrin::test {

// GoogleTest finds PrintTo by argument-dependent lookup, which searches the namespace of Lateness
// but not an unnamed namespace inside it. That is why it stands out here; without it a failed
// comparison would not print these words.
void PrintTo(Lateness lateness, std::ostream* out) {
    *out << (lateness == Lateness::onTime    ? "on time"
             : lateness == Lateness::machine ? "the machine's"
                                             : "its own");
}

namespace {

// With 100 blocks a count is also a percentage: the limit of a quarter lies at 25 blocks and that
// of a half at 50.
constexpr std::size_t kBlocks = 100;

/// A stretch of 100 blocks, broken where the sets say; `delayed`, where the profiler shows
/// the machine did not run a node of the tested path in time.
PairedStretch stretch(const std::set<std::size_t>& tested, const std::set<std::size_t>& reference,
                      const std::set<std::size_t>& delayed = {},
                      const std::set<std::size_t>& driverLate = {}) {
    // resize() leaves each block unbroken and undelayed, and the loops then mark the listed ones.
    // The index is not checked, so a set may hold only numbers below kBlocks.
    PairedStretch s;
    s.tested.resize(kBlocks);
    s.reference.resize(kBlocks);
    s.delayed.resize(kBlocks);
    s.driverLate.resize(kBlocks);
    // A block where the driver was late is marked as delayed too, which keeps driverLate a subset
    // of the delayed blocks as machineDelays() promises.
    for (const auto i : driverLate)
        s.driverLate[i] = s.delayed[i] = true;
    for (const auto i : tested)
        s.tested[i] = "a gap";
    for (const auto i : reference)
        s.reference[i] = true;
    for (const auto i : delayed)
        s.delayed[i] = true;
    // The sentence is fixed text, set only when some block is delayed; its 2 and 469 are not
    // counted from the sets. Cases look for it in the failure to see that the judgment passes the
    // profiler's words on.
    if (!delayed.empty() || !driverLate.empty())
        s.delays = "the machine did not run tavrin-engine in time in 2 of 469 cycles";
    return s;
}

// Gives blocks 0 to n - 1, and an empty set for 0. An n above kBlocks would make stretch() write
// past its vectors.
std::set<std::size_t> firstBlocks(std::size_t n) {
    std::set<std::size_t> blocks;
    for (std::size_t i = 0; i < n; ++i)
        blocks.insert(i);
    return blocks;
}

// Each case scripts the takes the judgment will hear, then checks the verdict, the number of takes
// used, part of the message and the blocks left out.
TEST(ReferenceJudgment, TellsTheMachinesBreaksFromTheTestedPathsOwn) {
    const auto clean = stretch({}, {});
    // The cases sit on both sides of each limit. A break at 50 is shared with a reference break at
    // 51 but not at 52; 25 broken reference blocks still judge and 30 do not. A path's own break
    // gets ownRetakes more takes (2 gives 3 in all), while the machine's are heard up to 4 times
    // with ownRetakes 0 and 6 times with 5.
    const struct {
        const char* what;
        std::vector<PairedStretch> takes; // the last is repeated when more are asked
        bool wholeStretch;
        int ownRetakes;
        bool passes;
        std::size_t takesHeard;
        const char* said;                      // part of the failure
        bool leavesOut = false;                // a steady level, measured without them
        std::vector<std::size_t> leftOut = {}; // the blocks it was measured without
    } cases[] = {
        {"nothing broken", {clean}, false, 0, true, 1, ""},
        {"the reference broken throughout, the tested path whole",
         {stretch({}, firstBlocks(kBlocks))},
         false,
         0,
         true,
         1,
         ""},
        {"a block lost by the tested path alone",
         {stretch({50}, {})},
         false,
         0,
         false,
         1,
         "1 of 100 blocks broken on the tested path alone"},
        {"a block lost where the reference lost the next one",
         {stretch({50}, {51})},
         false,
         0,
         true,
         1,
         ""},
        {"a block lost two blocks from the reference's break",
         {stretch({50}, {52})},
         false,
         0,
         false,
         1,
         "on the reference: 52"},
        {"a whole stretch needed: a shared break is heard again",
         {stretch({50}, {50}), clean},
         true,
         0,
         true,
         2,
         ""},
        {"the tested path's own break heard again while it may still change",
         {stretch({50}, {}), stretch({7}, {}), clean},
         false,
         4,
         true,
         3,
         ""},
        {"the tested path's own break in every take",
         {stretch({50}, {})},
         false,
         2,
         false,
         3,
         "blocks broken on the tested path alone: 50"},
        {"the reference broken in more than a quarter, every take",
         {stretch({90}, firstBlocks(30))},
         false,
         0,
         false,
         4,
         "the machine dropped 30 of 100 blocks by itself"},
        {"a block lost by the tested path alone where the machine delayed it: heard again",
         {stretch({59, 61}, {}, {59, 60, 61}), clean},
         false,
         0,
         true,
         2,
         ""},
        {"a block lost by the tested path alone where the driver woke late: the machine's",
         {stretch({59}, {}, {}, {58, 59, 60})},
         false,
         0,
         true,
         1,
         ""},
        {"a whole stretch needed: a break where the driver woke late is heard again",
         {stretch({59}, {}, {}, {58, 59, 60}), clean},
         true,
         0,
         true,
         2,
         ""},
        {"a block lost by the tested path alone beside where the driver woke late",
         {stretch({59, 70}, {}, {}, {58, 59, 60})},
         false,
         0,
         false,
         1,
         "where the driver woke late: 59"},
        {"a block lost by the tested path alone with every node on time there",
         {stretch({59, 61}, {}, {20})},
         false,
         0,
         false,
         1,
         "blocks broken on the tested path alone: 59 61"},
        {"the machine delayed the tested path in every take",
         {stretch({59}, {}, {59})},
         false,
         0,
         false,
         4,
         "the machine did not run tavrin-engine in time in 2 of 469 cycles"},
        {"a judgment that hears the path's own breaks again hears the machine's as often",
         {stretch({59}, {}, {59})},
         false,
         5,
         false,
         6,
         "in each of 6 takes"},
        {"the reference broken in a quarter still judges",
         {stretch({90}, firstBlocks(25))},
         false,
         0,
         false,
         1,
         "blocks broken on the tested path alone: 90"},
        {"a steady level: the machine's breaks left out of the first take",
         {stretch({10, 30, 59}, {10}, {30}, {58, 59, 60})},
         true,
         4,
         true,
         1,
         "",
         true,
         {10, 30, 59}},
        {"a steady level: a break of the path's own is heard again, nothing left out",
         {stretch({10, 59}, {10}), clean},
         true,
         4,
         true,
         2,
         "",
         true,
         {}},
        {"a steady level: more than half broken by the machine is heard again",
         {stretch(firstBlocks(51), {}, firstBlocks(51))},
         true,
         0,
         false,
         4,
         "cannot be judged on this machine now",
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counts the takes asked for and picks the next one, so it must start at 0 for each case.
        std::size_t heard = 0;
        ReferenceJudgment judgment;
        judgment.path = "the tested path";
        judgment.needsWholeStretch = c.wholeStretch;
        judgment.ownRetakes = c.ownRetakes;
        judgment.leavesOutTheMachines = c.leavesOut;
        std::vector<std::size_t> leftOut;
        // The judgment writes through this pointer, so the vector has to outlive the call. It is
        // new for each case: blocks left out earlier cannot leak into the next comparison.
        judgment.leftOut = &leftOut;
        // With one take scripted and four asked for, `heard` runs 0 to 3 while the index stays 0,
        // and `heard` ends at 4. A case needs at least one take, because size() - 1 would wrap
        // round on an empty list.
        const auto verdict = judgeAgainstReference(
            [&] { return c.takes[std::min(heard++, c.takes.size() - 1)]; }, judgment);
        // Some cases are meant to fail, so the verdict is compared as a bool with the expected one
        // instead of being asserted directly.
        EXPECT_EQ(bool(verdict), c.passes) << verdict.message();
        EXPECT_EQ(leftOut, c.leftOut);
        // The exact count catches a judgment that reaches the right verdict but listens again
        // needlessly or gives up too soon.
        EXPECT_EQ(heard, c.takesHeard);
        EXPECT_NE(std::string(verdict.message()).find(c.said), std::string::npos)
            << verdict.message();
    }
}

constexpr std::int64_t kMs = 1'000'000;
// At 20 ms a 100 ms block holds five cycles, half a quantum is 10 ms and a quarter is 5 ms. The
// times in the cases below are chosen around these limits, so another quantum would change what
// they test.
constexpr std::int64_t kQuantum = 20 * kMs;

/// A cycle of the speakers beginning at `start` with the given nodes.
ProfiledCycle cycleAt(std::int64_t start, std::vector<ProfiledNode> nodes) {
    // The values follow the order of ProfiledCycle's fields. Position and driver id keep their
    // defaults, so the clock alone places such a cycle unless a test sets its position.
    return {"tavrin-test-speakers", start, kQuantum, std::move(nodes)};
}

/// A node told to run `signal` ms after `start`, woken `awake` ms and finished `finish` ms
/// after it (before `start`: times of an earlier cycle).
ProfiledNode node(const char* name, std::int64_t start, double signal, double awake, double finish,
                  std::int32_t status, std::uint32_t id = 40) {
    // All three times count from `start`, not from one another: node("n", t, 1, 22, 23, ...) was
    // told at 1 ms, waited 21 ms and ran for 1 ms. The cast drops any fraction of a nanosecond.
    const auto at = [&](double ms) {
        return start + std::int64_t(ms * double(kMs));
    };
    return {id, name, at(signal), at(awake), at(finish), status};
}

TEST(ProfilerVerdict, TellsAWakeTheMachineDelayedFromANodesOwnSlowness) {
    // A start well above zero keeps the times of earlier cycles positive: -30 ms becomes 970 ms.
    constexpr std::int64_t t = 1000 * kMs;
    // Told at 1 ms and woken at 22, a node waited 21 ms, more than the quantum: the machine's.
    // Told at 2 and woken at 21 it waited only 19, but it had 18 ms of the cycle left, at least
    // half, so that is the machine's too. Told at 15 it had 5 ms left and is not blamed.
    const struct {
        const char* what;
        ProfiledNode node;
        // Times in `next` are also offsets from t, so 21 is 1 ms into the following cycle. A run's
        // length can be read from it only if the wake is the same one: 18 to 21 gives 3 ms, 2 to
        // 32 gives 30 ms. A new wake at 21.5 hides the end, and the run counts as the node's own.
        std::optional<ProfiledNode> next; // the same node in the next cycle
        Lateness lateness;
    } cases[] = {
        {"woken at once, a short run",
         node("n", t, 1, 1.2, 3, kNodeFinished),
         {},
         Lateness::onTime},
        {"woken more than a quantum late",
         node("n", t, 1, 22, 23, kNodeFinished),
         {},
         Lateness::machine},
        {"a run longer than a quantum", node("n", t, 1, 1.2, 22, kNodeFinished), {}, Lateness::own},
        {"told to run early and woken only after the cycle's end",
         node("n", t, 2, 21, 21.5, kNodeFinished),
         {},
         Lateness::machine},
        {"told to run in the cycle's last half and woken after its end: a node before it was slow",
         node("n", t, 15, 21, 21.5, kNodeFinished),
         {},
         Lateness::onTime},
        {"told to run early and never woken",
         node("n", t, 2, -30, -25, kNodeTriggered),
         {},
         Lateness::machine},
        {"told to run at the cycle's end and never woken: a node before it was slow",
         node("n", t, 15, -30, -25, kNodeTriggered),
         {},
         Lateness::onTime},
        {"cut off by the cycle's end in a run that then lasted 3 ms",
         node("n", t, 1, 18, -25, kNodeAwake), node("n", t, 21, 18, 21, kNodeTriggered),
         Lateness::machine},
        {"cut off by the cycle's end in a run that then lasted 30 ms",
         node("n", t, 1, 2, -25, kNodeAwake), node("n", t, 21, 2, 32, kNodeFinished),
         Lateness::own},
        {"cut off, and the next cycle woke it again: its run's end not known",
         node("n", t, 1, 18, -25, kNodeAwake), node("n", t, 21, 21.5, 23, kNodeFinished),
         Lateness::own},
        {"cut off, its next cycle not heard",
         node("n", t, 1, 18, -25, kNodeAwake),
         {},
         Lateness::own},
        {"told to run in the cycle's last half and cut off by its end: a node before it was slow",
         node("n", t, 15, 16, -25, kNodeAwake),
         {},
         Lateness::onTime},
        {"not told to run in this cycle",
         node("n", t, -30, -29, -28, kNodeNotTriggered),
         {},
         Lateness::onTime},
        {"told to run in an earlier cycle",
         node("n", t, -30, -29, -28, kNodeFinished),
         {},
         Lateness::onTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The null pointer stands for a next cycle that was not heard, which differs from one that
        // was heard and tells nothing of the run.
        EXPECT_EQ(latenessOf(c.node, cycleAt(t, {c.node}), c.next ? &*c.next : nullptr),
                  c.lateness);
    }
}

TEST(ProfilerVerdict, ADriverThatToldItsFollowersLateIsTheMachines) {
    constexpr std::int64_t t = 1000 * kMs;
    // The limit is 10 ms after the start, and one node told before it within the cycle clears the
    // driver: with "a" told at 0.1 ms, "b" at 11 may have been waiting for "a". Times before the
    // start and nodes not triggered are passed over, so those cases rest on "b" alone.
    const struct {
        const char* what;
        std::vector<ProfiledNode> nodes;
        bool late;
    } cases[] = {
        {"every node told at once", {node("a", t, 0, 0.1, 0.2, kNodeFinished)}, false},
        {"every node told past half the cycle",
         {node("a", t, 11, 11.1, 11.2, kNodeFinished, 1),
          node("b", t, 12, 18, 19, kNodeFinished, 2)},
         true},
        {"one node told at once, the next after it late",
         {node("a", t, 0.1, 0.2, 0.3, kNodeFinished, 1),
          node("b", t, 11, 11.1, 11.2, kNodeFinished, 2)},
         false},
        {"an asynchronous node told in the cycle before, the others late",
         {node("async", t, -19, -18.9, -18.8, kNodeFinished, 1),
          node("b", t, 11, 11.1, 11.2, kNodeFinished, 2)},
         true},
        {"a node not told to run, its times left from before",
         {node("idle", t, 0.1, 0.1, 0.1, kNodeNotTriggered, 1),
          node("b", t, 11, 11.1, 11.2, kNodeFinished, 2)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(driverToldLate(cycleAt(t, c.nodes)), c.late);
    }
}

// The driver's catching up is read from two neighbouring cycles: a new position begun less than
// half a quantum after the one before, with both positions inside the range asked.
TEST(ProfilerVerdict, ADriverCatchingUpIsToldWithinTheStretchAsked) {
    constexpr std::int64_t t = 1000 * kMs;
    constexpr std::int64_t frames = 960; // a 20 ms quantum at 48 kHz
    // Positions 0-5 a quantum apart; 6 and 7 begun 0.1 ms after the one before.
    std::vector<ProfiledCycle> cycles;
    for (std::int64_t n = 0; n < 8; ++n) {
        // The first term stops growing at n = 5 and the second starts there: cycle 5 begins at t +
        // 100 ms, cycle 6 at t + 100.1 ms and cycle 7 at t + 100.2 ms. Positions still advance by
        // 960 each time.
        auto cycle = cycleAt(t + std::min<std::int64_t>(n, 5) * kQuantum +
                                 std::max<std::int64_t>(n - 5, 0) * kMs / 10,
                             {});
        cycle.position = n * frames;
        cycles.push_back(cycle);
    }
    // The range is 2880 to 6720, which holds positions 5, 6 and 7 and so both short steps.
    EXPECT_TRUE(driverCaughtUpWithin(cycles, 3 * frames, 7 * frames));
    // The range ends at 4800, position 5. Position 6 lies outside, so the short step from 5 to 6
    // must not count although its first half is inside.
    EXPECT_FALSE(driverCaughtUpWithin(cycles, 0, 5 * frames)) << "before the catching up";
    // A position told twice is a graph that did not finish, not a driver catching up.
    cycles.resize(5);
    // resize(5) has left positions 0 to 4, so this copies position 4 (frame 3840) and begins it
    // 0.1 ms later. The step is short but the position does not advance, and the range up to 7680
    // shows that the answer is not due to the bounds.
    auto again = cycles.back();
    again.start += kMs / 10;
    cycles.push_back(again);
    EXPECT_FALSE(driverCaughtUpWithin(cycles, 0, 8 * frames));
}

// A render counts as silenced when the sound reached it in the same cycle and it still played
// exact silence on each of its ports. Where the records leave doubt about what the render had to
// play, the expected count is 0.
TEST(TracedVerdict, ARenderThatHadItsLegsSoundAndPlayedSilenceIsTavrins) {
    using platform::audio::pipewire::TracedCycle;
    using Kind = TracedCycle::Kind;
    constexpr std::int64_t t = 1000 * kMs;
    // Ports written as in a failure's record: 1 sound, s exact silence, 0 no buffer.
    const auto record = [](Kind kind, std::int64_t nsec, const char* ports,
                           std::uint32_t object = 7) {
        // The graph time doubles as the cycle's identity in these cases: records made with the
        // same `nsec` belong together. `object` tells one leg from another; it defaults to 7 for
        // cases with a single leg.
        TracedCycle cycle{nsec, std::uint64_t(nsec / 1000), 64, kind, object};
        // The port count is also the loop's index, so it ends as the string's length. "s1s" gives
        // 3 ports, buffers 111 and silent 101 in binary; "ss0" gives buffers 011 and silent 011. A
        // port without a buffer is not marked silent, which keeps the two apart. The masks have 64
        // bits, so a string may not be longer than that.
        for (; ports[cycle.ports] != '\0'; ++cycle.ports) {
            const char p = ports[cycle.ports];
            cycle.buffers |= std::uint64_t(p != '0') << cycle.ports;
            cycle.silent |= std::uint64_t(p == 's') << cycle.ports;
        }
        return cycle;
    };
    // The order of the records matters: a leg recorded after the playback could not have fed it.
    // When the same leg appears twice in a cycle its later run decides, so leg 8 going from "11"
    // to "ss" gives 0. Two different legs must both have brought sound.
    const struct {
        const char* what;
        std::vector<TracedCycle> traced;
        std::size_t silenced;
    } cases[] = {
        {"an aggregate's sound, then a silent playback",
         {record(Kind::aggregateInputs, t, "s1s"), record(Kind::playbackOutputs, t, "ss")},
         1},
        {"a capture's sound, then a silent playback",
         {record(Kind::captureInputs, t, "11"), record(Kind::playbackOutputs, t, "ss")},
         1},
        {"two legs' sound, then a silent playback",
         {record(Kind::aggregateInputs, t, "11", 7), record(Kind::aggregateInputs, t, "11", 8),
          record(Kind::playbackOutputs, t, "ss")},
         1},
        {"one leg of two brought silence: which the render reads is not known",
         {record(Kind::aggregateInputs, t, "11", 7), record(Kind::aggregateInputs, t, "ss", 8),
          record(Kind::playbackOutputs, t, "ss")},
         0},
        {"the daemon ran the cycle again: a leg's second run heard silence",
         {record(Kind::aggregateInputs, t, "11", 7), record(Kind::aggregateInputs, t, "11", 8),
          record(Kind::aggregateInputs, t, "11", 7), record(Kind::aggregateInputs, t, "ss", 8),
          record(Kind::playbackOutputs, t, "ss")},
         0},
        {"the leg brought only silence",
         {record(Kind::aggregateInputs, t, "ss0"), record(Kind::playbackOutputs, t, "ss")},
         0},
        {"the leg's sound was an earlier cycle's",
         {record(Kind::aggregateInputs, t - kQuantum, "11"),
          record(Kind::playbackOutputs, t, "ss")},
         0},
        {"the leg ran only after the playback",
         {record(Kind::playbackOutputs, t, "ss"), record(Kind::aggregateInputs, t, "11")},
         0},
        {"one channel played",
         {record(Kind::aggregateInputs, t, "11"), record(Kind::playbackOutputs, t, "s1")},
         0},
        {"a channel linked nowhere",
         {record(Kind::aggregateInputs, t, "11"), record(Kind::playbackOutputs, t, "s0")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The number of renders found is compared, not which records they were.
        EXPECT_EQ(renderSilencedIn(c.traced).size(), c.silenced);
    }
}

// Three late wakes are planted among punctual cycles: one that counts, one excused by a slow node
// in the same cycle and one before the stretch begins.
TEST(ProfilerVerdict, PlacesTheMachinesDelaysInTheStretchsBlocks) {
    constexpr std::int64_t from = 5000 * kMs;
    constexpr std::int64_t block = 100 * kMs;
    std::vector<ProfiledCycle> cycles;
    // The loop starts two cycles early, so cycles[2 + n] begins n quanta after `from`: n = 27 is
    // 540 ms in, block 5, and n = 42 is 840 ms in, block 8. The end is excluded, which leaves 50
    // cycles inside the stretch.
    for (std::int64_t start = from - 2 * kQuantum; start < from + 10 * block; start += kQuantum)
        cycles.push_back(cycleAt(start, {node("tavrin-engine", start, 1, 1.5, 3, kNodeFinished, 40),
                                         node("player", start, 0.2, 0.4, 0.8, kNodeFinished, 41)}));
    // Woken late 0.55 s in (block 5): the machine's.
    cycles[2 + 27].nodes[0] = node("tavrin-engine", cycles[2 + 27].start, 1, 23, 24, kNodeFinished);
    // Woken late 0.85 s in (block 8), while the player ran long by itself: not the machine's.
    cycles[2 + 42].nodes[0] = node("tavrin-engine", cycles[2 + 42].start, 1, 23, 24, kNodeFinished);
    // From 0.4 to 21 ms the player ran 20.6 ms, just over the quantum. That takes the whole cycle
    // off the machine, even though the engine waited 22 ms in it.
    cycles[2 + 42].nodes[1] = node("player", cycles[2 + 42].start, 0.2, 0.4, 21, kNodeFinished, 41);
    // Woken late before the stretch: not counted.
    cycles[0].nodes[1] = node("player", cycles[0].start, 0.2, 22, 23, kNodeFinished, 41);

    const auto delays = machineDelays(cycles, from, 10, block);
    // Block 5 is marked together with its neighbours 4 and 6, while block 8 and those beside it
    // stay clear.
    EXPECT_EQ(delays.blocks, (std::vector<bool>{false, false, false, false, true, true, true, false,
                                                false, false}));
    // 52 cycles were made, but the two before `from` are in neither number; nor does the player's
    // late wake there put its name in the sentence.
    EXPECT_EQ(delays.said, "the machine did not run tavrin-engine in time in 1 of 50 cycles");
}

// The nodes here wake on time after they are told, so the gaps between the starts of the driver's
// cycles are what must give the delay away.
TEST(ProfilerVerdict, ADriverWokenLateAndCatchingUpIsTheMachines) {
    constexpr std::int64_t from = 5000 * kMs;
    constexpr std::int64_t block = 100 * kMs;
    // From `lateAt` on the driver's cycles begin `lateBy` late: a timer woken late catches
    // up at once (the next cycle begins right after), a driver that stopped goes on later.
    const auto stretch = [&](std::int64_t lateAt, std::int64_t lateBy, bool catchesUp) {
        // Walks the times at which cycles are due and moves or drops those the delay affects.
        // `lateAt` must be one of these times exactly, since the late cycle is found by equality.
        std::vector<ProfiledCycle> cycles;
        bool caughtUp = false;
        for (std::int64_t due = from; due < from + 10 * block; due += kQuantum) {
            std::int64_t start = due;
            if (due == lateAt || (!catchesUp && due > lateAt)) {
                // Without catching up, each later cycle keeps the same shift, so the gap appears
                // once and the rhythm then goes on.
                start += lateBy;
            } else if (catchesUp && due > lateAt && due <= lateAt + lateBy) {
                // The cycles due meanwhile are one, begun right after the late one.
                if (caughtUp)
                    continue;
                // With 30 ms of delay the late cycle begins at lateAt + 30 ms and the one due at
                // +20 ms follows at +30.2 ms; the one due at +40 ms is on time again. With six
                // quanta, the six cycles due at +20 to +120 ms become one at +120.2 ms.
                caughtUp = true;
                start = lateAt + lateBy + kMs / 5;
            }
            cycles.push_back(
                cycleAt(start, {node("tavrin-engine", start, 1, 1.5, 3, kNodeFinished, 40)}));
        }
        return cycles;
    };
    const std::int64_t lateAt = from + 27 * kQuantum; // in block 5
    // A gap alone is not enough: 200 ms without catching up is a driver that stopped, while 120 ms
    // followed by a catch-up is a late timer. A short delay of 30 ms counts either way.
    const struct {
        const char* what;
        std::int64_t lateBy;
        bool catchesUp;
        // The engine in the late cycle: cut off by the catch-up, it reads as slow by itself.
        bool engineCutOff;
        bool machines;
    } cases[] = {
        {"on time", 0, true, false, false},
        {"a quantum and a half late, then caught up", kQuantum * 3 / 2, true, false, true},
        {"late, the engine cut off by the catch-up", kQuantum * 3 / 2, true, true, true},
        {"a quantum and a half late, no catch-up", kQuantum * 3 / 2, false, false, true},
        {"six quanta late, then caught up", 6 * kQuantum, true, false, true},
        {"stopped for ten quanta", 10 * kQuantum, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cycles = stretch(lateAt, c.lateBy, c.catchesUp);
        // The start time picks out the late cycle, and i + 1 < size() guarantees that there is a
        // next one to change with it.
        if (c.engineCutOff)
            for (std::size_t i = 0; i + 1 < cycles.size(); ++i)
                if (cycles[i].start == lateAt + c.lateBy) {
                    // The finish at -25 ms is left from an earlier run, and the next cycle below
                    // shows a new wake, so the run's length stays unknown and latenessOf() calls
                    // it the node's own. The driver's lateness must still mark the block in spite
                    // of that.
                    cycles[i].nodes[0] =
                        node("tavrin-engine", cycles[i].start, 1, 2, -25, kNodeAwake, 40);
                    cycles[i + 1].nodes[0] =
                        node("tavrin-engine", cycles[i + 1].start, 1, 3, 4, kNodeFinished, 40);
                }
        const auto delays = machineDelays(cycles, from, 10, block);
        // The late cycle can begin outside block 5: six quanta put it 660 ms in, in block 6. Block
        // 5 is then marked as its neighbour.
        EXPECT_EQ(delays.blocks[5], c.machines) << delays.said;
        EXPECT_EQ(delays.driverLate[5], c.machines) << delays.said;
        if (!c.machines) {
            // A case that is not the machine's may not mark a block elsewhere either; checking
            // block 5 alone would miss that.
            EXPECT_EQ(std::count(delays.blocks.begin(), delays.blocks.end(), true), 0)
                << delays.said;
        }
    }
}

// A wait of 15 ms is under the quantum, so by itself it does not blame the machine. These cases
// check when a second thread's wait turns it into the machine's.
TEST(ProfilerVerdict, AWakeHeldUpBesideATestThreadIsTheMachines) {
    constexpr std::int64_t from = 5000 * kMs;
    constexpr std::int64_t block = 100 * kMs;
    const std::int64_t lateAt = from + 27 * kQuantum; // in block 5
    // The first case passes both tests: 15 ms is over the 5 ms quarter, and the reference waited
    // 14.8 ms over the same moments. In the others one condition is missing: the reference waited
    // 0.1 or 5.5 ms, the wait was only 3 ms, the second node lacks the "tavrin-test-" name, or the
    // player then ran 30.1 ms, which makes the cycle a slow node's.
    const struct {
        const char* what;
        ProfiledNode tavrin; // Tavrin's node in the cycle at `lateAt`
        ProfiledNode beside; // another node in that cycle
        bool machines;
    } cases[] = {
        {"woken 15 ms late while the reference waited as long",
         node("tavrin-aggregate-1", lateAt, 1, 16, 16.2, kNodeFinished, 40),
         node("tavrin-test-reference-cycle", lateAt, 1.1, 15.9, 16, kNodeFinished, 41), true},
        {"woken 15 ms late, the reference on time",
         node("tavrin-aggregate-1", lateAt, 1, 16, 16.2, kNodeFinished, 40),
         node("tavrin-test-reference-cycle", lateAt, 1.1, 1.2, 1.3, kNodeFinished, 41), false},
        {"woken 15 ms late, the reference held up 5 ms of them",
         node("tavrin-aggregate-1", lateAt, 1, 16, 16.2, kNodeFinished, 40),
         node("tavrin-test-reference-cycle", lateAt, 10, 15.5, 15.6, kNodeFinished, 41), false},
        {"woken 3 ms late beside a reference woken as late",
         node("tavrin-aggregate-1", lateAt, 1, 4, 4.2, kNodeFinished, 40),
         node("tavrin-test-reference-cycle", lateAt, 1, 4, 4.1, kNodeFinished, 41), false},
        {"woken 15 ms late beside another node of Tavrin's woken as late",
         node("tavrin-aggregate-1", lateAt, 1, 16, 16.2, kNodeFinished, 40),
         node("tavrin-io-speakers", lateAt, 1.1, 15.9, 16, kNodeFinished, 41), false},
        {"woken 15 ms late beside a player that then ran 30 ms by itself",
         node("tavrin-aggregate-1", lateAt, 1, 16, 16.2, kNodeFinished, 40),
         node("tavrin-test-client-1", lateAt, 1.1, 15.9, 46, kNodeFinished, 41), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ProfiledCycle> cycles;
        // The other 49 cycles hold a single punctual node, so whatever is marked comes from the
        // cycle at `lateAt`.
        for (std::int64_t start = from; start < from + 10 * block; start += kQuantum)
            cycles.push_back(start == lateAt ? cycleAt(start, {c.tavrin, c.beside})
                                             : cycleAt(start, {node("tavrin-aggregate-1", start, 1,
                                                                    1.5, 2, kNodeFinished, 40)}));
        const auto delays = machineDelays(cycles, from, 10, block);
        EXPECT_EQ(delays.blocks[5], c.machines) << delays.said;
        // Three blocks are 5 and its neighbours 4 and 6; otherwise none may be marked.
        EXPECT_EQ(std::count(delays.blocks.begin(), delays.blocks.end(), true), c.machines ? 3 : 0)
            << delays.said;
        // A follower's wake, not the driver's own.
        EXPECT_EQ(std::count(delays.driverLate.begin(), delays.driverLate.end(), true), 0);
        if (c.machines) {
            // The reference serves as the witness here: the sentence names the node of the tested
            // path and not the one that waited beside it.
            EXPECT_EQ(delays.said,
                      "the machine did not run tavrin-aggregate-1 in time in 1 of 50 cycles");
        }
    }
}

// A driver that woke late and caught up plays the frames of several cycles at once: its
// cycles are placed where their frames were heard, not where the clock puts them.
TEST(ProfilerVerdict, PlacesADriversCyclesByTheGraphPositionsHeard) {
    constexpr std::int64_t from = 5000 * kMs;
    constexpr std::int64_t block = 100 * kMs;
    // 4800 frames are 100 ms at 48 kHz, the same length as `block`, so five quanta of 960 frames
    // fill a block by either measure.
    constexpr std::size_t blockFrames = 4800;
    constexpr std::uint64_t quantumFrames = 960; // kQuantum at 48 kHz
    constexpr std::uint64_t first = 1'000'000;
    // Ten blocks heard from `first` on, with the two cycles the driver skipped while it
    // caught up left out at frame 3 * blockFrames + 2000 (block 3).
    std::vector<std::uint64_t> positions;
    // Rounds 2000 down to a whole quantum: 2000 % 960 is 80, which leaves 1920. The skip thus
    // begins at frame 16320 after `first`, the start of cycle 17, and covers cycles 17 and 18.
    const std::uint64_t skipAt = first + 3 * blockFrames + 2000 - 2000 % quantumFrames;
    // The loop runs until 48000 frames were heard, not until a position is reached, so the jump of
    // 1920 lengthens the range of positions but not the stretch.
    for (std::uint64_t p = first; positions.size() < 10 * blockFrames; ++p) {
        if (p == skipAt)
            p += 2 * quantumFrames;
        positions.push_back(p);
    }
    // A block comes from a frame's place in the list of those heard, not from its position: after
    // the skip the two differ by 1920.
    const auto placed = placedByPosition(positions, "tavrin-test-speakers", blockFrames, 48000);
    // A skipped position takes the next frame heard, number 16320, and 16320 / 4800 gives block 3.
    // One quantum before the stretch still counts as block 0, but ten quanta before or after give
    // 11, outside the ten blocks. No value means that it cannot tell, which is different from
    // being outside.
    const struct {
        const char* what;
        std::string driver;
        std::int64_t position;
        std::optional<std::size_t> block;
    } cases[] = {
        {"the stretch's first frame", "tavrin-test-speakers", std::int64_t(first), 0},
        {"the first cycle after the skip", "tavrin-test-speakers",
         std::int64_t(skipAt + 2 * quantumFrames), 3},
        {"a cycle the driver skipped", "tavrin-test-speakers", std::int64_t(skipAt), 3},
        {"the cycle before the stretch", "tavrin-test-speakers",
         std::int64_t(first - quantumFrames), 0},
        {"the last frame's cycle", "tavrin-test-speakers", std::int64_t(positions.back()), 9},
        {"well before the stretch", "tavrin-test-speakers",
         std::int64_t(first - 10 * quantumFrames), 11},
        {"well after it", "tavrin-test-speakers",
         std::int64_t(positions.back() + 10 * quantumFrames), 11},
        {"another driver's cycle", "tavrin-test-headset", std::int64_t(first), std::nullopt},
        {"no position said", "tavrin-test-speakers", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The start is the same for each case, so the clock cannot be what tells the expected
        // blocks apart.
        ProfiledCycle cycle{c.driver, from, kQuantum, {}, -1};
        cycle.position = c.position;
        EXPECT_EQ(placed(cycle), c.block);
    }

    // Through the verdict, the take's clock 400 ms off: the driver's late wake (it skipped
    // cycles 17 and 18) marks blocks 2 to 4, not 6 to 8.
    std::vector<ProfiledCycle> cycles;
    for (std::size_t i = 0; i < 50; ++i) {
        if (i == 17 || i == 18)
            continue;
        std::int64_t start = from + 400 * kMs + std::int64_t(i) * kQuantum;
        // By the clock this cycle begins 770 ms after `from`, in block 7. Its position is 18 240
        // frames after `first`, and with the 1920 skipped that is heard frame 16320, in block 3.
        if (i == 19) // due at cycle 17, begun a quantum and a half late
            start = from + 400 * kMs + 17 * kQuantum + kQuantum * 3 / 2;
        if (i == 20) // at once after it
            start = from + 400 * kMs + 17 * kQuantum + kQuantum * 3 / 2 + kMs / 5;
        cycles.push_back(cycleAt(start, {node("tavrin-engine", start, 1, 1.5, 3, kNodeFinished)}));
        // The position follows the cycle's number and not its place in the vector, so the two
        // cycles left out leave a gap in the positions just as in the frames heard.
        cycles.back().position = std::int64_t(first + i * quantumFrames);
    }
    // Another driver woke late too, by the clock in block 8: the machine's there, but not the
    // heard driver's clock.
    for (const std::int64_t start :
         {from + 800 * kMs, from + 830 * kMs, from + 830 * kMs + kMs / 5, from + 850 * kMs})
        cycles.push_back({"tavrin-test-headset", start, kQuantum, {}, -1});
    // The headset's cycles carry no position and another driver's name, so `placed` gives no block
    // for them and their start on the clock decides: 830 ms is in block 8.
    const auto delays = machineDelays(cycles, from, 10, block, placed);
    EXPECT_EQ(delays.blocks,
              (std::vector<bool>{false, false, true, true, true, false, false, true, true, true}))
        << delays.said;
    // Blocks 7 to 9 are missing here although `blocks` has them: they come from the headset's
    // driver, and with a placement given only the driver it places can be reported as late.
    EXPECT_EQ(delays.driverLate, (std::vector<bool>{false, false, true, true, true, false, false,
                                                    false, false, false}))
        << delays.said;
}

} // namespace
} // namespace tavrin::test
