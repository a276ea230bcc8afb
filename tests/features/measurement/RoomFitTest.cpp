/*
 * Runs the room fit on synthetic 240-point curves in dB, one value per point of the shared
 * frequency grid, and checks the bands, error figures and corrected range it gives back. The tests
 * of the fit itself start from one set of session options and change what they are about. The
 * first test also rebuilds the corrected curve from the returned bands and compares its error with
 * the reported one.
 */
#include "features/measurement/RoomFit.h"

#include "RoomSignals.h"
#include "features/measurement/MicCalibration.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/RoomTargetCurve.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

namespace rm = RoomMeasurement;
using ::tavrin::test::kRate;

RoomFit::Options sessionOptions(RoomTarget target = RoomTarget::flat) {
    RoomFit::Options o;
    o.target = target;
    // No upper limit is given, so the fit chooses one; for the flat target the tests expect 400
    // Hz.
    o.maxCorrectionHz = std::nullopt;
    o.minCorrectionHz = 25;
    o.maxBands = 8;
    o.maxBoostDB = 6;
    o.maxCutDB = 12;
    o.minImprovementDB = 0.15;
    return o;
}

/// A room of two Gaussian modes in log frequency, normalised like a take.
std::vector<double> modalRoom() {
    // The modes peak at 9 dB on 60 Hz and 4 dB on 160 Hz. The first is narrow: at 60 × e^0.12,
    // about 67.6 Hz, it has fallen to 9/e, about 3.3 dB.
    std::vector<double> curve(240);
    const auto& f = rm::frequencies();
    for (std::size_t j = 0; j < 240; ++j)
        curve[j] = 9 * std::exp(-std::pow(std::log(f[j] / 60) / 0.12, 2)) +
                   4 * std::exp(-std::pow(std::log(f[j] / 160) / 0.35, 2));
    return rm::normalized(curve, 200, 2000);
}

/// The measured curve with the fit's bands applied, through each band's own
/// coefficients rather than the fit's response helper.
std::vector<double> corrected(const std::vector<double>& measured, const ExpertEQParams& params) {
    // Sections in series multiply their magnitudes, so their dB values add. The preamp is not part
    // of this sum.
    std::vector<double> out = measured;
    const auto& f = rm::frequencies();
    for (const auto& band : params.bands) {
        const auto c = band.biquadCoefficients(kRate);
        for (std::size_t j = 0; j < 240; ++j)
            out[j] += measurementtest::biquadDB(c, f[j], kRate);
    }
    return out;
}

TEST(RoomFit, FlattensASyntheticRoomWithinItsLimits) {
    for (RoomTarget target : {RoomTarget::flat}) {
        const auto measured = modalRoom();
        const auto result = RoomFit::fit(measured, sessionOptions(target), kRate);
        ASSERT_FALSE(result.params.bands.empty());
        EXPECT_LT(result.params.bands.size(), 25u);
        EXPECT_LT(result.worstErrorDB, 1.5);
        EXPECT_LE(result.rmsErrorDB, result.worstErrorDB);
        for (const auto& band : result.params.bands) {
            EXPECT_LE(band.gainDB, 6.0);
            EXPECT_LE(band.frequency, 420.0);
            EXPECT_EQ(band.type, FilterType::peaking);
        }
        // Applying the bands to the room lands within the stated error of the target.
        const auto after = corrected(measured, result.params);
        const auto goal = RoomTargetCurve::curve(target, std::nullopt);
        const auto& f = rm::frequencies();
        double worst = 0;
        for (std::size_t j = 0; j < 240; ++j) {
            if (f[j] < 25 || f[j] > 400)
                continue;
            worst = std::max(worst, std::abs(after[j] - goal[j]));
        }
        EXPECT_LT(worst, 1.5 + 1e-6);
        // The recomputed worst error must agree with the reported one, not just stay under the
        // limit, so worstErrorDB has to describe the bands actually returned.
        EXPECT_NEAR(worst, result.worstErrorDB, 1e-6);
    }
    // The correction at the mode itself is a deep cut.
    const auto result = RoomFit::fit(modalRoom(), sessionOptions(), kRate);
    const auto& f = rm::frequencies();
    std::size_t at60 = 0;
    // Stops at the first grid point not below 60 Hz: index 38 is about 59.98 Hz, so this gives 39,
    // about 61.7 Hz.
    while (f[at60] < 60)
        ++at60;
    const auto after = corrected(std::vector<double>(240, 0.0), result.params);
    EXPECT_LT(after[at60], -3.0);
}

