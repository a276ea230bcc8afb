/*
 * Checks the curve arithmetic of the expert equalizer without any JSON: limiting bands and preamp,
 * choosing which bands are heard, and summing their magnitude and phase. Expected curves are
 * computed from the bands' own filter coefficients, so these tests cover the choosing and adding
 * of bands rather than the filter design. Exact comparison is used where a result must be
 * identical, and a tolerance where rounding may differ.
 */
#include "state/ExpertEQParams.h"

#include "support/BandTesting.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace tavrin {
namespace {

using ::tavrin::test::kInf;
using ::tavrin::test::kNaN;

using tavrin::test::band;

// The first four bands carry the interesting values, and the rest only push the count past the
// limit of 24.
TEST(ExpertEQParamsTest, ClampedBandsKeepsTwentyFourBandsWithinTheLimits) {
    std::vector<ParametricBand> bands(30);
    bands[0] = band(FilterType::peaking, 5, 30, 0);
    bands[0].dynThresholdDB = 10;
    bands[1] = band(FilterType::lowShelf, kNaN, kNaN, kNaN);
    bands[1].dynThresholdDB = kNaN;
    bands[2] = band(FilterType::highShelf, kInf, -kInf, kInf);
    bands[2].dynThresholdDB = -kInf;
    bands[3] = band(FilterType::notch, 440, -3, 2);
    const auto clamped = ExpertEQParams::clampedBands(bands);
    ASSERT_EQ(clamped.size(), 24u);
    // The surplus is cut from the end, so position 23 still holds the band it held before.
    EXPECT_EQ(clamped[23].id, bands[23].id);

    struct Expect {
        double hz, gain, q, threshold;
    };
    // One row per band. NaN becomes the field's default (1000 Hz, 0 dB, Q 1, -24 dB) and
    // infinities become the nearest limit. The last row is already within range and passes
    // unchanged.
    const Expect expect[] = {
        {20, 24, 0.1, 0}, {1000, 0, 1.0, -24}, {20000, -24, 24, -60}, {440, -3, 2, -24}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clamped[i].frequency, expect[i].hz);
        EXPECT_EQ(clamped[i].gainDB, expect[i].gain);
        EXPECT_EQ(clamped[i].q, expect[i].q);
        EXPECT_EQ(clamped[i].dynThresholdDB, expect[i].threshold);
        // Fields without limits are never changed.
        EXPECT_EQ(clamped[i].id, bands[i].id);
        EXPECT_EQ(clamped[i].type, bands[i].type);
    }
    EXPECT_EQ(ExpertEQParams::clampedPreampDB(kNaN), 0.0);
    EXPECT_EQ(ExpertEQParams::clampedPreampDB(30), 24.0);
    EXPECT_EQ(ExpertEQParams::clampedPreampDB(-kInf), -24.0);
}

TEST(ExpertEQParamsTest, FlatCurveHasNoBandsAndZeroPreamp) {
    EXPECT_TRUE(ExpertEQParams::flat().bands.empty());
    EXPECT_EQ(ExpertEQParams::flat().preampDB, 0.0);
    EXPECT_EQ(ExpertEQParams::flat(), ExpertEQParams{});
}

// Solo counts only on an enabled band. At first a is soloed and enabled, so it alone is heard; c
// is soloed but disabled and adds nothing.
TEST(ExpertEQParamsTest, SoloDecidesTheAudibleBands) {
    ParametricBand a, b, c;
    a.isSoloed = true;
    c.isSoloed = true;
    c.isEnabled = false;
    auto heard = ExpertEQParams::audibleBands({a, b, c});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, a.id);

    // With a disabled too, no solo is in effect, and selection returns to all enabled bands, here
    // just b. Otherwise a disabled soloed band would silence the whole curve.
    a.isEnabled = false;
    EXPECT_FALSE(ExpertEQParams::hasSoloedBand({a, b, c}));
    heard = ExpertEQParams::audibleBands({a, b, c});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].id, b.id);

    ParametricBand d;
    // The silent band sits in the middle to show that the others keep their input order.
    heard = ExpertEQParams::audibleBands({b, a, d});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].id, b.id);
    EXPECT_EQ(heard[1].id, d.id);
}

// The expectation adds only the peak and the lowpass: the flat band contributes 0 dB and the muted
// one is disabled. The lowpass also has a gain of 0 but still shapes the curve, so zero gain is no
// reason to skip a band of that type.
TEST(ExpertEQParamsTest, MagnitudeSumsTheAudibleBandsPlusTheOffset) {
    ParametricBand peak = band(FilterType::peaking, 1000, 6, 1.41);
    ParametricBand flat = band(FilterType::peaking, 3000, 0, 1);
    ParametricBand low = band(FilterType::lowpass, 8000, 0, 0.707);
    ParametricBand muted = band(FilterType::peaking, 1000, 12, 1);
    muted.isEnabled = false;
    const std::vector<ParametricBand> bands{peak, flat, low, muted};
    const auto response = ExpertEQParams::magnitudeResponse(bands, 48000, -2.5);
    for (double f : {20.0, 440.0, 1000.0, 7000.0, 19000.0}) {
        const double expected = -2.5 + peak.biquadCoefficients(48000).magnitudeDB(f, 48000) +
                                low.biquadCoefficients(48000).magnitudeDB(f, 48000);
        EXPECT_NEAR(ExpertEQParams::magnitudeDB(bands, f, 48000, -2.5), expected, 1e-9) << f;
        // The returned function and the direct call must agree exactly, not just closely.
        EXPECT_EQ(response(f), ExpertEQParams::magnitudeDB(bands, f, 48000, -2.5)) << f;
    }
    EXPECT_NEAR(ExpertEQParams::magnitudeDB({peak}, 1000, 48000, 0), 6.0, 1e-9);
    // A peaking band at 0 dB adds exactly nothing; no rate gives the offset.
    EXPECT_EQ(ExpertEQParams::magnitudeDB({flat}, 3000, 48000, 1.25), 1.25);
    EXPECT_EQ(ExpertEQParams::magnitudeDB(bands, 1000, 0, 3.0), 3.0);
    // With no bands only the offset remains.
    EXPECT_EQ(ExpertEQParams::magnitudeDB({}, 1000, 48000, -7.0), -7.0);
}

// Sections in series add their phases, just as their magnitudes add in decibels.
TEST(ExpertEQParamsTest, PhaseResponseSumsSectionPhases) {
    const ParametricBand lp = band(FilterType::lowpass, 1000, 0, 0.707);
    const ParametricBand hp = band(FilterType::highpass, 200, 0, 0.707);
    const auto phase = ExpertEQParams::phaseResponse({lp, hp}, 48000);
    for (double f : {50.0, 1000.0, 5000.0}) {
        EXPECT_NEAR(phase(f),
                    lp.biquadCoefficients(48000).phaseRadians(f, 48000) +
                        hp.biquadCoefficients(48000).phaseRadians(f, 48000),
                    1e-12);
    }
    // A lowpass at its corner lags by a quarter turn.
    EXPECT_NEAR(ExpertEQParams::phaseResponse({lp}, 48000)(1000), -std::numbers::pi / 2, 1e-9);
    // An empty list is a valid curve with exactly zero phase.
    EXPECT_EQ(ExpertEQParams::phaseResponse({}, 48000)(1000), 0.0);
}

} // namespace
} // namespace tavrin
