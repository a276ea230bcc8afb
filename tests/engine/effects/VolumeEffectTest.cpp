/*
 * Feeds synthetic interleaved blocks through VolumeEffect and compares the samples, the reported
 * gain reduction and the tap rings with values worked out by hand. The shared fixture hands out a
 * prepared and settled stage at 48 kHz: a setter called afterwards starts a smoothed change, while
 * a setter followed by reset() takes effect at once. process() works in place, so a test that
 * needs the input keeps a copy. The limiter's envelope carries over between blocks, which is why
 * its tests run for a while before they measure.
 */
#include "engine/effects/VolumeEffect.h"

#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using tavrin::VolumeEffect;

namespace {

using ::tavrin::test::kRate;

// Passing the running frame count as `start` makes consecutive blocks one unbroken sine. 440 Hz
// covers about 4.69 cycles in 512 frames, so restarting at zero would put a jump at the block
// border.
std::vector<float> volumeSine(std::int64_t frames, std::int64_t channels, double hz,
                              float amplitude, double phase = 0.0, std::int64_t start = 0) {
    std::vector<float> out(std::size_t(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto v = float(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * double(f + start) / kRate + phase));
        for (std::int64_t c = 0; c < channels; ++c)
            out[std::size_t(f * channels + c)] = v;
    }
    return out;
}

std::vector<float> volumeNoise(std::int64_t samples, float amplitude, unsigned seed = 7) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(static_cast<std::size_t>(samples));
    for (auto& v : out)
        v = dist(gen);
    return out;
}

// An empty block gives 0. A NaN is passed over, because std::max(p, NaN) keeps p, so a caller must
// test for NaN separately.
float peak(const std::vector<float>& v) {
    float p = 0.0f;
    for (float x : v)
        p = std::max(p, std::fabs(x));
    return p;
}

struct PreparedVolume {
    explicit PreparedVolume(float volume = 1.0f, float balance = 0.0f)
        : effect(volume, balance) {
        effect.prepare(2, kRate, 4096);
        // Settles the smoothed state, so the first processed frame already has the constructor's
        // volume and balance.
        effect.reset();
    }
    VolumeEffect effect;
};

} // namespace

TEST(VolumeEffect, UnityPassesBitIdentical) {
    PreparedVolume p;
    auto block = volumeSine(512, 2, 997.0, 0.9f);
    const auto input = block;
    p.effect.process(block.data(), 512, 2);
    EXPECT_EQ(block, input);
    EXPECT_EQ(p.effect.lastGainReductionLinear(), 1.0f);
    EXPECT_TRUE(p.effect.isNeutral());
}

TEST(VolumeEffect, BalanceLawAndClamping) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Left is volume · (1 − max(balance, 0)) and right is volume · (1 + min(balance, 0)), with
    // volume held to 0…8 and balance to −1…1. Volume 2 at balance 1 gives 0 and 2. NaN lands on
    // the lower bound, so a NaN balance acts as −1: left 1, right 0.
    struct Case {
        float volume, balance, left, right;
    } cases[] = {
        {1.0f, 0.0f, 1.0f, 1.0f},  {1.0f, 0.5f, 0.5f, 1.0f},  {1.0f, -0.5f, 1.0f, 0.5f},
        {2.0f, 1.0f, 0.0f, 2.0f},  {0.5f, -1.0f, 0.5f, 0.0f}, {9.0f, 0.0f, 8.0f, 8.0f},
        {-1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 3.0f, 0.0f, 1.0f},  {nan, 0.0f, 0.0f, 0.0f},
        {1.0f, nan, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        VolumeEffect fresh(c.volume, c.balance);
        EXPECT_EQ(fresh.targetLeft(), c.left) << c.volume << " " << c.balance;
        EXPECT_EQ(fresh.targetRight(), c.right) << c.volume << " " << c.balance;
        VolumeEffect set;
        set.setVolume(c.volume);
        set.setBalance(c.balance);
        EXPECT_EQ(set.targetLeft(), c.left);
        EXPECT_EQ(set.targetRight(), c.right);
    }
}

