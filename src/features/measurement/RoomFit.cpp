/*
 * Computes a set of peaking bands that moves a measured room curve toward a target. The wanted
 * correction is clamped per grid point, then bands are placed one at a time on what is still left
 * of it, and their gains are solved again together. Every stage gets its band shapes from
 * peakingResponse, so placement, refinement and the reported residual use the same filter model.
 * Errors are judged only on the grid points inside the corrected range, while responses are
 * computed over the whole grid.
 */
#include "features/measurement/RoomFit.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/RoomTargetCurve.h"
#include "state/GraphicEQFit.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace tavrin::RoomFit {

namespace {

// Candidate Q values, from broad to narrow. The comparison in fit is strict, so on equal errors
// the earlier, broader one stays.
constexpr std::array<double, 7> kWidths = {0.7, 1.0, 1.4, 2.0, 3.0, 4.5, 7.0};
constexpr std::size_t kGrid = RoomMeasurement::gridSize;

struct PlacedBand {
    double frequency;
    double q;
    double gain;
};

// Gives 0 without indices. A NaN value is passed over, because std::max keeps its first argument
// when the comparison is false.
double largestMagnitude(const std::vector<double>& values,
                        const std::vector<std::size_t>& indices) {
    double worst = 0;
    for (std::size_t i : indices)
        worst = std::max(worst, std::abs(values[i]));
    return worst;
}

} // namespace

double rms(const std::vector<double>& values, const std::vector<std::size_t>& indices) {
    if (indices.empty())
        return 0;
    double sum = 0;
    for (std::size_t i : indices)
        sum += values[i] * values[i];
    return std::sqrt(sum / double(indices.size()));
}

std::vector<double> peakingResponse(double frequency, double q, double gainDB, double sampleRate) {
    std::vector<double> out(kGrid, 0.0);
    if (gainDB == 0 || !(sampleRate > 0))
        return out;
    BiquadCoefficients c = BiquadCoefficients::identity();
    // The frequency is held between 1 Hz and 1 Hz below half the sample rate, for example 22049 Hz
    // at 44100. A gain under 1e-9 dB keeps the identity filter.
    if (std::abs(gainDB) >= 1e-9)
        c = BiquadCoefficients::peaking(std::min(sampleRate / 2 - 1, std::max(1.0, frequency)),
                                        std::max(1e-4, q), gainDB, sampleRate);
    const auto& grid = RoomMeasurement::frequencies();
    for (std::size_t j = 0; j < kGrid; ++j) {
        // The filter's transfer function is evaluated on the unit circle at this angle, with z1
        // and z2 as the delays of one and two samples.
        const double w = 2 * std::numbers::pi * grid[j] / sampleRate;
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = std::polar(1.0, -2 * w);
        const std::complex<double> num = c.b0 + c.b1 * z1 + c.b2 * z2;
        const std::complex<double> den = 1.0 + c.a1 * z1 + c.a2 * z2;
        // The lower bound of 1e-12, which is -240 dB, keeps the logarithm finite when the
        // numerator vanishes. A zero denominator gets the same value instead of a division.
        const double magnitude =
            std::norm(den) > 0 ? std::max(1e-12, std::abs(num) / std::abs(den)) : 1e-12;
        out[j] = 20 * std::log10(magnitude);
    }
    return out;
}

