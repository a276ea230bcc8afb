#pragma once

#include "state/ParametricBand.h"

namespace tavrin::testing {

/// A band with the given shape and the defaults for everything else.
inline ParametricBand band(FilterType type, double hz, double gainDB, double q = 1.0) {
    ParametricBand b;
    b.type = type;
    b.frequency = hz;
    b.gainDB = gainDB;
    b.q = q;
    return b;
}

} // namespace tavrin::testing
