#include "engine/realtime/DriftResampler.h"

#include "engine/realtime/FrameRingTesting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace tavrin {
namespace {

using ::tavrin::test::RingPtr;

// Deterministic noise in [-1, 1], different in each channel.
std::vector<float> noise(std::size_t samples, std::uint32_t seed) {
    std::vector<float> out(samples);
    for (auto& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = float(int(seed >> 8) - (1 << 23)) / float(1 << 23);
    }
    return out;
}

TEST(DriftResampler, SizesItsFilterFromTheLargestRatio) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double maxRatio;
        int taps;
        double cutoff;
        bool interpolating;
        std::int64_t hold;
    } cases[] = {
        {1.0, 32, 1.0, true, 65544},
        {0.5, 32, 1.0, true, 65544},
        {48000.0 / 44100.0, 36, 0.97 * 44100.0 / 48000.0, false, 32768 * 3 + 8},
        {1.01, 34, 0.97 / 1.01, false, 32768 * 3 + 8},
        {8.0, 192, 0.97 / 8.0, false, 32768 * 9 + 8},
        {0.0, 32, 1.0, true, 65544},
        {-2.0, 32, 1.0, true, 65544},
        {nan, 32, 1.0, true, 65544},
        {inf, 32, 1.0, true, 65544},
        {1e-310, 32, 1.0, true, 65544}, // subnormal
    };
    for (const auto& tc : cases) {
        DriftResampler r(nullptr, 2, 32768, tc.maxRatio);
        EXPECT_EQ(r.taps(), tc.taps) << tc.maxRatio;
        EXPECT_EQ(r.half(), tc.taps / 2) << tc.maxRatio;
        EXPECT_NEAR(r.cutoff(), tc.cutoff, 1e-12) << tc.maxRatio;
        EXPECT_EQ(r.interpolating(), tc.interpolating) << tc.maxRatio;
        EXPECT_EQ(r.holdCapacityFrames(), tc.hold) << tc.maxRatio;
        EXPECT_EQ(r.table().size(), std::size_t(257 * tc.taps)) << tc.maxRatio;
    }
    EXPECT_NEAR(DriftResampler(nullptr, 2, 32768, 48000.0 / 44100.0).cutoff(), 0.891, 5e-4);
}

TEST(DriftResampler, ClampsChannelsAndHoldCapacityToOne) {
    DriftResampler r(nullptr, 0, 0, 1.0);
    EXPECT_EQ(r.channels(), 1);
    EXPECT_EQ(r.holdCapacityFrames(), 1 * 2 + 8);
}

// Ratio 1 at phase 0 copies samples through, delayed by half + 1 frames, bit for bit;
// for every channel count (the stereo kernel and the general one share the rule).
TEST(DriftResampler, PassesSamplesThroughUnchangedAtRatioOne) {
    for (std::uint32_t channels : {1u, 2u, 3u}) {
        RingPtr ring(ringBufferCreate(32768, channels));
        DriftResampler r(ring.get(), channels, 32768, 1.0);
        const std::int64_t delay = r.half() + 1;
        const std::size_t total = 4096;
        const auto in = noise(total * channels, 7 + channels);
        ASSERT_EQ(ringBufferWrite(ring.get(), in.data(), total), total);

        std::vector<float> out(total * channels);
        for (std::size_t done = 0; done < total; done += 512)
            r.read(out.data() + done * channels, 512, 1.0);
        for (std::size_t f = 0; f < total; ++f) {
            for (std::size_t c = 0; c < channels; ++c) {
                const float expected =
                    std::int64_t(f) < delay ? 0.0f : in[(f - std::size_t(delay)) * channels + c];
                ASSERT_EQ(out[f * channels + c], expected)
                    << channels << " channels, frame " << f << " channel " << c;
            }
        }
        EXPECT_EQ(r.frac(), 0.0);
        EXPECT_EQ(ringBufferReadPosition(ring.get()), total);
    }
}

