#pragma once

#include <cstdint>
#include <span>
#include <string>

/// Small measuring and formatting helpers the suites share. Any thread.
namespace tavrin::selfcheck {

/// Root mean square of the left channel of interleaved stereo samples, from frame
/// `fromFrame` to the last whole frame (each sample widened to double); 0 when that
/// range is empty.
double leftChannelRMS(std::span<const float> interleavedStereo, std::int64_t fromFrame);

/// The RMS both channels of a stereo probe share, from `fromFrame` on, for a probe whose
/// two channels went in equal: NaN when they came out apart by more than 0.001 dB, so a
/// stage that processed one channel only matches no expected level.
double sharedChannelRMS(std::span<const float> interleavedStereo, std::int64_t fromFrame);

/// The shortest decimal text that reads back as the same 32-bit value, with at least
/// one digit after the point ("0.0", "0.5", "1e-07").
std::string shortestFloatText(float value);

/// The processor architecture this program was built for, as the build names it.
const char* buildArchitecture();

} // namespace tavrin::selfcheck
