/*
 * Measures the gain a GainEffect applies frame by frame and compares it with the formula of its
 * ramp. A test sets the target, and for geometric ramps then calls updateRampRatio, before
 * processing blocks in which the current gain moves towards the target. reset makes the current
 * gain equal to the target, which gives tests a settled start. The other cases cover unity gain,
 * empty blocks, a NaN target and use before prepare.
 */
#include "engine/effects/GainEffect.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tavrin {
namespace {

// Stereo block whose left channel is 1 and right channel -2, so the gain of frame k is
// out[2k] and both channels must agree on it.
std::vector<float> probeBlock(std::int64_t frames) {
    std::vector<float> block(std::size_t(frames) * 2);
    for (std::int64_t k = 0; k < frames; ++k) {
        block[std::size_t(2 * k)] = 1.0f;
        block[std::size_t(2 * k + 1)] = -2.0f;
    }
    return block;
}

// Runs `total` frames through the stage in blocks and returns the gain of every frame.
std::vector<float> frameGains(GainEffect& gain, std::int64_t total, std::int64_t blockFrames) {
    std::vector<float> gains;
    // The total should be a multiple of the block size, since the last block is always run in
    // full: 1000 frames in blocks of 512 would return 1024 gains.
    for (std::int64_t done = 0; done < total; done += blockFrames) {
        auto block = probeBlock(blockFrames);
        gain.process(block.data(), blockFrames, 2);
        for (std::int64_t k = 0; k < blockFrames; ++k) {
            const float g = block[std::size_t(2 * k)];
            // Multiplying by -2 is exact in binary floating point, so the two channels can be
            // compared without a tolerance.
            EXPECT_EQ(block[std::size_t(2 * k + 1)], -2.0f * g) << "frame " << done + k;
            gains.push_back(g);
        }
    }
    return gains;
}

TEST(GainEffect, UnityLeavesTheBufferBitIdentical) {
    GainEffect gain;
    gain.prepare(2, 48000.0, 4096);
    // Holds a subnormal and a negative zero. Comparing bytes catches a lost sign on the zero,
    // which == would accept.
    std::vector<float> block = {0.1f, -0.7f, 1e-40f, 3.5f, -0.0f, 123.0f};
    const auto original = block;
    gain.process(block.data(), 3, 2);
    EXPECT_EQ(0, std::memcmp(block.data(), original.data(), block.size() * sizeof(float)));
}

TEST(GainEffect, SettledTargetMultipliesExactly) {
    GainEffect gain;
    gain.prepare(2, 48000.0, 4096);
    gain.targetGain = 0.5f;
    // reset takes the target as the current gain, so the block below has no ramp in it.
    gain.reset();
    std::vector<float> block = {0.3f, -0.9f, 0.123456f, 7.0f, -1e-3f, 0.0f};
    const auto original = block;
    gain.process(block.data(), 3, 2);
    for (std::size_t i = 0; i < block.size(); ++i)
        EXPECT_EQ(block[i], original[i] * 0.5f) << i;
}

TEST(GainEffect, OnePoleRampFollowsTheClosedFormAndSnapsOnceSettled) {
    GainEffect gain;
    gain.prepare(2, 48000.0, 4096);
    gain.targetGain = 0.5f;
    // The default time constant is 5 ms, or 240 frames at 48 kHz.
    const double c = std::exp(-1.0 / 240.0);
    EXPECT_FLOAT_EQ(gain.smoothing, float(c));

    // 0.5·c^2048 < 1e-4: settled by the end of the fourth block.
    const auto gains = frameGains(gain, 512 * 4, 512);
    // The exponent is k + 1 because the gain steps before it is applied: frame 0 already gets
    // about 0.9979 and not 1.
    for (std::size_t k = 0; k < gains.size(); ++k)
        ASSERT_NEAR(gains[k], 0.5 + 0.5 * std::pow(c, double(k + 1)), 2e-6) << "frame " << k;
    // Snapped at the end of the block that came within 1e-4.
    EXPECT_EQ(gain.currentGain.load(), 0.5f);

    // After the snap the gain is exactly 0.5, so these samples can be compared for equality.
    auto block = probeBlock(4);
    gain.process(block.data(), 4, 2);
    EXPECT_EQ(gain.currentGain.load(), 0.5f);
    EXPECT_EQ(block, std::vector<float>({0.5f, -1.0f, 0.5f, -1.0f, 0.5f, -1.0f, 0.5f, -1.0f}));
}

TEST(GainEffect, GeometricRampReachesTargetAfterRampFramesAndStays) {
    GainEffect gain;
    gain.rampSeconds = 0.012;
    gain.isGeometric = true;
    gain.prepare(2, 48000.0, 4096);
    gain.reset();
    gain.targetGain = 2.0f;
    // The ratio depends on the target, so it is worked out after the target is set. From 1 to 2 in
    // 576 frames it is about 1.0012.
    gain.updateRampRatio();
    const double ratio = std::pow(2.0, 1.0 / 576.0);
    EXPECT_EQ(gain.rampRatio.load(), float(ratio));

    const auto gains = frameGains(gain, 1024, 128);
    std::size_t firstAtTarget = gains.size();
    for (std::size_t k = 0; k < gains.size(); ++k) {
        if (gains[k] == 2.0f) {
            firstAtTarget = k;
            break;
        }
        // The stage steps by the float ratio; compare with its exact powers.
        ASSERT_NEAR(gains[k], std::pow(double(float(ratio)), double(k + 1)), 1e-5) << "frame " << k;
        ASSERT_LT(gains[k], 2.0f);
    }
    // Frame index 575 is the 576th frame; float rounding may take one more.
    EXPECT_TRUE(firstAtTarget == 575 || firstAtTarget == 576) << firstAtTarget;
    for (std::size_t k = firstAtTarget; k < gains.size(); ++k)
        ASSERT_EQ(gains[k], 2.0f) << "frame " << k;
}

TEST(GainEffect, GeometricRampDownwardsClampsAtTarget) {
    GainEffect gain;
    gain.rampSeconds = 0.012;
    gain.isGeometric = true;
    gain.prepare(2, 48000.0, 4096);
    gain.targetGain = 0.25f;
    gain.updateRampRatio();
    // Going down the ratio is below 1, about 0.9976 per frame, so the clamp has to work from
    // above.
    EXPECT_EQ(gain.rampRatio.load(), float(std::pow(0.25, 1.0 / 576.0)));
    const auto gains = frameGains(gain, 1024, 256);
    for (std::size_t k = 1; k < gains.size(); ++k)
        ASSERT_LE(gains[k], gains[k - 1]);
    // Frame 600 lies past the 576 steps of the ramp. Without the clamp the gain would keep falling
    // below 0.25.
    EXPECT_EQ(gains[600], 0.25f);
    EXPECT_EQ(gains.back(), 0.25f);
}

// A zero on either side has no constant ratio: the stage falls back to the one-pole
// ramp with its own time constant.
TEST(GainEffect, GeometricStageWithAZeroGainFallsBackToOnePole) {
    const struct {
        float from;
        float to;
    } cases[] = {{0.0f, 0.5f}, {1.0f, 0.0f}};
    for (const auto& tc : cases) {
        GainEffect gain;
        gain.rampSeconds = 0.012;
        gain.isGeometric = true;
        // Set before prepare and reset so that the stage starts settled at the first gain, zero
        // included.
        gain.targetGain = tc.from;
        gain.prepare(2, 48000.0, 4096);
        gain.reset();
        gain.targetGain = tc.to;
        gain.updateRampRatio();
        // A ratio of 1 stands for no geometric ramp; multiplying by it would never move the gain.
        EXPECT_EQ(gain.rampRatio.load(), 1.0f);

        // The fallback uses rampSeconds as its time constant: 0.012 s is 576 frames here, against
        // 240 for the default.
        const double c = std::exp(-1.0 / 576.0);
        const auto gains = frameGains(gain, 512, 512);
        for (std::size_t k = 0; k < gains.size(); ++k)
            ASSERT_NEAR(gains[k], tc.to + (tc.from - tc.to) * std::pow(c, double(k + 1)), 2e-6)
                << tc.from << " -> " << tc.to << " frame " << k;
    }
}

TEST(GainEffect, FirstBlockBeforePrepareJumpsToTarget) {
    GainEffect gain;
    gain.targetGain = 0.25f;
    // Without a prepare there is no ramp to run: both frames already have the full target gain.
    auto block = probeBlock(2);
    gain.process(block.data(), 2, 2);
    EXPECT_EQ(block, std::vector<float>({0.25f, -0.5f, 0.25f, -0.5f}));
}

TEST(GainEffect, ZeroFramesOrChannelsTouchNothing) {
    GainEffect gain;
    gain.prepare(2, 48000.0, 4096);
    gain.targetGain = 0.5f; // mid-ramp, the costly path
    const struct {
        std::int64_t frames;
        std::int64_t channels;
    } cases[] = {{0, 2}, {4, 0}, {-1, 2}, {4, -3}};
    for (const auto& tc : cases) {
        auto block = probeBlock(4);
        const auto original = block;
        gain.process(block.data(), tc.frames, tc.channels);
        EXPECT_EQ(block, original) << tc.frames << "x" << tc.channels;
        // The state must stand still as well as the samples. A ramp to 0.5 is pending, yet the
        // current gain remains 1.
        EXPECT_EQ(gain.currentGain.load(), 1.0f);
    }
}

TEST(GainEffect, NonFiniteTargetHoldsTheGain) {
    GainEffect gain;
    gain.prepare(2, 48000.0, 4096);
    gain.targetGain = 0.5f;
    gain.reset();
    // A NaN let into the ramp would stay in the current gain for good, so the last finite gain of
    // 0.5 is kept.
    gain.targetGain = std::numeric_limits<float>::quiet_NaN();
    auto block = probeBlock(8);
    gain.process(block.data(), 8, 2);
    for (std::size_t i = 0; i < block.size(); i += 2)
        EXPECT_EQ(block[i], 0.5f) << i;
    EXPECT_EQ(gain.currentGain.load(), 0.5f);
}

TEST(GainEffect, PrepareKeepsTheTargetAndRecomputesSmoothing) {
    GainEffect gain;
    gain.targetGain = 0.7f;
    gain.prepare(2, 96000.0, 4096);
    EXPECT_EQ(gain.targetGain.load(), 0.7f);
    EXPECT_EQ(gain.sampleRate, 96000.0);
    // 5 ms is 480 frames at 96 kHz, so the coefficient must follow the new rate while the target
    // is kept.
    EXPECT_EQ(gain.smoothing, float(std::exp(-1.0 / 480.0)));
}

} // namespace
} // namespace tavrin
