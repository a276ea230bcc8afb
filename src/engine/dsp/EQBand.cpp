/*
 * Turns a band's settings into one filter section, limiting frequency and quality before the
 * formula for its type is chosen.
 */
#include "engine/dsp/EQBand.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

BiquadCoefficients EQBand::biquadCoefficients(double sampleRate) const {
    // The negated comparisons are deliberate: a NaN rate or gain fails them and gives identity.
    if (!isEnabled || !(sampleRate > 0.0) ||
        (filterTypeUsesGain(type) && !(std::abs(gainDB) >= 1e-9))) {
        return BiquadCoefficients::identity();
    }
    // At 48000 Hz, a band set to 30000 Hz is designed at 23999 Hz, just below half the rate.
    const double f = std::min(std::max(frequency, 1.0), sampleRate / 2.0 - 1.0);
    const double qq = std::max(q, 0.0001);
    switch (type) {
    case FilterType::peaking:
        return BiquadCoefficients::peaking(f, qq, gainDB, sampleRate);
    case FilterType::lowShelf:
        return BiquadCoefficients::shelf(true, f, qq, gainDB, sampleRate);
    case FilterType::highShelf:
        return BiquadCoefficients::shelf(false, f, qq, gainDB, sampleRate);
    case FilterType::lowpass:
        return BiquadCoefficients::lowpass(f, qq, sampleRate);
    case FilterType::highpass:
        return BiquadCoefficients::highpass(f, qq, sampleRate);
    case FilterType::notch:
        return BiquadCoefficients::notch(f, qq, sampleRate);
    case FilterType::bandpass:
        return BiquadCoefficients::bandpass(f, qq, sampleRate);
    }
    // Reached only when type holds a value outside the enumerators.
    return BiquadCoefficients::identity();
}

} // namespace tavrin
