#include "engine/effects/DynamicsEffect.h"

#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using tavrin::DynamicsEffect;

namespace {

using ::tavrin::test::kRate;

struct PreparedDynamics {
    PreparedDynamics(bool enabled, double strength) {
        effect.setEnabled(enabled);
        effect.setStrength(strength);
        effect.rebuildTable();
        effect.prepare(2, kRate, 4096);
        effect.reset();
    }
    DynamicsEffect effect;
};

std::vector<float> constant(std::int64_t frames, float value) {
    return std::vector<float>(static_cast<std::size_t>(2 * frames), value);
}

double db(double linear) {
    return 20.0 * std::log10(linear);
}

} // namespace

TEST(DynamicsEffect, IdleStageLeavesBlocksBitIdentical) {
    for (bool enabled : {false, true}) {
        PreparedDynamics p(enabled, 0.0); // enabled at strength 0 stays idle too
        EXPECT_EQ(p.effect.targetMix(), 0.0f);
        std::vector<float> block{0.1f, -0.7f, 0.3f, 0.9f};
        const auto input = block;
        p.effect.process(block.data(), 2, 2);
        EXPECT_EQ(block, input);
        EXPECT_FALSE(p.effect.isActive());
    }
}

TEST(DynamicsEffect, GainReductionFollowsLevel) {
    struct Case {
        double strength;
        float level;
        double expectedDB;
    } cases[] = {
        {1.0, 1.0f, -8.0},   // T −28, R 3.5, M +12: far above the knee
        {1.0, 0.001f, 12.0}, // below the knee: make-up only
        {0.5, 1.0f, -4.56},  // T −19, R 2.5, M +6.84
        {0.5, 0.01f, 6.84},
        {1.0, 3.0f, db(DynamicsEffect::curveGain(2.0, 1.0))}, // beyond the table: last entry
    };
    for (const auto& c : cases) {
        PreparedDynamics p(true, c.strength);
        auto block = constant(4800, c.level);
        p.effect.process(block.data(), 4800, 2);
        // The envelope was primed from the block's peak, so the gain holds from frame 0;
        // the mix was snapped on by reset.
        EXPECT_NEAR(db(block[2 * 4799] / c.level), c.expectedDB, 0.1)
            << c.strength << " " << c.level;
        EXPECT_NEAR(db(block[0] / c.level), c.expectedDB, 0.1) << c.strength << " " << c.level;
    }
}

TEST(DynamicsEffect, EnvelopePrimesFromTheFirstNonSilentBlock) {
    PreparedDynamics p(true, 1.0);
    auto silent = constant(256, 0.0f);
    p.effect.process(silent.data(), 256, 2);
    EXPECT_EQ(p.effect.envelope(), 0.0f);
    auto loud = constant(16, 0.8f);
    p.effect.process(loud.data(), 16, 2);
    EXPECT_FLOAT_EQ(p.effect.envelope(), 0.8f);
    EXPECT_NEAR(loud[0], 0.8 * DynamicsEffect::curveGain(0.8, 1.0), 2e-3);
}

TEST(DynamicsEffect, StrengthChangeGlidesWithoutAStep) {
    PreparedDynamics p(true, 1.0);
    auto block = constant(4800, 0.5f);
    p.effect.process(block.data(), 4800, 2);
    const float before = block[2 * 4799];
    p.effect.setStrength(0.3);
    p.effect.rebuildTable();
    p.effect.process(block.data(), 0, 2);
    auto next = constant(480, 0.5f);
    p.effect.process(next.data(), 480, 2);
    const float after = float(0.5 * DynamicsEffect::curveGain(0.5, 0.3));
    const float step = std::fabs(after - before) / 240.0f;
    float last = before;
    for (int f = 0; f < 480; ++f) {
        ASSERT_LE(std::fabs(next[std::size_t(2 * f)] - last), step * 1.01f) << f;
        last = next[std::size_t(2 * f)];
    }
    EXPECT_NEAR(next[2 * 240], after, 1e-3f);
    EXPECT_NEAR(next[2 * 479], after, 1e-3f);
}

