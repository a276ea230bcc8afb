#pragma once

#include "state/ExpertEQParams.h"

#include <cstddef>
#include <vector>

namespace tavrin {

/// A band list whose curve stays within the parametric gain range (±24 dB) while
/// following the curve of the list it was made from: the same curve wherever that one
/// is in range, held at the limit where it is not. Built by fitWithinParametricRange().
/// A plain value; any thread.
struct ParametricRangeFit {
    /// Largest distance from the original curve, where that is in range, that still
    /// counts as keeping it.
    static constexpr double toleranceDB = 0.5;
    /// Where the original curve crosses the limit, the held curve has a corner that a sum
    /// of second-order sections cannot follow; the in-range curve this close to a point
    /// beyond the limit is left out of the distance.
    static constexpr double cornerOctaves = 1.0 / 3.0;
    /// Frequency grid the result is checked on (a 96th of an octave from 20 Hz to
    /// 20 kHz), at this rate. At 44.1 kHz the top octaves' sections differ a little, and
    /// a curve held at the limit there can pass it by about a decibel.
    static constexpr int checkPointsPerOctave = 96;
    static constexpr double sampleRate = 48000.0;

    std::vector<ParametricBand> bands;
    /// Whether the curve is kept: within toleranceDB of the original everywhere it is in
    /// range (its corners aside). When false the bands are the closest found, still in
    /// range.
    bool keepsCurve = true;
    /// That distance in dB (0 when the original is in range and comes back unchanged).
    double deviationDB = 0.0;
};

/// `bands` (peaking bands, at most `maxBands`) made to stay within ±24 dB. A list whose
/// curve is in range comes back unchanged. Otherwise the bands keep their frequency and
/// quality, their gains are refitted, and peaking bands are added, up to `maxBands`,
/// each band within the parametric limits (frequency, quality, gain). Takes a few
/// milliseconds; meant for the main thread on a user's action.
ParametricRangeFit fitWithinParametricRange(const std::vector<ParametricBand>& bands,
                                            std::size_t maxBands = ExpertEQParams::maxBands);

} // namespace tavrin
