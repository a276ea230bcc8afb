/*
 * Checks the three-band equaliser: its filter designs at several rates, its measured response, and
 * that flat or bypassed settings leave samples bit for bit alone. Prepare installs designs at
 * once, whereas a bypass has to be followed by processing until the stage reports itself neutral.
 */
#include "engine/effects/BasicEQEffect.h"

#include "support/EqTestSignals.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace testsignals;

TEST(BasicEQEffectTest, FlatIsBitTransparent) {
    BasicEQEffect eq(0, 0, 0, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    const auto in = noise(4096);
    auto out = in;
    eq.process(out.data(), 2048, 2);
    EXPECT_TRUE(bitIdentical(out, in));
}

TEST(BasicEQEffectTest, BandDesignsAndRateLimits) {
    BasicEQEffect eq(6, -3, 4, false);
    eq.prepare(2, 48000, 4096);
    EXPECT_EQ(eq.band(0).target(), BiquadCoefficients::shelf(true, 100, 6, 48000));
    EXPECT_EQ(eq.band(1).target(), BiquadCoefficients::peaking(1000, 0.9, -3, 48000));
    EXPECT_EQ(eq.band(2).target(), BiquadCoefficients::shelf(false, 10000, 4, 48000));
    EXPECT_EQ(eq.band(2).active(), eq.band(2).target()); // no glide after prepare
    eq.prepare(2, 22050, 4096);
    // Half of 22050 minus 1 is 11024, above 10000, so the frequency stays; at 16000 the limit is
    // 7999 and takes over.
    EXPECT_EQ(eq.band(2).target(), BiquadCoefficients::shelf(false, 10000, 4, 22050));
    eq.prepare(2, 16000, 4096);
    EXPECT_EQ(eq.band(2).target(), BiquadCoefficients::shelf(false, 7999, 4, 16000));
}

TEST(BasicEQEffectTest, ResponseAndBypassGlide) {
    BasicEQEffect eq(0, 6, 0, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    auto v = sine(1000, 0.25, 24000, 2);
    const auto in = v;
    inBlocks(v, 2, 512, [&](float* p, std::int64_t n) { eq.process(p, n, 2); });
    EXPECT_NEAR(db(rms(v, 2, 1, 12000, 24000) / rms(in, 2, 1, 12000, 24000)), 6.0, 0.05);

    EXPECT_FALSE(eq.isNeutral());
    eq.setBypassed(true);
    // 40 blocks of 512 are 20480 frames, about 0.43 s, long enough for the bypass glide to finish.
    for (int i = 0; i < 40; ++i) {
        auto block = noise(1024, i);
        eq.process(block.data(), 512, 2);
    }
    EXPECT_TRUE(eq.isNeutral());
    auto block = noise(1024, 99);
    const auto before = block;
    eq.process(block.data(), 512, 2);
    EXPECT_TRUE(bitIdentical(block, before));
}

} // namespace
} // namespace tavrin
