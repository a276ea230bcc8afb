#pragma once

#include "state/ExpertEQParams.h"
#include "state/ParametricEQCurve.h"

#include <array>
#include <optional>
#include <vector>

namespace tavrin {

/// Ten graphic-EQ gains (one per advancedBandCentersHz entry, -24 ... +24 dB) and a
/// preamp (-12 ... +12 dB): the result of fitting a curve to the graphic equalizer.
/// The functions below are pure; they run on the main thread while the user drags or
/// imports, and never fail.
struct GraphicEQFit {
    std::array<double, 10> gainsDB{};
    double preampDB = 0.0;

    bool operator==(const GraphicEQFit&) const = default;
};

/// Gaussian elimination with partial pivoting (first row wins a tie). Nothing when the
/// right-hand side's length differs from the row count or a pivot is not above 1e-12
/// in magnitude. The arguments are copies.
std::optional<std::vector<double>> solveLinearSystem(std::vector<std::vector<double>> matrix,
                                                     std::vector<double> rhs);

/// The ten gains whose combined peaking bands best reproduce `target` (ten dB values,
/// one per band centre), taking the bands' overlap into account; two passes, the second
/// linearised around the first pass's gains. A target of another length is only
/// normalised (first ten, missing 0, clamped). The preamp is only clamped.
GraphicEQFit fitGraphicEQ(const std::vector<double>& target, double preampDB, double sampleRate);

/// Fits a headphone-correction curve (sampled at the centres without its preamp).
GraphicEQFit graphicEQGains(const ParametricEQCurve& headphoneEntry, double sampleRate);
/// Fits a parametric band set (its bands' response alone; the preamp is carried over).
GraphicEQFit graphicEQGains(const ExpertEQParams& parametric, double sampleRate);

} // namespace tavrin
