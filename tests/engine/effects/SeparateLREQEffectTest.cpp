/*
 * Checks a stereo equalizer stage that holds one band list and preamp for the left channel and
 * another for the right, working on interleaved samples. A stage is built from two curves and an
 * enabled flag, then goes through prepare and usually reset before process runs audio through it.
 * Edits to its public fields take hold through applyParams and glide in over the frames that
 * follow. Exact comparisons guard the paths that must leave samples alone.
 */
#include "engine/effects/SeparateLREQEffect.h"

#include "support/EqTestSignals.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using namespace testsignals;

EQBand peak(double hz, double gainDB, double q = 1.41) {
    EQBand b;
    b.frequency = hz;
    b.gainDB = gainDB;
    b.q = q;
    return b;
}

// Takes the samples by value, so the caller still holds the input to compare with, and the stage
// by reference, so its state carries over from one run to the next.
std::vector<float> run(SeparateLREQEffect& eq, std::vector<float> v, std::int64_t channels) {
    inBlocks(v, channels, 512, [&](float* p, std::int64_t n) { eq.process(p, n, channels); });
    return v;
}

TEST(SeparateLREQEffectTest, NewStageIsNeutralAndBitTransparent) {
    SeparateLREQEffect eq(EQCurve{}, EQCurve{}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    EXPECT_TRUE(eq.isNeutral());
    const auto in = noise(4096);
    EXPECT_TRUE(bitIdentical(run(eq, in, 2), in));
}

TEST(SeparateLREQEffectTest, EachSideGetsOnlyItsOwnBands) {
    SeparateLREQEffect eq({{peak(1000, 6)}, 0}, EQCurve{}, true);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    const auto in = sine(1000, 0.25, 48000, 2);
    const auto out = run(eq, in, 2);
    // Measured over the second half only, once the filter's start-up transient has died away; a
    // peaking band reaches its full 6 dB at its centre frequency.
    EXPECT_NEAR(db(rms(out, 2, 0, 24000, 48000) / rms(in, 2, 0, 24000, 48000)), 6.0, 0.05);
    for (std::size_t i = 1; i < in.size(); i += 2) {
        ASSERT_EQ(out[i], in[i]);
    }
    EXPECT_FALSE(eq.isNeutral());
}

TEST(SeparateLREQEffectTest, LeftPreampLeavesTheRightBitIdentical) {
    SeparateLREQEffect eq({{}, -6}, {{}, 0}, true);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    const auto in = noise(4096);
    const auto out = run(eq, in, 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        // The comparison is exact, so the gain has to be rounded to float before the
        // multiplication, about 0.501 for -6 dB.
        ASSERT_EQ(out[i], in[i] * static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
        ASSERT_EQ(out[i + 1], in[i + 1]);
    }
}

// Each side's preamp ramps on its own, geometrically over 12 ms.
TEST(SeparateLREQEffectTest, PreampChangeRampsInEqualDecibelStepsOverTwelveMilliseconds) {
    for (const double rate : {48000.0, 96000.0}) {
        SeparateLREQEffect eq({{}, -6}, {{}, 3}, true);
        eq.prepare(2, rate, 4096);
        eq.reset();
        eq.left.preampDB = 6;
        eq.right.preampDB = -9;
        // No reset follows, because it is the ramp from the old gains that is tested. At 48 kHz it
        // lasts 576 frames, so the left side climbs 12 dB in steps of about 0.021 dB.
        eq.applyParams();
        std::vector<float> v(2 * 3000, 0.25f);
        eq.process(v.data(), 3000, 2);
        EXPECT_TRUE(followsGeometricRamp(v, 2, 0, 0.25, -6, 6, 0.012 * rate)) << rate;
        EXPECT_TRUE(followsGeometricRamp(v, 2, 1, 0.25, 3, -9, 0.012 * rate)) << rate;
    }
}

TEST(SeparateLREQEffectTest, MonoIsUntouchedAndExtraChannelsToo) {
    SeparateLREQEffect eq({{peak(500, 9)}, 3}, {{peak(2000, -9)}, -3}, true);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    const auto mono = noise(2048);
    EXPECT_TRUE(bitIdentical(run(eq, mono, 1), mono));
    const auto in = noise(4 * 2048, 3);
    const auto out = run(eq, in, 4);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        ASSERT_EQ(out[i + 2], in[i + 2]);
        ASSERT_EQ(out[i + 3], in[i + 3]);
    }
}

TEST(SeparateLREQEffectTest, DynamicFlagAndSoloApplyPerSide) {
    EQBand dyn = peak(1000, 6);
    dyn.isDynamic = true;
    EQBand soloed = peak(3000, -4);
    soloed.isSoloed = true;
    SeparateLREQEffect eq({{peak(100, 6), soloed}, 0}, {{dyn, peak(8000, 3)}, 0}, true);
    eq.prepare(2, 48000, 4096);
    // The soloed band is second in its list but takes the first filter, since the unsoloed one
    // drops out. Solo on the left leaves both right bands in place.
    EXPECT_EQ(eq.leftFilter(0).target(), soloed.biquadCoefficients(48000));
    EXPECT_EQ(eq.leftFilter(1).target(), BiquadCoefficients::identity());
    EXPECT_EQ(eq.rightFilter(0).target(), dyn.biquadCoefficients(48000));
    EXPECT_EQ(eq.rightFilter(1).target(), peak(8000, 3).biquadCoefficients(48000));
    EXPECT_EQ(eq.rightFilter(2).target(), BiquadCoefficients::identity());
}

TEST(SeparateLREQEffectTest, SwitchingOffGlidesToNeutral) {
    SeparateLREQEffect eq({{peak(1000, 6)}, -6}, {{peak(200, -6)}, 4}, true);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    run(eq, noise(2048), 2);
    eq.isEnabled = false;
    eq.applyParams();
    EXPECT_EQ(eq.preampTarget(0), 1.0f);
    EXPECT_FALSE(eq.isNeutral());
    // About 12 ms for the preamps (geometric) and some 12 ms time constants for the
    // sections to come within 1e-4.
    run(eq, noise(2 * 576, 4), 2);
    EXPECT_NEAR(eq.preampCurrent(0), 1.0f, 1e-4);
    EXPECT_NEAR(eq.preampCurrent(1), 1.0f, 1e-4);
    int blocks = 0;
    // The cap of 200 ends the loop if the stage fails to settle; the check after it demands fewer
    // than 20 blocks, about 0.2 s.
    while (!eq.isNeutral() && blocks < 200) {
        run(eq, noise(2 * 512, blocks), 2);
        ++blocks;
    }
    EXPECT_TRUE(eq.isNeutral());
    EXPECT_LT(blocks, 20);
    // Once the state has drained, the stage is transparent again.
    run(eq, noise(2 * 512, 9), 2);
    const auto in = noise(2048, 77);
    EXPECT_TRUE(bitIdentical(run(eq, in, 2), in));
}

TEST(SeparateLREQEffectTest, NaNPreampIsHeardAsZeroDecibels) {
    SeparateLREQEffect eq({{}, std::numeric_limits<double>::quiet_NaN()}, {{}, 0}, true);
    eq.prepare(2, 48000, 4096);
    EXPECT_EQ(eq.preampTarget(0), 1.0f);
}

} // namespace
} // namespace tavrin