// The filtered path at phase 0 with a full-band table uses the unit-impulse row: it
// must land on the same samples, at the same delay, as the copy.
TEST(DriftResampler, FilteredPathAtWholePhaseMatchesPassThroughDelay) {
    for (std::int64_t channels : {2, 3}) {
        RingPtr ring(ringBufferCreate(32768, std::uint32_t(channels)));
        DriftResampler r(ring.get(), channels, 32768, 1.0);
        const auto in = noise(std::size_t(1024 * channels), 3);
        ringBufferWrite(ring.get(), in.data(), 1024);
        std::vector<float> out(std::size_t(1024 * channels));
        // Ratio 2 from phase 0 keeps the phase whole: every output is a unit-impulse tap.
        r.read(out.data(), 256, 2.0);
        const std::int64_t delay = r.half() + 1;
        for (std::int64_t f = 0; f < 256; ++f) {
            for (std::int64_t c = 0; c < channels; ++c) {
                // Output f reads window index half - 1 after 2f inputs were pushed.
                const std::int64_t at = 2 * f - delay;
                const float expected = at < 0 ? 0.0f : in[std::size_t(at * channels + c)];
                ASSERT_EQ(out[std::size_t(f * channels + c)], expected) << f << " " << c;
            }
        }
    }
}

TEST(DriftResampler, ConsumesExactlyTheFramesTheRatioAsksFor) {
    RingPtr ring(ringBufferCreate(32768, 2));
    DriftResampler r(ring.get(), 2, 32768, 1.002);
    std::vector<float> input(8192 * 2, 0.1f), out(512 * 2);
    std::uint64_t lastRead = 0;
    int blocksOf513 = 0;
    constexpr int kBlocks = 1000;
    for (int block = 0; block < kBlocks; ++block) {
        ringBufferWrite(ring.get(), input.data(), 8192 - ringBufferAvailableFrames(ring.get()));
        const double before = r.frac();
        r.read(out.data(), 512, 1.002);
        const std::uint64_t consumed = ringBufferReadPosition(ring.get()) - lastRead;
        lastRead = ringBufferReadPosition(ring.get());
        // Whole frames taken plus the phase carried equals the phase advance.
        ASSERT_NEAR(double(consumed) + r.frac() - before, 512 * 1.002, 1e-6) << block;
        ASSERT_TRUE(consumed == 513 || consumed == 514) << block << ": " << consumed;
        blocksOf513 += consumed == 513;
    }
    EXPECT_NEAR(double(lastRead) / kBlocks, 513.024, 1e-3);
    EXPECT_GT(blocksOf513, kBlocks * 9 / 10);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
}

TEST(DriftResampler, ShortRingGivesSilenceForTheMissingInputAndCountsIt) {
    RingPtr ring(ringBufferCreate(32768, 2));
    DriftResampler r(ring.get(), 2, 32768, 1.0);
    const auto in = noise(100 * 2, 11);
    ringBufferWrite(ring.get(), in.data(), 100);
    std::vector<float> out(512 * 2, 5.0f);
    r.read(out.data(), 512, 1.0);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 412u);
    const std::size_t delay = std::size_t(r.half() + 1);
    for (std::size_t f = 0; f < 512; ++f) {
        const bool fromInput = f >= delay && f < delay + 100;
        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_EQ(out[2 * f + c], fromInput ? in[2 * (f - delay) + c] : 0.0f) << f;
    }
}

TEST(DriftResampler, NoRingMeansSilence) {
    DriftResampler r(nullptr, 2, 32768, 1.0);
    std::vector<float> out(64 * 2, 5.0f);
    r.read(out.data(), 64, 1.0001);
    EXPECT_EQ(out, std::vector<float>(64 * 2, 0.0f));

    // A ring with another channel count is never read past its layout.
    RingPtr mono(ringBufferCreate(64, 1));
    DriftResampler mismatched(mono.get(), 2, 64, 1.0);
    mismatched.read(out.data(), 64, 1.0);
    EXPECT_EQ(ringBufferReadPosition(mono.get()), 0u);
}

// Big values and NaN in the input: the output stays within ±1 and NaN never comes out,
// on the copy path and on the filtered one.
TEST(DriftResampler, ClampsOutputAndMapsNaNToZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (double ratio : {1.0, 1.0001, 0.9}) {
        RingPtr ring(ringBufferCreate(32768, 2));
        DriftResampler r(ring.get(), 2, 32768, 1.0);
        std::vector<float> in;
        for (int i = 0; i < 256; ++i) {
            const float block[] = {8.0f, -8.0f, 1e30f, -1e30f, nan, 0.5f, inf, -inf};
            in.insert(in.end(), std::begin(block), std::end(block));
        }
        ringBufferWrite(ring.get(), in.data(), std::uint32_t(in.size() / 2));
        std::vector<float> out(512 * 2);
        r.read(out.data(), 512, ratio);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_FALSE(std::isnan(out[i])) << ratio << " sample " << i;
            ASSERT_LE(std::fabs(out[i]), 1.0f) << ratio << " sample " << i;
        }
        if (ratio == 1.0) {
            // Frames 17.. are the input, clamped: 8 → 1, -8 → -1, NaN → 0, ±inf → ±1.
            const std::size_t d = 2 * std::size_t(r.half() + 1);
            const float expected[] = {1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 0.5f, 1.0f, -1.0f};
            for (std::size_t i = 0; i < 8; ++i)
                EXPECT_EQ(out[d + i], expected[i]) << i;
        }
    }
}

