/*
 * Pins down the tables that map FFT bins to logarithmic frequency bands. The display uses 56 bands
 * over 4096 points and the spectrogram 240 bands over a length chosen from the sample rate. A
 * range includes its start bin and excludes its end bin, and neighbouring bands may share bins.
 */
#include "analysis/SpectrumBands.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using namespace spectrum_bands;

TEST(SpectrumBandsTest, DisplayBandsSpanTwentyHertzToTheTop) {
    struct Case {
        double rate;
        int band, start, end;
    };
    // Starts round down and ends round up. At 48000 Hz a bin is 11.72 Hz wide, so band 55, from
    // 17679 to 20000 Hz, covers bins 1508.6 to 1706.7 and becomes 1508 to 1707.
    const Case cases[] = {
        {48000, 0, 1, 2},    {48000, 1, 1, 3},        {48000, 2, 2, 3},
        {48000, 20, 20, 23}, {48000, 40, 237, 269},   {48000, 55, 1508, 1707},
        {44100, 0, 1, 3},    {44100, 55, 1642, 1858}, {22050, 55, 1829, 2048},
    };
    for (const Case& c : cases) {
        const auto ranges = logBandRanges(56, 4096, c.rate);
        ASSERT_EQ(ranges.size(), 56u);
        EXPECT_EQ(ranges[std::size_t(c.band)], std::make_pair(c.start, c.end))
            << c.rate << " Hz, band " << c.band;
    }
    EXPECT_EQ(displayTopHz(48000), 20000.0);
    EXPECT_EQ(displayTopHz(22050), 11024.0);
    // The top is half the rate minus 1 Hz, at most 20000 and at least 21, which keeps it above the
    // 20 Hz bottom.
    EXPECT_EQ(displayTopHz(44), 21.0);
    EXPECT_EQ(displayTopHz(0), 21.0);
}

TEST(SpectrumBandsTest, EveryBandHasABinAndNeverBinZero) {
    for (const double rate : {8.0, 44.0, 8000.0, 44100.0, 192000.0}) {
        for (const int n : {256, 4096, 65536}) {
            for (const auto& [start, end] : logBandRanges(240, n, rate)) {
                EXPECT_GE(start, 1);
                EXPECT_GT(end, start);
                EXPECT_LE(end, n / 2);
            }
        }
    }
    // With two points, no range can start at 1 or later and still end by n / 2 = 1.
    EXPECT_TRUE(logBandRanges(240, 2, 48000).empty());
}

TEST(SpectrumBandsTest, SpectrogramBandsAndFFTLengths) {
    struct Size {
        double rate;
        int n;
    };
    // The length is rate · 0.17 rounded up to a power of two, within 256 to 65536: 48000 gives
    // 8160 and so 8192, while 768000 is held at the upper limit.
    const Size sizes[] = {{8000, 2048},    {16000, 4096},   {22050, 4096},   {32000, 8192},
                          {44100, 8192},   {48000, 8192},   {88200, 16384},  {96000, 16384},
                          {176400, 32768}, {192000, 32768}, {384000, 65536}, {768000, 65536},
                          {1000, 256},     {0, 256}};
    for (const Size& s : sizes)
        EXPECT_EQ(spectrogramFFTSize(s.rate, 0.17), s.n) << s.rate;

    struct Band {
        double rate;
        int n, band, start, end;
    };
    const Band bands[] = {
        {48000, 8192, 0, 3, 4},       {48000, 8192, 3, 3, 4},       {48000, 8192, 60, 19, 20},
        {48000, 8192, 120, 107, 112}, {48000, 8192, 180, 606, 625}, {48000, 8192, 239, 3316, 3414},
        {44100, 8192, 0, 3, 4},       {44100, 8192, 2, 3, 5},       {44100, 8192, 239, 3609, 3716}};
    for (const Band& b : bands)
        EXPECT_EQ(logBandRanges(240, b.n, b.rate)[std::size_t(b.band)],
                  std::make_pair(b.start, b.end))
            << b.rate << " Hz, band " << b.band;
    // Same bin width, same table.
    EXPECT_EQ(logBandRanges(240, 16384, 96000), logBandRanges(240, 8192, 48000));
}

} // namespace
} // namespace tavrin
