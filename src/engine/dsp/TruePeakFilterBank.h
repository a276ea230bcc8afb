#pragma once

#include <array>

namespace tavrin {

/// Taps per phase and phases of the inter-sample peak interpolator.
inline constexpr int kTruePeakTaps = 12;
inline constexpr int kTruePeakPhases = 3;

/// The 3-phase, 12-tap interpolation bank that estimates the signal at a quarter, a
/// half and three quarters of the way between the samples 5 and 6 frames back:
/// Blackman-windowed sinc, each phase normalised to unit gain at 0 Hz. Coefficient
/// 12·p + j multiplies the sample j frames older than the newest. Any thread; pure.
std::array<float, kTruePeakTaps * kTruePeakPhases> makeTruePeakFilterBank();

} // namespace tavrin
