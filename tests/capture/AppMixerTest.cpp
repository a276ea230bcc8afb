/*
 * These tests feed AppMixer interleaved stereo blocks of known values and compare the output
 * sample by sample. A lane's gain starts at 1 and either jumps through setImmediately or glides
 * towards its target while blocks are mixed, so the mixer keeps state between calls. Sample rate
 * and active lane count are set before each mix. Most checks use exact float equality, because a
 * lane at unity gain must not alter a single bit.
 */
#include "capture/AppMixer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace tavrin;

namespace {

// The factor 2 is the channel count: 64 frames give 128 floats, left and right alternating.
std::vector<float> constant(std::int64_t frames, float value) {
    return std::vector<float>(std::size_t(frames) * 2, value);
}

/// Mixes one block and returns it; the output starts as garbage so zeroing is seen.
std::vector<float> mixBlock(AppMixer& mixer, const std::vector<const float*>& lanes, int count,
                            std::int64_t frames) {
    std::vector<float> out(std::size_t(frames) * 2, 7.0f);
    mixer.mix(lanes.data(), count, frames, out.data());
    return out;
}

} // namespace

TEST(AppMixerTest, WritesSilenceWithoutActiveLanesOrCount) {
    const auto a = constant(64, 0.5f);
    const std::vector<const float*> lanes{a.data()};
    // Either number at zero is enough for silence, so each is tried while the other is 1. The
    // mixer must still write the block, since the 7.0 fill would otherwise remain in the output.
    for (const auto& [active, count] : {std::pair{0, 1}, std::pair{1, 0}}) {
        AppMixer mixer;
        mixer.setSampleRate(48000);
        mixer.setActiveLaneCount(active);
        for (const float s : mixBlock(mixer, lanes, count, 64))
            ASSERT_EQ(s, 0.0f) << "active " << active << " count " << count;
    }
}

// Float addition depends on its order, so the expected sum is written as the mixer forms it: from
// zero, in lane order. A mixer that added lanes in another order could differ in the last bit and
// fail.
TEST(AppMixerTest, UnityLanesSumExactlyAndASilencedLaneLeavesTheOthersBitExact) {
    AppMixer mixer;
    mixer.setSampleRate(48000);
    mixer.setActiveLaneCount(3);
    const auto a = constant(32, 0.5f), b = constant(32, 0.3f), c = constant(32, 0.1f);
    const std::vector<const float*> lanes{a.data(), b.data(), c.data()};
    for (const float s : mixBlock(mixer, lanes, 3, 32))
        ASSERT_EQ(s, ((0.0f + 0.5f) + 0.3f) + 0.1f);
    // The gain jumps rather than glides, so lane 1 is gone from the first frame of the next block
    // and the exact comparison holds throughout.
    mixer.setImmediately(1, 0.0f);
    for (const float s : mixBlock(mixer, lanes, 3, 32))
        ASSERT_EQ(s, (0.0f + 0.5f) + 0.1f);
}

TEST(AppMixerTest, AUnityLanePassesItsSamplesBitForBit) {
    AppMixer mixer;
    mixer.setSampleRate(44100);
    mixer.setActiveLaneCount(1);
    std::vector<float> a(256);
    // The sine and the small ramp give irregular values, in which a multiplication by something
    // close to 1 would show. The 256 samples make 128 stereo frames.
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = std::sin(0.37f * float(i)) * 0.8f + 1e-7f * float(i);
    const std::vector<const float*> lanes{a.data()};
    EXPECT_EQ(mixBlock(mixer, lanes, 1, 128), a);
}

