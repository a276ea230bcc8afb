#pragma once

#include "audioengine/AudioEngine.h"
#include "state/ExpertEQParams.h"

#include <cstdint>
#include <string>
#include <vector>

/// What many suites share: the clock and buffer sizes they run at, the engine's ring
/// counters and a few report and file helpers.
namespace tavrin::selfcheck {

/// The clock the suites' signals and effects run at.
inline constexpr double kRate = 48000.0;
/// The rate the capture suites' taps deliver.
inline constexpr double kCaptureRate = 48000.0;
/// Frames of a probe signal pushed through an effect offline.
inline constexpr std::int64_t kProbeFrames = 65536;
/// Capacity of a capture step's ring, in frames.
inline constexpr std::uint32_t kRingFrames = 16384;
/// Length of the marker a bit-exact step looks for, in frames.
inline constexpr std::int64_t kMarkerFrames = 32;

/// The engine ring's reader position and its starvation and overflow counts; 0
/// without a ring.
std::uint64_t framesRead(const AudioEngine& engine);
std::uint64_t underrunFrames(const AudioEngine& engine);
std::uint64_t overrunFrames(const AudioEngine& engine);

/// Lets `seconds` pass with the main loop running (audio, timers, device events).
void waitSeconds(double seconds);

/// `["a", "b"]`: names as a report line lists them.
std::string listText(const std::vector<std::string>& names);

/// Little-endian writers for the WAV files the suites build.
void put16(std::vector<unsigned char>& out, std::uint16_t v);
void put32(std::vector<unsigned char>& out, std::uint32_t v);
void putTag(std::vector<unsigned char>& out, const char* tag);

/// Whether the curve changes the sound at all: a preamp, a band with gain, or an
/// enabled band of a shape that cuts whatever its gain.
bool isAudible(const ExpertEQParams& params);

} // namespace tavrin::selfcheck
