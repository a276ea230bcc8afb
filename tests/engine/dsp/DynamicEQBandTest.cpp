/*
 * Runs sine and noise buffers through a dynamic EQ band and checks output levels, the gain table,
 * the wet gain and the internal state. Tests that need a sounding band build an ActiveBand, whose
 * run() feeds interleaved audio in blocks of 512 frames, so filter and envelope state carry over
 * from block to block and from one run to the next. Levels are measured on the second half of a
 * signal, once the band has settled.
 */
#include "engine/dsp/DynamicEQBand.h"

#include "support/EqTestSignals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using namespace testsignals;

struct ActiveBand {
    DynamicEQBand band;

    // design() follows prepare(), which supplies the sample rate. The glide test counts on the wet
    // gain standing at 1 when this returns, with no fade-in still to come.
    ActiveBand(double hz, double q, double gainDB, double thresholdDB) {
        band.prepare(48000);
        band.design(hz, q, gainDB, thresholdDB);
        band.tgtWet = 1.0f;
        band.clearState();
    }

    // Takes the buffer by value, so the caller keeps its input to compare with the returned
    // output.
    std::vector<float> run(std::vector<float> v, std::int64_t channels) {
        inBlocks(v, channels, 512,
                 [&](float* p, std::int64_t frames) { band.process(p, frames, channels); });
        return v;
    }
};

TEST(DynamicEQBandTest, NewBandLeavesTheBufferBitIdentical) {
    // Neither prepared nor designed: process() must still accept the buffer and leave it alone.
    DynamicEQBand band;
    std::vector<float> v = noise(1024);
    const auto before = v;
    band.process(v.data(), 512, 2);
    EXPECT_TRUE(bitIdentical(v, before));
    EXPECT_EQ(band.activeTable(), 0);
}

