// The volume suite's measures: a step is counted within a channel and across blocks,
// never between the two channels; the hard-clip model and the equal-loudness target
// follow their own rules at the edges.
#include "selfcheck/VolumeBalanceSelfTest.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin::selfcheck::volumecheck {
namespace {

TEST(VolumeSelfCheckMeasures, ShortestTextKeepsAPoint) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {shortest(0.0f), "0.0"},  {shortest(0.5f), "0.5"},  {shortest(0.75f), "0.75"},
        {shortest(10.0), "10.0"}, {shortest(20.0), "20.0"}, {shortest(0.316), "0.316"},
        {shortest(-0.2), "-0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(std::stof(shortest(1e-7f)), 1e-7f);
}

TEST(VolumeSelfCheckMeasures, FrameStepIsPerChannel) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<float> samples;
        float step;
    } cases[] = {
        {"left and right far apart but each constant",
         {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f},
         0.0f},
        {"a jump in the right channel", {0.5f, 0.5f, 0.5f, 0.1f}, 0.4f},
        {"a jump in the last frame", {0.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.0f}, 0.25f},
        {"one frame", {0.3f, 0.9f}, 0.0f},
        {"a NaN", {0.0f, 0.0f, kNaN, 0.0f}, std::numeric_limits<float>::infinity()},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(maxFrameStep(c.samples), c.step) << c.what;
}

TEST(VolumeSelfCheckMeasures, HardClipCountsFromTheSteadyState) {
    const std::vector<float> input{1.0f, -1.0f, 0.3f, 0.2497f, -0.25f, 0.1f};
    EXPECT_EQ(hardClipPinned(input, 4.0f, 0), 4);
    EXPECT_EQ(hardClipPinned(input, 4.0f, 2), 2); // 0.3·4 and −0.25·4; 0.2497·4 < 0.999
    EXPECT_EQ(hardClipPinned(input, 4.0f, 6), 0);
}

TEST(VolumeSelfCheckMeasures, EqualLoudnessTarget) {
    for (const double hz : {20.0, 200.0, 10000.0}) {
        EXPECT_EQ(isoTargetDB(0.0, hz), 0.0) << hz;
        EXPECT_EQ(isoTargetDB(-3.0, hz), 0.0) << hz;
        EXPECT_EQ(isoTargetDB(std::numeric_limits<double>::quiet_NaN(), hz), 0.0) << hz;
        // The listening level stops at 40 phon.
        EXPECT_DOUBLE_EQ(isoTargetDB(60.0, hz), isoTargetDB(40.0, hz)) << hz;
    }
    // Quieter listening needs more bass, and more of it the quieter it gets.
    EXPECT_GT(isoTargetDB(10.0, 50.0), 2.0);
    EXPECT_GT(isoTargetDB(20.0, 50.0), isoTargetDB(10.0, 50.0));
    EXPECT_NEAR(isoTargetDB(20.0, 1000.0), 0.0, 0.05);
}

} // namespace
} // namespace tavrin::selfcheck::volumecheck
