#pragma once

#include "engine/dsp/EQCurve.h"

#include <cmath>

namespace tavrin::bench {

/// `count` bells from `firstHz` up in 10/24-octave steps, gains alternating around 0 dB,
/// qualities 1 to 1.8, preamp -3 dB.
inline EQCurve parametricCurve(int count, bool dynamic, double firstHz) {
    EQCurve params;
    for (int i = 0; i < count; ++i) {
        EQBand b;
        b.frequency = firstHz * std::pow(2.0, i * 10.0 / 24.0);
        b.gainDB = (i % 2 ? 3.0 : -4.0) + 0.1 * i;
        b.q = 1.0 + 0.2 * (i % 5);
        b.isDynamic = dynamic;
        b.dynThresholdDB = -30;
        params.bands.push_back(b);
    }
    params.preampDB = -3;
    return params;
}

} // namespace tavrin::bench