TEST(VolumeEffect, BalanceRampsOverFiveMilliseconds) {
    PreparedVolume p;
    p.effect.setBalance(1.0f);
    std::vector<float> block(2 * 4800, 0.5f);
    p.effect.process(block.data(), 4800, 2);
    // 5 ms at 48 kHz is 240 frames, so each step keeps exp(−1/240) of the distance to the target.
    // Frame n has had n + 1 steps: frame 240 is near 0.183, and frame 4799 is 20 time constants
    // down.
    const float c = float(std::exp(-1.0 / 240.0));
    EXPECT_NEAR(block[0], 0.5f * c, 1e-6f);                             // first frame already moves
    EXPECT_EQ(block[1], 0.5f);                                          // right stays at the volume
    EXPECT_NEAR(block[2 * 240], 0.5f * std::exp(-241.0 / 240.0), 1e-4); // one time constant
    EXPECT_LT(block[2 * 4799], 1e-4f);

    PreparedVolume half;
    half.effect.setBalance(-0.5f);
    // Reset after the setter skips the ramp, so the very first frame is exact: 0.5 · (1 − 0.5) =
    // 0.25 on the right.
    half.effect.reset();
    std::vector<float> settled(2 * 64, 0.5f);
    half.effect.process(settled.data(), 64, 2);
    EXPECT_EQ(settled[0], 0.5f);
    EXPECT_EQ(settled[1], 0.25f);
}

TEST(VolumeEffect, BoostIsHeldBelowTheCeiling) {
    PreparedVolume p(2.0f);
    float outPeak = 0.0f;
    for (int b = 0; b < 100; ++b) {
        auto block = volumeSine(480, 2, 1000.0, 1.0f, 0.0, b * 480);
        p.effect.process(block.data(), 480, 2);
        if (b >= 50)
            outPeak = std::max(outPeak, peak(block));
    }
    EXPECT_LT(outPeak, 1.0f);
    EXPECT_NEAR(outPeak, 0.93f, 0.03f);
    // The reduction is relative to the boosted signal: holding a peak of 2.0 at about 0.93 takes a
    // gain of 0.465.
    EXPECT_NEAR(p.effect.lastGainReductionLinear(), 0.93f / 2.0f, 0.03f);
    EXPECT_FALSE(p.effect.isNeutral());
}

TEST(VolumeEffect, LimiterReleasesWithinItsTimeConstant) {
    PreparedVolume p(2.0f);
    for (int b = 0; b < 50; ++b) {
        auto block = volumeSine(480, 2, 1000.0, 1.0f, 0.0, b * 480);
        p.effect.process(block.data(), 480, 2);
    }
    // Envelope near 2.0 decays with a 100 ms constant: it passes 0.93 after ~77 ms.
    std::vector<float> gains;
    for (int b = 0; b < 30; ++b) {
        auto block = volumeSine(480, 2, 1000.0, 0.1f, 0.0, b * 480);
        p.effect.process(block.data(), 480, 2);
        gains.push_back(p.effect.lastGainReductionLinear());
    }
    // Taking the gain as 0.93 over the envelope, 50 ms leaves 2 · exp(−0.5) ≈ 1.21 and a gain near
    // 0.77, 70 ms gives 0.99 and 0.94, and 100 ms gives 0.74, which needs no reduction. The
    // boosted quiet sine peaks at 0.2, too low to hold the envelope up.
    EXPECT_LT(gains[4], 0.8f); // 50 ms: still releasing
    EXPECT_LT(gains[6], 1.0f); // 70 ms
    EXPECT_EQ(gains[9], 1.0f); // 100 ms: released
    for (std::size_t i = 1; i < gains.size(); ++i)
        EXPECT_GE(gains[i], gains[i - 1]);
}

TEST(VolumeEffect, SingleOverIsSoftClipped) {
    PreparedVolume p;
    std::vector<float> block(2 * 256, 0.0f);
    // Left sample of frame 100. At unity volume the over is bent below 1.0 on its own, while the
    // reported gain reduction stays at exactly 1.0.
    block[2 * 100] = 1.5f;
    p.effect.process(block.data(), 256, 2);
    EXPECT_NEAR(block[2 * 100], 0.99926f, 1e-5f);
    EXPECT_LT(block[2 * 100], 1.0f);
    EXPECT_EQ(p.effect.lastGainReductionLinear(), 1.0f);
}

TEST(VolumeEffect, LookaheadFollowsTheRate) {
    // The lookahead is 2 ms of frames but at least 14: 44100 gives 88.2 and so 88, while 4000
    // would give 8 and gets 14. It is 0 until prepare() supplies the rate, and does not depend on
    // true-peak mode being on.
    struct Case {
        double rate;
        std::int64_t frames;
    } cases[] = {{48000, 96}, {44100, 88}, {192000, 384}, {4000, 14}, {7000, 14}};
    for (const auto& c : cases) {
        VolumeEffect v;
        EXPECT_EQ(v.truePeakLookaheadFrames(), 0);
        v.prepare(2, c.rate, 4096);
        EXPECT_EQ(v.truePeakLookaheadFrames(), c.frames) << c.rate;
    }
}

