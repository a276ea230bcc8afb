/*
 * Finds the slider gains whose overlapping peaking bands together reproduce a curve at the band
 * centres. Both graphicEQGains() overloads sample their curve there without the preamp and hand it
 * to fitGraphicEQ(), which measures how strongly each band acts on each centre and solves the
 * resulting linear system. Limits are applied to the finished gains, not during the solve.
 */
#include "state/GraphicEQFit.h"

#include "engine/dsp/AdvancedBandCenters.h"
#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/Clamp.h"
#include "state/AdvancedEQParams.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin {

namespace {

constexpr double kGainLimitDB = 24.0;
// Narrower than the expert preamp range: an expert preamp of -18 dB comes back as -12.
constexpr double kPreampLimitDB = 12.0;

double clampGain(double g) {
    return clampOr(g, -kGainLimitDB, kGainLimitDB, 0.0);
}

BiquadCoefficients probeBand(std::size_t band, double probeDB, double sampleRate) {
    // Negated comparisons send NaN here too; the identity section leaves the signal unchanged.
    if (!(sampleRate > 0.0) || !(std::abs(probeDB) >= 1e-9)) {
        return BiquadCoefficients::identity();
    }
    // Keeps the centre at least 1 Hz below half the sample rate: at 22050 Hz nothing is designed
    // above 11024 Hz.
    const double hz = std::min(sampleRate / 2.0 - 1.0, std::max(1.0, advancedBandCentersHz[band]));
    return BiquadCoefficients::peaking(hz, advancedBandQ, probeDB, sampleRate);
}

} // namespace

std::optional<std::vector<double>> solveLinearSystem(std::vector<std::vector<double>> a,
                                                     std::vector<double> b) {
    const std::size_t n = a.size();
    if (b.size() != n) {
        return std::nullopt;
    }
    for (const auto& row : a) {
        if (row.size() != n) {
            return std::nullopt; // not square: no solution rather than a read past a row
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t pivot = i;
        double largest = std::abs(a[i][i]);
        for (std::size_t r = i + 1; r < n; ++r) {
            if (std::abs(a[r][i]) > largest) {
                largest = std::abs(a[r][i]);
                pivot = r;
            }
        }
        // Also true for a NaN pivot, so the division below never sees one.
        if (!(largest > 1e-12)) {
            return std::nullopt;
        }
        // Rows and right-hand side swap together, so the order of the unknowns is unaffected. For
        // rows (0, 2) and (1, 1) with 4 and 5, the swap puts 1 on the diagonal, and back
        // substitution gives 2, then 3.
        std::swap(a[i], a[pivot]);
        std::swap(b[i], b[pivot]);
        for (std::size_t j = i + 1; j < n; ++j) {
            const double factor = a[j][i] / a[i][i];
            if (factor == 0.0) {
                continue;
            }
            for (std::size_t k = i; k < n; ++k) {
                a[j][k] -= factor * a[i][k];
            }
            b[j] -= factor * b[i];
        }
    }
    std::vector<double> x(n, 0.0);
    // Tests before decrementing, so the unsigned index runs from n - 1 down to 0 and an empty
    // system skips the loop.
    for (std::size_t i = n; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < n; ++k) {
            sum -= a[i][k] * x[k];
        }
        x[i] = sum / a[i][i];
    }
    return x;
}

GraphicEQFit fitGraphicEQ(const std::vector<double>& target, double preampDB, double sampleRate) {
    GraphicEQFit fit;
    fit.preampDB = clampOr(preampDB, -kPreampLimitDB, kPreampLimitDB, 0.0);
    constexpr std::size_t kBands = advancedBandCentersHz.size();
    if (target.size() != kBands) {
        const std::vector<double> normalized = AdvancedEQParams::normalizedGains(target);
        std::copy_n(normalized.begin(), kBands, fit.gainsDB.begin());
        return fit;
    }
    std::vector<double> gains(kBands, 0.0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::vector<double>> matrix(kBands, std::vector<double>(kBands, 0.0));
        for (std::size_t b = 0; b < kBands; ++b) {
            double probe = 6.0;
            if (pass == 1) {
                // A peaking band's response is not proportional to its gain, so the second pass
                // measures each band at the gain just found. Gains under 1 dB are probed at 6 dB
                // with their sign kept, which avoids dividing by almost zero.
                probe = gains[b];
                if (std::abs(probe) < 1.0) {
                    probe = probe < 0.0 ? -6.0 : 6.0;
                }
            }
            const BiquadCoefficients band = probeBand(b, probe, sampleRate);
            for (std::size_t i = 0; i < kBands; ++i) {
                const double db =
                    sampleRate > 0.0 ? band.magnitudeDB(advancedBandCentersHz[i], sampleRate) : 0.0;
                // Effect on centre i per dB of slider b: 1.5 dB there from a 6 dB probe gives
                // 0.25.
                matrix[i][b] = db / probe;
            }
        }
        // Each pass solves for the full target, not a remainder. A sample rate of 0 fills the
        // matrix with zeros, the solve yields nothing, and the target itself becomes the gains.
        gains = solveLinearSystem(std::move(matrix), target).value_or(target);
    }
    for (std::size_t i = 0; i < kBands; ++i) {
        fit.gainsDB[i] = clampGain(gains[i]);
    }
    return fit;
}

GraphicEQFit graphicEQGains(const ParametricEQCurve& headphoneEntry, double sampleRate) {
    std::vector<double> target;
    for (double hz : advancedBandCentersHz) {
        target.push_back(headphoneEntry.magnitudeDB(hz, sampleRate, false));
    }
    return fitGraphicEQ(target, headphoneEntry.preampDB, sampleRate);
}

GraphicEQFit graphicEQGains(const ExpertEQParams& parametric, double sampleRate) {
    std::vector<double> target;
    for (double hz : advancedBandCentersHz) {
        // The offset added inside is subtracted again, leaving the bands alone; the preamp travels
        // separately and must not be fitted into the sliders as well.
        target.push_back(
            ExpertEQParams::magnitudeDB(parametric.bands, hz, sampleRate, parametric.preampDB) -
            parametric.preampDB);
    }
    return fitGraphicEQ(target, parametric.preampDB, sampleRate);
}

} // namespace tavrin
