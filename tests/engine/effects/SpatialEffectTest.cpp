/*
 * Checks a reverb stage that mixes both inputs to mono, delays the sum, and feeds it to a bank of
 * combs and a chain of all-passes per side before adding the result to the dry signal. The tests
 * set the public fields, call updateTargets to turn them into targets, and then either let process
 * glide there or call reset to jump. Some compare against numbers worked out by hand, one against
 * a plain double-precision model of the same room, and others compare runs of the stage with each
 * other bit for bit.
 */
#include "engine/effects/SpatialEffect.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using tavrin::SpatialEffect;
using tavrin::SpatialEnvironment;

namespace {

// Ordered from shortest to longest ring; the decay test walks this array and expects the slope to
// rise from one entry to the next.
constexpr SpatialEnvironment kRooms[] = {
    SpatialEnvironment::smallRoom, SpatialEnvironment::mediumRoom, SpatialEnvironment::largeRoom,
    SpatialEnvironment::hall, SpatialEnvironment::cathedral};

void prepare(SpatialEffect& e, double rate = 48000.0) {
    e.prepare(2, rate, 4096);
    e.reset();
}

// Only the left sample of frame 0 is set. The network is fed by the sum of both inputs, so the
// right side reverberates as well. The frame count may exceed the 4096 given to prepare, as the
// 48000 used below does.
std::vector<float> impulseResponse(SpatialEffect& e, std::int64_t frames, float a = 1.0f) {
    std::vector<float> block(static_cast<std::size_t>(2 * frames), 0.0f);
    block[0] = a; // xL + xR = a
    e.process(block.data(), frames, 2);
    return block;
}

} // namespace

TEST(SpatialEffect, LineLengthsFollowTheRate) {
    SpatialEffect e;
    prepare(e, 44100.0);
    // The second eight belong to the right side, whose tunings are 23 samples longer at 44.1 kHz
    // (1116 becomes 1139), which keeps the two tails from being alike.
    EXPECT_EQ(e.combSizes(), (std::array<int, 16>{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617,
                                                  1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}));
    EXPECT_EQ(e.allpassSizes(), (std::array<int, 8>{556, 441, 341, 225, 579, 464, 364, 248}));
    EXPECT_EQ(e.preDelaySize(), 3529);

    // Preparing again must resize the lines for the new rate: 1116 * 48000 / 44100 is 1214.7,
    // rounded to 1215. The pre-delay line holds 80 ms plus one sample, here 3840 + 1.
    prepare(e, 48000.0);
    EXPECT_EQ(e.combSizes(), (std::array<int, 16>{1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760,
                                                  1240, 1318, 1415, 1501, 1573, 1648, 1720, 1785}));
    EXPECT_EQ(e.allpassSizes(), (std::array<int, 8>{605, 480, 371, 245, 630, 505, 396, 270}));
    EXPECT_EQ(e.preDelaySize(), 3841);
    EXPECT_EQ(e.targetPreDelay(), 576); // medium room, 12 ms
}

TEST(SpatialEffect, WetLevelsPerRoom) {
    for (auto room : kRooms) {
        SpatialEffect e(true, room, 1.0);
        prepare(e);
        const bool small = room == SpatialEnvironment::smallRoom;
        // The small room has a width of 0.85, so its own side gets 0.85 / 2 + 0.5 = 0.925 and the
        // opposite side (1 - 0.85) / 2 = 0.075. At full width the cross feed vanishes. Intensity
        // scales both but leaves the dry signal at 1.
        EXPECT_FLOAT_EQ(e.targetWet1(), small ? 0.925f : 1.0f);
        EXPECT_FLOAT_EQ(e.targetWet2(), small ? 0.075f : 0.0f);
        EXPECT_EQ(e.targetDry(), 1.0f);
        e.intensity = 0.5;
        e.updateTargets();
        EXPECT_FLOAT_EQ(e.targetWet1(), small ? 0.4625f : 0.5f);
    }
}

