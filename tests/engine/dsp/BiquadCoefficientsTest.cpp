/*
 * Checks the filter designs by evaluating their magnitude response in decibels at chosen
 * frequencies. The matched peaking and shelf designs are held to their gains at the centre or
 * corner, at DC and, for some shelves, at Nyquist. The cookbook designs are compared with analog
 * transfer functions computed here independently. The remaining tests fix the choice between the
 * two shelf designs, the limits of the magnitude function and the distance between two coefficient
 * sets.
 */
#include "engine/dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace tavrin {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(BiquadCoefficientsTest, MatchedPeakingHitsItsGainExactlyAtTheCentreAndZeroAtDC) {
    struct Case {
        double hz, q, gainDB, rate;
    };
    // The cases reach extremes on purpose: 15999 Hz at a rate of 32000 lies 1 Hz below Nyquist,
    // and the quality runs from 0.1 to 8.
    const Case cases[] = {{1000, 1.41, 6, 48000},  {1000, 1.41, -6, 48000},  {31, 1.41, 12, 48000},
                          {16000, 1.41, 6, 44100}, {15999, 1.41, -9, 32000}, {200, 0.3, 3, 96000},
                          {8000, 8.0, 24, 48000},  {100, 0.1, -24, 48000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz q " << c.q << " " << c.gainDB << " dB");
        const auto k = BiquadCoefficients::peaking(c.hz, c.q, c.gainDB, c.rate);
        EXPECT_NEAR(k.magnitudeDB(c.hz, c.rate), c.gainDB, 1e-8);
        EXPECT_NEAR(k.magnitudeDB(0.0, c.rate), 0.0, 1e-9);
        // The centre is the extreme: a little to either side is closer to 0 dB.
        EXPECT_LT(std::abs(k.magnitudeDB(c.hz * 0.98, c.rate)), std::abs(c.gainDB));
        EXPECT_LT(std::abs(k.magnitudeDB(c.hz * 1.02, c.rate)), std::abs(c.gainDB));
    }
}

TEST(BiquadCoefficientsTest, PeakingCutMirrorsBoost) {
    const auto up = BiquadCoefficients::peaking(1000, 1.41, 6, 48000);
    const auto down = BiquadCoefficients::peaking(1000, 1.41, -6, 48000);
    for (double f : {100.0, 500.0, 1000.0, 2000.0, 10000.0}) {
        // Opposite gains should give reciprocal responses, which in decibels differ only in sign.
        // The match is close but not exact, hence a wider tolerance than in the peaking test.
        EXPECT_NEAR(up.magnitudeDB(f, 48000), -down.magnitudeDB(f, 48000), 1e-4) << f;
    }
}

TEST(BiquadCoefficientsTest, MatchedShelvesPassHalfTheGainAtTheCorner) {
    const auto low = BiquadCoefficients::shelf(true, 100, 6, 48000);
    // Half of the 6 dB is reached at the corner, all of it at DC and none at Nyquist, here 24000
    // Hz.
    EXPECT_NEAR(low.magnitudeDB(100, 48000), 3.0, 0.02);
    EXPECT_NEAR(low.magnitudeDB(0, 48000), 6.0, 1e-9);
    EXPECT_NEAR(low.magnitudeDB(24000, 48000), 0.0, 1e-6);

    const auto high = BiquadCoefficients::shelf(false, 10000, 6, 48000);
    EXPECT_NEAR(high.magnitudeDB(10000, 48000), 2.96, 0.02);
    // Nyquist is only 2.4 times the corner, so the shelf has not yet risen to its full 6 dB there.
    EXPECT_NEAR(high.magnitudeDB(24000, 48000), 5.81, 0.02);
    EXPECT_NEAR(high.magnitudeDB(0, 48000), 0.0, 1e-9);

    const auto cut = BiquadCoefficients::shelf(true, 105, -8, 44100);
    EXPECT_NEAR(cut.magnitudeDB(105, 44100), -4.0, 0.05);
    EXPECT_NEAR(cut.magnitudeDB(0, 44100), -8.0, 1e-9);
}

TEST(BiquadCoefficientsTest, ShelfWithQualityPicksMatchedNearButterworthElseCookbook) {
    // The comparisons are exact because the same design must be chosen, not a similar one.
    // Qualities of 0.707 and 0.716 give the matched shelf, while 0.72 already gives the cookbook
    // one, so the limit lies between 0.716 and 0.72.
    EXPECT_EQ(BiquadCoefficients::shelf(true, 100, 0.707, 6, 48000),
              BiquadCoefficients::shelf(true, 100, 6, 48000));
    EXPECT_EQ(BiquadCoefficients::shelf(false, 9000, 0.716, -4, 48000),
              BiquadCoefficients::shelf(false, 9000, -4, 48000));
    EXPECT_EQ(BiquadCoefficients::shelf(true, 100, 1.0, 6, 48000),
              BiquadCoefficients::cookbookShelf(true, 100, 1.0, 6, 48000));
    EXPECT_EQ(BiquadCoefficients::shelf(false, 100, 0.72, 6, 48000),
              BiquadCoefficients::cookbookShelf(false, 100, 0.72, 6, 48000));
}