Result fit(const std::vector<double>& measured, const Options& options, double sampleRate) {
    Result result;
    // A curve of the wrong length comes back untouched as the residual, with no bands and a range
    // of zero width.
    if (measured.size() != kGrid) {
        result.residualDB = measured;
        result.correctedRange = {options.minCorrectionHz, options.minCorrectionHz};
        return result;
    }
    const double upper = std::min(options.maxCorrectionHz.value_or(400.0), 20000.0);
    const double lower = options.minCorrectionHz <= 20 ? 20.0 : options.minCorrectionHz;
    result.correctedRange = {lower, upper};
    const auto& grid = RoomMeasurement::frequencies();
    std::vector<std::size_t> set;
    for (std::size_t j = 0; j < kGrid; ++j)
        if (grid[j] >= lower && grid[j] <= upper)
            set.push_back(j);
    const std::vector<double> target = RoomTargetCurve::curve(options.target, options.customTarget);
    // Limits that leave no gain at all (boost below the negative cut) describe no
    // correction; they would also make every clamp below meaningless.
    if (set.empty() || options.maxBoostDB < -options.maxCutDB) {
        result.residualDB.assign(kGrid, 0.0);
        return result;
    }

    // Boost is limited more tightly than cut: filling a room's null wastes headroom.
    std::vector<double> desired(kGrid, 0.0);
    for (std::size_t j : set) {
        // A level that is not a number asks for no correction at that frequency.
        const double wanted = target[j] - measured[j];
        // With a boost limit of 6 and a cut limit of 12, a wanted +9 dB becomes +6 and -15 dB
        // becomes -12. Points outside the set keep 0.
        desired[j] =
            std::isfinite(wanted) ? std::clamp(wanted, -options.maxCutDB, options.maxBoostDB) : 0.0;
    }
    std::vector<double> residual = desired;
    double error = rms(desired, set);

    std::vector<PlacedBand> bands;
    // A maxBands of zero or less skips the loop and ends in the branch without bands.
    const int limit = std::min(options.maxBands, maxPlacedBands);
    while (int(bands.size()) < limit) {
        std::size_t peak = set.front();
        for (std::size_t j : set)
            if (std::abs(residual[j]) > std::abs(residual[peak]))
                peak = j;
        const double gain = residual[peak];
        // What remains is within 0.05 dB everywhere in the range, so another band would have
        // nothing to do.
        if (std::abs(gain) <= 0.05)
            break;
        double bestError = std::numeric_limits<double>::max();
        double bestQ = kWidths.front();
        std::vector<double> bestResponse;
        // Each width is tried at the full remaining error of the peak, so only the shape differs
        // between trials. The winner is the one leaving the smallest rms over the range.
        for (double q : kWidths) {
            std::vector<double> trial = peakingResponse(grid[peak], q, gain, sampleRate);
            std::vector<double> left(kGrid, 0.0);
            for (std::size_t j : set)
                left[j] = residual[j] - trial[j];
            const double trialError = rms(left, set);
            // A non-finite error is no improvement.
            if (std::isfinite(trialError) && trialError < bestError) {
                bestError = trialError;
                bestQ = q;
                bestResponse = std::move(trial);
            }
        }
        // The rms must fall by at least minImprovementDB: with 0.1, going from 2.00 to 1.95 stops
        // here and the candidate is not added. The negated comparison also stops when the
        // difference is NaN.
        if (bestResponse.empty() || !(error - bestError >= options.minImprovementDB))
            break;
        bands.push_back({grid[peak], bestQ, gain});
        for (std::size_t j : set)
            residual[j] -= bestResponse[j];
        error = bestError;
    }

    if (bands.empty()) {
        result.residualDB.resize(kGrid);
        for (std::size_t j = 0; j < kGrid; ++j)
            result.residualDB[j] = -desired[j];
        result.worstErrorDB = largestMagnitude(desired, set);
        result.rmsErrorDB = rms(desired, set);
        return result;
    }

    // Gains are refined together: neighbouring bands overlap, so the greedy gains
    // over- or under-shoot where their skirts add up.
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t n = bands.size();
        std::vector<std::vector<double>> basis(n);
        // A basis curve is a band's response per dB of gain. The shape of a peaking filter changes
        // with its gain, so the curve is taken at the current gain and divided by it, and the
        // second pass repeats this at the refined gains. The divisor must not be 0; in the second
        // pass gains below 0.5 dB use 3 dB with the same sign, so -0.2 is shaped at -3.
        for (std::size_t k = 0; k < n; ++k) {
            const double g = bands[k].gain;
            double c;
            if (pass == 0)
                c = g == 0 ? 1.0 : g;
            else
                c = std::abs(g) < 0.5 ? (g < 0 ? -3.0 : 3.0) : g;
            basis[k] = peakingResponse(bands[k].frequency, bands[k].q, c, sampleRate);
            for (double& v : basis[k])
                v /= c;
        }
        // Normal equations of the least squares problem: a holds the products of the basis curves
        // with each other, b their products with the wanted correction.
        std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
        std::vector<double> b(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t l = 0; l < n; ++l)
                for (std::size_t j : set)
                    a[k][l] += basis[k][j] * basis[l][j];
            for (std::size_t j : set)
                b[k] += basis[k][j] * desired[j];
            // This small diagonal term keeps the system solvable when two bands have the same
            // frequency and Q, whose equal rows would otherwise make it singular.
            a[k][k] += 0.001;
        }
        // If there is no solution, the bands keep the gains they have.
        const auto solved = solveLinearSystem(std::move(a), std::move(b));
        if (!solved)
            break;
        for (std::size_t k = 0; k < n; ++k) {
            const double g = std::isfinite((*solved)[k]) ? (*solved)[k] : bands[k].gain;
            // The solver knows nothing of the boost and cut limits, so they are applied to its
            // result.
            bands[k].gain = std::clamp(g, -options.maxCutDB, options.maxBoostDB);
        }
    }

    // Responses are computed afresh from the final gains, since scaling the basis curves would
    // only approximate them.
    std::vector<double> correction(kGrid, 0.0);
    for (const auto& band : bands) {
        const auto response = peakingResponse(band.frequency, band.q, band.gain, sampleRate);
        for (std::size_t j = 0; j < kGrid; ++j)
            correction[j] += response[j];
    }
    result.residualDB.resize(kGrid);
    for (std::size_t j = 0; j < kGrid; ++j)
        result.residualDB[j] = desired[j] - correction[j];
    result.worstErrorDB = largestMagnitude(result.residualDB, set);
    result.rmsErrorDB = rms(result.residualDB, set);

    double mean = 0;
    for (std::size_t j : set)
        mean += correction[j];
    mean /= double(set.size());
    // The preamp offsets the average the bands add over the range: a mean of -3 dB gives +3 dB.
    result.params.preampDB = std::clamp(-mean, -24.0, 24.0);

    std::vector<ParametricBand> out;
    for (const auto& band : bands) {
        ParametricBand p;
        p.type = FilterType::peaking;
        p.frequency = std::clamp(band.frequency, 20.0, 20000.0);
        p.gainDB = std::clamp(band.gain, -24.0, 24.0);
        p.q = std::clamp(band.q, 0.1, 24.0);
        p.bandwidthUnit = BandwidthUnit::q;
        p.isEnabled = true;
        p.isSoloed = false;
        p.isDynamic = false;
        p.dynThresholdDB = -24.0;
        p.color.reset();
        out.push_back(p);
    }
    result.params.bands = ExpertEQParams::clampedBands(std::move(out));
    return result;
}

} // namespace tavrin::RoomFit
