/*
 * Checks a stereo stage that inverts, swaps, widens or narrows the channels and delays one of
 * them. Settings made before prepare and reset hold from the first frame, while later ones glide
 * in after updateTargets. The tests compare settled output with values worked out by hand, look
 * for jumps during a glide, and require bit-identical audio when the stage is neutral or when only
 * the call sizes differ.
 */
#include "engine/effects/StereoToolsEffect.h"

#include "support/TestValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

using tavrin::StereoToolsEffect;

namespace {

using ::tavrin::test::kRate;

// Left a 200 Hz sine, right a 330 Hz sine, both at 0.8: a click shows as a jump far
// larger than the sines' own largest step.
std::vector<float> twoSines(std::int64_t frames, std::int64_t start) {
    // The start frame sets the phase, so blocks made with consecutive starts join without a jump
    // of their own.
    std::vector<float> out(static_cast<std::size_t>(2 * frames));
    for (std::int64_t f = 0; f < frames; ++f) {
        const double t = double(f + start) / kRate;
        out[std::size_t(2 * f)] = float(0.8 * std::sin(2 * std::numbers::pi * 200 * t));
        out[std::size_t(2 * f + 1)] = float(0.8 * std::sin(2 * std::numbers::pi * 330 * t));
    }
    return out;
}

// Settings written before this call are in force at the first frame; those written after it need
// updateTargets.
void prepare(StereoToolsEffect& e, double rate = kRate) {
    e.prepare(2, rate, 4096);
    e.reset();
}

} // namespace

TEST(StereoToolsEffect, DefaultsLeaveBlocksBitIdentical) {
    StereoToolsEffect e;
    prepare(e);
    auto block = twoSines(512, 0);
    const auto input = block;
    e.process(block.data(), 512, 2);
    EXPECT_EQ(block, input);
    EXPECT_TRUE(e.isNeutral());
}

TEST(StereoToolsEffect, SettledOutputs) {
    const float xL = 0.3f, xR = -0.2f;
    // Width scales the side signal, half the difference of the channels, and leaves the mid, half
    // their sum. With 0.3 and -0.2 the mid is 0.05 and the side 0.25, so width 2 gives 0.05 + 0.5
    // = 0.55 and 0.05 - 0.5 = -0.45, and width 0 gives 0.05 twice. Swapping comes before
    // inverting: with both, the left output is the negated right input.
    struct Case {
        const char* name;
        std::function<void(StereoToolsEffect&)> set;
        float left, right;
    } cases[] = {
        {"invert left", [](auto& e) { e.invertLeft = true; }, -xL, xR},
        {"invert right", [](auto& e) { e.invertRight = true; }, xL, -xR},
        {"swap", [](auto& e) { e.swapChannels = true; }, xR, xL},
        {"width 0", [](auto& e) { e.width = 0.0; }, (xL + xR) / 2, (xL + xR) / 2},
        {"width 2", [](auto& e) { e.width = 2.0; }, 1.5f * xL - 0.5f * xR, 1.5f * xR - 0.5f * xL},
        {"swap and invert left", [](auto& e) { e.swapChannels = e.invertLeft = true; }, -xR, xL},
    };
    for (const auto& c : cases) {
        StereoToolsEffect e;
        prepare(e);
        c.set(e);
        e.updateTargets();
        std::vector<float> block;
        // A constant input makes the last frame show the settled gains alone. 4800 frames are 0.1
        // s at 48000 Hz.
        for (int f = 0; f < 4800; ++f) {
            block.push_back(xL);
            block.push_back(xR);
        }
        e.process(block.data(), 4800, 2);
        // Gliding, not jumping: the first frame is still near the input.
        EXPECT_NEAR(block[0], xL, 0.01f) << c.name;
        EXPECT_NEAR(block[2 * 4799], c.left, 1e-5f) << c.name;
        EXPECT_NEAR(block[2 * 4799 + 1], c.right, 1e-5f) << c.name;
        EXPECT_TRUE(e.isSettled()) << c.name;
        EXPECT_FALSE(e.isNeutral()) << c.name;
    }
}

