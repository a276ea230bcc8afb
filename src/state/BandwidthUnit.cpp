/*
 * Translates bandwidth units to and from their stored names, and converts a band's width between
 * quality factor and octaves.
 */
#include "state/BandwidthUnit.h"

#include <cmath>
#include <numbers>

namespace tavrin {

std::string_view bandwidthUnitRawValue(BandwidthUnit unit) noexcept {
    return unit == BandwidthUnit::octaves ? "octaves" : "q";
}

std::optional<BandwidthUnit> bandwidthUnitFromRawValue(std::string_view raw) noexcept {
    if (raw == "q") {
        return BandwidthUnit::q;
    }
    if (raw == "octaves") {
        return BandwidthUnit::octaves;
    }
    return std::nullopt;
}

double octavesFromQ(double q) noexcept {
    // Inverse of qFromOctaves() for positive values: a Q of about 1.414 gives 1 octave.
    return 2.0 / std::numbers::ln2 * std::asinh(1.0 / (2.0 * q));
}

double qFromOctaves(double octaves) noexcept {
    const double p = std::pow(2.0, octaves);
    // One octave gives p = 2 and a Q of about 1.414. The width must be above 0, since at 0 the
    // divisor p - 1 is 0.
    return std::sqrt(p) / (p - 1.0);
}

} // namespace tavrin