TEST(AppMixerTest, AGlideFollowsTheFiveMillisecondPoleAndSnapsWithinATenThousandth) {
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        AppMixer mixer;
        mixer.setSampleRate(rate);
        mixer.setActiveLaneCount(1);
        mixer.setTarget(0, 0.5f);
        const std::int64_t block = 64;
        const auto ones = constant(block, 1.0f);
        const std::vector<const float*> lanes{ones.data()};
        // This is the factor by which the distance to the target shrinks per frame. At 48000 Hz, 5
        // ms is 240 frames, so a = exp(-1/240), about 0.99584, and the first frame already has
        // gain 0.5 + 0.5 x 0.99584 = 0.99792.
        const double a = std::exp(-1.0 / (0.005 * rate));

        // The first block, frame by frame: c_k = 0.5 + 0.5 a^(k+1), applied to frame k.
        const auto out = mixBlock(mixer, lanes, 1, block);
        for (std::int64_t k = 0; k < block; ++k)
            ASSERT_NEAR(out[std::size_t(2 * k)], 0.5 + 0.5 * std::pow(a, double(k + 1)), 5e-6);
        EXPECT_NEAR(mixer.current(0), 0.5 + 0.5 * std::pow(a, double(block)), 5e-6);

        // Within 1e-4 after 5 ms x ln 5000 (about 43 ms) whatever the rate ...
        const auto settle = std::int64_t(std::ceil(0.005 * std::log(5000.0) * rate));
        std::int64_t done = block;
        while (done < settle) {
            mixBlock(mixer, lanes, 1, block);
            done += block;
        }
        EXPECT_LT(std::abs(mixer.current(0) - 0.5f), 1e-4f);
        // The gain is close enough by now but not yet equal: the snap is decided when a block
        // begins, not when one ends.
        EXPECT_NE(mixer.current(0), 0.5f);
        // ... and exactly on target at the next block, whose samples are b x t.
        const auto snapped = mixBlock(mixer, lanes, 1, block);
        EXPECT_EQ(mixer.current(0), 0.5f);
        for (const float s : snapped)
            ASSERT_EQ(s, 0.5f);
    }
}

TEST(AppMixerTest, ALaneAboutToReachZeroIsSilentAndLandsOnExactlyZero) {
    AppMixer mixer;
    mixer.setSampleRate(48000);
    mixer.setActiveLaneCount(1);
    // This gain lies within 1e-4 of its target, so it snaps before the first frame and no sample
    // of 0.9 x 0.00005 gets out.
    mixer.setImmediately(0, 0.00005f);
    mixer.setTarget(0, 0.0f);
    const auto a = constant(16, 0.9f);
    const std::vector<const float*> lanes{a.data()};
    for (const float s : mixBlock(mixer, lanes, 1, 16))
        ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(mixer.current(0), 0.0f);
}

TEST(AppMixerTest, MixesOnlyTheActiveLanesAndLeavesLaterLanesUntouched) {
    AppMixer mixer;
    mixer.setSampleRate(48000);
    mixer.setActiveLaneCount(1);
    mixer.setTarget(1, 0.25f); // would glide if it were mixed
    const auto a = constant(8, 0.5f), b = constant(8, 0.25f);
    const std::vector<const float*> lanes{a.data(), b.data()};
    for (const float s : mixBlock(mixer, lanes, 2, 8))
        ASSERT_EQ(s, 0.5f);
    // A lane beyond the active count keeps the target it was given, but its current gain stays at
    // the initial 1 until it is mixed.
    EXPECT_EQ(mixer.current(1), 1.0f);
    EXPECT_EQ(mixer.target(1), 0.25f);
}

// Both mixers get the same settings and frame count and differ only in the null lane pointer. The
// gains must agree exactly; otherwise a lane whose buffer comes back would resume at a gain that
// depends on how long it was away.
TEST(AppMixerTest, AnAbsentBufferStillMovesItsGainLikeAPresentOne) {
    AppMixer present, absent;
    for (AppMixer* m : {&present, &absent}) {
        m->setSampleRate(48000);
        m->setActiveLaneCount(1);
        m->setTarget(0, 0.2f);
    }
    const auto a = constant(100, 0.5f);
    const std::vector<const float*> withBuffer{a.data()};
    const std::vector<const float*> withoutBuffer{nullptr};
    mixBlock(present, withBuffer, 1, 100);
    for (const float s : mixBlock(absent, withoutBuffer, 1, 100))
        ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(absent.current(0), present.current(0));
}

TEST(AppMixerTest, NegativeAndNonFiniteGainsAreStoredAsZero) {
    AppMixer mixer;
    // NaN compares false with everything, so a check that merely looks for gains below zero would
    // let it through. Both setters are covered, one through the target and the other through the
    // current gain.
    for (const float gain : {-0.5f, std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity()}) {
        mixer.setTarget(0, gain);
        EXPECT_EQ(mixer.target(0), 0.0f);
        mixer.setImmediately(1, gain);
        EXPECT_EQ(mixer.current(1), 0.0f);
    }
}
