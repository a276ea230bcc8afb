#include "platform/dsp/RealFFT.h"

#include "platform/dsp/RealFFTWisdom.h"

#include <cmath>
#include <complex>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace tavrin::platform::dsp {
namespace {

std::vector<float> randomSignal(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& s : x)
        s = uniform(random);
    return x;
}

TEST(RealFFTTest, ForwardMatchesTheDefinitionUnscaled) {
    for (std::size_t n : {2u, 4u, 16u, 64u, 1024u}) {
        RealFFT fft(n);
        ASSERT_TRUE(fft.isValid());
        ASSERT_EQ(fft.bins(), n / 2 + 1);
        const auto x = randomSignal(n, unsigned(n));
        std::vector<float> re(fft.bins()), im(fft.bins());
        fft.forward(x.data(), re.data(), im.data());
        for (std::size_t k = 0; k < fft.bins(); ++k) {
            std::complex<double> sum;
            for (std::size_t t = 0; t < n; ++t)
                sum += double(x[t]) *
                       std::polar(1.0, -2.0 * std::numbers::pi * double(k * t) / double(n));
            EXPECT_NEAR(re[k], sum.real(), 1e-4 * double(n)) << n << " bin " << k;
            EXPECT_NEAR(im[k], sum.imag(), 1e-4 * double(n)) << n << " bin " << k;
        }
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[fft.bins() - 1], 0.0f);
    }
}

TEST(RealFFTTest, InverseReturnsSizeTimesTheSignal) {
    RealFFT fft(1024);
    const auto x = randomSignal(1024, 3);
    std::vector<float> re(513), im(513), y(1024);
    fft.forward(x.data(), re.data(), im.data());
    fft.inverse(re.data(), im.data(), y.data());
    for (std::size_t t = 0; t < 1024; ++t)
        ASSERT_NEAR(y[t] / 1024.0f, x[t], 1e-5) << t;
}

// Checked against the sum itself, not a round trip, so that a fault shared by both
// directions shows; the imaginary parts of bin 0 and the Nyquist bin must not be read.
TEST(RealFFTTest, InverseMatchesTheDefinitionUnscaled) {
    for (std::size_t n : {2u, 4u, 64u, 1024u}) {
        RealFFT fft(n);
        const std::size_t bins = fft.bins();
        auto re = randomSignal(bins, unsigned(3 * n));
        auto im = randomSignal(bins, unsigned(5 * n));
        std::vector<float> y(n);
        fft.inverse(re.data(), im.data(), y.data());
        for (std::size_t t = 0; t < n; ++t) {
            double sum = re[0] + ((t & 1) != 0 ? -1.0 : 1.0) * re[bins - 1];
            for (std::size_t k = 1; k + 1 < bins; ++k) {
                const double angle = 2.0 * std::numbers::pi * double(k * t) / double(n);
                sum += 2.0 * (re[k] * std::cos(angle) - im[k] * std::sin(angle));
            }
            ASSERT_NEAR(y[t], sum, 1e-4 * double(n)) << n << " sample " << t;
        }
    }
}

// The measured plans are taken only from wisdom FFTW reads whole: a damaged text, or an
// FFTW that no longer reads it, would leave every transform to the slower estimates.
TEST(RealFFTTest, TheShippedWisdomIsReadByThisFFTW) {
    EXPECT_NE(fftwf_import_wisdom_from_string(kRealFFTWisdom), 0);
}

TEST(RealFFTTest, SizesThatAreNotPowersOfTwoAreRefused) {
    for (std::size_t n : {0u, 1u, 3u, 1000u}) {
        RealFFT fft(n);
        EXPECT_FALSE(fft.isValid()) << n;
        float in[4] = {1, 2, 3, 4};
        float re[4] = {}, im[4] = {};
        fft.forward(in, re, im); // a no-op, not a crash
        EXPECT_EQ(re[0], 0.0f);
    }
}

} // namespace
} // namespace tavrin::platform::dsp
