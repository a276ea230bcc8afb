#include "platform/audio/pipewire/PipeWireStream.h"

#include <gtest/gtest.h>

namespace pw = tavrin::platform::audio::pipewire;

namespace {

constexpr std::int64_t kStart = 1'000'000'000, kPeriod = 21'333'333; // 1024 frames at 48 kHz

// The next moment a given time into a cycle, from anywhere in the cycle the question comes
// in, or cycles later.
TEST(PipeWireCyclePhaseTest, TheNextMomentAtAPhaseWhereverItIsAsked) {
    constexpr std::int64_t quarter = kPeriod / 4;
    struct Case {
        std::int64_t offset, now, expected;
    };
    const Case cases[] = {
        {quarter, kStart, quarter},
        {quarter, kStart + 2'000'000, quarter - 2'000'000},
        {quarter, kStart + quarter, 0},
        {quarter, kStart + quarter + 1, kPeriod - 1},
        {quarter, kStart + kPeriod - 1, quarter + 1},
        // Several cycles on, as a step comes late on a busy main thread.
        {quarter, kStart + 5 * kPeriod + quarter - 3'000'000, 3'000'000},
        {quarter, kStart + 5 * kPeriod + quarter + 3'000'000, kPeriod - 3'000'000},
        // Asked before the cycle it knows began (a first cycle's time stamp may lead the
        // main thread's look).
        {quarter, kStart - 1'000'000, quarter + 1'000'000},
        // An offset before the cycle's start, or past its end, is the same moment of
        // another cycle.
        {-8'000'000, kStart, kPeriod - 8'000'000},
        {-8'000'000, kStart + kPeriod - 8'000'000 + 1, kPeriod - 1},
        {kPeriod + 1'000'000, kStart, 1'000'000},
        {-3 * kPeriod - 1'000'000, kStart + 2'000'000, kPeriod - 3'000'000},
    };
    for (const auto& [offset, now, expected] : cases)
        EXPECT_EQ(pw::nanosecondsToPhase(kStart, kPeriod, offset, now), expected)
            << offset << " ns into a cycle, asked " << now - kStart << " ns after one began";
}

// A running node's order changes only where the graph is at rest: neither as a cycle
// begins (PipeWire 1.4 ran a playback ahead of the aggregates it follows when an order
// link into it went just before a cycle began) nor near the next.
TEST(PipeWireCyclePhaseTest, AnOrderChangeWaitsForTheQuietPartOfACycle) {
    constexpr std::int64_t eighth = kPeriod / 8, quarter = kPeriod / 4, half = kPeriod / 2;
    struct Case {
        std::int64_t now, expected;
    };
    const Case cases[] = {
        // At the cycle's start and just past it: a quarter in.
        {kStart, quarter},
        {kStart + 500'000, quarter - 500'000},
        {kStart + eighth - 1, quarter - eighth + 1},
        // In the quiet part: at once.
        {kStart + eighth, 0},
        {kStart + quarter, 0},
        {kStart + half, 0},
        // Past half: a quarter into the next cycle, not just before it.
        {kStart + half + 1, kPeriod + quarter - half - 1},
        {kStart + kPeriod - 100'000, quarter + 100'000},
        // Cycles on, and before the cycle it knows began.
        {kStart + 7 * kPeriod + 300'000, quarter - 300'000},
        {kStart + 7 * kPeriod + quarter, 0},
        {kStart - 200'000, quarter + 200'000},
    };
    for (const auto& [now, expected] : cases)
        EXPECT_EQ(pw::nanosecondsToQuietPhase(kStart, kPeriod, now), expected)
            << "asked " << now - kStart << " ns after a cycle began";
    EXPECT_EQ(pw::nanosecondsToQuietPhase(0, kPeriod, kStart), 0);
    EXPECT_EQ(pw::nanosecondsToQuietPhase(kStart, 0, kStart), 0);
}

// Where a cycle is too short to have a quiet part, an order link changes when it is wanted;
// from 512 frames on it waits for one.
TEST(PipeWireCyclePhaseTest, AnOrderChangeWaitsOnlyWhereTheCycleHasAQuietPart) {
    struct Case {
        std::uint32_t frames;
        bool waits;
    };
    const Case cases[] = {{64, false}, {128, false}, {256, false}, {512, true}, {1024, true}};
    for (const auto& [frames, waits] : cases) {
        const std::int64_t period = pw::cycleNanoseconds(frames, 1, 48'000);
        // Just after the cycle began: the loudest moment.
        EXPECT_EQ(pw::nanosecondsToOrderChange(kStart, period, kStart + 100'000) != 0, waits)
            << frames << " frames a cycle";
        EXPECT_EQ(pw::nanosecondsToOrderChange(kStart, period, kStart + period / 4), 0)
            << frames << " frames a cycle, a quarter in";
    }
}

// A fade after a moment takes the end of the first cycle begun after it, or that whole
// cycle where asked late.
TEST(PipeWireCyclePhaseTest, AFadeAfterAMomentEndsBeforeWhatComesThenCarries) {
    using pw::LinkedFade;
    constexpr std::int64_t next = kStart + kPeriod;
    struct Case {
        std::int64_t before, cycleStart, linked;
        LinkedFade expected;
    };
    const Case cases[] = {
        // In this cycle or after it began: nothing yet.
        {kStart, next, next, LinkedFade::notYet},
        {kStart, next, next + 1'000'000, LinkedFade::notYet},
        {kStart, next, 0, LinkedFade::notYet},
        // In the last cycle: its end fades.
        {kStart, next, kStart, LinkedFade::fadeEnd},
        {kStart, next, kStart + 15'000'000, LinkedFade::fadeEnd},
        {kStart, next, next - 1, LinkedFade::fadeEnd},
        // Before the last cycle began (the request came late).
        {kStart, next, kStart - 1, LinkedFade::silent},
        // No cycle known before this one: the end fades.
        {0, next, kStart + 500'000, LinkedFade::fadeEnd},
    };
    for (const auto& [before, cycleStart, linked, expected] : cases)
        EXPECT_EQ(pw::linkedFade(before, cycleStart, linked), expected)
            << "asked " << linked - before << " ns after the last cycle began, this one "
            << cycleStart - before << " ns after it";
}

TEST(PipeWireCyclePhaseTest, NoCycleKnownWaitsForNothing) {
    EXPECT_EQ(pw::nanosecondsToPhase(0, kPeriod, 5'000'000, 5'000'000'000), 0);
    EXPECT_EQ(pw::nanosecondsToPhase(kStart, 0, 5'000'000, 5'000'000'000), 0);
    EXPECT_EQ(pw::nanosecondsToPhase(kStart, -5, 5'000'000, 5'000'000'000), 0);
}

} // namespace
