#pragma once

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/dsp/FilterType.h"

namespace tavrin {

/// What an equalizer stage needs of one parametric band: its shape, solo and dynamic
/// settings, nothing of its presentation. The stored band (state/ParametricBand.h)
/// converts to this. A plain value; any thread.
struct EQBand {
    FilterType type = FilterType::peaking;
    double frequency = 1000.0;
    double gainDB = 0.0;
    double q = 1.0;
    bool isEnabled = true;
    bool isSoloed = false;
    bool isDynamic = false;
    double dynThresholdDB = -24.0;

    bool operator==(const EQBand&) const = default;

    /// The band's section at a sample rate: identity when disabled, when the rate is
    /// not positive, or when a gain-using type has |gainDB| < 1e-9. The frequency is
    /// kept within 1 Hz ... sampleRate/2 - 1 and the quality at least 1e-4.
    BiquadCoefficients biquadCoefficients(double sampleRate) const;
};

} // namespace tavrin
