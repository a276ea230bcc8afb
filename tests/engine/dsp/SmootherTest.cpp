/*
 * Checks the gain smoothers and peak holds against closed formulas or a slower, obvious
 * computation of the same result. The smoother is driven frame by frame towards a target and
 * compared with the exponential it should follow, while the geometric ramp is stepped until it
 * equals its target. The sliding maximum is compared with a direct search over recent values, and
 * then serves as the reference for the block hold. Random inputs use fixed seeds, so a failure
 * repeats.
 */
#include "engine/dsp/Smoother.h"

#include "engine/dsp/BlockPeakHold.h"
#include "engine/dsp/SlidingMaximum.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using tavrin::BlockPeakHold;
using tavrin::GeometricRamp;
using tavrin::SlidingMaximum;
using tavrin::Smoother;

// After T seconds a one-pole step is 1 - 1/e done: the coefficient is e^(-1/(T·rate)).
TEST(Smoother, CoefficientGivesOneTimeConstantPerTSeconds) {
    // 0.02 s at 48000 Hz is 960 frames, hence the exponent.
    EXPECT_DOUBLE_EQ(Smoother::coefficient(0.02, 48000.0), std::exp(-1.0 / 960.0));
    Smoother s(0.0);
    s.setTimeConstant(0.005, 48000.0);
    // 0.005 s is 240 frames, so 240 steps leave e^(-1) of the distance: the value ends near 0.632.
    for (int i = 0; i < 240; ++i)
        s.next(1.0);
    EXPECT_NEAR(s.value(), 1.0 - std::exp(-1.0), 1e-9);
    // A zero or negative time gives coefficient 0, which keeps nothing of the old value.
    EXPECT_EQ(Smoother::coefficient(0.0, 48000.0), 0.0);
    EXPECT_EQ(Smoother::coefficient(-1.0, 48000.0), 0.0);
}

// A float glide towards 0.9016 at 20 ms stalls ≈ 3e-5 short; this one lands, for any
// target, within T·ln(step / 1e-4) plus one block.
TEST(Smoother, SettlesOnEveryTargetWithinItsStatedTime) {
    const double rate = 48000.0;
    const double seconds = 0.02;
    const int block = 256;
    for (const auto& [from, to] :
         {std::pair{0.8456, 0.9016}, std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{-1.0, 1.0},
          std::pair{0.5, 0.50001}, std::pair{255.0, 1.0}}) {
        Smoother s(from);
        s.setTimeConstant(seconds, rate);
        // For 0 to 1 this is 960·ln(10000), about 8842 frames, plus 256 because settling is tested
        // once a block.
        const double limit = Smoother::settleFrames(to - from, seconds, rate) + block;
        int frames = 0;
        // The cap of 20 s of audio turns a glide that never lands into a failed expectation
        // instead of an endless loop.
        while (!s.isSettled(float(to)) && frames < 20 * 48000) {
            for (int i = 0; i < block; ++i)
                s.next(float(to));
            s.settle(float(to));
            frames += block;
        }
        EXPECT_TRUE(s.isSettled(float(to))) << from << " -> " << to;
        EXPECT_LE(frames, limit) << from << " -> " << to;
    }
}

TEST(Smoother, AdvanceEqualsThatManyFrames) {
    Smoother a(0.25), b(0.25);
    a.setTimeConstant(0.012, 44100.0);
    b.setTimeConstant(0.012, 44100.0);
    for (int i = 0; i < 300; ++i)
        a.next(-0.5);
    b.advance(-0.5, 300);
    EXPECT_NEAR(a.value(), b.value(), 1e-12);
}

// The ramp moves the same number of dB each frame and lands on the target exactly.
TEST(GeometricRamp, ReachesTheTargetInTheGivenFramesWithEqualDecibelSteps) {
    // The factor is 0.01^(1/480), about 0.99045, or −0.0833 dB a frame.
    const double r = GeometricRamp::ratio(1.0, 0.01, 480.0); // −40 dB in 480 frames
    EXPECT_NEAR(20.0 * std::log10(r), -40.0 / 480.0, 1e-12);
    float g = 1.0f;
    int frames = 0;
    // The loop ends on exact float equality, so a step that merely came close or passed the target
    // would run to 1000.
    while (g != 0.01f && frames < 1000) {
        g = GeometricRamp::step(g, 0.01f, float(r));
        ++frames;
    }
    EXPECT_NEAR(frames, 480, 1);
    // No factor can lift a gain from zero, and equal ends need no movement; both give the neutral
    // factor 1.
    EXPECT_EQ(GeometricRamp::ratio(0.0, 1.0, 10.0), 1.0);
    EXPECT_EQ(GeometricRamp::ratio(1.0, 1.0, 10.0), 1.0);
    EXPECT_FALSE(GeometricRamp::heads(1.0f, 2.0f, 0.9f));
    EXPECT_TRUE(GeometricRamp::heads(1.0f, 2.0f, 1.1f));
}

TEST(SlidingMaximum, EqualsTheMaximumOfTheLastWindowValues) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (const int window : {1, 2, 5, 97}) {
        SlidingMaximum hold;
        hold.setWindow(window);
        std::vector<float> seen;
        for (int i = 0; i < 2000; ++i) {
            // Falling stretches run from 0.5 down to 0.02, so the maximum is often the oldest
            // value and changes as that value leaves the window.
            seen.push_back(i % 50 < 25 ? value(random) : 1.0f - float(i % 50) / 50.0f);
            const float got = hold.push(seen.back());
            float want = 0.0f;
            for (int j = std::max(0, i - window + 1); j <= i; ++j)
                want = std::max(want, seen[std::size_t(j)]);
            ASSERT_EQ(got, want) << "window " << window << " at " << i;
        }
    }
}

// The block hold must give exactly what the value-by-value hold gives, across blocks of
// every length (shorter, equal and longer than its largest block) and after a clear.
TEST(BlockPeakHold, EqualsTheValueByValueHoldAcrossBlocks) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::uniform_int_distribution<int> blockLength(0, 300);
    struct Case {
        std::int64_t window;
        std::int64_t maxBlock;
    };
    for (const Case c : {Case{1, 256}, Case{2, 256}, Case{15, 7}, Case{64, 256}, Case{97, 256},
                         Case{385, 256}, Case{1000, 64}}) {
        BlockPeakHold block;
        block.setWindow(c.window, c.maxBlock);
        SlidingMaximum reference;
        reference.setWindow(c.window);
        std::int64_t at = 0;
        for (int round = 0; round < 40; ++round) {
            if (round == 25) {
                block.clear();
                reference.clear();
            }
            // Lengths run from 0 to 300, so empty blocks occur too.
            const int n = blockLength(random);
            std::vector<float> in(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i, ++at)
                in[std::size_t(i)] = at % 700 < 350 ? value(random) * value(random)
                                                    : 1.0f - float(at % 700) / 700.0f;
            std::vector<float> out(in);
            // Input and output are the same buffer here, which is why the reference reads the
            // separate copy.
            block.process(out.data(), out.data(), n);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(out[std::size_t(i)], reference.push(in[std::size_t(i)]))
                    << "window " << c.window << ", block of " << n << " in round " << round
                    << ", at " << i;
        }
    }
}
