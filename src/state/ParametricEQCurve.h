#pragma once

#include "state/AutoEQFilter.h"

#include <vector>

namespace tavrin {

/// A headphone-correction curve: a preamp and an ordered filter list. Plain value;
/// any thread.
struct ParametricEQCurve {
    double preampDB = 0.0;
    std::vector<AutoEQFilter> filters;

    bool operator==(const ParametricEQCurve&) const = default;

    /// The curve's level in dB at `at` Hz: the filters' responses (a filter with
    /// |gain| < 1e-9 dB, or any filter when sampleRate <= 0, adds nothing), plus
    /// `preampDB` when includingPreamp is set. Each filter is designed at
    /// min(sampleRate/2 - 1, max(1, frequency)) with quality at least 1e-4.
    double magnitudeDB(double at, double sampleRate, bool includingPreamp) const;
};

} // namespace tavrin
