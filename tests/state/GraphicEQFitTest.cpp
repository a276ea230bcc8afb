/*
 * Tests the fit that turns a target curve, sampled at ten band centres, into ten band gains and a
 * preamp. The linear solver is checked alone first, then the fit by summing the responses of its
 * bands, and last the overloads that sample a parametric curve or an expert EQ before fitting.
 * Targets and gains are in dB at the same ten centres, in the same order.
 */
#include "state/GraphicEQFit.h"

#include "engine/dsp/AdvancedBandCenters.h"
#include "engine/dsp/BiquadCoefficients.h"

#include <gtest/gtest.h>
#include <limits>

namespace tavrin {
namespace {

TEST(GraphicEQFitTest, SolverEdgeCases) {
    // Three equations with two right-hand values have no result; a size mismatch is reported as an
    // empty optional.
    EXPECT_FALSE(solveLinearSystem({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 2}).has_value());
    // Not exactly singular, but once the first column is eliminated the second pivot is 1e-13 or
    // less, which counts as zero.
    EXPECT_FALSE(solveLinearSystem({{1, 0, 0}, {2, 1e-13, 0}, {0, 0, 1}}, {1, 2, 3}).has_value());
    EXPECT_FALSE(solveLinearSystem({{1, 0}, {0}}, {1, 2}).has_value()); // ragged
    // The zero in the first diagonal place forces a row exchange. The rows read y = 4, z = 5 and x
    // = 6, so the answer in column order is 6, 4, 5.
    const auto permuted = solveLinearSystem({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {4, 5, 6});
    ASSERT_TRUE(permuted.has_value());
    EXPECT_EQ(*permuted, (std::vector<double>{6, 4, 5}));
    EXPECT_EQ(*solveLinearSystem({}, {}), std::vector<double>{});
    const auto x = solveLinearSystem({{2, 1}, {1, 3}}, {3, 5});
    ASSERT_TRUE(x.has_value());
    EXPECT_NEAR((*x)[0], 0.8, 1e-12);
    EXPECT_NEAR((*x)[1], 1.4, 1e-12);
}

TEST(GraphicEQFitTest, ReproducesASummedTenBandCurve) {
    const double gains[10] = {4, -3, 6, -6, 2.5, 0, -1.5, 5, -4, 3};
    std::vector<double> target(10, 0.0);
    for (std::size_t b = 0; b < 10; ++b) {
        if (gains[b] == 0) {
            continue;
        }
        const auto k =
            BiquadCoefficients::peaking(advancedBandCentersHz[b], advancedBandQ, gains[b], 48000);
        for (std::size_t i = 0; i < 10; ++i) {
            target[i] += k.magnitudeDB(advancedBandCentersHz[i], 48000);
        }
    }
    // Neighbouring bands overlap, so the target at a centre is more than that band's own gain. The
    // fit is therefore judged by its summed response, not by comparing gains.
    const GraphicEQFit fit = fitGraphicEQ(target, 0, 48000);
    for (std::size_t i = 0; i < 10; ++i) {
        double sum = 0;
        for (std::size_t b = 0; b < 10; ++b) {
            if (fit.gainsDB[b] != 0) {
                sum += BiquadCoefficients::peaking(advancedBandCentersHz[b], advancedBandQ,
                                                   fit.gainsDB[b], 48000)
                           .magnitudeDB(advancedBandCentersHz[i], 48000);
            }
        }
        EXPECT_NEAR(sum, target[i], 0.01) << "centre " << i;
    }
}

TEST(GraphicEQFitTest, NormalisesClampsAndFallsBack) {
    const GraphicEQFit zeros = fitGraphicEQ(std::vector<double>(10, 0.0), 0, 48000);
    for (double g : zeros.gainsDB) {
        EXPECT_EQ(g, 0.0);
    }
    // The eleventh value is dropped, and the rest come back unchanged except that 30 and -30 are
    // held to 24 and -24. The preamp has its own limit of 12 either way, and NaN becomes 0.
    const GraphicEQFit eleven = fitGraphicEQ({1, 2, 3, 30, -30, 6, 7, 8, 9, 10, 11}, 15, 48000);
    EXPECT_EQ(eleven.gainsDB, (std::array<double, 10>{1, 2, 3, 24, -24, 6, 7, 8, 9, 10}));
    EXPECT_EQ(eleven.preampDB, 12.0);
    EXPECT_EQ(fitGraphicEQ({}, -20, 48000).preampDB, -12.0);
    EXPECT_EQ(fitGraphicEQ({}, std::numeric_limits<double>::quiet_NaN(), 48000).preampDB, 0.0);

    const std::vector<double> wild{1, -2, 3, 30, 5, -40, 7, 8, 9, 10};
    // No filter can be designed at a rate of 0, so the targets themselves are returned, clamped.
    const GraphicEQFit noRate = fitGraphicEQ(wild, 0, 0);
    EXPECT_EQ(noRate.gainsDB, (std::array<double, 10>{1, -2, 3, 24, 5, -24, 7, 8, 9, 10}));

    std::vector<double> one(10, 0.0);
    one[4] = 30;
    EXPECT_EQ(fitGraphicEQ(one, 0, 48000).gainsDB[4], 24.0);
}

TEST(GraphicEQFitTest, CurvesAreSampledWithoutTheirPreamp) {
    const ParametricEQCurve curve{-5, {{"PK", 1000, 4, 1.41}, {"LSC", 100, 3, 0.707}}};
    std::vector<double> target;
    for (double hz : advancedBandCentersHz) {
        target.push_back(curve.magnitudeDB(hz, 48000, false));
    }
    // The preamp of -5 travels beside the gains. Sampling the curve with it included would count
    // it twice.
    EXPECT_EQ(graphicEQGains(curve, 48000), fitGraphicEQ(target, -5, 48000));

    ParametricBand b;
    b.frequency = 2000;
    b.gainDB = -5;
    const ExpertEQParams params{{b}, 3};
    target.clear();
    for (double hz : advancedBandCentersHz) {
        target.push_back(ExpertEQParams::magnitudeDB(params.bands, hz, 48000, 0));
    }
    const GraphicEQFit fit = graphicEQGains(params, 48000);
    const GraphicEQFit expected = fitGraphicEQ(target, 3, 48000);
    EXPECT_EQ(fit.preampDB, 3.0);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(fit.gainsDB[i], expected.gainsDB[i], 1e-9);
    }
}

} // namespace
} // namespace tavrin
