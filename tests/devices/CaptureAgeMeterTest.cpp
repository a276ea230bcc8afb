/*
 * Checks how the age of captured audio is worked out from callback timestamps: the current host
 * time minus the stamp's, smoothed from one callback to the next, while unusable stamps are
 * counted and otherwise ignored.
 */
#include "devices/CaptureAgeMeter.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;

namespace {
AudioTimeStamp stamp(std::uint64_t hostTime, bool valid) {
    AudioTimeStamp t;
    t.hostTime = hostTime;
    t.flags = valid ? kTimeStampHostTimeValid : kTimeStampSampleTimeValid;
    return t;
}
} // namespace

TEST(CaptureAgeMeterTest, TimestamplessCallbacksAreCountedAndLeaveTheAge) {
    CaptureAgeMeter meter;
    meter.record(stamp(hostTimeNow(), false));
    // A host time of 0 counts as missing even when it is flagged valid.
    meter.record(stamp(0, true));
    EXPECT_EQ(meter.timestamplessCallbacks(), 2);
    EXPECT_EQ(meter.seconds(), 0.0);
    EXPECT_EQ(meter.smoothedTicks(), 0.0);
}

TEST(CaptureAgeMeterTest, FirstAgeIsTakenWholeThenSmoothedByFivePercent) {
    CaptureAgeMeter meter;
    meter.record(stamp(hostTimeNow() - 10'000'000, true)); // 10 ms old
    const double first = meter.smoothedTicks();
    EXPECT_GE(first, 10'000'000.0);
    EXPECT_LT(first, 1'000'000'000.0);
    EXPECT_EQ(double(meter.lastTicks()), first);
    EXPECT_NEAR(meter.seconds(), first / 1e9, 1e-12);

    // A stamp ahead of the clock would wrap around in unsigned subtraction, so it counts as 0. The
    // smoothed value moves 5% of the way there: 10,000,000 would become 9,500,000.
    meter.record(stamp(hostTimeNow() + 5'000'000'000ull, true)); // in the future: age 0
    EXPECT_EQ(meter.lastTicks(), 0u);
    EXPECT_DOUBLE_EQ(meter.smoothedTicks(), first + (0.0 - first) * 0.05);
}
