// The test's two listeners of a sink: a hole one listener alone hears (its cycle missed,
// silence on a channel its link left without a buffer, or a buffer it read too late to
// place) is not in what they say the sink played; a gap both hear at the same frames is.
#include "platform/pipewire/MonitorListener.h"

#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace monitorlistener {

using Ear = test::MonitorListener::Ear;
using Frame = Ear::Frame;

constexpr std::size_t kFrames = 9600, kCycle = 1024, kAt = 2000;

/// 1 kHz at 0.1 on both channels, never exactly zero, as a listener heard it on time.
Ear wholeTone() {
    Ear ear;
    for (std::size_t f = 0; f < kFrames; ++f) {
        const auto s = float(0.1 * std::sin(2 * M_PI * 1000 * double(f) / 48000 + 0.3));
        ear.frames.insert(ear.frames.end(), {s, s});
    }
    ear.heard.assign(kFrames, Frame::onTime);
    return ear;
}

/// What a listener makes of a cycle from kAt on.
enum class Hole { none, missed, silentLeft, late, lateShifted, sinkGap };

void apply(Ear& ear, Hole hole, std::size_t at = kAt) {
    for (std::size_t f = at; f < at + kCycle; ++f)
        switch (hole) {
        case Hole::none:
            break;
        case Hole::missed:
            ear.heard[f] = Frame::none;
            ear.frames[2 * f] = ear.frames[2 * f + 1] = 0;
            break;
        case Hole::silentLeft:
            ear.frames[2 * f] = 0;
            break;
        case Hole::late:
            ear.heard[f] = Frame::late;
            break;
        case Hole::lateShifted:
            // Read after the next cycle began: the next cycle's frames placed here.
            ear.heard[f] = Frame::late;
            ear.frames[2 * f] = ear.frames[2 * (f + kCycle)];
            ear.frames[2 * f + 1] = ear.frames[2 * (f + kCycle) + 1];
            break;
        case Hole::sinkGap:
            ear.frames[2 * f] = ear.frames[2 * f + 1] = 0;
            break;
        }
}

std::vector<float> side(const std::vector<float>& stereo, std::size_t channel) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t f = 0; f < mono.size(); ++f)
        mono[f] = stereo[2 * f + channel];
    return mono;
}

