/*
 * Samples the wanted magnitude, transforms it into a symmetric impulse response and tapers that
 * with a window. The work is done in double and converted to float at the end.
 */
#include "engine/dsp/LinearPhaseFIR.h"

#include <cmath>
#include <numbers>

namespace tavrin {

std::vector<float> designLinearPhaseFIR(std::int64_t taps,
                                        const std::function<double(double)>& primaryDB,
                                        const std::function<double(double)>& secondaryDB,
                                        bool omitSecondary, double sampleRate) {
    // An odd count makes M even, so the centre n is a whole index. The callbacks are checked
    // because calling an empty std::function throws.
    if (taps < 3 || taps % 2 == 0 || !primaryDB || (!omitSecondary && !secondaryDB)) {
        return {};
    }
    const std::int64_t M = taps - 1;
    const std::int64_t n = M / 2;
    std::vector<double> H(static_cast<std::size_t>(n + 1));
    for (std::int64_t k = 0; k <= n; ++k) {
        const double f = static_cast<double>(k) * sampleRate / static_cast<double>(M);
        const double db = primaryDB(f) + (omitSecondary ? 0.0 : secondaryDB(f));
        H[static_cast<std::size_t>(k)] = std::pow(10.0, db / 20.0);
    }

    std::vector<double> r(static_cast<std::size_t>(taps), 0.0);
    for (std::int64_t j = 0; j <= n; ++j) {
        const double theta =
            2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(M);
        // cos(k*theta) by angle addition: one sine/cosine pair per output tap.
        const double c1 = std::cos(theta);
        const double s1 = std::sin(theta);
        double ck = c1;
        double sk = s1;
        double sum = 0.0;
        // Bins between 0 Hz and half the rate count twice, for their mirror images; the two end
        // bins count once. For 5 taps at a flat 0 dB, j = 0 gives (1 + 2 + 1) / 4 = 1, while j = 1
        // and j = 2 give 0: a unit impulse at the centre.
        for (std::int64_t k = 1; k < n; ++k) {
            sum += H[static_cast<std::size_t>(k)] * ck;
            // The sine update still needs the old cosine, so the new one waits in a temporary.
            const double next = ck * c1 - sk * s1;
            sk = sk * c1 + ck * s1;
            ck = next;
        }
        const double nyquist = (j % 2 == 0 ? 1.0 : -1.0) * H[static_cast<std::size_t>(n)];
        const double h = (H[0] + 2.0 * sum + nyquist) / static_cast<double>(M);
        r[static_cast<std::size_t>(n + j)] = h;
        r[static_cast<std::size_t>(n - j)] = h;
    }

    std::vector<float> out(static_cast<std::size_t>(taps));
    for (std::int64_t i = 0; i < taps; ++i) {
        // The window is 1 at the centre and 0 at both end taps.
        const double window =
            0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                  static_cast<double>(M)));
        out[static_cast<std::size_t>(i)] =
            static_cast<float>(window * r[static_cast<std::size_t>(i)]);
    }
    return out;
}

} // namespace tavrin
