#include "engine/effects/SpatialEffect.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using tavrin::SpatialEffect;
using tavrin::SpatialEnvironment;

namespace {

constexpr SpatialEnvironment kRooms[] = {
    SpatialEnvironment::smallRoom, SpatialEnvironment::mediumRoom, SpatialEnvironment::largeRoom,
    SpatialEnvironment::hall, SpatialEnvironment::cathedral};

void prepare(SpatialEffect& e, double rate = 48000.0) {
    e.prepare(2, rate, 4096);
    e.reset();
}

std::vector<float> impulseResponse(SpatialEffect& e, std::int64_t frames, float a = 1.0f) {
    std::vector<float> block(static_cast<std::size_t>(2 * frames), 0.0f);
    block[0] = a; // xL + xR = a
    e.process(block.data(), frames, 2);
    return block;
}

} // namespace

TEST(SpatialEffect, LineLengthsFollowTheRate) {
    SpatialEffect e;
    prepare(e, 44100.0);
    EXPECT_EQ(e.combSizes(), (std::array<int, 16>{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617,
                                                  1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}));
    EXPECT_EQ(e.allpassSizes(), (std::array<int, 8>{556, 441, 341, 225, 579, 464, 364, 248}));
    EXPECT_EQ(e.preDelaySize(), 3529);

    prepare(e, 48000.0);
    EXPECT_EQ(e.combSizes(), (std::array<int, 16>{1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760,
                                                  1240, 1318, 1415, 1501, 1573, 1648, 1720, 1785}));
    EXPECT_EQ(e.allpassSizes(), (std::array<int, 8>{605, 480, 371, 245, 630, 505, 396, 270}));
    EXPECT_EQ(e.preDelaySize(), 3841);
    EXPECT_EQ(e.targetPreDelay(), 576); // medium room, 12 ms
}

TEST(SpatialEffect, WetLevelsPerRoom) {
    for (auto room : kRooms) {
        SpatialEffect e(true, room, 1.0);
        prepare(e);
        const bool small = room == SpatialEnvironment::smallRoom;
        EXPECT_FLOAT_EQ(e.targetWet1(), small ? 0.925f : 1.0f);
        EXPECT_FLOAT_EQ(e.targetWet2(), small ? 0.075f : 0.0f);
        EXPECT_EQ(e.targetDry(), 1.0f);
        e.intensity = 0.5;
        e.updateTargets();
        EXPECT_FLOAT_EQ(e.targetWet1(), small ? 0.4625f : 0.5f);
    }
}

TEST(SpatialEffect, EachRoomDecaysAtItsOwnRate) {
    // The low-frequency decay of a damped comb bank is 20·log10(feedback) per pass of
    // the mean comb length; damping only adds to it at higher frequencies, so the
    // broadband energy slope between 0.3 s and 0.8 s lies between 1 and 1.6 times it.
    double previousSlope = -1e9;
    for (auto room : kRooms) {
        SpatialEffect e(true, room, 1.0);
        prepare(e);
        const auto out = impulseResponse(e, 48000);
        const auto energyDB = [&](int from, int to) {
            double sum = 0;
            for (int f = from; f < to; ++f)
                sum += double(out[std::size_t(2 * f)]) * out[std::size_t(2 * f)];
            return 10 * std::log10(sum / (to - from));
        };
        const double slope = (energyDB(38400, 43200) - energyDB(14400, 19200)) / 0.5; // dB/s
        double meanLength = 0;
        for (int i = 0; i < 8; ++i)
            meanLength += e.combSizes()[std::size_t(i)] / 8.0;
        const double expected =
            20 * std::log10(SpatialEffect::room(room).feedback) / (meanLength / 48000.0);
        EXPECT_LT(slope, expected * 0.95) << int(room);
        EXPECT_GT(slope, expected * 1.6) << int(room);
        EXPECT_GT(slope, previousSlope) << int(room); // bigger rooms ring longer
        previousSlope = slope;
    }
}

TEST(SpatialEffect, FirstReflectionArrivesAfterPreDelayAndComb) {
    SpatialEffect e(true, SpatialEnvironment::mediumRoom, 0.8);
    prepare(e);
    const float a = 0.5f;
    const auto out = impulseResponse(e, 2000, a);
    EXPECT_EQ(out[0], a); // dry
    // Before the first reflection only the combs' denormal guard (1e-20) shows.
    for (int f = 1; f < 1791; ++f)
        ASSERT_LT(std::fabs(out[std::size_t(2 * f)]), 1e-15f) << f;
    EXPECT_NEAR(out[2 * 1791], 0.015f * a * 0.8f, 1e-7f);
    for (int f = 1; f < 576 + 1240; ++f)
        ASSERT_LT(std::fabs(out[std::size_t(2 * f + 1)]), 1e-15f) << f;
    EXPECT_NEAR(out[2 * (576 + 1240) + 1], 0.015f * a * 0.8f, 1e-7f);
}

TEST(SpatialEffect, PreDelayMovesOneSamplePerFrame) {
    SpatialEffect e(true, SpatialEnvironment::smallRoom, 1.0);
    prepare(e);
    EXPECT_EQ(e.targetPreDelay(), 288);
    e.environment = SpatialEnvironment::cathedral;
    e.updateTargets();
    EXPECT_EQ(e.targetPreDelay(), 2208);
    std::vector<float> block(2 * 1919, 0.0f);
    e.process(block.data(), 1919, 2);
    EXPECT_EQ(e.currentPreDelay(), 2207.0f);
    std::vector<float> one(2, 0.0f);
    e.process(one.data(), 1, 2);
    EXPECT_EQ(e.currentPreDelay(), 2208.0f);
}

TEST(SpatialEffect, SwitchedOffGlidesOutThenPassesUntouched) {
    SpatialEffect e(true, SpatialEnvironment::hall, 0.7);
    prepare(e);
    auto tail = impulseResponse(e, 4800);
    e.isEnabled = false;
    e.updateTargets();
    std::vector<float> fade(2 * 48000, 0.0f);
    e.process(fade.data(), 48000, 2);
    EXPECT_FALSE(e.isActive());
    std::vector<float> block{0.1f, 0.2f, -0.3f, 0.4f};
    e.process(block.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, -0.3f, 0.4f}));
    // The stage cleared its lines itself: switching on again starts from silence.
    e.isEnabled = true;
    e.updateTargets();
    std::vector<float> silent(2 * 4800, 0.0f);
    e.process(silent.data(), 4800, 2);
    for (float x : silent)
        ASSERT_LT(std::fabs(x), 1e-15f);
}

TEST(SpatialEffect, DisabledOrSilentIntensityIsBitIdentical) {
    for (auto [enabled, intensity] : {std::pair{false, 1.0}, std::pair{true, 0.0}}) {
        SpatialEffect e(enabled, SpatialEnvironment::cathedral, intensity);
        prepare(e);
        std::vector<float> block{0.1f, 0.2f, -0.3f, 0.4f};
        e.process(block.data(), 2, 2);
        EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, -0.3f, 0.4f}));
        EXPECT_FALSE(e.isActive());
    }
}