TEST(MonitorListenerTest, AHoleOfOneListenerIsNotTheSinksAndOneBothHearIs) {
    const struct {
        const char* what;
        Hole one, two;
        /// Where the first listener's hole is, when not where the second's is.
        std::size_t oneAt;
        /// Where the left side is silent in what the sink played; none: whole.
        std::optional<std::size_t> leftGap;
        bool rightGap;
        std::size_t lost[2];
    } cases[] = {
        {"nothing lost", Hole::none, Hole::none, kAt, std::nullopt, false, {0, 0}},
        {"the first misses a cycle",
         Hole::missed,
         Hole::none,
         kAt,
         std::nullopt,
         false,
         {kCycle, 0}},
        {"the second reads silence on the left",
         Hole::none,
         Hole::silentLeft,
         kAt,
         std::nullopt,
         false,
         {0, kCycle}},
        {"the first reads the next cycle late",
         Hole::lateShifted,
         Hole::none,
         kAt,
         std::nullopt,
         false,
         {kCycle, 0}},
        {"both late", Hole::late, Hole::late, kAt, std::nullopt, false, {0, 0}},
        {"each loses a cycle of its own",
         Hole::missed,
         Hole::silentLeft,
         kAt + 2 * kCycle,
         std::nullopt,
         false,
         {kCycle, kCycle}},
        // The right side the second heard: the first lost it.
        {"both lose the left of the same cycle",
         Hole::missed,
         Hole::silentLeft,
         kAt,
         kAt,
         false,
         {kCycle, 0}},
        {"the sink played a gap", Hole::sinkGap, Hole::sinkGap, kAt, kAt, true, {0, 0}},
        {"the sink played a gap the first missed",
         Hole::missed,
         Hole::sinkGap,
         kAt,
         kAt,
         true,
         {0, 0}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        auto one = wholeTone(), two = wholeTone();
        apply(one, tc.one, tc.oneAt);
        apply(two, tc.two);
        const auto heard = test::MonitorListener::merge(one, two);
        ASSERT_EQ(heard.frames.size(), 2 * kFrames);
        EXPECT_EQ(test::firstDropout(side(heard.frames, 0), 1), tc.leftGap);
        EXPECT_EQ(test::firstDropout(side(heard.frames, 1), 1).has_value(), tc.rightGap);
        EXPECT_EQ(heard.lost[0], tc.lost[0]);
        EXPECT_EQ(heard.lost[1], tc.lost[1]);
        EXPECT_EQ(heard.disagreeing, 0u);
        if (!tc.leftGap) {
            EXPECT_EQ(heard.frames, wholeTone().frames) << "not what the sink played";
        }
    }
}

// A sink that follows another driver for a while plays at that driver's positions, which
// may lie a multiple of the listener's ring ahead of its own: what it played there is still
// heard once it plays at its own positions again, and each frame is the one its clock put
// there. A third clock takes the place of the one heard longest ago.
TEST(MonitorListenerTest, FramesOfEachClockAreKeptApartWhereTheirPositionsMeetInTheRing) {
    constexpr std::size_t kKept = 1000;
    constexpr std::uint32_t kOwn = 31, kFollowed = 30, kThird = 77;
    test::MonitorListener::Frames frames(kKept);
    const auto value = [](std::uint32_t clock, std::uint64_t p) {
        return float(clock) + float(p % kKept) / float(kKept);
    };
    const auto play = [&](std::uint32_t clock, std::uint64_t from, std::uint64_t count) {
        std::vector<float> cycle;
        for (std::uint64_t p = from; p < from + count; ++p)
            cycle.insert(cycle.end(), {value(clock, p), -value(clock, p)});
        frames.place(clock, from, cycle.data(), count, false);
    };
    // Its own clock, the followed one 30 ring lengths and 20 frames ahead, its own again:
    // the slots of the followed positions are written again by its own.
    play(kOwn, 4000, 100);
    play(kFollowed, 34020, 100);
    play(kOwn, 4100, 200);
    const auto heardAs = [&](std::uint64_t p) {
        float out[2] = {0, 0};
        const auto how = frames.read(p, out);
        return std::make_pair(how == Frame::onTime, out[0]);
    };
    for (const auto& [clock, p] : {std::pair{kOwn, 4000ull},
                                   {kOwn, 4150ull},
                                   {kOwn, 4299ull},
                                   {kFollowed, 34020ull},
                                   {kFollowed, 34119ull}}) {
        const auto [onTime, left] = heardAs(p);
        EXPECT_TRUE(onTime) << "position " << p << " of clock " << clock << " lost";
        EXPECT_EQ(left, value(clock, p)) << "position " << p << " of clock " << clock;
        float out[2] = {0, 0};
        EXPECT_EQ(frames.read(clock, p, out), Frame::onTime) << "position " << p;
        EXPECT_EQ(out[1], -value(clock, p)) << "position " << p;
    }
    EXPECT_FALSE(heardAs(4300).first) << "a position never played";
    float out[2];
    EXPECT_EQ(frames.read(kFollowed, 4100, out), Frame::none) << "its own clock's, not the other's";
    // A third clock: the followed one, heard longest ago, makes way; its own stays.
    play(kThird, 9000, 50);
    EXPECT_EQ(frames.read(kThird, 9010, out), Frame::onTime);
    EXPECT_EQ(frames.read(kOwn, 4299, out), Frame::onTime);
    EXPECT_EQ(frames.read(kFollowed, 34020, out), Frame::none);
    // A cycle placed back for a clock no ring held is silence: the ring taken over for it
    // (its own clock's, now heard longest ago) has that clock's frames at those positions.
    constexpr std::uint32_t kFourth = 78;
    frames.placeBack(kFourth, 4250, 50);
    out[0] = out[1] = 1.0f;
    EXPECT_EQ(frames.read(kFourth, 4200, out), Frame::onTime);
    EXPECT_EQ(out[0], 0.0f) << "another clock's frame placed back as this one's";
}

// Live, the two listeners place each frame by the graph's clock: where both heard a frame
// in time, they heard the same (a stream's own ticks would count from its own start).
TEST(MonitorListenerTest, TwoListenersOfASinkHearTheSameFramesAtTheSamePlace) {
    test::PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    test::ReferencePath player(test::stereoTone(1000, 0.1f), &session);
    test::MonitorListener reference(test::kReferenceNode);
    ASSERT_TRUE(test::waitFor(
        "a second heard", [&] { return reference.available() >= 48000; },
        std::chrono::seconds(10)));
    const auto heard = reference.take(48000);
    EXPECT_EQ(heard.disagreeing, 0u);
    EXPECT_GT(test::toneAmplitude(heard.frames, 2, 0, 1000, test::kSessionRate), 0.05);
}

} // namespace monitorlistener
} // namespace
} // namespace tavrin
