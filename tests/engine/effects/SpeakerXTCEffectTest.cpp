/*
 * Drives a stereo stage that adds to each channel a delayed, band-limited, negated copy of the
 * other, where a copy is itself copied back. Settings are plain fields that take effect through
 * prepare and reset or, while audio runs, through updateTargets. After that, process works in
 * place on interleaved samples. Gain, delay and filters are checked through accessors, everything
 * else through the samples.
 */
#include "engine/effects/SpeakerXTCEffect.h"

#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

using tavrin::SpeakerXTCEffect;

namespace {

using ::tavrin::test::kRate;

// The fields are written before prepare and reset, so the stage starts at its targets and needs no
// updateTargets call.
void setUp(SpeakerXTCEffect& e, bool enabled, double strength, double delay, double rate = kRate) {
    e.isEnabled = enabled;
    e.strength = strength;
    e.delaySeconds = delay;
    e.prepare(2, rate, 4096);
    e.reset();
}

} // namespace

// The delay is seconds times rate, with its fraction kept, held between 1 and 255 samples. At
// 48000 Hz, 0.00001 s would be 0.48 and becomes 1, and 0.01 s would be 480 and becomes 255. NaN
// also gives 1.
TEST(SpeakerXTCEffect, DelayFollowsGeometryWithinTheRing) {
    struct Case {
        double seconds, rate;
        float samples;
    } cases[] = {
        {0.0002, 48000, 9.6f},   {0.0004, 48000, 19.2f},
        {0.0004, 192000, 76.8f}, {0.00001, 48000, 1.0f}, // below one sample
        {0.0, 48000, 1.0f},      {std::numeric_limits<double>::quiet_NaN(), 48000, 1.0f},
        {0.01, 48000, 255.0f}, // beyond the history ring: held
    };
    for (const auto& c : cases) {
        SpeakerXTCEffect e;
        setUp(e, true, 1.0, c.seconds, c.rate);
        EXPECT_FLOAT_EQ(e.targetDelaySamples(), c.samples) << c.seconds << " " << c.rate;
    }
}

TEST(SpeakerXTCEffect, FiltersAreButterworthAtTheirCorners) {
    SpeakerXTCEffect e;
    setUp(e, true, 1.0, 0.0002);
    // A Butterworth filter passes half the power at its corner, and 10·log10(0.5) is -3.01 dB. At
    // 2000 Hz, between the corners, both filters together must be nearly flat.
    EXPECT_NEAR(e.highpass().magnitudeDB(250, kRate), -3.01, 0.02);
    EXPECT_NEAR(e.lowpass().magnitudeDB(6000, kRate), -3.01, 0.02);
    EXPECT_NEAR(e.highpass().magnitudeDB(2000, kRate) + e.lowpass().magnitudeDB(2000, kRate), 0.0,
                0.2);
}

TEST(SpeakerXTCEffect, ClickIsCancelledRecursively) {
    SpeakerXTCEffect e;
    setUp(e, true, 1.0, 0.0002); // 9.6 samples
    EXPECT_FLOAT_EQ(e.targetGain(), 0.7f);
    std::vector<float> block(2 * 256, 0.0f);
    block[0] = 1.0f;
    e.process(block.data(), 256, 2);
    // Right: nothing before the delay reaches the click, then a negative copy.
    for (int f = 0; f < 9; ++f)
        ASSERT_LT(std::fabs(block[std::size_t(2 * f + 1)]), 1e-15f) << f;
    // Starting at zero, the minimum moves only for a negative sample. A delay of 9.6 samples lies
    // between frames 9 and 10, hence the start at 9.
    float rightMin = 0.0f;
    for (int f = 9; f < 40; ++f)
        rightMin = std::min(rightMin, block[std::size_t(2 * f + 1)]);
    EXPECT_LT(rightMin, -0.05f);
    EXPECT_GT(rightMin, -0.7f); // band-limited, at most 0.7 of the click
    // Left: silent until that copy comes back one delay later, then positive.
    for (int f = 1; f < 18; ++f)
        ASSERT_LT(std::fabs(block[std::size_t(2 * f)]), 1e-15f) << f;
    // Two trips take 19.2 samples, and two negations make the returning copy positive.
    float leftMax = 0.0f;
    for (int f = 18; f < 60; ++f)
        leftMax = std::max(leftMax, block[std::size_t(2 * f)]);
    EXPECT_GT(leftMax, 0.005f);
}

