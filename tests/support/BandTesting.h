#pragma once

#include "engine/dsp/EQBand.h"
#include "state/ParametricBand.h"

namespace tavrin::test {

/// A stored band with the given shape and the defaults for everything else.
inline ParametricBand band(FilterType type, double hz, double gainDB, double q = 1.0) {
    ParametricBand b;
    b.type = type;
    b.frequency = hz;
    b.gainDB = gainDB;
    b.q = q;
    return b;
}

/// The same band as an equalizer stage hears it.
inline EQBand eqBand(FilterType type, double hz, double gainDB, double q = 1.0) {
    return band(type, hz, gainDB, q).design();
}

} // namespace tavrin::test