TEST(StereoToolsEffect, DelaysOneChannel) {
    // A negative setting delays the left channel and a positive one the right. The size is
    // milliseconds times rate, held at 2047 samples: 1 ms at 48000 Hz is 48, while 10 ms at 250000
    // Hz would be 2500.
    struct Case {
        double rate, ms;
        int left, right;
    } cases[] = {{48000, -1.0, 48, 0},
                 {48000, 10.0, 0, 480},
                 {250000, 10.0, 0, 2047},
                 {250000, -10.0, 2047, 0}};
    for (const auto& c : cases) {
        StereoToolsEffect e;
        e.delayMs = c.ms;
        prepare(e, c.rate);
        EXPECT_EQ(e.targetDelayLeft(), c.left);
        EXPECT_EQ(e.targetDelayRight(), c.right);
        // The block is longer than the largest delay, so both clicks come out within one call.
        // Their different heights tell the channels apart.
        std::vector<float> block(2 * 4096, 0.0f);
        block[0] = 1.0f;
        block[1] = 0.5f;
        e.process(block.data(), 4096, 2);
        EXPECT_EQ(block[std::size_t(2 * c.left)], 1.0f) << c.ms;
        EXPECT_EQ(block[std::size_t(2 * c.right + 1)], 0.5f) << c.ms;
    }
}

// A long block through a long delay: each output frame is the input frame one delay
// before, also where the ring's taps read what the same block wrote.
TEST(StereoToolsEffect, LongDelaysCarryEveryFrameOfALongBlock) {
    // At 250000 Hz, -6 ms is 1500 frames and -0.2 ms is 50, so the taps read from far behind and
    // from close behind the write position.
    struct Case {
        double ms;
        int left, right;
    } cases[] = {{10.0, 0, 2047}, {-6.0, 1500, 0}, {-0.2, 50, 0}};
    for (const auto& c : cases) {
        StereoToolsEffect e;
        e.delayMs = c.ms;
        prepare(e, 250000);
        ASSERT_EQ(e.targetDelayLeft(), c.left);
        ASSERT_EQ(e.targetDelayRight(), c.right);
        const std::int64_t frames = 4096;
        const auto input = twoSines(frames, 0);
        auto block = input;
        e.process(block.data(), frames, 2);
        for (std::int64_t f = 0; f < frames; ++f) {
            // Gives the expected sample. Frames before the delay has passed must be silent,
            // because reset leaves no earlier audio in the ring.
            const auto from = [&](int delay, int channel) {
                return f < delay ? 0.0f : input[std::size_t(2 * (f - delay) + channel)];
            };
            // The mid and side sums round; a wrong frame is thousands of times further.
            ASSERT_NEAR(block[std::size_t(2 * f)], from(c.left, 0), 1e-6f)
                << c.ms << " ms, frame " << f;
            ASSERT_NEAR(block[std::size_t(2 * f + 1)], from(c.right, 1), 1e-6f)
                << c.ms << " ms, frame " << f;
        }
    }
}

TEST(StereoToolsEffect, ChangesNeverClick) {
    struct Case {
        const char* name;
        std::function<void(StereoToolsEffect&)> set;
    } cases[] = {
        {"invert",
         [](auto& e) {
             e.invertLeft = true;
         }},
        {"swap",
         [](auto& e) {
             e.swapChannels = true;
         }},
        {"width",
         [](auto& e) {
             e.width = 2.0;
         }},
        {"delay -1 to +1 ms",
         [](auto& e) {
             e.delayMs = 1.0;
         }},
    };
    // The steepest slope of the 330 Hz sine is about 0.035 per frame at 48000 Hz, and three times
    // that is the limit, about 0.104. A sudden inversion near a peak would jump by 1.6.
    const float naturalStep = float(0.8 * 2 * std::numbers::pi * 330 / kRate) * 3.0f;
    for (const auto& c : cases) {
        StereoToolsEffect e;
        // Every case starts with the left channel 1 ms late, so the last one has to bring that
        // delay down and raise the right channel's.
        e.delayMs = -1.0;
        prepare(e);
        std::int64_t t = 0;
        auto block = twoSines(4800, t);
        e.process(block.data(), 4800, 2);
        t += 4800;
        // The last samples before the change are kept, so the step across the change itself is
        // measured too.
        float prevL = block[2 * 4799], prevR = block[2 * 4799 + 1];
        c.set(e);
        e.updateTargets();
        float maxStep = 0.0f;
        // Advancing the start with each block keeps the input continuous, so a large step can only
        // come from the stage. The ten blocks are 4800 frames, by which the glide must have ended.
        for (int b = 0; b < 10; ++b, t += 480) {
            auto next = twoSines(480, t);
            e.process(next.data(), 480, 2);
            for (int f = 0; f < 480; ++f) {
                maxStep = std::max(maxStep, std::fabs(next[std::size_t(2 * f)] - prevL));
                maxStep = std::max(maxStep, std::fabs(next[std::size_t(2 * f + 1)] - prevR));
                prevL = next[std::size_t(2 * f)];
                prevR = next[std::size_t(2 * f + 1)];
            }
        }
        EXPECT_LT(maxStep, naturalStep) << c.name;
        EXPECT_TRUE(e.isSettled()) << c.name;
    }
}

