#pragma once

#include "platform/audio/ClientDescription.h"
#include "platform/audio/DeviceDescription.h"
#include "platform/audio/PluginDescription.h"
#include "platform/permissions/Permissions.h"

#include <cstdint>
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
///   "stalled" (fault injection: its procs are never called), "hears" (an input in the
///   room of an output's speakers: {"output": UID, "delayMs", "gain", "reflections":
///   [{"delayMs" after the direct sound, "gain"}, ...]})}],
///  "defaultOutput", "defaultSystemOutput", "defaultInput": device UIDs,
///  "plugin": {"installed", "systemSounds", "sharedMemory", "sampleRate"},
///  "clients": [{"pid", "name", "bundleID", "signal" (silence|tone|noise|music),
///   "frequency", "amplitude", "device", "playing", "feedsInput"}],
///  "permissions": {"microphone", "systemAudioRecording": "notDetermined", "denied",
///   "restricted" or "authorized"}}
struct MachineDescription {
    std::vector<DeviceDescription> devices;
    std::string defaultOutputUID;
    std::string defaultSystemOutputUID;
    std::string defaultInputUID;
    PluginDescription plugin;
    std::vector<ClientDescription> clients;
    /// What the user already allowed on this machine; an absent entry leaves the
    /// process's permission store as it is.
    std::optional<permissions::PermissionState> microphonePermission;
    std::optional<permissions::PermissionState> systemAudioRecordingPermission;

    /// Built-in speakers and microphone, a USB headset, HDMI display audio without
    /// volume, the plug-in installed and a demo client playing music-like audio.
    static MachineDescription builtInDefault();
    /// Parses JSON; nothing (and a sentence in `error`) when it is malformed or a number
    /// is out of bounds (channel counts, rates, buffer sizes, latencies, drift, levels):
    /// the sentence names the device and the field.
    static std::optional<MachineDescription> fromJson(const std::string& json,
                                                      std::string* error = nullptr);
    /// Larger machine files are refused unread.
    static constexpr std::int64_t kMaxFileBytes = 1 << 20;
    /// Reads a JSON file (bounded: a regular file, no symlink, never blocking on a FIFO);
    /// nothing when missing or malformed.
    static std::optional<MachineDescription> fromFile(const std::string& path,
                                                      std::string* error = nullptr);

    bool operator==(const MachineDescription&) const = default;
};

/// A room as a device's "hears" writes it ({"output": UID, "delayMs", "gain",
/// "reflections": [...]}), given as JSON text by another party than a machine file;
/// nothing (and a sentence in `error` that starts with `owner`) when it is not one.
std::optional<AcousticPath> acousticPathFromJson(const std::string& json, const std::string& owner,
                                                 std::string& error);

} // namespace tavrin::platform::audio