TEST(DynamicsEffect, SwitchingOffFadesThenPassesUntouched) {
    PreparedDynamics p(true, 1.0);
    auto block = constant(480, 0.5f);
    p.effect.process(block.data(), 480, 2);
    p.effect.setEnabled(false);
    p.effect.rebuildTable();
    auto fade = constant(4800, 0.5f);
    p.effect.process(fade.data(), 4800, 2);
    EXPECT_LT(std::fabs(fade[0] - block[2 * 479]), 0.01f); // no jump at the switch
    EXPECT_EQ(p.effect.currentMix(), 0.0f);
    auto after = constant(64, 0.5f);
    p.effect.process(after.data(), 64, 2);
    EXPECT_EQ(after, constant(64, 0.5f));
    EXPECT_EQ(p.effect.envelope(), 0.0f);
}

TEST(DynamicsEffect, NonFiniteInputNeverPoisonsTheEnvelope) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        PreparedDynamics p(true, 1.0);
        auto block = constant(256, bad);
        p.effect.process(block.data(), 256, 2);
        EXPECT_TRUE(std::isfinite(p.effect.envelope()));
        // Twin that never saw the bad sample: every other sample of the block must come
        // out as there, since the sample is left out of the level it follows.
        PreparedDynamics twin(true, 1.0);
        auto twinFirst = constant(256, 0.0f);
        twin.effect.process(twinFirst.data(), 256, 2);
        auto mixed = constant(256, 0.5f);
        auto clean = mixed;
        mixed[7] = bad;
        p.effect.process(mixed.data(), 256, 2);
        twin.effect.process(clean.data(), 256, 2);
        EXPECT_TRUE(std::isfinite(p.effect.envelope()));
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            if (i == 7)
                continue;
            ASSERT_EQ(mixed[i], clean[i]) << "sample " << i << " beside " << bad;
        }
        auto good = constant(48000, 0.5f);
        p.effect.process(good.data(), 48000, 2);
        EXPECT_NEAR(good[2 * 47999], 0.5 * DynamicsEffect::curveGain(0.5, 1.0), 1e-3);
    }
}

// Strength 0.5: threshold −19 dB, ratio 2.5, make-up +6.84 dB, a 6 dB soft knee whose
// output is e + (1/R − 1)(d + 3)²/12 for |d| < 3, with d the level above the threshold.
TEST(DynamicsEffect, SoftKneeBendsSixDecibelsAroundTheThreshold) {
    const struct {
        double levelDB;
        double gainDB;
    } cases[] = {
        {-22.0, 6.84},   // the knee's lower edge: make-up only
        {-19.0, 6.39},   // at the threshold: −0.6 · 9/12 = −0.45 dB
        {-17.5, 5.8275}, // inside: −0.6 · 4.5²/12 = −1.0125 dB
        {-16.0, 5.04},   // the upper edge meets the ratio line: −19 + 3/2.5 − (−16)
        {-10.0, 1.44},   // on the ratio line: −19 + 9/2.5 + 10
    };
    for (const auto& c : cases)
        EXPECT_NEAR(db(DynamicsEffect::curveGain(std::pow(10.0, c.levelDB / 20.0), 0.5)), c.gainDB,
                    1e-9)
            << c.levelDB;
}

// The peak detector is one pole each way: after one time constant a step has covered
// 1 − e⁻¹ of its way (25 ms rising, 250 ms falling).
TEST(DynamicsEffect, EnvelopeAttacksInTwentyFiveAndReleasesInTwoHundredFiftyMilliseconds) {
    PreparedDynamics p(true, 0.5);
    auto primer = constant(64, 0.1f);
    p.effect.process(primer.data(), 64, 2);
    ASSERT_FLOAT_EQ(p.effect.envelope(), 0.1f);
    auto loud = constant(1200, 0.5f); // 25 ms
    p.effect.process(loud.data(), 1200, 2);
    const double attacked = 0.5 - 0.4 * std::exp(-1.0);
    EXPECT_NEAR(p.effect.envelope(), attacked, 1e-4);
    auto quiet = constant(12000, 0.1f); // 250 ms
    p.effect.process(quiet.data(), 12000, 2);
    EXPECT_NEAR(p.effect.envelope(), 0.1 + (attacked - 0.1) * std::exp(-1.0), 1e-4);
}