TEST(SpatialEffect, EachRoomDecaysAtItsOwnRate) {
    // The low-frequency decay of a damped comb bank is 20·log10(feedback) per pass of
    // the mean comb length; damping only adds to it at higher frequencies, so the
    // broadband energy slope between 0.3 s and 0.8 s lies between 1 and 1.6 times it.
    double previousSlope = -1e9;
    for (auto room : kRooms) {
        SpatialEffect e(true, room, 1.0);
        prepare(e);
        const auto out = impulseResponse(e, 48000);
        // Mean power of the left channel over a range of frames; dividing by the length makes
        // windows comparable.
        const auto energyDB = [&](int from, int to) {
            double sum = 0;
            for (int f = from; f < to; ++f)
                sum += double(out[std::size_t(2 * f)]) * out[std::size_t(2 * f)];
            return 10 * std::log10(sum / (to - from));
        };
        // The windows start at 0.8 s and 0.3 s and are equally long, so their centres lie 0.5 s
        // apart.
        const double slope = (energyDB(38400, 43200) - energyDB(14400, 19200)) / 0.5; // dB/s
        double meanLength = 0;
        for (int i = 0; i < 8; ++i)
            meanLength += e.combSizes()[std::size_t(i)] / 8.0;
        // The left combs average 1500 frames at 48 kHz, or 31.25 ms. With a feedback of 0.938 a
        // pass loses about 0.56 dB, which gives roughly -17.8 dB/s.
        const double expected =
            20 * std::log10(SpatialEffect::room(room).feedback) / (meanLength / 48000.0);
        // Slopes are negative, so the bounds read backwards: below 0.95 times the expected value
        // means at least nearly as steep, above 1.6 times means not too steep.
        EXPECT_LT(slope, expected * 0.95) << int(room);
        EXPECT_GT(slope, expected * 1.6) << int(room);
        EXPECT_GT(slope, previousSlope) << int(room); // bigger rooms ring longer
        previousSlope = slope;
    }
}

TEST(SpatialEffect, FirstReflectionArrivesAfterPreDelayAndComb) {
    SpatialEffect e(true, SpatialEnvironment::mediumRoom, 0.8);
    prepare(e);
    const float a = 0.5f;
    const auto out = impulseResponse(e, 2000, a);
    EXPECT_EQ(out[0], a); // dry
    // Before the first reflection only the combs' denormal guard (1e-20) shows.
    for (int f = 1; f < 1791; ++f)
        ASSERT_LT(std::fabs(out[std::size_t(2 * f)]), 1e-15f) << f;
    // Frame 1791 is the 576-frame pre-delay plus the shortest left comb of 1215. The pulse arrives
    // scaled by the input gain 0.015 and the wet level 0.8, so 0.006 for an input of 0.5. Each of
    // the four all-passes flips its sign, which leaves it positive.
    EXPECT_NEAR(out[2 * 1791], 0.015f * a * 0.8f, 1e-7f);
    for (int f = 1; f < 576 + 1240; ++f)
        ASSERT_LT(std::fabs(out[std::size_t(2 * f + 1)]), 1e-15f) << f;
    // The shortest right comb has 1240 frames, so this side answers 25 frames later, at 1816.
    EXPECT_NEAR(out[2 * (576 + 1240) + 1], 0.015f * a * 0.8f, 1e-7f);
}

TEST(SpatialEffect, PreDelayMovesOneSamplePerFrame) {
    SpatialEffect e(true, SpatialEnvironment::smallRoom, 1.0);
    prepare(e);
    EXPECT_EQ(e.targetPreDelay(), 288);
    e.environment = SpatialEnvironment::cathedral;
    e.updateTargets();
    EXPECT_EQ(e.targetPreDelay(), 2208);
    // The way from 288 to 2208 is 1920 frames; after 1919 the delay must be exactly one short, and
    // one more frame lands it.
    std::vector<float> block(2 * 1919, 0.0f);
    e.process(block.data(), 1919, 2);
    EXPECT_EQ(e.currentPreDelay(), 2207.0f);
    std::vector<float> one(2, 0.0f);
    e.process(one.data(), 1, 2);
    EXPECT_EQ(e.currentPreDelay(), 2208.0f);
}

