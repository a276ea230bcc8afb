/*
 * Drives the crossfeed on interleaved stereo float blocks and compares its filter targets, settled
 * levels and mix glide with values worked out by hand. Settings are plain fields that take effect
 * through prepare or updateCoefficients, after which process changes the block in place. The
 * sample tests check against a closed formula, against the untouched input, or against a twin
 * effect that must give bit-equal output. The last test runs the stage that chains crossfeed and
 * speaker cancellation, and compares it with the two effects called one after the other.
 */
#include "engine/effects/CrossfeedEffect.h"

#include "engine/effects/CrossfeedStage.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using tavrin::CrossfeedEffect;

namespace {

using ::tavrin::test::kRate;

std::vector<float> constant(std::int64_t frames, float left, float right) {
    std::vector<float> out;
    for (std::int64_t f = 0; f < frames; ++f) {
        out.push_back(left);
        out.push_back(right);
    }
    return out;
}

// Sets the fields before prepare, so the design is made from them and the mix target is already 1.
// The fade-in test does not use this helper, because it has to prepare while the effect is still
// off.
void enable(CrossfeedEffect& e, double cutoff, double feed) {
    e.isEnabled = true;
    e.cutoffHz = cutoff;
    e.feedDB = feed;
    e.prepare(2, kRate, 4096);
}

} // namespace

TEST(CrossfeedEffect, DefaultDesignAt48k) {
    CrossfeedEffect e;
    enable(e, 700, 4.5);
    const auto t = e.targets();
    // The coefficients can be checked at DC: the low-pass gives 0.040252 / (1 − 0.91244) ≈ 0.460
    // and the shelf (0.97214 − 0.87791) / (1 − 0.87791) ≈ 0.772. The gain is 1 over their sum,
    // about 0.812.
    EXPECT_NEAR(t.a0Lo, 0.040252f, 1e-5f);
    EXPECT_NEAR(t.b1Lo, 0.91244f, 1e-5f);
    EXPECT_NEAR(t.a0Hi, 0.97214f, 1e-5f);
    EXPECT_NEAR(t.a1Hi, -0.87791f, 1e-5f);
    EXPECT_NEAR(t.b1Hi, 0.87791f, 1e-5f);
    EXPECT_NEAR(t.gain, 0.81201f, 1e-5f);
    EXPECT_EQ(t.mix, 1.0f);
}

TEST(CrossfeedEffect, SteadyLevelsAcrossSettings) {
    // At DC the low-pass passes gLo, the shelf gHi, and the gain is 1 / (gHi + gLo).
    for (auto [cutoff, feed] : {std::pair{700.0, 4.5}, std::pair{300.0, 1.0},
                                std::pair{2000.0, 15.0}, std::pair{650.0, 9.5}}) {
        // For a feed of 4.5 dB the exponents are −6.75 dB and −2.25 dB, so gLo ≈ 0.460 and gHi ≈
        // 0.772.
        const double gLo = std::pow(10.0, (-5.0 / 6.0 * feed - 3.0) / 20.0);
        const double gHi = std::pow(10.0, (feed / 6.0 - 3.0) / 20.0);
        const double gain = 1.0 / (gLo + gHi);
        CrossfeedEffect centred;
        enable(centred, cutoff, feed);
        auto c = constant(48000, 0.5f, 0.5f);
        centred.process(c.data(), 48000, 2);
        // With equal channels each output is 0.5 · (gHi + gLo) · gain = 0.5, so a centred signal
        // keeps its level at DC. The last frame is read because the filters need time to settle.
        EXPECT_NEAR(c[2 * 47999], 0.5f, 1e-4f) << cutoff << " " << feed;
        EXPECT_NEAR(c[2 * 47999 + 1], 0.5f, 1e-4f) << cutoff << " " << feed;

        CrossfeedEffect leftOnly;
        enable(leftOnly, cutoff, feed);
        auto l = constant(48000, 1.0f, 0.0f);
        leftOnly.process(l.data(), 48000, 2);
        EXPECT_NEAR(l[2 * 47999], gHi * gain, 1e-4) << cutoff << " " << feed;
        EXPECT_NEAR(l[2 * 47999 + 1], gLo * gain, 1e-4) << cutoff << " " << feed;
        if (cutoff == 700.0) {
            EXPECT_NEAR(l[2 * 47999], 0.6267, 1e-4);
            EXPECT_NEAR(l[2 * 47999 + 1], 0.3733, 1e-4);
        }
    }
}

