/*
 * Checks the response in dB of an imported filter list with its preamp: the sum of the filters,
 * plus the preamp if asked for. Each filter must match the biquad expected for its token, with the
 * same clamps and the same choice of shelf formula as a parametric band.
 */
#include "state/ParametricEQCurve.h"

#include "engine/dsp/BiquadCoefficients.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ParametricEQCurveTest, PreampFlagAndEmptyCurve) {
    const ParametricEQCurve curve{-3.5, {}};
    EXPECT_EQ(curve.magnitudeDB(1000, 48000, true), -3.5);
    EXPECT_EQ(curve.magnitudeDB(1000, 48000, false), 0.0);
    const ParametricEQCurve one{-2, {{"PK", 1000, 6, 1.41}}};
    // At rate 0 the filters drop out and the preamp remains. At 48000 the 6 dB peak and the -2 dB
    // preamp give 4 dB at the centre.
    EXPECT_EQ(one.magnitudeDB(1000, 0, true), -2.0);
    EXPECT_NEAR(one.magnitudeDB(1000, 48000, true), 4.0, 1e-9);
}

TEST(ParametricEQCurveTest, FilterKindsAndDesignLimits) {
    struct Case {
        AutoEQFilter filter;
        BiquadCoefficients design;
    };
    // LP is no shelf, so it is designed as a peaking filter with its gain. Q 0.71 still picks the
    // matched shelf and 0.72 the cookbook one; 30000 Hz is held to 23999, 1 Hz below Nyquist.
    const Case cases[] = {
        {{"ls", 100, 6, 0.71}, BiquadCoefficients::shelf(true, 100, 6, 48000)},
        {{"HSQ", 8000, -3, 0.72}, BiquadCoefficients::cookbookShelf(false, 8000, 0.72, -3, 48000)},
        {{"LP", 500, 4, 2}, BiquadCoefficients::peaking(500, 2, 4, 48000)},
        {{"PK", 30000, 4, 2}, BiquadCoefficients::peaking(23999, 2, 4, 48000)},
        {{"PK", 0, 4, 0}, BiquadCoefficients::peaking(1, 0.0001, 4, 48000)},
    };
    for (const Case& c : cases) {
        const ParametricEQCurve curve{0, {c.filter}};
        for (double f : {50.0, 700.0, 9000.0}) {
            EXPECT_EQ(curve.magnitudeDB(f, 48000, false), c.design.magnitudeDB(f, 48000))
                << c.filter.typeToken << " at " << f;
        }
    }
    const ParametricEQCurve tiny{0, {{"PK", 1000, 1e-10, 1}}};
    EXPECT_EQ(tiny.magnitudeDB(1000, 48000, false), 0.0);
}

} // namespace
} // namespace tavrin