TEST(DynamicEQBandTest, GainFollowsTheLevelAboveTheThreshold) {
    // -6 dB band, threshold -30 dB: quiet tones pass, loud ones come out ~6 dB lower.
    struct Case {
        double amplitude;
        double expectedDB;
        double tolerance;
    };
    // As peaks, 0.01 is -40 dB and 0.02 about -34 dB, both under the threshold; 0.5 is about -6
    // dB, 24 dB over it and well past the 12 dB needed for the full cut.
    const Case cases[] = {{0.01, 0.0, 0.05}, {0.02, 0.0, 0.1}, {0.5, -6.0, 0.3}, {0.9, -6.0, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        ActiveBand b(1000, 1.41, -6, -30);
        const auto in = sine(1000, c.amplitude, 48000, 2);
        const auto out = b.run(in, 2);
        const double gain = db(rms(out, 2, 0, 24000, 48000) / rms(in, 2, 0, 24000, 48000));
        EXPECT_NEAR(gain, c.expectedDB, c.tolerance);
        EXPECT_NEAR(rms(out, 2, 1, 24000, 48000), rms(out, 2, 0, 24000, 48000), 1e-6);
    }
    // Between threshold and threshold + 12 dB the cut is partial.
    ActiveBand mid(1000, 1.41, -6, -30);
    // An RMS of -24 dB and a peak near -21 dB: 6 and 9 dB over the threshold, so either reading
    // lies inside the 12 dB range.
    const auto in = sine(1000, std::pow(10.0, -24.0 / 20.0) * std::sqrt(2.0), 48000, 2);
    const double partial =
        db(rms(mid.run(in, 2), 2, 0, 24000, 48000) / rms(in, 2, 0, 24000, 48000));
    EXPECT_LT(partial, -0.5);
    EXPECT_GT(partial, -5.5);
}

TEST(DynamicEQBandTest, TableSpansThresholdToFullGain) {
    DynamicEQBand band;
    band.prepare(48000);
    band.design(1000, 1, 6, -12);
    // The active index goes 0, 1, 0 over two designs. Entries hold gain minus one, so 0 means no
    // change and +6 dB ends at about 0.995.
    EXPECT_EQ(band.activeTable(), 1);
    EXPECT_EQ(band.tableEntry(0), 0.0f);
    EXPECT_NEAR(band.tableEntry(511), std::pow(10.0, 6.0 / 20.0) - 1.0, 1e-6);
    band.design(1000, 1, 6, 0); // level 2.0 is 6 dB above a 0 dB threshold: half way
    EXPECT_EQ(band.activeTable(), 0);
    EXPECT_GT(band.tableEntry(511), 0.0f);
    EXPECT_LT(band.tableEntry(511), 0.99f);
}

TEST(DynamicEQBandTest, DesignKeepsFrequencyAndQualityInRange) {
    struct Pair {
        double hzA, qA, hzB, qB;
    };
    // The first of each pair is out of range, the second is the limit it must land on. Identical
    // output shows that design() clamps: 30000 Hz becomes 23999, just under Nyquist, and a q of 0
    // or -3 becomes 1e-4.
    for (const Pair p : {Pair{30000, 1, 23999, 1}, Pair{1000, 0, 1000, 1e-4},
                         Pair{1000, -3, 1000, 1e-4}, Pair{0.01, 2, 1, 2}}) {
        ActiveBand a(p.hzA, p.qA, -6, -40);
        ActiveBand b(p.hzB, p.qB, -6, -40);
        const auto in = noise(2 * 4096, 11);
        EXPECT_TRUE(bitIdentical(a.run(in, 2), b.run(in, 2))) << p.hzA << " Hz, q " << p.qA;
    }
}

TEST(DynamicEQBandTest, MonoAndWideBuffers) {
    ActiveBand mono(1000, 1.41, -6, -30);
    const auto in = sine(1000, 0.5, 9600, 1);
    const auto out = mono.run(in, 1);
    // The full -6 dB is a factor of about 0.5; 0.6 is about -4.4 dB, which leaves some room.
    EXPECT_LT(rms(out, 1, 0, 4800, 9600), rms(in, 1, 0, 4800, 9600) * 0.6);

    ActiveBand wide(1000, 1.41, -6, -30);
    const auto in4 = sine(1000, 0.5, 9600, 4);
    const auto out4 = wide.run(in4, 4);
    // Only the first two channels are equalised; the others must come through exactly.
    for (std::size_t i = 0; i < in4.size(); i += 4) {
        ASSERT_EQ(out4[i + 2], in4[i + 2]);
        ASSERT_EQ(out4[i + 3], in4[i + 3]);
    }
    EXPECT_LT(rms(out4, 4, 1, 4800, 9600), rms(in4, 4, 1, 4800, 9600) * 0.6);
}

TEST(DynamicEQBandTest, FadesOutThenClearsItsStateOnceAndStaysUntouched) {
    ActiveBand b(1000, 1.41, -6, -30);
    b.run(sine(1000, 0.5, 4800, 2), 2);
    b.band.tgtWet = 0.0f;
    int blocks = 0;
    // The cap on blocks ends the loop even if the wet gain never reaches exactly 0.
    while (b.band.curWet.load() != 0.0f && blocks < 1000) {
        auto v = sine(1000, 0.5, 512, 2);
        b.band.process(v.data(), 512, 2);
        ++blocks;
    }
    EXPECT_EQ(b.band.curWet.load(), 0.0f);
    EXPECT_FALSE(b.band.stateCleared());
    auto v = noise(1024);
    const auto before = v;
    // The block that finishes the fade leaves the state in place; the next one, starting silent,
    // clears it and must not write to the buffer.
    b.band.process(v.data(), 512, 2);
    EXPECT_TRUE(b.band.stateCleared());
    EXPECT_EQ(b.band.envelope(), 0.0f);
    EXPECT_TRUE(bitIdentical(v, before));
}

// The wet gain glides with a 5 ms one-pole: e^(−frames / 240) of the way left at 48 kHz.
TEST(DynamicEQBandTest, WetGainGlidesWithAFiveMillisecondTimeConstant) {
    for (const std::int64_t frames : {120, 240, 480}) {
        ActiveBand b(1000, 1.41, -6, -30);
        b.band.tgtWet = 0.0f;
        auto v = sine(1000, 0.5, frames, 2);
        b.band.process(v.data(), frames, 2);
        // From 1 towards 0, the way left is the gain itself: about 0.61, 0.37 and 0.14 for 120,
        // 240 and 480 frames.
        const double expected = std::exp(-double(frames) / 240.0);
        EXPECT_NEAR(b.band.curWet.load(), expected, expected * 1e-4) << frames;
    }
}

TEST(DynamicEQBandTest, NonFiniteInputNeitherCrashesNorStaysInTheBand) {
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        ActiveBand b(1000, 1.41, 6, -40);
        b.run(sine(1000, 0.3, 4800, 2), 2);
        auto v = sine(1000, 0.3, 512, 2);
        // Samples 200 and 201 are the left and right of frame 100, so both channels take the bad
        // value.
        v[200] = bad;
        v[201] = bad;
        b.band.process(v.data(), 512, 2);
        EXPECT_TRUE(std::isfinite(b.band.envelope()));
        // The next finite block is finite again and still equalised.
        const auto in = sine(1000, 0.3, 9600, 2);
        const auto out = b.run(in, 2);
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
        }
        // A +6 dB boost nearly doubles the level; asking for 1.5 times shows the band is working
        // again, not merely passing audio through.
        EXPECT_GT(rms(out, 2, 0, 4800, 9600), rms(in, 2, 0, 4800, 9600) * 1.5);
    }
}

TEST(DynamicEQBandTest, EnvelopeAboveFullScaleUsesTheLastEntry) {
    ActiveBand b(1000, 0.5, -6, -30);
    // A peak of 8.0 lies beyond level 2.0, where the table ends, so the lookup has to stop at the
    // last entry, here the full cut.
    const auto in = sine(1000, 8.0, 9600, 2);
    const auto out = b.run(in, 2);
    EXPECT_NEAR(db(rms(out, 2, 0, 4800, 9600) / rms(in, 2, 0, 4800, 9600)), -6.0, 0.3);
}

} // namespace
} // namespace tavrin
