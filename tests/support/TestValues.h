#pragma once

// Values many tests share: the rate the DSP tests run at, the special numbers the
// commands must refuse, the device identifiers of the engine's test machines, and the
// pids of their simulated processes.
#include <cstdint>
#include <limits>

namespace tavrin::test {

inline constexpr double kRate = 48000.0;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline constexpr const char* kSpeakersUID = "BuiltInSpeakers_UID";
inline constexpr const char* kHeadsetUID = "USBHeadset_UID";

/// A pid for a simulated process. No Linux process has one this high (the kernel's limit
/// is 2^22), so it is never the test's own, which the product leaves out of what it lists,
/// nor a real process whose parents the product would read from /proc.
inline constexpr std::int32_t simulatedPID(std::int32_t n) {
    return (1 << 22) + n;
}

} // namespace tavrin::test