TEST(SpatialEffect, SwitchedOffGlidesOutThenPassesUntouched) {
    SpatialEffect e(true, SpatialEnvironment::hall, 0.7);
    prepare(e);
    auto tail = impulseResponse(e, 4800);
    e.isEnabled = false;
    e.updateTargets();
    // One second of silence leaves ample time for the wet gains to glide out from 0.7; with a 20
    // ms time constant they fall below 1e-4 in about 0.18 s.
    std::vector<float> fade(2 * 48000, 0.0f);
    e.process(fade.data(), 48000, 2);
    EXPECT_FALSE(e.isActive());
    std::vector<float> block{0.1f, 0.2f, -0.3f, 0.4f};
    e.process(block.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, -0.3f, 0.4f}));
    // The stage cleared its lines itself: switching on again starts from silence.
    e.isEnabled = true;
    e.updateTargets();
    // The hall's pre-delay and shortest comb add up to 1536 + 1215 = 2751 frames, so 4800 frames
    // are enough for a leftover tail to show. The limit is not zero because the combs' denormal
    // guard still adds its tiny value.
    std::vector<float> silent(2 * 4800, 0.0f);
    e.process(silent.data(), 4800, 2);
    for (float x : silent)
        ASSERT_LT(std::fabs(x), 1e-15f);
}

TEST(SpatialEffect, DisabledOrSilentIntensityIsBitIdentical) {
    // A wet level of zero must count as off even while the stage is enabled.
    for (auto [enabled, intensity] : {std::pair{false, 1.0}, std::pair{true, 0.0}}) {
        SpatialEffect e(enabled, SpatialEnvironment::cathedral, intensity);
        prepare(e);
        std::vector<float> block{0.1f, 0.2f, -0.3f, 0.4f};
        e.process(block.data(), 2, 2);
        EXPECT_EQ(block, (std::vector<float>{0.1f, 0.2f, -0.3f, 0.4f}));
        EXPECT_FALSE(e.isActive());
    }
}

namespace {

// The room written out from its definition, in double precision and one frame at a
// time: combs with a one-pole damping low-pass in their feedback, all-passes with gain
// one half, a pre-delay moving one sample per frame, gains gliding with a 20 ms
// one-pole that lands on its target at the end of a block once within 1e-4.
struct ReferenceRoom {
    // A circular delay line. Reading at() before overwriting it gives the sample written a full
    // length ago, so the order is read, write, advance. The data must be sized before advance is
    // called, since it takes the remainder by the size.
    struct Line {
        std::vector<double> data;
        std::size_t index = 0;
        double store = 0.0;
        double& at() { return data[index]; }
        void advance() { index = (index + 1) % data.size(); }
    };
    struct Targets {
        double feedback, damping, wet1, wet2;
        int preDelay;
    };

    std::vector<Line> combs[2], allpasses[2];
    Line preDelayLine;
    double rate;
    // Share of the remaining distance kept per frame, about 0.99896 at 48 kHz.
    double k;
    double feedback = 0, damping = 0, wet1 = 0, wet2 = 0;
    int preDelay = 0;