TEST(DriftResampler, SampleClampCatchesNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        float out;
    } cases[] = {{0.25f, 0.25f}, {-1.0f, -1.0f}, {1.0f, 1.0f}, {1.5f, 1.0f}, {-7.0f, -1.0f},
                 {inf, 1.0f},    {-inf, -1.0f},  {nan, 0.0f},  {-nan, 0.0f}, {-0.0f, -0.0f}};
    for (const auto& tc : cases)
        EXPECT_EQ(detail::clampUnitSample(tc.in), tc.out) << tc.in;
}

// Near-overflow input alternating in sign drives the filter's sums past the float range;
// what comes out is still clamped, never NaN.
TEST(DriftResampler, OverflowingSumsStayClamped) {
    for (std::int64_t channels : {2, 1}) {
        RingPtr ring(ringBufferCreate(32768, std::uint32_t(channels)));
        DriftResampler r(ring.get(), channels, 32768, 1.0);
        std::vector<float> in(std::size_t(1024 * channels));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = (i / std::size_t(channels)) % 2 ? -3.4e38f : 3.4e38f;
        ringBufferWrite(ring.get(), in.data(), 1024);
        std::vector<float> out(in.size());
        r.read(out.data(), 1000, 1.0001);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_FALSE(std::isnan(out[i])) << channels << " channels, sample " << i;
            ASSERT_LE(std::fabs(out[i]), 1.0f) << i;
        }
    }
}

TEST(DriftResampler, FilteredOutputFollowsASlowSine) {
    // A 1 kHz sine at 48 kHz, resampled at 1.0001: the output is the same sine, read a
    // little faster, delayed by the filter.
    RingPtr ring(ringBufferCreate(32768, 2));
    DriftResampler r(ring.get(), 2, 32768, 1.0);
    constexpr double kRatio = 1.0001;
    const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    std::vector<float> in(16384 * 2);
    for (std::size_t i = 0; i < 16384; ++i)
        in[2 * i] = in[2 * i + 1] = float(0.5 * std::sin(w * double(i)));
    ringBufferWrite(ring.get(), in.data(), 16384);
    std::vector<float> out(8192 * 2);
    r.read(out.data(), 8192, kRatio);
    const double delay = r.half() + 1;
    for (std::size_t f = 100; f < 8192; ++f) {
        const double instant = double(f) * kRatio - delay;
        ASSERT_NEAR(out[2 * f], 0.5 * std::sin(w * instant), 2e-3) << f;
        ASSERT_EQ(out[2 * f], out[2 * f + 1]) << f;
    }
}

TEST(DriftResampler, WildRatiosNeitherStallNorPoisonThePhase) {
    RingPtr ring(ringBufferCreate(32768, 2));
    DriftResampler r(ring.get(), 2, 32768, 1.0);
    std::vector<float> out(64 * 2);
    for (double ratio : {std::numeric_limits<double>::quiet_NaN(), -3.0, 1e300,
                         std::numeric_limits<double>::infinity()}) {
        r.read(out.data(), 64, ratio);
        EXPECT_GE(r.frac(), 0.0) << ratio;
        EXPECT_LT(r.frac(), 1.0) << ratio;
    }
}

// One row of the Kaiser-windowed sinc for a fractional delay d, written from the
// definition with the library's own Bessel function: a table built with another window
// shape, another β or another centre misses it.
std::vector<double> referenceRow(int taps, double cutoff, double d) {
    constexpr double kBeta = 9.0;
    const int m = taps / 2;
    if (cutoff == 1.0 && (d == 0.0 || d == 1.0)) {
        std::vector<double> impulse(static_cast<std::size_t>(taps), 0.0);
        impulse[std::size_t(d == 0.0 ? m - 1 : m)] = 1.0;
        return impulse;
    }
    std::vector<double> row(static_cast<std::size_t>(taps), 0.0);
    double sum = 0.0;
    for (int k = 0; k < taps; ++k) {
        const double x = k - (m - 1) - d;
        const double u = x / m;
        const double window = std::fabs(u) > 1.0
                                  ? 0.0
                                  : std::cyl_bessel_i(0.0, kBeta * std::sqrt(1.0 - u * u)) /
                                        std::cyl_bessel_i(0.0, kBeta);
        const double arg = std::numbers::pi * x * cutoff;
        const double sinc = std::fabs(x * cutoff) < 1e-12 ? 1.0 : std::sin(arg) / arg;
        row[std::size_t(k)] = sinc * cutoff * window;
        sum += row[std::size_t(k)];
    }
    for (auto& c : row)
        c /= sum;
    return row;
}

