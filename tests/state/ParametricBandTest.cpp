/*
 * Checks which biquad a parametric band designs for its type, frequency, gain and Q, and what
 * makes two bands equal. The design clamps frequency and Q first, then picks the formula by type;
 * a band that has no effect yields the identity filter. Coefficients are compared exactly, so both
 * sides must go through the same arithmetic.
 */
#include "state/ExpertEQParams.h"
#include "support/BandTesting.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace tavrin {
namespace {

using tavrin::test::band;

TEST(ParametricBandTest, BandDesignFollowsTypeAndLimits) {
    // At 16 kHz a 9 kHz band is designed just below Nyquist.
    EXPECT_EQ(band(FilterType::peaking, 9000, 6, 1).biquadCoefficients(16000),
              BiquadCoefficients::peaking(7999, 1, 6, 16000));
    // The frequency is raised to 1 Hz and Q to 0.0001, which keeps the design away from a division
    // by zero. Note the argument orders: band() takes gain before Q, peaking() takes Q before
    // gain.
    EXPECT_EQ(band(FilterType::peaking, 0.2, 6, 0).biquadCoefficients(48000),
              BiquadCoefficients::peaking(1, 0.0001, 6, 48000));
    // q 0.707 picks the matched shelf, 0.72 the cookbook shelf.
    EXPECT_EQ(band(FilterType::lowShelf, 100, 6, 0.707).biquadCoefficients(48000),
              BiquadCoefficients::shelf(true, 100, 6, 48000));
    EXPECT_EQ(band(FilterType::lowShelf, 100, 6, 0.72).biquadCoefficients(48000),
              BiquadCoefficients::cookbookShelf(true, 100, 0.72, 6, 48000));
    EXPECT_EQ(band(FilterType::highShelf, 8000, -3, 0.707).biquadCoefficients(44100),
              BiquadCoefficients::shelf(false, 8000, -3, 44100));
    EXPECT_EQ(band(FilterType::lowpass, 500, 0, 0.7).biquadCoefficients(48000),
              BiquadCoefficients::lowpass(500, 0.7, 48000));
    EXPECT_EQ(band(FilterType::highpass, 500, 0, 0.7).biquadCoefficients(48000),
              BiquadCoefficients::highpass(500, 0.7, 48000));
    // Notch and band pass have no gain, so the 3 dB is ignored.
    EXPECT_EQ(band(FilterType::notch, 500, 3, 4).biquadCoefficients(48000),
              BiquadCoefficients::notch(500, 4, 48000));
    EXPECT_EQ(band(FilterType::bandpass, 500, 3, 4).biquadCoefficients(48000),
              BiquadCoefficients::bandpass(500, 4, 48000));

    const auto identity = BiquadCoefficients::identity();
    // Peaking and shelf bands with a gain of practically zero, here up to 5e-10 dB, do nothing and
    // become the identity, as does a band at sample rate 0. A lowpass still filters at 0 dB, so
    // the gain test must not apply to it.
    EXPECT_EQ(band(FilterType::peaking, 1000, 0, 1).biquadCoefficients(48000), identity);
    EXPECT_EQ(band(FilterType::highShelf, 1000, 5e-10, 1).biquadCoefficients(48000), identity);
    EXPECT_EQ(band(FilterType::peaking, 1000, 6, 1).biquadCoefficients(0), identity);
    EXPECT_NE(band(FilterType::lowpass, 1000, 0, 1).biquadCoefficients(48000), identity);
    ParametricBand off = band(FilterType::lowpass, 1000, 0, 1);
    off.isEnabled = false;
    EXPECT_EQ(off.biquadCoefficients(48000), identity);
}

TEST(ParametricBandTest, EqualityIncludesIdentityAndColour) {
    ParametricBand a;
    ParametricBand b = a;
    EXPECT_EQ(a, b);
    // Two bands with the same sound but different ids are unequal. The copy afterwards restores
    // the id, so that only the colour differs in the next check.
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
    b = a;
    b.color = RGBAColor{1, 0, 0, 1};
    EXPECT_NE(a, b);
    a.color = RGBAColor{1, 0, 0, 1};
    EXPECT_EQ(a, b);
    b.color->a = 0.5;
    EXPECT_NE(a, b);
    EXPECT_NE(ExpertEQParams({{a}, 0}), ExpertEQParams({{a}, 0.5}));
}

} // namespace
} // namespace tavrin