    explicit ReferenceRoom(double sampleRate)
        : rate(sampleRate)
        , k(std::exp(-1.0 / (0.02 * sampleRate))) {
        const int combTuning[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        const int allpassTuning[] = {556, 441, 341, 225};
        const auto length = [&](int tuning) {
            return std::size_t(std::lround(tuning * rate / 44100.0));
        };
        for (int side = 0; side < 2; ++side) {
            for (int t : combTuning)
                combs[side].push_back({std::vector<double>(length(t + 23 * side), 0.0)});
            for (int t : allpassTuning)
                allpasses[side].push_back({std::vector<double>(length(t + 23 * side), 0.0)});
        }
        // The extra slot lets the longest delay, 3840 frames at 48 kHz, reach a slot of its own
        // instead of wrapping round to the newest sample.
        preDelayLine.data.assign(std::size_t(std::lround(rate * 0.08) + 1), 0.0);
    }

    static Targets targets(double feedback, double damping, double preDelayMs, double width,
                           double intensity, double rate) {
        return {feedback, damping, (width * 0.5 + 0.5) * intensity, (1.0 - width) * 0.5 * intensity,
                int(std::lround(preDelayMs / 1000.0 * rate))};
    }

    // Jumps to the targets without a glide, as a reset does in the stage; the delay lines keep
    // their contents.
    void snap(const Targets& t) {
        feedback = t.feedback;
        damping = t.damping;
        wet1 = t.wet1;
        wet2 = t.wet2;
        preDelay = t.preDelay;
    }

    void process(float* buffer, std::int64_t frames, const Targets& t) {
        for (std::int64_t n = 0; n < frames; ++n) {
            const double xL = buffer[2 * n], xR = buffer[2 * n + 1];
            preDelayLine.at() = (xL + xR) * 0.015;
            const std::size_t size = preDelayLine.data.size();
            // The input is written first, so a delay of 0 would read the current frame. Adding the
            // size before subtracting keeps the unsigned index from wrapping: 10 + 3841 - 1536
            // gives 2315.
            const double p =
                preDelayLine.data[(preDelayLine.index + size - std::size_t(preDelay)) % size];
            preDelayLine.advance();
            double sums[2];
            for (int side = 0; side < 2; ++side) {
                double sum = 0.0;
                for (Line& comb : combs[side]) {
                    const double out = comb.at();
                    // Low-passes what the comb feeds back, not what it sends out, so high
                    // frequencies fade faster with each pass while the first echo stays bright.
                    comb.store = comb.store * damping + (1.0 - damping) * out;
                    comb.at() = p + comb.store * feedback;
                    comb.advance();
                    sum += out;
                }
                for (Line& allpass : allpasses[side]) {
                    const double b = allpass.at();
                    // The line takes the incoming sum, so this has to come before sum is replaced
                    // by the output. A lone 1 comes out as -1 at once, then as 1, 0.5 and 0.25,
                    // one line length apart.
                    allpass.at() = b * 0.5 + sum;
                    sum = b - sum;
                    allpass.advance();
                }
                sums[side] = sum;
            }
            buffer[2 * n] = float(xL + wet1 * sums[0] + wet2 * sums[1]);
            buffer[2 * n + 1] = float(xR + wet1 * sums[1] + wet2 * sums[0]);
            // The glide moves after the frame is written, so the first frame following a change
            // still sounds with the old values.
            feedback = t.feedback + (feedback - t.feedback) * k;
            damping = t.damping + (damping - t.damping) * k;
            wet1 = t.wet1 + (wet1 - t.wet1) * k;
            wet2 = t.wet2 + (wet2 - t.wet2) * k;
            preDelay += preDelay < t.preDelay ? 1 : preDelay > t.preDelay ? -1 : 0;
        }
        // Landing is tested once per call, not per frame, so the moment a glide ends depends on
        // the block size. Stage and model must therefore be run with equal blocks.
        for (double* v : {&feedback, &damping, &wet1, &wet2}) {
            const double target = v == &feedback  ? t.feedback
                                  : v == &damping ? t.damping
                                  : v == &wet1    ? t.wet1
                                                  : t.wet2;
            if (std::fabs(*v - target) < 1e-4)
                *v = target;
        }
    }
};

} // namespace

// A noise burst in a small room (whose narrower width feeds each side some of the
// other's reverb), then a move to the hall that glides every constant and the pre-delay
// while the tail rings: the stage follows the room written from its definition.
TEST(SpatialEffect, FollowsTheRoomWrittenFromItsDefinition) {
    constexpr double kRate = 48000.0;
    // The rooms' feedback, damping, pre-delay (ms) and width, as 32-bit values.
    const auto smallRoom = [&](double intensity) {
        return ReferenceRoom::targets(0.784f, 0.22f, 6, 0.85f, float(intensity), kRate);
    };
    const auto hall = [&](double intensity) {
        return ReferenceRoom::targets(0.938f, 0.12f, 32, 1, float(intensity), kRate);
    };
    SpatialEffect e(true, SpatialEnvironment::smallRoom, 0.9);
    prepare(e, kRate);
    ReferenceRoom reference(kRate);
    auto targets = smallRoom(0.9);
    reference.snap(targets);

    // A generator with a fixed start, so a failure repeats exactly. The top 24 bits are centred
    // and scaled to the range from -0.5 up to, but not including, 0.5.
    std::uint32_t seed = 7;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return float(int(seed >> 8) - (1 << 23)) / float(1 << 24);
    };
    constexpr std::int64_t kBlock = 256;
    std::vector<float> block(2 * kBlock), expected(2 * kBlock);
    // The change comes at block 30 and leaves 90 blocks, or 23040 frames, to settle: 24 time
    // constants for the gains, and far more than the 1248 frames the pre-delay needs.
    for (int b = 0; b < 120; ++b) {
        if (b == 30) {
            e.environment = SpatialEnvironment::hall;
            e.intensity = 0.6;
            e.updateTargets();
            targets = hall(0.6);
        }
        const bool burst = b < 2 || b == 30;
        for (auto& x : block)
            x = burst ? noise() : 0.0f;
        // Both process calls work in place, so the input is copied before the stage overwrites it.
        expected = block;
        e.process(block.data(), kBlock, 2);
        reference.process(expected.data(), kBlock, targets);
        for (std::size_t i = 0; i < block.size(); ++i)
            ASSERT_NEAR(block[i], expected[i], 2e-6) << "block " << b << ", sample " << i;
    }
    EXPECT_TRUE(e.isSettled());
}

