#pragma once

#include <array>

namespace tavrin {

/// Centres of the ten graphic-EQ bands, one octave apart. Every band has quality 1.41.
inline constexpr std::array<double, 10> advancedBandCentersHz = {
    31.0, 62.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0};
inline constexpr double advancedBandQ = 1.41;

} // namespace tavrin