// Hostile calibrations (frequencies whose logarithms are equal, levels near the largest
// double) once made the interpolation give NaN and the fit read an empty response.
TEST(RoomFit, SurvivesHostileCalibrationsWithAFiniteResult) {
    // In the first entry a slope over log frequency would divide by zero. In the second, 1e308
    // minus -1e308 is 2e308, past the largest double of about 1.8e308, so a plain difference of
    // levels becomes infinite; the third overflows in the same way.
    const std::vector<MicCalibration> calibrations = {
        {{{113.28386844125188, 0}, {113.2838684412519, 1}, {20000, 0}}, {}},
        {{{20, 1e308}, {200, -1e308}, {20000, 1e308}}, {}},
        {{{20, -1.7e308}, {20000, 1.7e308}}, {}},
    };
    for (const auto& calibration : calibrations) {
        const auto curve = rm::applyCalibration(modalRoom(), calibration);
        const auto result = RoomFit::fit(curve, sessionOptions(), kRate);
        EXPECT_TRUE(std::isfinite(result.worstErrorDB));
        EXPECT_TRUE(std::isfinite(result.rmsErrorDB));
        for (const auto& band : result.params.bands)
            EXPECT_TRUE(std::isfinite(band.gainDB) && std::isfinite(band.frequency));
    }
    // Equal logarithms: the lower point's level, never NaN.
    const auto equalLogs = rm::applyCalibration(std::vector<double>(240, 0.0), calibrations[0]);
    for (double v : equalLogs)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(RoomFit, ANonFiniteMeasurementAsksForNoCorrectionThere) {
    // The untouched points are zero, which is on the flat target, so a band could only come from
    // the bad points. Indices 0 and 6 become infinite, 3 and 9 NaN, and so on.
    auto measured = std::vector<double>(240, 0.0);
    for (std::size_t j = 0; j < 240; j += 3)
        measured[j] = j % 2 ? std::numeric_limits<double>::quiet_NaN()
                            : std::numeric_limits<double>::infinity();
    const auto result = RoomFit::fit(measured, sessionOptions(), kRate);
    EXPECT_TRUE(result.params.bands.empty());
    EXPECT_TRUE(std::isfinite(result.worstErrorDB));
}

TEST(RoomFit, ARoomOnTargetGetsNothing) {
    const auto result = RoomFit::fit(std::vector<double>(240, 0.0), sessionOptions(), kRate);
    EXPECT_TRUE(result.params.bands.empty());
    EXPECT_EQ(result.params.preampDB, 0);
    EXPECT_EQ(result.worstErrorDB, 0);
    EXPECT_EQ(result.rmsErrorDB, 0);
    EXPECT_EQ(result.correctedRange, (RoomFit::Range{25, 400}));
}

TEST(RoomFit, WrongLengthAndEmptyRangeGiveNoCorrection) {
    const auto empty = RoomFit::fit({}, sessionOptions(), kRate);
    EXPECT_TRUE(empty.params.bands.empty());
    EXPECT_TRUE(empty.residualDB.empty());
    EXPECT_EQ(empty.correctedRange, (RoomFit::Range{25, 25}));

    auto options = sessionOptions();
    // The neighbouring grid points are about 989.9 and 1018.9 Hz, so the range holds no point to
    // correct. The residual still has its full length, and the range is reported as asked.
    options.minCorrectionHz = 1000;
    options.maxCorrectionHz = 1010; // between two grid points
    const auto none = RoomFit::fit(modalRoom(), options, kRate);
    EXPECT_TRUE(none.params.bands.empty());
    EXPECT_EQ(none.residualDB, std::vector<double>(240, 0.0));
    EXPECT_EQ(none.correctedRange, (RoomFit::Range{1000, 1010}));

    options = sessionOptions();
    options.maxBoostDB = -8; // below the negative cut of 6 dB: no gain is allowed
    options.maxCutDB = 6;
    const auto impossible = RoomFit::fit(modalRoom(), options, kRate);
    EXPECT_TRUE(impossible.params.bands.empty());
    // The room has clear modes, yet the error reads 0: with no gain possible the fit does not
    // report the uncorrected deviation.
    EXPECT_EQ(impossible.worstErrorDB, 0);
}

TEST(RoomFit, ClampsTheRangeToTheGrid) {
    struct Case {
        double minHz;
        std::optional<double> maxHz;
        RoomFit::Range want;
        std::size_t points; // grid points of a residual that is 1 dB everywhere
    };
    // The point counts follow from the grid: 25 to 400 Hz covers indices 8 to 103, which is 96
    // points, and 20 to 100 Hz covers 0 to 55, which is 56.
    const Case cases[] = {
        {25, std::nullopt, {25, 400}, 96},
        {10, 100, {20, 100}, 56},
        {10, 30000, {20, 20000}, 240},
    };
    for (const auto& c : cases) {
        auto options = sessionOptions();
        options.minCorrectionHz = c.minHz;
        options.maxCorrectionHz = c.maxHz;
        // With no bands allowed the residual stays at 1 dB on each point, so the worst and RMS
        // errors must both be 1.
        options.maxBands = 0;
        const auto result = RoomFit::fit(std::vector<double>(240, 1.0), options, kRate);
        EXPECT_EQ(result.correctedRange, c.want);
        EXPECT_TRUE(result.params.bands.empty());
        std::size_t inRange = 0;
        for (std::size_t j = 0; j < 240; ++j)
            inRange += rm::frequencies()[j] >= c.want.lower && rm::frequencies()[j] <= c.want.upper;
        EXPECT_EQ(inRange, c.points);
        EXPECT_DOUBLE_EQ(result.worstErrorDB, 1.0);
        EXPECT_DOUBLE_EQ(result.rmsErrorDB, 1.0);
    }
}

TEST(RoomFit, LimitsBoostAndTheNumberOfBands) {
    // A deep null asks for far more boost than allowed.
    std::vector<double> dip(240);
    for (std::size_t j = 0; j < 240; ++j)
        dip[j] = -20 * std::exp(-std::pow((double(j) - 70) / 4, 2));
    const auto result = RoomFit::fit(dip, sessionOptions(), kRate);
    ASSERT_FALSE(result.params.bands.empty());
    for (const auto& band : result.params.bands)
        EXPECT_LE(band.gainDB, 6.0);

    // Two modes of the same height: the first band goes to the lower one.
    std::vector<double> twins(240);
    for (std::size_t j = 0; j < 240; ++j)
        twins[j] = 5 * std::exp(-std::pow((double(j) - 60) / 3, 2)) +
                   5 * std::exp(-std::pow((double(j) - 90) / 3, 2));
    // The tie must be exact or the test would not show which mode wins. Each tail at the other
    // peak is 5 × e^-100, too small to change a double of 5.
    ASSERT_EQ(twins[60], twins[90]);
    const auto tie = RoomFit::fit(twins, sessionOptions(), kRate);
    ASSERT_FALSE(tie.params.bands.empty());
    EXPECT_EQ(tie.params.bands[0].frequency, rm::frequencies()[60]);

    std::vector<double> rough(240);
    for (std::size_t j = 0; j < 240; ++j)
        rough[j] = (j % 7) * 1.7 - 5;
    auto options = sessionOptions();
    options.maxBands = 100;
    options.minImprovementDB = 0;
    // With the improvement threshold at 0 and 100 bands asked for, the fit must still stop at 24.
    EXPECT_LE(RoomFit::fit(rough, options, kRate).params.bands.size(), 24u);
    options.maxBands = 0;
    EXPECT_TRUE(RoomFit::fit(rough, options, kRate).params.bands.empty());

    // Errors of 0.05 dB or less are left alone; a little more is still corrected.
    options.maxBands = 8;
    // minImprovementDB is still 0 from above, so a missing band at 0.05 dB cannot be put down to
    // the improvement threshold.
    for (double height : {0.05, 0.3}) {
        std::vector<double> small(240);
        for (std::size_t j = 0; j < 240; ++j)
            small[j] = height * std::exp(-std::pow((double(j) - 90) / 6, 2));
        EXPECT_EQ(RoomFit::fit(small, options, kRate).params.bands.empty(), height == 0.05)
            << height;
    }
}

TEST(RoomFit, PeakingResponseHasItsGainAtTheCentre) {
    EXPECT_EQ(RoomFit::peakingResponse(100, 1, 0, kRate), std::vector<double>(240, 0.0));
    EXPECT_EQ(RoomFit::peakingResponse(100, 1, 6, 0), std::vector<double>(240, 0.0));
    const auto& f = rm::frequencies();
    const auto r = RoomFit::peakingResponse(f[80], 2, -7.5, kRate);
    EXPECT_NEAR(r[80], -7.5, 1e-6);
    EXPECT_NEAR(r[0], 0.0, 0.2);
    EXPECT_NEAR(r[239], 0.0, 0.05);
    // The second argument picks indices: (9 + 16) / 2 = 12.5, and the 100 at index 2 is ignored.
    // Picking none gives 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(RoomFit::rms({3, 4, 100}, {0, 1}), std::sqrt(12.5));
    EXPECT_EQ(RoomFit::rms({3}, {}), 0);
}

} // namespace
} // namespace tavrin
