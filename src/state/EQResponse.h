#pragma once

#include "state/ExpertEQParams.h"
#include "state/ParametricBand.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrin {

/// Curves for drawing equalizer settings: a logarithmic sweep that also passes exactly
/// through given frequencies, the phase of a band set, and one band's magnitude mapped
/// to a graph's dB range. Pure functions; main thread (graph drawing), touch no audio.
namespace EQResponse {

/// One sweep position: x along the sweep (0 ... 1, logarithmic in frequency) and hz.
struct SweepPoint {
    double x = 0.0;
    double hz = 0.0;

    bool operator==(const SweepPoint&) const = default;
};

/// (x, y) points, y normalised to 0 ... 1 for the graph's vertical axis.
using Curve = std::vector<std::pair<double, double>>;

/// `count` log-spaced points from fromHz to toHz plus each extra frequency within the
/// range, sorted by x, points closer than 1e-9 in x to the previous one dropped.
/// Empty when count < 2.
std::vector<SweepPoint> logSweep(std::int64_t count, const std::vector<double>& extraHz,
                                 double fromHz, double toHz);

/// The summed phase of the audible bands along the sweep, with zero phase at y = 0.5
/// and +-range at 1 and 0; range is the largest |phase| rounded up to a whole multiple
/// of pi (at least pi). An empty sweep gives (empty, pi).
std::pair<Curve, double> phaseCurve(const ExpertEQParams& params, std::int64_t count,
                                    const std::vector<double>& extraHz, double fromHz, double toHz,
                                    double sampleRate);

/// One band's magnitude along a sweep that includes its own frequency, mapped from
/// [dbMin, dbMax] to [0, 1] and clamped; a disabled band draws the 0 dB line.
Curve bandCurve(const ParametricBand& band, std::int64_t count, double dbMin, double dbMax,
                double fromHz, double toHz, double sampleRate);

} // namespace EQResponse

} // namespace tavrin
