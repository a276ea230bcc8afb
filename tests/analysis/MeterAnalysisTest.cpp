#include "analysis/MeterAnalysis.h"

#include "AnalysisTesting.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

using test::dbToAmplitude;
using test::stereoSine;

MeterTick feed(MeterAnalysis& meter, const std::vector<float>& frames) {
    meter.process(frames.data(), std::int64_t(frames.size() / 2));
    return meter.takeTick();
}

// ITU-R BS.1770-4, table 1 (stage 1, the shelf) and table 2 (stage 2, the RLB high pass):
// the coefficients the standard publishes for 48 kHz.
TEST(MeterAnalysisTest, KWeightingAt48kHzIsThePublishedFilter) {
    const MeterAnalysis meter(48000.0);
    const BiquadCoefficients& s1 = meter.shelfStage();
    EXPECT_NEAR(s1.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(s1.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(s1.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(s1.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(s1.a2, 0.73248077421585, 1e-9);
    const BiquadCoefficients& s2 = meter.highPassStage();
    EXPECT_EQ(s2.b0, 1.0);
    EXPECT_EQ(s2.b1, -2.0);
    EXPECT_EQ(s2.b2, 1.0);
    EXPECT_NEAR(s2.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(s2.a2, 0.99007225036621, 1e-9);
}

// Sines of known level read their loudness: the standard's calibration (a 997 Hz/1 kHz
// sine on both channels at −23 dBFS peak reads −23.0 LUFS, EBU Tech 3341 allows ±0.1
// LU), a single channel 3 dB lower, and the same at other rates (the filters are
// derived for each rate).
TEST(MeterAnalysisTest, SinesReadTheStandardsLoudness) {
    struct Case {
        double rate, hz, dbfs;
        bool bothChannels;
        double lufs;
    };
    const Case cases[] = {
        {48000, 1000, -23.0, true, -23.0},   {48000, 997, -23.0, true, -23.0},
        {48000, 1000, -23.0, false, -26.01}, {48000, 1000, -20.0, true, -20.0},
        {48000, 1000, 0.0, true, 0.0},       {44100, 1000, -23.0, true, -23.0},
        {96000, 997, -23.0, true, -23.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.hz << " Hz at " << c.dbfs);
        MeterAnalysis meter(c.rate);
        const double amp = dbToAmplitude(c.dbfs);
        const MeterTick tick = feed(meter, stereoSine(c.hz, c.rate, std::int64_t(c.rate * 3.2), amp,
                                                      c.bothChannels ? amp : 0));
        EXPECT_NEAR(tick.lufsMomentary, c.lufs, 0.1);
        EXPECT_NEAR(tick.lufsShortTerm, c.lufs, 0.1);
    }
}

TEST(MeterAnalysisTest, FullScaleSineReadsPeakRmsAndNoClips) {
    MeterAnalysis meter(48000.0);
    const MeterTick tick = feed(meter, stereoSine(1000, 48000, 3 * 48000, 1.0, 1.0));
    EXPECT_NEAR(tick.peakLDB, 0.0, 0.01);
    EXPECT_NEAR(tick.peakRDB, 0.0, 0.01);
    EXPECT_NEAR(tick.rmsLDB, -3.01, 0.01);
    EXPECT_NEAR(tick.rmsRDB, -3.01, 0.01);
    EXPECT_NEAR(tick.truePeakDB, 0.0, 0.02);
    EXPECT_EQ(tick.clips, 0);
    EXPECT_EQ(tick.frames, 3 * 48000);

    MeterAnalysis leftOnly(48000.0);
    const MeterTick left = feed(leftOnly, stereoSine(1000, 48000, 3 * 48000, 1.0, 0.0));
    EXPECT_EQ(left.peakRDB, -120.0);
    EXPECT_EQ(left.rmsRDB, -120.0);
    EXPECT_NEAR(left.lufsMomentary, -3.0, 0.05);
}

// A tone of 400 ms after 3 s of silence fills the momentary window exactly and 40 of
// the 300 blocks of the short-term window; 200 ms of silence after it leave half the
// momentary window and a third of the RMS window on the tone.
TEST(MeterAnalysisTest, MomentaryAndShortTermWindowsAre400MsAnd3s) {
    MeterAnalysis meter(48000.0);
    feed(meter, std::vector<float>(2 * 3 * 48000, 0.0f));
    const double amp = dbToAmplitude(-20.0);
    const MeterTick tone = feed(meter, stereoSine(1000, 48000, 19200, amp, amp));
    EXPECT_NEAR(tone.lufsMomentary, -20.0, 0.1);
    EXPECT_NEAR(tone.lufsShortTerm, -20.0 + 10.0 * std::log10(40.0 / 300.0), 0.1);
    EXPECT_NEAR(tone.rmsLDB, -23.01, 0.05);

    const MeterTick after = feed(meter, std::vector<float>(2 * 20 * 480, 0.0f));
    EXPECT_NEAR(after.lufsMomentary, -20.0 + 10.0 * std::log10(20.0 / 40.0), 0.1);
    EXPECT_NEAR(after.lufsShortTerm, tone.lufsShortTerm, 0.1);
    EXPECT_NEAR(after.rmsLDB, -23.01 + 10.0 * std::log10(10.0 / 30.0), 0.05);
}

// A sine at a quarter of the rate sampled at ±45° shows only 0.707 of its amplitude in
// the samples; the interpolated peak finds the crest between them: +3.01 dB.
TEST(MeterAnalysisTest, TruePeakFindsTheCrestBetweenSamples) {
    MeterAnalysis meter(48000.0);
    const MeterTick tick =
        feed(meter, stereoSine(12000, 48000, 48000, 1.0, 1.0, std::numbers::pi / 4.0));
    EXPECT_NEAR(tick.peakLDB, -3.01, 0.01);
    EXPECT_NEAR(tick.truePeakDB - tick.peakLDB, 3.01, 0.1);
    EXPECT_EQ(tick.clips, 0);

    // A slow sine has its crest on the samples: nothing between them is higher.
    MeterAnalysis slow(48000.0);
    const MeterTick low = feed(slow, stereoSine(100, 48000, 48000, 0.5, 0.5));
    EXPECT_NEAR(low.truePeakDB, low.peakLDB, 0.01);
}

TEST(MeterAnalysisTest, CountsClippedSamplesPerChannel) {
    struct Case {
        float left, right;
        std::int64_t clips;
    };
    const Case cases[] = {
        {1.5f, -1.5f, 2}, {1.0f, -1.0f, 0}, {1.0001f, 0.0f, 1}, {0.0f, -2.0f, 1}, {0.5f, 0.5f, 0}};
    for (const Case& c : cases) {
        MeterAnalysis meter(48000.0);
        const float frame[2] = {c.left, c.right};
        meter.process(frame, 1);
        EXPECT_EQ(meter.takeTick().clips, c.clips) << c.left << ", " << c.right;
    }
}

TEST(MeterAnalysisTest, TickClearsPeaksButKeepsWindows) {
    MeterAnalysis meter(48000.0);
    const MeterTick first = feed(meter, stereoSine(1000, 48000, 4800, 0.5, 0.25));
    ASSERT_GT(first.rmsLDB, -120.0);
    const MeterTick empty = meter.takeTick();
    EXPECT_EQ(empty.peakLDB, -120.0);
    EXPECT_EQ(empty.peakRDB, -120.0);
    EXPECT_EQ(empty.truePeakDB, -120.0);
    EXPECT_EQ(empty.clips, 0);
    EXPECT_EQ(empty.frames, 0);
    EXPECT_EQ(empty.rmsLDB, first.rmsLDB);
    EXPECT_EQ(empty.lufsMomentary, first.lufsMomentary);
    EXPECT_EQ(empty.lufsShortTerm, first.lufsShortTerm);
}

TEST(MeterAnalysisTest, NothingBeforeTheFirstCompleteBlock) {
    MeterAnalysis meter(48000.0);
    const MeterTick tick = feed(meter, stereoSine(1000, 48000, 479, 0.5, 0.5));
    EXPECT_GT(tick.peakLDB, -10.0);
    EXPECT_EQ(tick.rmsLDB, -120.0);
    EXPECT_EQ(tick.lufsMomentary, -120.0);
    EXPECT_EQ(tick.lufsShortTerm, -120.0);

    MeterAnalysis none(48000.0);
    const float frame[2] = {0.9f, 0.9f};
    none.process(frame, 0);
    none.process(frame, -5);
    EXPECT_EQ(none.takeTick(), MeterTick{});
}

// While fewer than 300 blocks exist the short-term window averages the blocks there
// are, so one second of steady tone is not diluted by silence that never was.
TEST(MeterAnalysisTest, ShortTermIsNotDilutedBeforeItFills) {
    MeterAnalysis meter(48000.0);
    const double amp = dbToAmplitude(-23.0);
    const MeterTick tick = feed(meter, stereoSine(1000, 48000, 48000, amp, amp));
    EXPECT_NEAR(tick.lufsShortTerm, -23.0, 0.1);
}

TEST(MeterAnalysisTest, BlockSizeFollowsTheRate) {
    EXPECT_EQ(MeterAnalysis(48000.0).blockSize(), 480);
    EXPECT_EQ(MeterAnalysis(44100.0).blockSize(), 441);
    EXPECT_EQ(MeterAnalysis(0.0).blockSize(), 80);
    EXPECT_EQ(MeterAnalysis(4000.0).sampleRate(), 8000.0);
    EXPECT_EQ(MeterAnalysis(std::numeric_limits<double>::quiet_NaN()).blockSize(), 80);
}

// One bad sample must not leave the loudness reading NaN for good.
TEST(MeterAnalysisTest, NonFiniteSamplesDoNotPoisonTheWindows) {
    MeterAnalysis meter(48000.0);
    const float bad[4] = {std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), 0.0f, 0.0f};
    meter.process(bad, 2);
    const double amp = dbToAmplitude(-23.0);
    const MeterTick tick = feed(meter, stereoSine(1000, 48000, 3 * 48000 + 960, amp, amp));
    EXPECT_NEAR(tick.lufsShortTerm, -23.0, 0.1);
    EXPECT_NEAR(tick.peakLDB, -23.0, 0.01);
}

} // namespace
} // namespace tavrin
