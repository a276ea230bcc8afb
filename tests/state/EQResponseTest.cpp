/*
 * Pins the point lists from which equalizer graphs are drawn. Positions and heights are fractions
 * of the graph, and logSweep supplies the frequencies that the band and phase curves are evaluated
 * at. The tests rebuild the same sweep and compare point by point, so its count, limits and extra
 * frequencies must match those given to the curve.
 */
#include "state/EQResponse.h"

#include "support/BandTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace tavrin {
namespace {

using tavrin::test::band;

TEST(EQResponseTest, LogSweepSpacingExtrasAndDuplicates) {
    // A sweep needs at least two points; below that the result is empty, even when an extra
    // frequency is given.
    EXPECT_TRUE(EQResponse::logSweep(1, {}, 20, 20000).empty());
    EXPECT_TRUE(EQResponse::logSweep(0, {1000}, 20, 20000).empty());

    const auto five = EQResponse::logSweep(5, {}, 20, 20000);
    ASSERT_EQ(five.size(), 5u);
    // Equal steps in x are equal ratios in frequency: hz = 20 * 1000^x, so x = 0.25 gives 112.47.
    const double hz[] = {20, 112.47, 632.46, 3556.56, 20000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(five[i].x, i * 0.25);
        EXPECT_NEAR(five[i].hz, hz[i], 0.01);
    }

    // In range: added at its exact position; out of range: ignored; on a sweep point:
    // dropped as a duplicate.
    const auto withExtras =
        EQResponse::logSweep(5, {1000, 10, 30000, 632.4555320336759}, 20, 20000);
    ASSERT_EQ(withExtras.size(), 6u);
    // 1000 Hz is 50 times the lower limit of a range spanning three decades, so x = log10(50) / 3,
    // about 0.566, just after the midpoint at index 2.
    EXPECT_NEAR(withExtras[3].x, std::log10(50.0) / 3.0, 1e-15);
    EXPECT_EQ(withExtras[3].hz, 1000.0);
    for (std::size_t i = 1; i < withExtras.size(); ++i) {
        EXPECT_LT(withExtras[i - 1].x, withExtras[i].x);
    }
}

TEST(EQResponseTest, BandCurveMatchesTheParametricMagnitude) {
    const ParametricBand b = band(FilterType::peaking, 1000, 9, 2);
    const auto curve = EQResponse::bandCurve(b, 64, -12, 12, 20, 20000, 48000);
    // The curve adds the band's own centre frequency to the sweep, so the peak is hit exactly; the
    // comparison sweep needs the same extra point to line up.
    const auto sweep = EQResponse::logSweep(64, {1000}, 20, 20000);
    ASSERT_EQ(curve.size(), sweep.size());
    bool sawCentre = false;
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const double dB = ExpertEQParams::magnitudeDB({b}, sweep[i].hz, 48000, 0);
        EXPECT_EQ(curve[i].first, sweep[i].x);
        EXPECT_NEAR(curve[i].second, (dB + 12) / 24, 1e-12);
        if (sweep[i].hz == 1000) {
            sawCentre = true;
            // At its centre the band reaches its full 9 dB, and (9 + 12) / 24 = 0.875 of the
            // height.
            EXPECT_NEAR(curve[i].second, 21.0 / 24.0, 1e-9);
        }
    }
    EXPECT_TRUE(sawCentre);

    // Beyond the graph's range the curve is clamped; a disabled band draws 0 dB.
    const auto clipped =
        EQResponse::bandCurve(band(FilterType::notch, 1000, 0, 4), 32, -12, 12, 20, 20000, 48000);
    double lowest = 1;
    for (const auto& p : clipped) {
        lowest = std::min(lowest, p.second);
    }
    EXPECT_EQ(lowest, 0.0);
    ParametricBand off = b;
    off.isEnabled = false;
    for (const auto& p : EQResponse::bandCurve(off, 16, -12, 12, 20, 20000, 48000)) {
        EXPECT_EQ(p.second, 0.5);
    }
    // Equal limits do not divide by zero.
    for (const auto& p : EQResponse::bandCurve(b, 16, 0, 0, 20, 20000, 48000)) {
        // Only the two edges are accepted, so a NaN height would fail both comparisons.
        EXPECT_TRUE(p.second == 0.0 || p.second == 1.0);
    }
}

TEST(EQResponseTest, PhaseCurveRangeAndMapping) {
    // With too few points there is no curve, but the range is still pi, so a caller can always
    // scale its axis by it.
    const auto empty = EQResponse::phaseCurve(ExpertEQParams::flat(), 1, {}, 20, 20000, 48000);
    EXPECT_TRUE(empty.first.empty());
    EXPECT_EQ(empty.second, std::numbers::pi);

    const auto flat = EQResponse::phaseCurve(ExpertEQParams::flat(), 16, {}, 20, 20000, 48000);
    EXPECT_EQ(flat.second, std::numbers::pi);
    for (const auto& p : flat.first) {
        EXPECT_EQ(p.second, 0.5);
    }

    // Three lowpasses lag up to about 3 pi before wrapping: the range grows past pi.
    const ParametricBand lp = band(FilterType::lowpass, 1000, 0, 0.707);
    const ExpertEQParams lps{{lp, lp, lp}, 0};
    const auto [points, range] = EQResponse::phaseCurve(lps, 64, {}, 20, 20000, 48000);
    const auto phase = ExpertEQParams::phaseResponse(lps.bands, 48000);
    const auto sweep = EQResponse::logSweep(64, {}, 20, 20000);
    double largest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        largest = std::max(largest, std::abs(phase(sweep[i].hz)));
        // The axis runs from -range at height 0 to +range at height 1, so zero phase sits at 0.5.
        // With a range of 3 pi, a lag of 1.5 pi is drawn at 0.25.
        EXPECT_NEAR(points[i].second, phase(sweep[i].hz) / (2 * range) + 0.5, 1e-12);
    }
    EXPECT_GT(largest, std::numbers::pi);
    // The range is the largest phase rounded up to a whole multiple of pi, taken over the sampled
    // points only.
    EXPECT_EQ(range, std::ceil(largest / std::numbers::pi) * std::numbers::pi);
}

} // namespace
} // namespace tavrin
