// The spatial suite's measures: a tie or a NaN never reads as "rising", a window past
// the end is clamped, and a runaway that ends in NaN still shows the peak before it.
#include "selfcheck/SpatialAudioSelfTest.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin::selfcheck::spatialcheck {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The end frame is excluded and the mean runs over both channels: frame 0 alone gives (9 + 16) /
// 2. The window 2 to 99 is cut to the last frame, (1 + 1) / 2 = 1. An empty or reversed window
// gives 0.
TEST(SpatialSelfCheckMeasures, RmsOverAClampedWindowOfBothChannels) {
    // Frames: (3, 4), (0, 0), (1, -1).
    const std::vector<float> buffer{3.0f, 4.0f, 0.0f, 0.0f, 1.0f, -1.0f};
    const struct {
        std::int64_t first, end;
        double rms;
    } cases[] = {
        {0, 1, std::sqrt(25.0 / 2.0)},
        {0, 3, std::sqrt(27.0 / 6.0)},
        {-5, 1, std::sqrt(12.5)},
        {2, 99, 1.0},
        {1, 1, 0.0},
        {3, 2, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(rms(buffer, c.first, c.end), c.rms) << c.first << "…" << c.end;
    // A NaN inside the window must show in the result, not vanish as silence.
    EXPECT_TRUE(std::isnan(rms(std::vector<float>{kNaN, 0.0f}, 0, 1)));
}

// With fewer than two values there is nothing to contradict a rise. Every comparison with NaN is
// false, so each step has to be confirmed as greater; looking only for a fall would let NaN
// through.
TEST(SpatialSelfCheckMeasures, StrictlyRising) {
    const struct {
        std::vector<double> values;
        bool rising;
    } cases[] = {
        {{}, true},
        {{0.1}, true},
        {{0.1, 0.2, 0.3}, true},
        {{0.1, 0.2, 0.2, 0.3}, false},
        {{0.1, 0.3, 0.2}, false},
        {{0.1, double(kNaN), 0.3}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strictlyRising(c.values), c.rising) << testing::PrintToString(c.values);
}

// The peak is a magnitude, so -2 counts as 2, and the 99 after the NaN is never reached. A leading
// infinity leaves the peak at 0, so a peak of 0 means silence only while `finite` is true.
TEST(SpatialSelfCheckMeasures, PeakStopsAtTheFirstNonFiniteSample) {
    const struct {
        std::vector<float> samples;
        float peak;
        bool finite;
    } cases[] = {
        {{0.5f, -2.0f, 1.0f}, 2.0f, true},
        {{0.5f, -2.0f, kNaN, 99.0f}, 2.0f, false},
        {{kInf, 1.0f}, 0.0f, false},
        {{}, 0.0f, true},
    };
    for (const auto& c : cases) {
        const PeakScan scan = scanPeak(c.samples);
        EXPECT_EQ(scan.peak, c.peak) << testing::PrintToString(c.samples);
        EXPECT_EQ(scan.finite, c.finite) << testing::PrintToString(c.samples);
    }
}

// The text has to be formed at float precision: 0.8f widened to double would print as
// 0.800000011920929.
TEST(SpatialSelfCheckMeasures, ShortestTextReadsBackAsTheSameFloat) {
    EXPECT_EQ(shortestFloat(0.8f), "0.8");
    EXPECT_EQ(shortestFloat(19.2f), "19.2");
    for (const float value : {0.49999988f, 9.6f, 1e-7f, 0.1f + 0.2f})
        EXPECT_EQ(std::stof(shortestFloat(value)), value) << shortestFloat(value);
}

} // namespace
} // namespace tavrin::selfcheck::spatialcheck