TEST(StereoToolsEffect, ReturningToNeutralPassesUntouched) {
    StereoToolsEffect e;
    prepare(e);
    // Both the gains and the delay leave neutral, so both have to glide back before the stage may
    // pass audio through again. Any remainder of either would break the exact comparison at the
    // end.
    e.width = 0.0;
    e.delayMs = 3.0;
    e.updateTargets();
    auto block = twoSines(4800, 0);
    e.process(block.data(), 4800, 2);
    e.width = 1.0;
    e.delayMs = 0.0;
    e.updateTargets();
    auto back = twoSines(4800, 4800);
    e.process(back.data(), 4800, 2);
    EXPECT_TRUE(e.isNeutral());
    auto after = twoSines(256, 9600);
    const auto input = after;
    e.process(after.data(), 256, 2);
    EXPECT_EQ(after, input);
}

TEST(StereoToolsEffect, MonoAndEmptyBlocksAreUntouched) {
    StereoToolsEffect e;
    // With an inversion set the stage is not neutral, so unchanged mono samples show that the
    // channel count alone stopped it.
    e.invertLeft = true;
    prepare(e);
    std::vector<float> mono{0.1f, 0.2f, 0.3f};
    e.process(mono.data(), 3, 1);
    EXPECT_EQ(mono, (std::vector<float>{0.1f, 0.2f, 0.3f}));
    e.process(mono.data(), 0, 2);
    EXPECT_EQ(mono, (std::vector<float>{0.1f, 0.2f, 0.3f}));
}

// Settled blocks run in vector runs with a frame-by-frame rest: however the host slices
// the audio, the samples are the same bit for bit.
TEST(StereoToolsEffect, CallSizesDoNotChangeASingleSample) {
    struct Setting {
        double width, delayMs;
        bool invertRight, swap;
    } settings[] = {{1.3, 1.0, false, false}, {0.4, -2.5, true, true}, {1.7, 0.0, false, true}};
    for (const auto& s : settings) {
        SCOPED_TRACE(testing::Message() << "width " << s.width << ", delay " << s.delayMs);
        std::vector<std::vector<float>> outputs;
        // Calls of one frame leave no room for vector runs, 4096 gives long ones, and 333 gives
        // odd lengths. The last calls are shorter: 20000 frames leave 3616 after four calls of
        // 4096 and 20 after sixty of 333.
        for (const std::int64_t size : {std::int64_t(1), std::int64_t(4096), std::int64_t(333)}) {
            StereoToolsEffect e;
            e.width = s.width;
            e.delayMs = s.delayMs;
            e.invertRight = s.invertRight;
            e.swapChannels = s.swap;
            prepare(e);
            auto x = twoSines(20000, 0);
            for (std::int64_t done = 0; done < 20000;) {
                const std::int64_t n = std::min<std::int64_t>(size, 20000 - done);
                e.process(x.data() + 2 * done, n, 2);
                done += n;
            }
            outputs.push_back(x);
        }
        // The one-frame run is the reference. Comparing bytes is stricter than comparing floats,
        // as it also tells 0.0 from -0.0.
        for (std::size_t k = 1; k < outputs.size(); ++k)
            ASSERT_EQ(std::memcmp(outputs[k].data(), outputs[0].data(),
                                  outputs[0].size() * sizeof(float)),
                      0)
                << "call size case " << k;
    }
}
