#pragma once

#include "state/ExpertEQParams.h"

#include <array>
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
    /// Frequency grid the result is checked on: a 96th of an octave from 20 Hz to
    /// 20 kHz, at each of sampleRates.
    static constexpr int checkPointsPerOctave = 96;
    /// The bands outlive the rate they are made at (the output device sets it), and the
    /// top octave's sections differ with the rate: a curve held at the limit at 48 kHz
    /// passes it by over a decibel at 44.1 kHz. So the limit and the curve are held at
    /// the rates devices run at; above 96 kHz the sections barely change any more.
    static constexpr std::array<double, 3> sampleRates = {44100.0, 48000.0, 96000.0};
    /// Bands are given the precision the Expert page shows of a band (whole hertz, a
    /// tenth of a decibel, Q to two decimals), as a band typed in there has.
    static constexpr double frequencyStepsPerHz = 1.0;
    static constexpr double gainStepsPerDB = 10.0;
    static constexpr double qStepsPerUnit = 100.0;

    std::vector<ParametricBand> bands;
    /// Whether the curve is kept: within toleranceDB of the original everywhere it is in
    /// range (its corners aside). When false the bands are the closest found, still in
    /// range.
    bool keepsCurve = true;
    /// That distance in dB (0 when the original is in range and comes back unchanged).
    double deviationDB = 0.0;
};

/// `bands` (peaking bands, at most `maxBands`) made to stay within ±24 dB at every one of
/// ParametricRangeFit::sampleRates. A list whose curve is in range comes back unchanged.
/// Otherwise the bands keep their frequency and quality, their gains are refitted, and
/// peaking bands are added, up to `maxBands`, each band within the parametric limits
/// (frequency, quality, gain); refitted and added values are rounded to the page's steps. Takes a
/// few milliseconds; meant for the main thread on a user's action.
ParametricRangeFit fitWithinParametricRange(const std::vector<ParametricBand>& bands,
                                            std::size_t maxBands = ExpertEQParams::maxBands);

} // namespace tavrin
