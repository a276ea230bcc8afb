#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// One simulated client process that plays audio. A plain value: any thread.
struct ClientDescription {
    enum class Signal { silence, tone, noise, music, buffer };

    std::int32_t pid = 0;
    std::string name;
    std::string bundleID;
    Signal signal = Signal::tone;
    double frequency = 440;  ///< tone, Hz
    float amplitude = 0.25f; ///< peak, linear
    /// Interleaved stereo frames played by Signal::buffer.
    std::vector<float> frames;
    bool loops = true; ///< buffer: start again at the end, else silence
    /// UID of the device it plays to; empty follows the default output.
    std::string deviceUID;
    /// Heard by the named device's input instead (a source in front of a microphone).
    bool feedsInput = false;
    bool playing = true;
    std::uint32_t seed = 1; ///< noise

    bool operator==(const ClientDescription&) const = default;
};

} // namespace tavrin::platform::audio