// Analog prototypes evaluated at the bilinear-warped frequency: the textbook oracle for
// every cookbook design.
double prototypeDB(std::complex<double> num, std::complex<double> den) {
    // A numerator of zero gives minus infinity here; the caller clips it before comparing.
    return 20.0 * std::log10(std::abs(num) / std::abs(den));
}

TEST(BiquadCoefficientsTest, CookbookDesignsMatchTheirAnalogPrototypes) {
    const double rate = 48000;
    const double f0 = 1500;
    const double q = 2.0;
    const double gainDB = 7.5;
    // A is the square root of the amplitude gain: 7.5 dB gives about 1.54, and its square, about
    // 2.37, is 7.5 dB again.
    const double A = std::pow(10.0, gainDB / 40.0);
    const std::complex<double> j(0, 1);
    struct Design {
        const char* name;
        BiquadCoefficients k;
        std::function<double(std::complex<double>)> oracle;
    };
    const Design designs[] = {
        {"lowpass", BiquadCoefficients::lowpass(f0, q, rate),
         [&](std::complex<double> s) {
             return prototypeDB(1.0, s * s + s / q + 1.0);
         }},
        {"highpass", BiquadCoefficients::highpass(f0, q, rate),
         [&](std::complex<double> s) {
             return prototypeDB(s * s, s * s + s / q + 1.0);
         }},
        {"bandpass", BiquadCoefficients::bandpass(f0, q, rate),
         [&](std::complex<double> s) {
             return prototypeDB(s / q, s * s + s / q + 1.0);
         }},
        {"notch", BiquadCoefficients::notch(f0, q, rate),
         [&](std::complex<double> s) {
             return prototypeDB(s * s + 1.0, s * s + s / q + 1.0);
         }},
        {"low shelf", BiquadCoefficients::cookbookShelf(true, f0, q, gainDB, rate),
         [&](std::complex<double> s) {
             // At s = 0 this is A * A / 1, the full gain, and for large s it tends to 1. The high
             // shelf below is its mirror image.
             return prototypeDB(A * (s * s + std::sqrt(A) / q * s + A),
                                A * s * s + std::sqrt(A) / q * s + 1.0);
         }},
        {"high shelf", BiquadCoefficients::cookbookShelf(false, f0, q, gainDB, rate),
         [&](std::complex<double> s) {
             return prototypeDB(A * (A * s * s + std::sqrt(A) / q * s + 1.0),
                                s * s + std::sqrt(A) / q * s + A);
         }},
    };
    for (const Design& d : designs) {
        for (double f : {50.0, 700.0, 1500.0, 3100.0, 15000.0}) {
            // The bilinear transform bends the frequency axis by a tangent, so the prototype is
            // evaluated at the bent frequency relative to the centre. At 1500 Hz the ratio is 1,
            // which puts s at j.
            const double omega = std::tan(kPi * f / rate) / std::tan(kPi * f0 / rate);
            // The notch's exact zero at its centre reads as the -240 dB floor.
            EXPECT_NEAR(d.k.magnitudeDB(f, rate), std::max(-240.0, d.oracle(j * omega)), 1e-6)
                << d.name << " at " << f << " Hz";
        }
    }
}

TEST(BiquadCoefficientsTest, MagnitudeEdgeCases) {
    const auto k = BiquadCoefficients::peaking(1000, 1, 6, 48000);
    // A rate of zero or less has no meaningful response and reads as 0 dB.
    EXPECT_EQ(k.magnitudeDB(1000, 0), 0.0);
    EXPECT_EQ(k.magnitudeDB(1000, -1), 0.0);
    // With all feedforward terms zero the magnitude is 0, which must read as the floor and not as
    // minus infinity.
    const BiquadCoefficients silent{0, 0, 0, 0.1, 0.2};
    EXPECT_DOUBLE_EQ(silent.magnitudeDB(1000, 48000), -240.0);
    EXPECT_EQ(BiquadCoefficients::identity().magnitudeDB(1234, 48000), 0.0);
}

TEST(BiquadCoefficientsTest, MaxDifferenceIsTheLargestFieldDistance) {
    const BiquadCoefficients a{1, 2, 3, 4, 5};
    const BiquadCoefficients b{1, 2.5, 2, 4, 5.25};
    // The field distances are 0, 0.5, 1, 0 and 0.25, so the result is 1. These values are exact in
    // binary, which allows EXPECT_EQ.
    EXPECT_EQ(BiquadCoefficients::maxDifference(a, b), 1.0);
    EXPECT_EQ(BiquadCoefficients::maxDifference(a, a), 0.0);
}

} // namespace
} // namespace tavrin
