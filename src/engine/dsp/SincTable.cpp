/*
 * Samples a sinc under a Kaiser window to get one interpolation filter per fractional delay. Each
 * row is worked out in double precision in a scratch row while its sum builds up, then divided by
 * that sum and narrowed to float in the flat output table. With a cutoff of exactly 1 the two end
 * rows are overwritten last.
 */
#include "engine/dsp/SincTable.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace tavrin {

namespace {

// Modified Bessel function of the first kind, order 0, from its power series.
double besselI0(double x) {
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 199; ++k) {
        term *= quarterSquare / (double(k) * double(k));
        sum += term;
        // Negated so that a NaN or infinite term also ends the loop.
        if (!(term > 1e-16 * sum))
            break;
    }
    return sum;
}

} // namespace

std::vector<float> makeSincTable(int taps, int phases, double cutoff, double beta) {
    if (taps <= 0 || phases <= 0)
        return {};
    const int m = taps / 2;
    const int centre = m - 1;
    const double i0Beta = besselI0(beta);
    const auto rowLength = std::size_t(taps);
    std::vector<float> table((std::size_t(phases) + 1) * rowLength, 0.0f);
    std::vector<double> row(rowLength);

    for (int i = 0; i <= phases; ++i) {
        const double delay = double(i) / double(phases);
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            const double x = double(k) - double(centre) - delay;
            const double u = x / double(m);
            double coefficient = 0.0;
            // An odd tap count reaches past the window: with 9 taps, tap 8 at delay 0 has x = 5
            // and u = 1.25, where the square root below would give NaN.
            if (std::fabs(u) <= 1.0) {
                const double window = besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta;
                const double arg = x * cutoff;
                const double sinc = std::fabs(arg) < 1e-12 ? 1.0
                                                           : std::sin(std::numbers::pi * arg) /
                                                                 (std::numbers::pi * arg);
                coefficient = sinc * cutoff * window;
            }
            row[std::size_t(k)] = coefficient;
            sum += coefficient;
        }
        float* out = table.data() + std::size_t(i) * rowLength;
        for (std::size_t k = 0; k < rowLength; ++k)
            out[k] = float(sum != 0.0 ? row[k] / sum : row[k]);
    }

    // The sine of a multiple of pi is not exactly zero in floating point, so these rows are
    // written outright; with 8 taps the lone 1 sits at tap 3, then at tap 4.
    if (cutoff == 1.0) {
        float* first = table.data();
        float* last = table.data() + std::size_t(phases) * rowLength;
        for (std::size_t k = 0; k < rowLength; ++k) {
            first[k] = 0.0f;
            last[k] = 0.0f;
        }
        if (centre >= 0)
            first[centre] = 1.0f;
        if (m < taps)
            last[m] = 1.0f;
    }
    return table;
}

} // namespace tavrin
