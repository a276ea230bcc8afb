/*
 * Runs the ten-band equaliser on sines, noise and constant signals and compares its output with
 * the band designs it reports. Gains and preamp go in through the constructor or a curve change,
 * and prepare turns them into filters for a sample rate. Changes made after prepare glide, so the
 * tests either inspect the state straight after prepare, follow the ramp, or process enough blocks
 * for it to finish.
 */
#include "engine/effects/AdvancedEQEffect.h"

#include "support/EqTestSignals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using namespace testsignals;

TEST(AdvancedEQEffectTest, TenBandsTakesTheFirstTenWithoutClamping) {
    EXPECT_EQ(AdvancedEQEffect::tenBands({}), AdvancedEQEffect::Gains{});
    // Entries eleven and twelve are dropped, and 40 passes unchanged because limiting happens
    // later than this step.
    EXPECT_EQ(AdvancedEQEffect::tenBands({1, 2, 3, 40, 5, 6, 7, 8, 9, 10, 11, 12}),
              (AdvancedEQEffect::Gains{1, 2, 3, 40, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(AdvancedEQEffect::tenBands({-30, 2}),
              (AdvancedEQEffect::Gains{-30, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(AdvancedEQEffectTest, BandDesignsFollowGainAndRate) {
    // A gain as small as 5e-10 dB counts as flat and must give the identity filter.
    AdvancedEQEffect eq({3, 5e-10, 0, 0, 0, 0, 0, 0, 0, -6}, false, 0);
    eq.prepare(2, 48000, 4096);
    EXPECT_EQ(eq.band(0).target(), BiquadCoefficients::peaking(31, 1.41, 3, 48000));
    EXPECT_EQ(eq.band(1).target(), BiquadCoefficients::identity());
    struct Case {
        double rate, designHz;
    };
    // The top centre is held to half the rate minus 1 Hz: 22050 / 2 − 1 = 11024 and 32000 / 2 − 1
    // = 15999, while 48000 leaves 16000 alone.
    for (const Case c : {Case{48000, 16000}, Case{22050, 11024}, Case{32000, 15999}}) {
        eq.prepare(2, c.rate, 4096);
        EXPECT_EQ(eq.band(9).target(), BiquadCoefficients::peaking(c.designHz, 1.41, -6, c.rate))
            << c.rate;
        EXPECT_EQ(eq.band(9).active(), eq.band(9).target()) << "no glide after prepare";
    }
}

TEST(AdvancedEQEffectTest, FullResponseFromTheFirstSampleAfterPrepare) {
    AdvancedEQEffect eq({0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, false, -3);
    eq.prepare(2, 48000, 4096);
    auto v = sine(1000, 0.25, 4800, 2);
    const auto in = v;
    inBlocks(v, 2, 512, [&](float* p, std::int64_t n) { eq.process(p, n, 2); });
    // The first block already carries the preamp in full and the band's design: the
    // left channel equals the −3 dB gain times the band's filter run from rest.
    const BiquadCoefficients c = eq.band(5).target();
    const double g = std::pow(10.0, -3.0 / 20.0);
    // Both filter states start at zero, matching a stage that has just been prepared. Each output
    // uses z1 before it is updated, and z1 takes the old z2, so the order of these lines matters.
    double z1 = 0.0, z2 = 0.0;
    for (std::size_t f = 0; f < 512; ++f) {
        const double x = in[2 * f];
        const double y = c.b0 * x + z1;
        z1 = c.b1 * x - c.a1 * y + z2;
        z2 = c.b2 * x - c.a2 * y;
        ASSERT_NEAR(v[2 * f], g * y, 2e-6) << f;
    }
    // +6 dB from the band and −3 dB from the preamp make 3 dB, measured over the second half, past
    // the filter's onset.
    EXPECT_NEAR(db(rms(v, 2, 0, 2400, 4800) / rms(in, 2, 0, 2400, 4800)), 3.0, 0.05);
}

TEST(AdvancedEQEffectTest, CurveAtACentreIsTheSumOfOverlappingBands) {
    const std::vector<double> gains{0, 0, 0, 0, 6, -4, 5, 0, 0, 0};
    AdvancedEQEffect eq(gains, false, 0);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    double expected = 0;
    for (std::size_t b = 0; b < 10; ++b) {
        expected += eq.band(b).target().magnitudeDB(1000, 48000);
    }
    // Without this check, bands that did not overlap would give −4 dB and the comparison below
    // would show nothing about summing.
    EXPECT_GT(std::abs(expected - -4.0), 0.5); // the neighbours really overlap
    auto v = sine(1000, 0.1, 48000, 2);
    const auto in = v;
    inBlocks(v, 2, 512, [&](float* p, std::int64_t n) { eq.process(p, n, 2); });
    EXPECT_NEAR(db(rms(v, 2, 1, 24000, 48000) / rms(in, 2, 1, 24000, 48000)), expected, 0.05);
}

TEST(AdvancedEQEffectTest, BypassGlidesToTransparent) {
    AdvancedEQEffect eq({6, -6, 3, 0, 9, 0, 0, -3, 0, 12}, false, 6);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    auto v = noise(2048);
    eq.process(v.data(), 1024, 2);
    EXPECT_FALSE(eq.isNeutral());
    eq.setBypassed(true);
    EXPECT_FALSE(eq.isNeutral()) << "still gliding";
    // 60 blocks of 512 are 30720 frames, 0.64 s at this rate, ample for the glide to end.
    for (int i = 0; i < 60; ++i) {
        v = noise(1024, i);
        eq.process(v.data(), 512, 2);
    }
    EXPECT_TRUE(eq.isNeutral());
    // The gain must be exactly 1, since a value merely close to it would change bits in the last
    // comparison.
    EXPECT_EQ(eq.preamp().currentGain.load(), 1.0f);
    v = noise(1024, 1234);
    const auto before = v;
    eq.process(v.data(), 512, 2);
    EXPECT_TRUE(bitIdentical(v, before));
}

// A preamp change ramps geometrically over 12 ms: every frame multiplies the gain by
// the same factor, (new / old)^(1 / (0.012 · rate)), until the new gain is reached.
TEST(AdvancedEQEffectTest, PreampChangeRampsInEqualDecibelStepsOverTwelveMilliseconds) {
    // The ramps last 576, 1152 and 529.2 frames. From 0 to 6 dB at 48000 Hz the factor is about
    // 1.0012 a frame.
    const struct {
        double rate;
        double fromDB, toDB;
    } cases[] = {{48000, 0, 6}, {96000, 0, 6}, {44100, 4, -8}};
    for (const auto& tc : cases) {
        AdvancedEQEffect eq({}, false, tc.fromDB);
        eq.prepare(2, tc.rate, 4096);
        eq.setCurve(eq.gainsDB(), tc.toDB);
        // With a constant input, the output divided by 0.25 is the gain itself, and 2000 frames
        // outlast the longest ramp.
        std::vector<float> v(2 * 2000, 0.25f);
        eq.process(v.data(), 2000, 2);
        for (std::int64_t channel : {0, 1})
            EXPECT_TRUE(
                followsGeometricRamp(v, 2, channel, 0.25, tc.fromDB, tc.toDB, 0.012 * tc.rate))
                << tc.rate << " Hz, channel " << channel;
    }
}

TEST(AdvancedEQEffectTest, NonFiniteSettingsNeverReachTheAudio) {
    // NaN gain and NaN preamp fall back to 0 dB, while infinity is limited to the 24 dB maximum.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    AdvancedEQEffect eq({nan, std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0, 0, 0, 0},
                        false, nan);
    eq.prepare(2, 48000, 4096);
    EXPECT_EQ(eq.band(0).target(), BiquadCoefficients::identity());
    EXPECT_EQ(eq.band(1).target(), BiquadCoefficients::peaking(62, 1.41, 24, 48000));
    EXPECT_EQ(eq.preamp().targetGain.load(), 1.0f);
}

} // namespace
} // namespace tavrin
