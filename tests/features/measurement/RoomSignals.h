#pragma once

#include "engine/dsp/BiquadCoefficients.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tavrin::measurementtest {

/// The signal through one biquad section, in double precision (a room mode).
inline std::vector<float> throughBiquad(const std::vector<float>& in, const BiquadCoefficients& c,
                                        std::size_t extraSamples = 0) {
    std::vector<float> out(in.size() + extraSamples);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const double x = n < in.size() ? in[n] : 0.0;
        const double y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[n] = static_cast<float>(y);
    }
    return out;
}

/// The section's magnitude in dB at `hz`, straight from its transfer function.
inline double biquadDB(const BiquadCoefficients& c, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
    return 20 * std::log10(std::abs(c.b0 + c.b1 * z1 + c.b2 * z2) /
                           std::abs(1.0 + c.a1 * z1 + c.a2 * z2));
}

/// A sum of delayed, scaled copies: y[n] = Σ gain × x[n − delay].
struct Tap {
    std::size_t delay;
    float gain;
};
inline std::vector<float> throughTaps(const std::vector<float>& in, const std::vector<Tap>& taps,
                                      std::size_t extraSamples) {
    std::vector<float> out(in.size() + extraSamples, 0.0f);
    for (const auto& tap : taps)
        for (std::size_t n = 0; n < in.size() && n + tap.delay < out.size(); ++n)
            out[n + tap.delay] += tap.gain * in[n];
    return out;
}

} // namespace tavrin::measurementtest
