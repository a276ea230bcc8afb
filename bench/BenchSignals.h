#pragma once

#include "engine/dsp/EQCurve.h"

#include <cmath>
#include <random>
#include <vector>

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

/// A decaying noise burst of `length` samples: a room-like response with energy in
/// every partition it spans.
inline std::vector<float> decayingNoise(std::size_t length, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> h(length);
    for (std::size_t i = 0; i < length; ++i)
        h[i] = 0.05f * gauss(random) * std::exp(-3.0f * float(i) / float(length));
    return h;
}

} // namespace tavrin::bench