TEST(VolumeEffect, TruePeakDelaysByTheLookahead) {
    PreparedVolume p;
    p.effect.setTruePeakMode(true);
    p.effect.reset(); // snap the crossfade: fully in the true-peak path
    // Noise differs from sample to sample, so a delay wrong by one frame would show. At 0.5 it
    // stays low enough for the limiter to leave it alone.
    const auto input = volumeNoise(2 * 1024, 0.5f);
    auto block = input;
    p.effect.process(block.data(), 1024, 2);
    for (std::int64_t f = 0; f < 96; ++f) {
        ASSERT_EQ(block[std::size_t(2 * f)], 0.0f);
    }
    for (std::int64_t f = 96; f < 1024; ++f) {
        // (d·g − x)·1 + x: the delayed sample up to float rounding.
        ASSERT_NEAR(block[std::size_t(2 * f)], input[std::size_t(2 * (f - 96))], 1e-7f) << f;
        ASSERT_NEAR(block[std::size_t(2 * f + 1)], input[std::size_t(2 * (f - 96) + 1)], 1e-7f);
    }
}

TEST(VolumeEffect, TruePeakCatchesAnInterSamplePeak) {
    // A quarter-rate sine sampled at ±45°: every sample is 0.707, the wave peaks at 1.0.
    PreparedVolume p;
    p.effect.setTruePeakMode(true);
    p.effect.reset();
    // Works out what the stage's own filter bank reads for this wave: three phases of twelve taps,
    // tap j on the sample j frames before the newest. The wave repeats every four samples, so four
    // positions cover each alignment, and starting at 20 keeps the history inside the vector.
    const auto bank = tavrin::makeTruePeakFilterBank();
    auto steady = volumeSine(64, 1, 12000.0, 1.0f, std::numbers::pi / 4);
    float estimate = 0.0f;
    for (int ph = 0; ph < 3; ++ph) {
        for (int newest = 20; newest < 24; ++newest) {
            float acc = 0.0f;
            for (int j = 0; j < 12; ++j)
                acc += bank[std::size_t(12 * ph + j)] * steady[std::size_t(newest - j)];
            estimate = std::max(estimate, std::fabs(acc));
        }
    }
    ASSERT_GT(estimate, 0.95f);
    float outPeak = 0.0f;
    for (int b = 0; b < 20; ++b) {
        auto block = volumeSine(480, 2, 12000.0, 1.0f, std::numbers::pi / 4, b * 480);
        // The samples alone stay under the 0.891 ceiling, so a reduction can only come from the
        // interpolated peak.
        ASSERT_LT(peak(block), 0.71f);
        p.effect.process(block.data(), 480, 2);
        if (b > 10)
            outPeak = std::max(outPeak, peak(block));
    }
    // The limiter aims 0.05 dB under the ceiling, the margin of its detector.
    const float aim = 0.891f * float(std::pow(10.0, -0.05 / 20.0));
    // With an estimate near 1.0 the gain settles near 0.886, and the samples then peak near 0.707
    // · 0.886 ≈ 0.626.
    EXPECT_NEAR(p.effect.lastGainReductionLinear(), aim / estimate, 2e-3f);
    EXPECT_NEAR(outPeak, 0.70711f * aim / estimate, 2e-3f);
}

TEST(VolumeEffect, TruePeakSwitchCrossfadesAndClearsOnce) {
    PreparedVolume p;
    // No reset() follows, so the switch crossfades. At the first frame the delayed path is still
    // silent and has a weight of only 1 − exp(−1/240), which leaves about 0.249.
    p.effect.setTruePeakMode(true);
    std::vector<float> block(2 * 4800, 0.25f);
    p.effect.process(block.data(), 4800, 2);
    EXPECT_FALSE(p.effect.isNeutral());
    // First frame mostly undelayed, last frame fully delayed: a smooth crossfade.
    EXPECT_NEAR(block[0], 0.25f * std::exp(-1.0 / 240.0), 1e-4f);
    // With a constant input both paths carry the same value once the 96-frame delay is full, so
    // this can be compared exactly.
    EXPECT_EQ(block[2 * 4799], 0.25f);
    p.effect.setTruePeakMode(false);
    std::vector<float> off(2 * 4800, 0.25f);
    p.effect.process(off.data(), 4800, 2);
    EXPECT_TRUE(p.effect.isNeutral());
    std::vector<float> after(2 * 64, 0.25f);
    p.effect.process(after.data(), 64, 2);
    EXPECT_EQ(after, std::vector<float>(2 * 64, 0.25f));
}