TEST(SpeakerXTCEffect, ZeroGainPassesBitIdentical) {
    for (auto [enabled, strength] : {std::pair{false, 1.0}, std::pair{true, 0.0}}) {
        SpeakerXTCEffect e;
        setUp(e, enabled, strength, 0.0002);
        std::vector<float> block{0.1f, -0.2f, 0.3f, 0.4f};
        e.process(block.data(), 2, 2);
        EXPECT_EQ(block, (std::vector<float>{0.1f, -0.2f, 0.3f, 0.4f}));
        EXPECT_FALSE(e.isActive());
    }
}

TEST(SpeakerXTCEffect, SwitchingOffFadesThenPassesUntouched) {
    SpeakerXTCEffect e;
    setUp(e, true, 0.8, 0.0003);
    std::vector<float> block(2 * 4800);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = float(std::sin(double(i) * 0.01));
    e.process(block.data(), 4800, 2);
    e.isEnabled = false;
    e.updateTargets();
    // 4800 frames are 0.1 s at 48000 Hz. By then the gain must be exactly zero, not merely small,
    // or the next block could not come out unchanged.
    std::vector<float> fade(2 * 4800, 0.1f);
    e.process(fade.data(), 4800, 2);
    EXPECT_EQ(e.currentGain(), 0.0f);
    std::vector<float> after(2 * 16, 0.25f);
    e.process(after.data(), 16, 2);
    EXPECT_EQ(after, std::vector<float>(2 * 16, 0.25f));
}

TEST(SpeakerXTCEffect, FaultNeverCirculates) {
    SpeakerXTCEffect e;
    setUp(e, true, 1.0, 0.0004);
    // The faults sit in both channels of the first frame and in the left of the last, so one is
    // recent history when the next call starts. In a recursive stage a single stored fault would
    // keep coming back.
    std::vector<float> bad(2 * 64, 0.1f);
    bad[0] = std::numeric_limits<float>::quiet_NaN();
    bad[1] = std::numeric_limits<float>::infinity();
    bad[126] = -std::numeric_limits<float>::infinity();
    e.process(bad.data(), 64, 2);
    std::vector<float> good(2 * 4800, 0.1f);
    e.process(good.data(), 4800, 2);
    for (float x : good)
        ASSERT_TRUE(std::isfinite(x));
}

// The filters and the delay line carry their state from one call to the next: however
// the host slices the audio, a settled canceller gives the same samples bit for bit.
TEST(SpeakerXTCEffect, CallSizesDoNotChangeASingleSample) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    constexpr int kFrames = 3000;
    std::vector<float> signal(2 * kFrames);
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = i % 2 == 0 ? noise(random) : 0.5f * noise(random);

    SpeakerXTCEffect whole;
    setUp(whole, true, 0.8, 0.00025);
    std::vector<float> expected = signal;
    whole.process(expected.data(), kFrames, 2);

    SpeakerXTCEffect sliced;
    setUp(sliced, true, 0.8, 0.00025);
    std::vector<float> got = signal;
    // The sizes include calls shorter than the 12-sample delay and longer than the 255-sample
    // limit. One round is 916 frames, so after three rounds 252 remain, taken as 1, 7 and a 512
    // cut to 244.
    const int sizes[] = {1, 7, 512, 3, 100, 37, 256};
    for (int done = 0, i = 0; done < kFrames; ++i) {
        const int n = std::min(sizes[i % 7], kFrames - done);
        sliced.process(got.data() + 2 * done, n, 2);
        done += n;
    }
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << (i % 2 == 0 ? "left" : "right") << " frame " << i / 2;
}