// An impulse read at phases between the table's rows: each output is the tap the
// impulse sits under, linearly interpolated between the two neighbouring rows (256 per
// sample). Pins the window, its β, the cutoff and the between-row interpolation.
TEST(DriftResampler, ImpulseResponseAtFractionalPhasesIsTheInterpolatedKaiserSinc) {
    const struct {
        double maxRatio;
        double ratio;
    } cases[] = {{1.0, 0.3}, {1.0, 0.9973}, {48000.0 / 44100.0, 1.0013}};
    for (const auto& tc : cases) {
        RingPtr ring(ringBufferCreate(4096, 1));
        DriftResampler r(ring.get(), 1, 4096, tc.maxRatio);
        const int taps = r.taps();
        const double cutoff = tc.maxRatio > 1.0 ? 0.97 / tc.maxRatio : 1.0;
        std::vector<float> in(256, 0.0f);
        in[0] = 1.0f;
        ringBufferWrite(ring.get(), in.data(), 256);
        std::vector<float> out(120);
        r.read(out.data(), 120, tc.ratio);

        double phase = 0.0;
        int pushed = 0;
        for (std::size_t o = 0; o < out.size(); ++o) {
            // After `pushed` inputs the window holds inputs pushed - taps ... pushed - 1.
            const int tap = taps - pushed;
            double expected = 0.0;
            if (tap >= 0 && tap < taps && phase > 0.0) {
                const double c = phase * 256.0;
                const double j = std::min(std::floor(c), 255.0);
                const double t = c - j;
                const auto lo = referenceRow(taps, cutoff, j / 256.0);
                const auto hi = referenceRow(taps, cutoff, (j + 1.0) / 256.0);
                expected = lo[std::size_t(tap)] + (hi[std::size_t(tap)] - lo[std::size_t(tap)]) * t;
            } else if (tap >= 0 && tap < taps) {
                expected = referenceRow(taps, cutoff, 0.0)[std::size_t(tap)];
            }
            ASSERT_NEAR(out[o], expected, 2e-6)
                << "max ratio " << tc.maxRatio << ", ratio " << tc.ratio << ", output " << o;
            phase += tc.ratio;
            while (phase >= 1.0) {
                phase -= 1.0;
                ++pushed;
            }
        }
    }
}

// The stereo kernel (doubled, padded table) against the general one on each channel
// alone, for filter lengths that do and don't fill whole vectors.
TEST(DriftResampler, StereoKernelAgreesWithTheGeneralOne) {
    for (double maxRatio : {1.0, 1.01, 48000.0 / 44100.0}) {
        RingPtr stereo(ringBufferCreate(32768, 2));
        RingPtr left(ringBufferCreate(32768, 1));
        RingPtr right(ringBufferCreate(32768, 1));
        const auto in = noise(8192 * 2, 5);
        std::vector<float> l(8192), r(8192);
        for (std::size_t i = 0; i < 8192; ++i) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        ringBufferWrite(stereo.get(), in.data(), 8192);
        ringBufferWrite(left.get(), l.data(), 8192);
        ringBufferWrite(right.get(), r.data(), 8192);
        DriftResampler both(stereo.get(), 2, 32768, maxRatio);
        DriftResampler onlyLeft(left.get(), 1, 32768, maxRatio);
        DriftResampler onlyRight(right.get(), 1, 32768, maxRatio);
        std::vector<float> outBoth(1000 * 2), outLeft(1000), outRight(1000);
        for (double ratio : {maxRatio * 0.999, maxRatio, 1.0, 0.97}) {
            both.read(outBoth.data(), 1000, ratio);
            onlyLeft.read(outLeft.data(), 1000, ratio);
            onlyRight.read(outRight.data(), 1000, ratio);
            for (std::size_t f = 0; f < 1000; ++f) {
                ASSERT_NEAR(outBoth[2 * f], outLeft[f], 1e-6)
                    << maxRatio << " " << ratio << " " << f;
                ASSERT_NEAR(outBoth[2 * f + 1], outRight[f], 1e-6)
                    << maxRatio << " " << ratio << " " << f;
            }
        }
    }
}

} // namespace
} // namespace tavrin