TEST(VolumeEffect, TapsReceiveExactlyTheProcessedBlock) {
    PreparedVolume p(0.5f);
    p.effect.setMeterTapEnabled(true);
    p.effect.setRecordTapEnabled(true);
    p.effect.setScopeTapEnabled(true);
    // Indices 0 to 3 exist and each sets its own bit, so 0 and 2 give 0b101; 4 and −1 are ignored.
    p.effect.setVirtualTapEnabled(true, 0);
    p.effect.setVirtualTapEnabled(true, 2);
    p.effect.setVirtualTapEnabled(true, 4);
    p.effect.setVirtualTapEnabled(true, -1);
    EXPECT_EQ(p.effect.virtualTapMask(), 0b101);

    // 10000 frames exceed both the 4096 given to prepare() and the scope ring, which keeps the
    // first 8192 and drops the later ones. With the volume at 0.5, a tap fed before the gain would
    // not match.
    auto block = volumeNoise(2 * 10000, 0.8f);
    p.effect.process(block.data(), 10000, 2);

    const auto drain = [](tavrin::FrameRing* ring) {
        std::vector<float> out(2 * std::size_t(tavrin::ringBufferAvailableFrames(ring)));
        tavrin::ringBufferRead(ring, out.data(), std::uint32_t(out.size() / 2));
        return out;
    };
    EXPECT_EQ(drain(p.effect.recordRing()), block);
    EXPECT_EQ(drain(p.effect.meterRing()), block);
    EXPECT_EQ(drain(p.effect.scopeRing()),
              std::vector<float>(block.begin(), block.begin() + 2 * 8192));
    EXPECT_EQ(drain(p.effect.virtualRing(0)), block);
    EXPECT_EQ(drain(p.effect.virtualRing(2)), block);
    EXPECT_EQ(tavrin::ringBufferAvailableFrames(p.effect.virtualRing(1)), 0u);
    EXPECT_EQ(tavrin::ringBufferAvailableFrames(p.effect.virtualRing(3)), 0u);
    EXPECT_EQ(p.effect.virtualRing(4), nullptr);

    p.effect.setVirtualTapEnabled(false, 0);
    EXPECT_EQ(p.effect.virtualTapMask(), 0b100);
}

TEST(VolumeEffect, MonoTapsCarryTheChannelOnBothSides) {
    PreparedVolume p;
    p.effect.setScopeTapEnabled(true);
    auto block = volumeNoise(300, 0.5f);
    // One channel goes in, but the ring is stereo, so 300 frames come back as 600 values.
    p.effect.process(block.data(), 300, 1);
    std::vector<float> out(600);
    ASSERT_EQ(tavrin::ringBufferRead(p.effect.scopeRing(), out.data(), 300), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        ASSERT_EQ(out[2 * i], block[i]);
        ASSERT_EQ(out[2 * i + 1], block[i]);
    }
}

TEST(VolumeEffect, NonFiniteInputNeverLeavesAndStateRecovers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Mode {
        const char* name;
        float volume;
        bool truePeak;
    } modes[] = {{"unity", 1.0f, false},
                 {"boost", 2.0f, false},
                 {"cut", 0.5f, false},
                 {"true-peak", 1.0f, true}};
    for (const auto& m : modes) {
        PreparedVolume p(m.volume);
        p.effect.setTruePeakMode(m.truePeak);
        p.effect.reset();
        auto bad = volumeSine(512, 2, 440.0, 0.3f);
        // Indices 10 and 11 are both sides of frame 5; 300 is the left side of frame 150. A NaN
        // kept in a recursive state would spoil the output from then on.
        bad[10] = nan;
        bad[11] = inf;
        bad[300] = -inf;
        p.effect.process(bad.data(), 512, 2);
        for (float x : bad)
            ASSERT_TRUE(std::isfinite(x) && std::fabs(x) < 1.0f) << m.name;
        // Finite input afterwards: no trace of the fault once delays have passed.
        for (int b = 0; b < 40; ++b) {
            auto good = volumeSine(512, 2, 440.0, 0.3f, 0.0, 512 * (b + 1));
            p.effect.process(good.data(), 512, 2);
            for (float x : good)
                ASSERT_TRUE(std::isfinite(x)) << m.name;
            // After 40 blocks, about 0.43 s, the level must be back: the cut case expects 0.15
            // between 0.145 and 0.155, the boost case 0.6 below 0.62.
            if (b == 39) {
                EXPECT_GT(peak(good), 0.29f * std::min(m.volume, 1.0f)) << m.name;
                EXPECT_LT(peak(good), 0.31f * m.volume) << m.name;
            }
        }
        EXPECT_EQ(p.effect.lastGainReductionLinear(), 1.0f) << m.name;
    }
}

