/*
 * Turns filter settings into five coefficients divided by a0, and evaluates the response of such a
 * set. Two families of design sit side by side: the peaking filter and the four-argument shelf fit
 * the squared magnitude of the digital section at chosen frequencies, while the others use closed
 * formulas of the bilinear transform. The five-argument shelf picks between the families by its
 * quality. Nothing is shared between calls, and the designs return whatever the arithmetic yields,
 * so a caller has to test the result for finite values.
 */
#include "engine/dsp/BiquadCoefficients.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;

double sq(double x) {
    return x * x;
}

} // namespace

BiquadCoefficients BiquadCoefficients::peaking(double centerHz, double q, double gainDB,
                                               double sampleRate) {
    // Poles of the analog prototype mapped through z = e^(sT); the numerator is then
    // solved so that DC is exactly 1 and the centre exactly G, matched in power.
    const double g = std::pow(10.0, gainDB / 20.0);
    // The square root of g makes a cut mirror the boost of the same size. With q = 1, +20 dB gives
    // zeta = 0.158 and -20 dB gives 1.58.
    const double zeta = 1.0 / (2.0 * q * std::sqrt(g));
    const double w0 = 2.0 * std::numbers::pi * centerHz / sampleRate;

    double a1 = 0.0;
    // Up to 1 the poles are a conjugate pair, above it two real ones. In the real case r is
    // smaller than zeta, so both exponents stay negative and both poles lie inside the unit
    // circle.
    if (zeta <= 1.0) {
        a1 = -2.0 * std::exp(-zeta * w0) * std::cos(std::sqrt(1.0 - zeta * zeta) * w0);
    } else {
        const double r = std::sqrt(zeta * zeta - 1.0);
        a1 = -(std::exp((-zeta + r) * w0) + std::exp((-zeta - r) * w0));
    }
    const double a2 = std::exp(-2.0 * zeta * w0);

    // With p1 = sin^2(w/2) and p0 = cos^2(w/2), the squared magnitude of 1 + a1 z^-1 + a2 z^-2 is
    // A0 p0 + A1 p1 + 4 A2 p0 p1, which is linear in A0, A1 and A2. The numerator takes the same
    // form with A0, B1 and B2; reusing A0 is what fixes DC at 1.
    const double p1 = sq(std::sin(w0 / 2.0));
    const double p0 = 1.0 - p1;
    const double A0 = sq(1.0 + a1 + a2);
    const double A1 = sq(1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double g2 = g * g;
    // R1 is the numerator power needed at the centre and R2 its slope in p1, which puts the
    // extremum there. Solving for B2 divides by p1 squared, so a centre of 0 Hz has no solution.
    const double R1 = g2 * (A0 * p0 + A1 * p1 + 4.0 * A2 * p0 * p1);
    const double R2 = g2 * (A1 - A0 + 4.0 * (p0 - p1) * A2);
    const double B2 = (R1 - R2 * p1 - A0) / (4.0 * p1 * p1);
    const double B1 = R2 + A0 + 4.0 * (p1 - p0) * B2;
    const double sqrtA0 = std::sqrt(A0);
    // The clamps keep a slightly negative value from turning into NaN under the root.
    const double sqrtB1 = std::sqrt(std::max(B1, 0.0));
    const double W = (sqrtA0 + sqrtB1) / 2.0;

    BiquadCoefficients c;
    // b0 + b2 = W and b0 * b2 = -B2 / 4, so b0 is the larger root of a quadratic. At 0 dB this
    // gives W = 1 + a2, b0 = 1, b1 = a1 and b2 = a2: the numerator equals the denominator.
    c.b0 = (W + std::sqrt(std::max(W * W + B2, 0.0))) / 2.0;
    c.b1 = (sqrtA0 - sqrtB1) / 2.0;
    c.b2 = -B2 / (4.0 * c.b0);
    c.a1 = a1;
    c.a2 = a2;
    return c;
}

BiquadCoefficients BiquadCoefficients::shelf(bool low, double cornerHz, double gainDB,
                                             double sampleRate) {
    // Always designed as a high shelf and scaled at the end for a low one.
    double G = std::pow(10.0, gainDB / 20.0);
    // A low shelf of +6 dB is designed as a high shelf of -6 dB, then raised by 6 dB through s,
    // which leaves +6 dB at DC and 0 dB at the top.
    if (low) {
        G = 1.0 / G;
    }
    const double Gi = 1.0 / G;
    const double nu = cornerHz / (sampleRate / 2.0);
    // Two matching points as fractions of Nyquist. Both stay below 1 for any corner up to Nyquist:
    // nu = 0.5 gives about 0.68 and 0.36, nu = 1 about 0.77 and 0.46.
    const double f1 = nu / std::sqrt(1.543 * nu * nu + 0.16);
    const double f2 = nu / std::sqrt(3.806 * nu * nu + 0.947);
    const double p1 = sq(std::sin(std::numbers::pi * f1 / 2.0));
    const double q1 = 1.0 - p1;
    const double p2 = sq(std::sin(std::numbers::pi * f2 / 2.0));
    const double q2 = 1.0 - p2;
    const double nu4 = std::pow(nu, 4.0);
    // Squared gain of the analog shelf: 1 at x = 0 and G at x = nu, which is half the gain in dB
    // because the full power is G * G.
    const auto power = [&](double x) {
        const double x4 = std::pow(x, 4.0);
        return (G * x4 + nu4) / (Gi * x4 + nu4);
    };
    const double P1 = power(f1);
    const double P2 = power(f2);
    const double PN = power(1.0);
    // Numerator and denominator powers share the term U and are 1 at DC; at Nyquist they are PN *
    // V and V. U and V follow from demanding P1 at f1 and P2 at f2. At exactly 0 dB all the powers
    // are 1, W is 0 and the result is NaN, hence the need for identity() there.
    const double W = (PN - P1) * p1 * p1;
    const double U = (q1 * (P1 - 1.0) * (PN - P2) * p2 * p2 - W * q2 * (P2 - 1.0)) /
                     (W * p2 * q2 * (P2 - 1.0) - p1 * q1 * p2 * p2 * (P1 - 1.0) * (PN - P2));
    const double V = (P1 - 1.0) * q1 * (1.0 + p1 * U) / W;

    const double E0 = (U - V) / 4.0;
    const double E1 = (1.0 + std::sqrt(std::max(V, 0.0))) / 2.0;
    const double d0 = (E1 + std::sqrt(std::max(E1 * E1 + E0, 0.0))) / 2.0;
    const double N = 1.0 / d0;

    const double C4 = (U - PN * V) / 4.0;
    const double C = (1.0 + std::sqrt(std::max(PN * V, 0.0))) / 2.0;
    const double D = (C + std::sqrt(std::max(C * C + C4, 0.0))) / 2.0;

    // The low shelf's gain goes into the numerator only; N divides both polynomials by d0 so that
    // a0 becomes 1.
    const double s = low ? Gi * N : N;
    BiquadCoefficients c;
    c.b0 = D * s;
    c.b1 = (1.0 - C) * s;
    c.b2 = -C4 / (4.0 * D) * s;
    c.a1 = (1.0 - E1) * N;
    c.a2 = -E0 * N * N / 4.0;
    return c;
}

BiquadCoefficients BiquadCoefficients::shelf(bool low, double cornerHz, double q, double gainDB,
                                             double sampleRate) {
    // The matched shelf takes no quality, so q only selects here: 0.71 gets the matched design,
    // 0.72 already the cookbook one.
    if (std::abs(q - kHalfSqrt2) <= 0.01) {
        return shelf(low, cornerHz, gainDB, sampleRate);
    }
    return cookbookShelf(low, cornerHz, q, gainDB, sampleRate);
}

namespace {

BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

struct CookbookTerms {
    double c;
    double alpha;
};

CookbookTerms cookbookTerms(double hz, double q, double sampleRate) {
    const double w0 = 2.0 * std::numbers::pi * hz / sampleRate;
    return {std::cos(w0), std::sin(w0) / (2.0 * q)};
}

} // namespace

BiquadCoefficients BiquadCoefficients::cookbookShelf(bool low, double cornerHz, double q,
                                                     double gainDB, double sampleRate) {
    // A is the square root of the linear gain, hence 40 and not 20: the low shelf's gain at DC
    // works out as A * A.
    const double A = std::pow(10.0, gainDB / 40.0);
    const auto [c, alpha] = cookbookTerms(cornerHz, q, sampleRate);
    const double k = 2.0 * std::sqrt(A) * alpha;
    if (low) {
        return normalised(A * ((A + 1.0) - (A - 1.0) * c + k),
                          2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                          A * ((A + 1.0) - (A - 1.0) * c - k), (A + 1.0) + (A - 1.0) * c + k,
                          -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - k);
    }
    return normalised(A * ((A + 1.0) + (A - 1.0) * c + k), -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                      A * ((A + 1.0) + (A - 1.0) * c - k), (A + 1.0) - (A - 1.0) * c + k,
                      2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - k);
}

BiquadCoefficients BiquadCoefficients::lowpass(double cornerHz, double q, double sampleRate) {
    const auto [c, alpha] = cookbookTerms(cornerHz, q, sampleRate);
    // At a quarter of the sample rate with q = 0.5, c = 0 and alpha = 1, giving b = 0.25, 0.5,
    // 0.25 and a1 = a2 = 0: gain 1 at DC, 0 at Nyquist.
    return normalised((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c,
                      1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::highpass(double cornerHz, double q, double sampleRate) {
    const auto [c, alpha] = cookbookTerms(cornerHz, q, sampleRate);
    return normalised((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c,
                      1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::notch(double centerHz, double q, double sampleRate) {
    const auto [c, alpha] = cookbookTerms(centerHz, q, sampleRate);
    // The numerator's zeros lie on the unit circle at the centre frequency, so the gain there is 0
    // whatever q is.
    return normalised(1.0, -2.0 * c, 1.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoefficients BiquadCoefficients::bandpass(double centerHz, double q, double sampleRate) {
    const auto [c, alpha] = cookbookTerms(centerHz, q, sampleRate);
    return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

double BiquadCoefficients::magnitudeDB(double atHz, double sampleRate) const noexcept {
    if (sampleRate <= 0.0) {
        return 0.0;
    }
    const double w = 2.0 * std::numbers::pi * atHz / sampleRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    const double c2w = std::cos(2.0 * w);
    const double s2w = std::sin(2.0 * w);
    const double den2 = sq(1.0 + a1 * cw + a2 * c2w) + sq(a1 * sw + a2 * s2w);
    const double num2 = sq(b0 + b1 * cw + b2 * c2w) + sq(b1 * sw + b2 * s2w);
    double m = 1e-12;
    if (den2 > 0.0) {
        // The order of the arguments matters: std::max returns its first one when the second is
        // NaN, so broken coefficients read as -240 dB instead of spreading NaN.
        m = std::max(1e-12, std::sqrt(num2) / std::sqrt(den2));
    }
    return 20.0 * std::log10(m);
}

double BiquadCoefficients::phaseRadians(double atHz, double sampleRate) const noexcept {
    if (sampleRate <= 0.0) {
        return 0.0;
    }
    const double w = 2.0 * std::numbers::pi * atHz / sampleRate;
    const double cw = std::cos(w);
    const double sw = std::sin(w);
    const double c2w = std::cos(2.0 * w);
    const double s2w = std::sin(2.0 * w);
    // Angle of the numerator minus that of the denominator; the sines are negated because z^-1 is
    // e^(-jw).
    return std::atan2(-(b1 * sw + b2 * s2w), b0 + b1 * cw + b2 * c2w) -
           std::atan2(-(a1 * sw + a2 * s2w), 1.0 + a1 * cw + a2 * c2w);
}

bool BiquadCoefficients::isFinite() const noexcept {
    return std::isfinite(b0) && std::isfinite(b1) && std::isfinite(b2) && std::isfinite(a1) &&
           std::isfinite(a2);
}

double BiquadCoefficients::maxDifference(const BiquadCoefficients& x,
                                         const BiquadCoefficients& y) noexcept {
    return std::max({std::abs(x.b0 - y.b0), std::abs(x.b1 - y.b1), std::abs(x.b2 - y.b2),
                     std::abs(x.a1 - y.a1), std::abs(x.a2 - y.a2)});
}

} // namespace tavrin
