/*
 * Samples equalizer responses into curves for plotting, with x and y both scaled to 0 ... 1.
 * logSweep chooses the frequencies, and phaseCurve and bandCurve evaluate the filters there and
 * scale the results. A count below 2 gives an empty sweep and so an empty curve.
 */
#include "state/EQResponse.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::EQResponse {

std::vector<SweepPoint> logSweep(std::int64_t count, const std::vector<double>& extraHz,
                                 double fromHz, double toHz) {
    std::vector<SweepPoint> points;
    // Two points are the minimum, because x is divided by count - 1.
    if (count < 2) {
        return points;
    }
    const double lo = std::log10(fromHz);
    const double span = std::log10(toHz) - lo;
    points.reserve(static_cast<std::size_t>(count) + extraHz.size());
    for (std::int64_t j = 0; j < count; ++j) {
        const double x = static_cast<double>(j) / static_cast<double>(count - 1);
        // Equal steps in x are equal frequency ratios: from 20 to 20000 Hz with count 4 gives 20,
        // 200, 2000 and 20000 Hz.
        points.push_back({x, std::pow(10.0, lo + x * span)});
    }
    if (extraHz.empty()) {
        return points;
    }
    // Avoids dividing by zero when both ends of the range are the same frequency.
    const double safeSpan = std::max(span, 1e-9);
    for (double g : extraHz) {
        // Drops extras outside the range; NaN fails both comparisons and is dropped too.
        if (fromHz <= g && g <= toHz) {
            points.push_back({(std::log10(g) - lo) / safeSpan, g});
        }
    }
    // Stability keeps a grid point ahead of an extra with the same x, so the pass below keeps the
    // grid point.
    std::stable_sort(points.begin(), points.end(),
                     [](const SweepPoint& a, const SweepPoint& b) { return a.x < b.x; });
    std::vector<SweepPoint> kept;
    kept.reserve(points.size());
    for (const SweepPoint& p : points) {
        // Compares with the last point kept, so neighbours in the result are at least 1e-9 apart
        // in x.
        if (kept.empty() || std::abs(p.x - kept.back().x) >= 1e-9) {
            kept.push_back(p);
        }
    }
    return kept;
}

std::pair<Curve, double> phaseCurve(const ExpertEQParams& params, std::int64_t count,
                                    const std::vector<double>& extraHz, double fromHz, double toHz,
                                    double sampleRate) {
    const auto sweep = logSweep(count, extraHz, fromHz, toHz);
    if (sweep.empty()) {
        return {{}, std::numbers::pi};
    }
    const auto phase = ExpertEQParams::phaseResponse(params.bands, sampleRate);
    std::vector<double> values;
    values.reserve(sweep.size());
    double largest = 0.0;
    for (const SweepPoint& p : sweep) {
        values.push_back(phase(p.hz));
        // A non-finite phase must not stretch the scale for the whole curve.
        if (std::isfinite(values.back())) {
            largest = std::max(largest, std::abs(values.back()));
        }
    }
    // Rounds up to a whole multiple of pi, and at least pi: a largest phase of 4.0 gives
    // ceil(1.27) = 2, so the range is 2 pi. It is returned so that the caller knows the scale.
    const double range =
        std::max(std::numbers::pi, std::ceil(largest / std::numbers::pi) * std::numbers::pi);
    Curve curve;
    curve.reserve(sweep.size());
    for (std::size_t i = 0; i < sweep.size(); ++i) {
        // Zero phase lies at 0.5. With a range of 2 pi, a phase of pi gives 0.25 + 0.5 = 0.75. NaN
        // is drawn on the centre line.
        const double y = values[i] / (2.0 * range) + 0.5;
        curve.emplace_back(sweep[i].x, std::isnan(y) ? 0.5 : std::clamp(y, 0.0, 1.0));
    }
    return {curve, range};
}

Curve bandCurve(const ParametricBand& band, std::int64_t count, double dbMin, double dbMax,
                double fromHz, double toHz, double sampleRate) {
    // Adding the band's own frequency puts a point there even when the grid is coarse.
    const auto sweep = logSweep(count, {band.frequency}, fromHz, toHz);
    const double range = std::max(dbMax - dbMin, 1e-9);
    const auto toY = [&](double db) {
        // With limits of -24 and 24 dB, 6 dB gives 30 / 48 = 0.625.
        const double y = (db - dbMin) / range;
        return std::isnan(y) ? 0.0 : std::clamp(y, 0.0, 1.0);
    };
    Curve curve;
    curve.reserve(sweep.size());
    // A disabled band is a flat 0 dB line over the same x positions.
    if (!band.isEnabled) {
        for (const SweepPoint& p : sweep) {
            curve.emplace_back(p.x, toY(0.0));
        }
        return curve;
    }
    const BiquadCoefficients c = band.biquadCoefficients(sampleRate);
    for (const SweepPoint& p : sweep) {
        double magnitude = 1.0;
        if (sampleRate > 0.0) {
            // Evaluates the transfer function on the unit circle, with the leading denominator
            // coefficient taken as 1. nr and ni are the real and imaginary parts of the numerator,
            // dr and di those of the denominator.
            const double w = 2.0 * std::numbers::pi * p.hz / sampleRate;
            const double nr = c.b0 + c.b1 * std::cos(w) + c.b2 * std::cos(2.0 * w);
            const double ni = -(c.b1 * std::sin(w) + c.b2 * std::sin(2.0 * w));
            const double dr = 1.0 + c.a1 * std::cos(w) + c.a2 * std::cos(2.0 * w);
            const double di = -(c.a1 * std::sin(w) + c.a2 * std::sin(2.0 * w));
            const double d2 = dr * dr + di * di;
            // The floor of 1e-12 is -240 dB and keeps log10 away from zero where the numerator
            // vanishes.
            magnitude =
                d2 > 0.0 ? std::max(std::sqrt(nr * nr + ni * ni) / std::sqrt(d2), 1e-12) : 1e-12;
        }
        curve.emplace_back(p.x, toY(20.0 * std::log10(magnitude)));
    }
    return curve;
}

} // namespace tavrin::EQResponse