TEST(VolumeEffect, EmptyBlocksAreIgnored) {
    PreparedVolume p(0.5f);
    std::vector<float> block(8, 0.5f);
    // The volume of 0.5 would turn the samples into 0.25 if either call touched them.
    p.effect.process(block.data(), 0, 2);
    p.effect.process(block.data(), 4, 0);
    EXPECT_EQ(block, std::vector<float>(8, 0.5f));
}

namespace {

// True peak of a channel by 16× band-limited interpolation (Blackman-windowed sinc,
// 256 taps a side), as a meter measures it, independent of the stage's own detector.
double truePeak(const std::vector<float>& block, std::size_t channel, std::size_t first,
                std::size_t last) {
    // The kernel reads from first − 255 to last + 255 without a bounds check, so the caller must
    // leave that margin.
    constexpr int kHalf = 256;
    constexpr int kOver = 16;
    const auto at = [&](long i) {
        return double(block[std::size_t(i) * 2 + channel]);
    };
    double peak = 0.0;
    for (long n = long(first); n < long(last); ++n) {
        for (int p = 0; p < kOver; ++p) {
            const double t = double(p) / kOver;
            double sum = 0.0;
            // These limits keep x within ±256, where the window falls to zero. At p = 0 the sinc
            // is 1 at k = 0 and practically 0 elsewhere, giving the sample itself.
            for (int k = -kHalf + 1; k <= kHalf; ++k) {
                const double x = double(k) - t;
                const double sinc =
                    x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
                const double w = 0.42 + 0.5 * std::cos(std::numbers::pi * x / kHalf) +
                                 0.08 * std::cos(2.0 * std::numbers::pi * x / kHalf);
                sum += at(n + k) * sinc * w;
            }
            peak = std::max(peak, std::fabs(sum));
        }
    }
    return peak;
}

} // namespace

// −1 dBTP holds for full-scale sines and for the inter-sample peak of fs/4 at 45°
// (samples at ±1, true peak √2) once the limiter has taken hold.
TEST(VolumeEffect, TruePeakLimiterHoldsItsCeiling) {
    const struct {
        double hz;
        double phase;
        double amplitude;
    } cases[] = {{997.0, 0.0, 1.0},   {1000.0, 0.0, 1.0},
                 {3000.0, 0.3, 1.0},  {7000.0, 0.0, 1.0},
                 {15000.0, 0.1, 1.0}, {kRate / 4.0, std::numbers::pi / 4.0, std::numbers::sqrt2}};
    for (const auto& c : cases) {
        VolumeEffect v(1.0f);
        v.setTruePeakMode(true);
        v.prepare(2, kRate, 4096);
        v.reset();
        const std::size_t frames = 24000;
        std::vector<float> block(2 * frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const float x =
                float(c.amplitude *
                      std::sin(2.0 * std::numbers::pi * c.hz * double(f) / kRate + c.phase));
            block[2 * f] = block[2 * f + 1] = x;
        }
        for (std::size_t f = 0; f < frames; f += 512)
            v.process(block.data() + 2 * f, std::int64_t(std::min<std::size_t>(512, frames - f)),
                      2);
        // The range starts 450 ms in, after the attack, and the 300 frames left at the end cover
        // the 255 the interpolator reads ahead.
        const double peak = truePeak(block, 0, frames - 2400, frames - 300);
        EXPECT_LE(20.0 * std::log10(peak),
                  20.0 * std::log10(VolumeEffect::kTruePeakCeiling) + 0.002)
            << c.hz << " Hz";
        // Silence would pass the upper bound, so the level may sit at most about 1.9 dB under the
        // ceiling.
        EXPECT_GT(peak, 0.8 * VolumeEffect::kTruePeakCeiling) << c.hz << " Hz: not over-limited";
    }
}
