/*
 * Checks designLinearPhaseFIR against closed forms, against the response computed from its taps,
 * and by recording which frequencies it asks for. Targets are callbacks from Hz to dB; the
 * secondary one adds to the first unless the flag omits it.
 */
#include "engine/dsp/LinearPhaseFIR.h"

#include "engine/dsp/BiquadCoefficients.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>

namespace tavrin {
namespace {

// Evaluates the Fourier sum at a single frequency. The filter's delay only turns the phase, so the
// magnitude needs no correction for it.
double firMagnitudeDB(const std::vector<float>& h, double hz, double rate) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < h.size(); ++i) {
        sum += double(h[i]) * std::polar(1.0, -2.0 * std::numbers::pi * hz / rate * double(i));
    }
    return 20.0 * std::log10(std::abs(sum));
}

TEST(LinearPhaseFIRTest, ThreeTapsAndFlatTargetHaveClosedForms) {
    const auto three =
        designLinearPhaseFIR(3, [](double f) { return f == 0 ? 0.0 : -6.0; }, nullptr, true, 48000);
    ASSERT_EQ(three.size(), 3u);
    // Three taps sample the target only at 0 Hz and Nyquist, gains 1 and about 0.501, so the
    // centre tap is their mean, about 0.751.
    const double h1 = std::pow(10.0, -6.0 / 20.0);
    EXPECT_EQ(three[0], 0.0f);
    EXPECT_FLOAT_EQ(three[1], float((1.0 + h1) / 2.0));
    EXPECT_NEAR(three[2], 0.0f, 1e-7);

    const auto flat = designLinearPhaseFIR(
        257, [](double) { return 0.0; }, [](double) { return 0.0; }, false, 48000);
    ASSERT_EQ(flat.size(), 257u);
    // A flat 0 dB target is a pure delay: a single 1 at the centre, (257 - 1) / 2 = 128.
    for (std::size_t i = 0; i < flat.size(); ++i) {
        EXPECT_NEAR(flat[i], i == 128 ? 1.0 : 0.0, 1e-7) << i;
    }
}

TEST(LinearPhaseFIRTest, SymmetricAndFollowsTheTargetMagnitude) {
    const auto peak = BiquadCoefficients::peaking(1000, 1.41, 6, 48000);
    const auto shelf = BiquadCoefficients::shelf(true, 200, -4, 48000);
    const auto fir = designLinearPhaseFIR(
        4097, [&](double f) { return peak.magnitudeDB(f, 48000); },
        [&](double f) { return shelf.magnitudeDB(f, 48000); }, false, 48000);
    ASSERT_EQ(fir.size(), 4097u);
    for (std::size_t i = 0; i < fir.size(); ++i) {
        // Exact mirror symmetry is what makes the phase linear.
        ASSERT_EQ(fir[i], fir[fir.size() - 1 - i]) << i;
    }
    for (double hz : {100.0, 400.0, 1000.0, 3000.0, 12000.0}) {
        const double want = peak.magnitudeDB(hz, 48000) + shelf.magnitudeDB(hz, 48000);
        EXPECT_NEAR(firMagnitudeDB(fir, hz, 48000), want, 0.1) << hz;
    }
}

TEST(LinearPhaseFIRTest, SamplesTheTargetFromDCToNyquistAndSkipsAnOmittedSecondary) {
    std::vector<double> asked;
    bool secondaryCalled = false;
    designLinearPhaseFIR(
        9,
        [&](double f) {
            asked.push_back(f);
            return 0.0;
        },
        [&](double) {
            secondaryCalled = true;
            return 0.0;
        },
        true, 44100);
    EXPECT_FALSE(secondaryCalled);
    // Nine taps need (9 + 1) / 2 = 5 points, both ends included.
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked.front(), 0.0);
    EXPECT_EQ(asked.back(), 22050.0);
    EXPECT_TRUE(std::is_sorted(asked.begin(), asked.end()));
    // An even length has no centre tap and yields an empty result.
    EXPECT_TRUE(
        designLinearPhaseFIR(4096, [](double) { return 0.0; }, nullptr, true, 48000).empty());
}

} // namespace
} // namespace tavrin
