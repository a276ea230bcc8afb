#pragma once

#include "state/ExpertEQParams.h"
#include "state/RoomTarget.h"

#include <optional>
#include <vector>

/// The automatic room correction: peaking bands placed greedily at the largest
/// remaining error (each with the best of seven widths), then two passes of
/// regularised least squares on their gains, toward a target curve within a
/// low-frequency range and with limited boost and cut. Pure and never throws.
///
/// Threading: any thread.
namespace tavrin::RoomFit {

/// The limits of a fit; every caller sets every field.
struct Options {
    RoomTarget target = RoomTarget::flat;
    std::optional<std::vector<double>> customTarget;
    std::optional<double> maxCorrectionHz; ///< absent: 400 Hz
    double minCorrectionHz = 0;
    int maxBands = 0;      ///< never more than 24 are placed
    double maxBoostDB = 0; ///< positive
    double maxCutDB = 0;   ///< positive: a cut of 12 dB is 12
    double minImprovementDB = 0;

    bool operator==(const Options&) const = default;
};

/// A closed frequency range in Hz.
struct Range {
    double lower = 0;
    double upper = 0;
    bool operator==(const Range&) const = default;
};

struct Result {
    ExpertEQParams params;
    std::vector<double> residualDB; ///< target minus corrected response (240 points)
    double worstErrorDB = 0;        ///< within the corrected range
    double rmsErrorDB = 0;          ///< within the corrected range
    Range correctedRange;
};

inline constexpr int maxPlacedBands = 24;

/// Fits a correction to `measured` (240 values on the room grid, normalised) for bands
/// running at `sampleRate`.
Result fit(const std::vector<double>& measured, const Options& options, double sampleRate);

/// One peaking band's response in dB on the room grid; 240 zeros for a gain of 0 or
/// a rate that is not positive.
std::vector<double> peakingResponse(double frequency, double q, double gainDB, double sampleRate);

/// √(Σ v[i]² / count) over the indices; 0 without indices.
double rms(const std::vector<double>& values, const std::vector<std::size_t>& indices);

} // namespace tavrin::RoomFit
