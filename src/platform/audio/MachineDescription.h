#pragma once

#include "platform/audio/ClientDescription.h"
#include "platform/audio/DeviceDescription.h"
#include "platform/audio/PluginDescription.h"

#include <optional>
#include <string>
#include <vector>

namespace tavrin::platform::audio {

/// A whole simulated machine: devices, defaults, plug-in and clients, as JSON.
/// A plain value: any thread.
///
/// JSON shape (every key optional except a device's "uid"):
/// {"devices": [{"uid", "name", "manufacturer", "transport" ("builtIn", "usb", ... or a
///   four-character code), "outputChannels", "inputChannels", "interleaved",
///   "sampleRate", "sampleRates" ([r, ...]) or "sampleRateRanges" ([[min, max], ...]),
///   "bufferFrames", "bufferFrameRange" ([min, max]), "volumeElements", "volumeSettable",
///   "volume", "mute" (false: none), "muteSettable", "canBeSystemDevice",
///   "latencyFrames", "safetyOffsetFrames", "stacked", "driftPPM", "loopback",
///   "stalled" (fault injection: its procs are never called)}],
///  "defaultOutput", "defaultSystemOutput", "defaultInput": device UIDs,
///  "plugin": {"installed", "systemSounds", "sharedMemory", "sampleRate"},
///  "clients": [{"pid", "name", "bundleID", "signal" (silence|tone|noise|music),
///   "frequency", "amplitude", "device", "playing", "feedsInput"}]}
struct MachineDescription {
    std::vector<DeviceDescription> devices;
    std::string defaultOutputUID;
    std::string defaultSystemOutputUID;
    std::string defaultInputUID;
    PluginDescription plugin;
    std::vector<ClientDescription> clients;

    /// Built-in speakers and microphone, a USB headset, HDMI display audio without
    /// volume, the plug-in installed and a demo client playing music-like audio.
    static MachineDescription builtInDefault();
    /// Parses JSON; nothing (and a sentence in `error`) when it is malformed.
    static std::optional<MachineDescription> fromJson(const std::string& json,
                                                      std::string* error = nullptr);
    /// Reads a JSON file; nothing when missing or malformed.
    static std::optional<MachineDescription> fromFile(const std::string& path,
                                                      std::string* error = nullptr);

    bool operator==(const MachineDescription&) const = default;
};

} // namespace tavrin::platform::audio