TEST(CrossfeedEffect, EnablingFadesInOverFiveMilliseconds) {
    CrossfeedEffect e;
    e.prepare(2, kRate, 4096);
    e.reset();
    // The effect was prepared and reset while off, so the mix starts at 0 and has to glide once
    // updateCoefficients passes on the new flag.
    e.isEnabled = true;
    e.updateCoefficients();
    auto one = constant(1, 0.5f, 0.5f);
    e.process(one.data(), 1, 2);
    EXPECT_NEAR(e.currentMix(), 1.0f - std::exp(-1.0f / 240.0f), 1e-6f);
    auto block = constant(2150, 0.0f, 0.0f);
    e.process(block.data(), 2150, 2);
    // After 2151 frames the distance to 1 is e^(−2151/240) ≈ 1.3e-4, and after 2251 it is about
    // 8.4e-5. A bare exponential would still be short of 1, so the exact comparison below needs
    // the glide to snap to its target between those two points.
    EXPECT_LT(e.currentMix(), 1.0f);
    auto more = constant(100, 0.0f, 0.0f);
    e.process(more.data(), 100, 2);
    EXPECT_EQ(e.currentMix(), 1.0f);
}

TEST(CrossfeedEffect, OffPassesBitIdenticalAndClearsOnce) {
    CrossfeedEffect e;
    enable(e, 700, 4.5);
    auto on = constant(4800, 0.3f, -0.1f);
    e.process(on.data(), 4800, 2);
    e.isEnabled = false;
    e.updateCoefficients();
    // 4800 frames are twenty time constants of 240, ample for the mix to reach exactly 0 and the
    // effect to go inactive.
    auto fade = constant(4800, 0.3f, -0.1f);
    e.process(fade.data(), 4800, 2);
    EXPECT_FALSE(e.isActive());
    auto after = constant(64, 0.3f, -0.1f);
    e.process(after.data(), 64, 2);
    EXPECT_EQ(after, constant(64, 0.3f, -0.1f));
}

// A sample that is not finite passes through its own slot and is gone: the filters see a
// zero in its place, so every other sample, then and after, is what a twin fed that zero
// gives.
TEST(CrossfeedEffect, NonFiniteSampleNeverReachesTheFilters) {
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        CrossfeedEffect e, twin;
        enable(e, 700, 4.5);
        enable(twin, 700, 4.5);
        std::vector<float> block, twinBlock;
        for (int f = 0; f < 512; ++f) {
            block.push_back(0.5f * std::sin(0.05f * float(f)));
            block.push_back(0.4f * std::cos(0.03f * float(f)));
        }
        twinBlock = block;
        // In the interleaved block, index 101 is the right sample of frame 50 and index 300 the
        // left sample of frame 150, so both channels are hit.
        const std::size_t badAt[] = {101, 300};
        for (const std::size_t i : badAt) {
            block[i] = bad;
            twinBlock[i] = 0.0f;
        }
        // The second round feeds both effects the same finite block, so a difference there could
        // come only from filter state left behind by the first.
        for (int round = 0; round < 2; ++round) {
            std::vector<float> out = block, twinOut = twinBlock;
            if (round == 1) {
                out = twinOut = constant(512, 0.2f, -0.3f);
            }
            e.process(out.data(), 512, 2);
            twin.process(twinOut.data(), 512, 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (round == 0 && (i == badAt[0] || i == badAt[1]))
                    continue;
                ASSERT_EQ(out[i], twinOut[i])
                    << "sample " << i << ", block " << round << ", " << bad;
            }
        }
    }
}

TEST(CrossfeedStage, RunsCrossfeedThenCancellation) {
    tavrin::CrossfeedStage stage;
    stage.prepare(2, kRate, 4096);
    stage.reset();
    auto block = constant(256, 0.2f, -0.4f);
    stage.process(block.data(), 256, 2);
    EXPECT_EQ(block, constant(256, 0.2f, -0.4f)); // both off

    stage.crossfeed().isEnabled = true;
    stage.crossfeed().updateCoefficients();
    stage.speakerXTC().isEnabled = true;
    stage.speakerXTC().strength = 1.0;
    stage.speakerXTC().delaySeconds = 0.0002;
    stage.speakerXTC().updateTargets();
    // The effects were switched on after prepare, so without this reset the stage would still be
    // gliding while the reference pair starts settled, and the exact comparison would fail.
    stage.reset();

    CrossfeedEffect alone;
    alone.isEnabled = true;
    alone.prepare(2, kRate, 4096);
    tavrin::SpeakerXTCEffect xtc;
    xtc.isEnabled = true;
    xtc.strength = 1.0;
    xtc.delaySeconds = 0.0002;
    xtc.prepare(2, kRate, 4096);
    std::vector<float> expected(2 * 512), actual(2 * 512);
    for (int f = 0; f < 512; ++f)
        expected[std::size_t(2 * f)] = actual[std::size_t(2 * f)] = float((f % 37) - 18) / 40.0f;
    alone.process(expected.data(), 512, 2);
    xtc.process(expected.data(), 512, 2);
    stage.process(actual.data(), 512, 2);
    EXPECT_EQ(actual, expected);
}
