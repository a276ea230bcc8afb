/*
 * Fills the bank phase by phase: windowed sinc values are computed in double precision, summed,
 * then divided by that sum as they are stored.
 */
#include "engine/dsp/TruePeakFilterBank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

std::array<float, kTruePeakTaps * kTruePeakPhases> makeTruePeakFilterBank() {
    std::array<float, kTruePeakTaps * kTruePeakPhases> bank{};
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p < kTruePeakPhases; ++p) {
        const double phi = 0.25 * double(p + 1);
        double h[kTruePeakTaps];
        double sum = 0.0;
        for (int j = 0; j < kTruePeakTaps; ++j) {
            // For p = 1 the offsets run from -5.5 to 5.5, so taps 5 and 6 weigh the same; no phase
            // reaches ±6, where the window falls to zero.
            const double a = double(j) - (5.0 + phi);
            const double sinc = a == 0.0 ? 1.0 : std::sin(pi * a) / (pi * a);
            const double w =
                std::max(0.0, 0.42 + 0.5 * std::cos(pi * a / 6.0) + 0.08 * std::cos(pi * a / 3.0));
            h[j] = w * sinc;
            sum += h[j];
        }
        for (int j = 0; j < kTruePeakTaps; ++j)
            bank[std::size_t(kTruePeakTaps * p + j)] = float(h[j] / sum);
    }
    return bank;
}

} // namespace tavrin
