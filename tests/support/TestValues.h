#pragma once

// Values many tests share: the rate the DSP tests run at, the special numbers the
// commands must refuse, and the device identifiers of the engine's test machines.
#include <limits>

namespace tavrin::test {

inline constexpr double kRate = 48000.0;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline constexpr const char* kSpeakersUID = "BuiltInSpeakers_UID";
inline constexpr const char* kHeadsetUID = "USBHeadset_UID";

} // namespace tavrin::test
