#include "engine/dsp/SincTable.h"

#include <cmath>
#include <cstddef>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(SincTable, FullBandTableHasExactImpulsesAtWholePhases) {
    const auto table = makeSincTable(32, 256, 1.0, 9.0);
    ASSERT_EQ(table.size(), 257u * 32u);
    for (std::size_t k = 0; k < 32; ++k) {
        EXPECT_EQ(table[k], k == 15 ? 1.0f : 0.0f) << "row 0 tap " << k;
        EXPECT_EQ(table[256 * 32 + k], k == 16 ? 1.0f : 0.0f) << "row 256 tap " << k;
    }
}

TEST(SincTable, EveryRowHasUnitGainAndTheRightShape) {
    const struct {
        int taps;
        int phases;
        double cutoff;
        double beta;
    } cases[] = {{32, 256, 1.0, 9.0},
                 {36, 256, 0.97 / (48000.0 / 44100.0), 9.0},
                 {192, 256, 0.97 / 8, 9.0},
                 {64, 32, 0.9, 8.0},
                 {4, 256, 0.5, 9.0}};
    for (const auto& tc : cases) {
        const auto table = makeSincTable(tc.taps, tc.phases, tc.cutoff, tc.beta);
        const auto taps = std::size_t(tc.taps);
        ASSERT_EQ(table.size(), std::size_t(tc.phases + 1) * taps);
        for (std::size_t row = 0; row <= std::size_t(tc.phases); ++row) {
            const float* r = table.data() + row * taps;
            double sum = 0.0;
            for (std::size_t k = 0; k < taps; ++k)
                sum += r[k];
            ASSERT_NEAR(sum, 1.0, 1e-5) << tc.taps << " taps, row " << row;
        }
        // Half a sample of delay puts the ideal instant between the two centre taps.
        const float* mid = table.data() + std::size_t(tc.phases / 2) * taps;
        for (std::size_t k = 0; k < taps / 2; ++k)
            ASSERT_NEAR(mid[k], mid[taps - 1 - k], 1e-6) << tc.taps << " taps, tap " << k;
        // A whole sample of delay: the peak sits at taps/2 - 1 for row 0.
        const float* first = table.data();
        for (std::size_t k = 0; k < taps; ++k)
            ASSERT_LE(first[k], first[taps / 2 - 1]) << tc.taps << " taps, tap " << k;
    }
}

TEST(SincTable, BandLimitedRowsAreSmoothSincShapes) {
    // At cutoff 0.5 the zero crossings fall on every second tap away from the centre.
    const auto table = makeSincTable(32, 256, 0.5, 9.0);
    for (std::size_t k = 2; k < 16; k += 2) {
        EXPECT_NEAR(table[15 + k], 0.0, 1e-7) << k;
        EXPECT_NEAR(table[15 - k], 0.0, 1e-7) << k;
    }
    EXPECT_GT(table[16], 0.1f);
}

// Half a sample of delay, full band, β 9: sinc(x)·I0(β√(1 − (x/16)²))/I0(β), summed to
// one, at x = k − 15.5 (worked out apart from this code). The far taps show the window.
TEST(SincTable, HalfSampleRowFollowsTheKaiserWindow) {
    const auto table = makeSincTable(32, 256, 1.0, 9.0);
    const float* row = table.data() + 128 * 32;
    const struct {
        std::size_t tap;
        double value;
    } cases[] = {{15, 0.633994203}, {13, 0.114729729}, {9, 0.023610360}, {1, 0.000191808}};
    for (const auto& c : cases)
        EXPECT_NEAR(row[c.tap], c.value, 2e-7) << c.tap;
}

TEST(SincTable, DegenerateSizesGiveAnEmptyTable) {
    EXPECT_TRUE(makeSincTable(0, 256, 1.0, 9.0).empty());
    EXPECT_TRUE(makeSincTable(32, 0, 1.0, 9.0).empty());
    EXPECT_TRUE(makeSincTable(-4, 256, 1.0, 9.0).empty());
}

} // namespace
} // namespace tavrin
