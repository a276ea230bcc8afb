/*
 * Checks the equal-loudness contours and the bass and treble boost derived from them. iso226SPL
 * gives the sound pressure level for a loudness in phon and a frequency; equalLoudnessCompensation
 * takes the attenuation in dB and a strength, and returns boosts capped at 12 dB for bass and 6 dB
 * for treble.
 */
#include "engine/dsp/LoudnessCompensation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using tavrin::equalLoudnessCompensation;
using tavrin::iso226SPL;
using tavrin::LoudnessCompensation;

TEST(Iso226, OneKilohertzIsThePhonScale) {
    // By definition a 1 kHz tone of N phon has a level of N dB, whatever the contour.
    for (double phon : {20.0, 40.0, 60.0, 80.0, 90.0})
        EXPECT_NEAR(iso226SPL(phon, 1000.0), phon, 0.1) << phon;
}

TEST(Iso226, FortyPhonAtTwentyHertz) {
    EXPECT_NEAR(iso226SPL(40, 20), 99.85, 0.01); // the contour's well-known low end
}

TEST(Iso226, HoldsBeyondTheTableAndInterpolatesInLogFrequency) {
    EXPECT_EQ(iso226SPL(50, 10), iso226SPL(50, 20));
    EXPECT_EQ(iso226SPL(50, 16000), iso226SPL(50, 12500));
    EXPECT_EQ(iso226SPL(10, 125), iso226SPL(20, 125));  // loudness term clamped at 20
    EXPECT_EQ(iso226SPL(100, 125), iso226SPL(90, 125)); // and at 90
    // The geometric mean, about 1118 Hz, is halfway in log frequency, so the result is the plain
    // average of its neighbours. Interpolating in Hz would weight them about 0.53 and 0.47.
    const double mid = std::sqrt(1000.0 * 1250.0);
    EXPECT_NEAR(iso226SPL(60, mid), (iso226SPL(60, 1000) + iso226SPL(60, 1250)) / 2, 1e-9);
}

TEST(EqualLoudnessCompensation, NoBoostWithoutAttenuationOrStrength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const LoudnessCompensation none{};
    EXPECT_EQ(equalLoudnessCompensation(0, 1), none);
    EXPECT_EQ(equalLoudnessCompensation(-6, 1), none);
    EXPECT_EQ(equalLoudnessCompensation(20, 0), none);
    // Comparisons with NaN are false, so a plain "not above zero" test has to be written with care
    // to catch it.
    EXPECT_EQ(equalLoudnessCompensation(nan, 1), none);
    EXPECT_EQ(equalLoudnessCompensation(20, nan), none);
}

TEST(EqualLoudnessCompensation, BoostGrowsAsVolumeFallsBelowTheReference) {
    double previousBass = 0, previousTreble = 0;
    for (double a : {5.0, 10.0, 15.0, 20.0, 30.0, 40.0}) {
        const auto r = equalLoudnessCompensation(a, 1.0);
        // Not strictly greater, because the boosts stop growing at their caps.
        EXPECT_GE(r.bassDB, previousBass) << a;
        EXPECT_GE(r.trebleDB, previousTreble) << a;
        EXPECT_LE(r.bassDB, 12.0);
        EXPECT_LE(r.trebleDB, 6.0);
        EXPECT_GE(r.trebleDB, 0.0);
        previousBass = r.bassDB;
        previousTreble = r.trebleDB;
    }
    // The contours crowd together in the bass: about half a dB of bass per dB of
    // attenuation, and half that again in the treble, until the caps.
    struct Case {
        double attenuation, bassLow, bassHigh, trebleLow, trebleHigh;
    } cases[] = {{10, 4, 7, 1.5, 4}, {20, 8, 12, 3.5, 6}, {40, 12, 12, 6, 6}};
    // At 40 dB the lower and upper bounds coincide, which pins both boosts to their caps.
    for (const auto& c : cases) {
        const auto r = equalLoudnessCompensation(c.attenuation, 1.0);
        EXPECT_GE(r.bassDB, c.bassLow) << c.attenuation;
        EXPECT_LE(r.bassDB, c.bassHigh) << c.attenuation;
        EXPECT_GE(r.trebleDB, c.trebleLow) << c.attenuation;
        EXPECT_LE(r.trebleDB, c.trebleHigh) << c.attenuation;
    }
}

TEST(EqualLoudnessCompensation, LimitsAndScaling) {
    // Both boosts have reached their caps by 40 dB, and strength above 1 counts as 1.
    EXPECT_EQ(equalLoudnessCompensation(60, 1), equalLoudnessCompensation(40, 1));
    EXPECT_EQ(equalLoudnessCompensation(25, 1.5), equalLoudnessCompensation(25, 1));
    for (double a : {6.0, 18.0, 40.0}) {
        const auto full = equalLoudnessCompensation(a, 1.0);
        // Strength scales the capped boost: at 40 dB, 12 and 6 become 6 and 3. Scaling before the
        // cap could give more.
        const auto half = equalLoudnessCompensation(a, 0.5);
        EXPECT_EQ(half.bassDB, full.bassDB * 0.5);
        EXPECT_EQ(half.trebleDB, full.trebleDB * 0.5);
        const auto weak = equalLoudnessCompensation(a, 0.25);
        EXPECT_LE(weak.bassDB, 12.0 * 0.25);
        EXPECT_LE(weak.trebleDB, 6.0 * 0.25);
    }
}