// The room is a recursive network of delay lines: however the host slices the audio
// (single frames, long calls, rates at which combs are shorter than a call), a settled
// room must give the same samples bit for bit.
TEST(SpatialEffect, CallSizesDoNotChangeASingleSample) {
    for (const double rate : {48000.0, 8000.0}) {
        for (const auto room : {SpatialEnvironment::smallRoom, SpatialEnvironment::cathedral}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, room " << int(room));
            std::vector<std::vector<float>> outputs;
            // Single frames come first and serve as the yardstick for the other sizes. At 8 kHz
            // the shortest comb has 202 frames, so calls of 333 and 4096 run past its end and must
            // read back samples written within the same call.
            for (const std::int64_t size :
                 {std::int64_t(1), std::int64_t(4096), std::int64_t(333)}) {
                SpatialEffect e(true, room, 0.8);
                e.prepare(2, rate, 4096);
                e.updateTargets();
                // Reset comes after the targets are set, so the room is settled from the first
                // frame. A glide would land at a moment that depends on the call size and spoil
                // the comparison.
                e.reset();
                std::vector<float> x(2 * 20000);
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] = 0.4f * float(std::sin(0.013 * double(i))) * (i % 7 == 0 ? -1.0f : 1.0f);
                for (std::int64_t done = 0; done < 20000;) {
                    // The last call takes what is left, for example 20 frames after sixty calls of
                    // 333.
                    const std::int64_t n = std::min<std::int64_t>(size, 20000 - done);
                    e.process(x.data() + 2 * done, n, 2);
                    done += n;
                }
                outputs.push_back(x);
            }
            for (std::size_t k = 1; k < outputs.size(); ++k)
                ASSERT_EQ(std::memcmp(outputs[k].data(), outputs[0].data(),
                                      outputs[0].size() * sizeof(float)),
                          0)
                    << "call size case " << k;
        }
    }
}

// A reset takes the new room's shape at once, with no glide. The room heard after it is
// the new one, as from a room that never held the old one.
TEST(SpatialEffect, AResetRoomSoundsAsANewOne) {
    // The cases change the room alone, the intensity alone, and both together.
    struct Case {
        SpatialEnvironment from, to;
        double fromIntensity, toIntensity;
    } cases[] = {{SpatialEnvironment::hall, SpatialEnvironment::smallRoom, 0.8, 0.8},
                 {SpatialEnvironment::mediumRoom, SpatialEnvironment::mediumRoom, 0.3, 0.9},
                 {SpatialEnvironment::cathedral, SpatialEnvironment::largeRoom, 0.5, 0.2}};
    std::vector<float> x(2 * 6000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * float(std::sin(0.021 * double(i))) * (i % 5 == 0 ? -1.0f : 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to));
        SpatialEffect changed(true, c.from, c.fromIntensity);
        prepare(changed);
        changed.updateTargets();
        changed.reset();
        auto warm = x;
        // Fills the delay lines with the old room's sound, so that anything reset failed to clear
        // would show up in the comparison.
        changed.process(warm.data(), 6000, 2);
        changed.environment = c.to;
        changed.intensity = c.toIntensity;
        changed.updateTargets();
        // Must follow updateTargets, since reset adopts the targets in force at that moment; in
        // the other order the new values would glide in.
        changed.reset();

        SpatialEffect fresh(true, c.to, c.toIntensity);
        prepare(fresh);
        fresh.updateTargets();
        fresh.reset();
        auto heard = x;
        auto expected = x;
        changed.process(heard.data(), 6000, 2);
        fresh.process(expected.data(), 6000, 2);
        // Compares bytes, so even a difference in the last bit or in the sign of a zero fails.
        ASSERT_EQ(std::memcmp(heard.data(), expected.data(), heard.size() * sizeof(float)), 0);
    }
}
