#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// One simulated client process that plays audio, with what the desktop knows of it.
/// A plain value: any thread.
struct ClientDescription {
    enum class Signal { silence, tone, noise, music, buffer };
    /// How the desktop presents it: a regular application, a menu-bar style one, or a
    /// background process.
    enum class ActivationPolicy { regular, accessory, prohibited };

    std::int32_t pid = 0;
    /// 1 (the init process) when nobody in particular started it.
    std::int32_t parentPID = 1;
    std::string name;
    std::string bundleID;
    std::string iconName;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    /// false for a helper process (a browser's audio child): the desktop's registry of
    /// running applications does not list it, so its audio belongs to its parent.
    bool isApplication = true;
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
