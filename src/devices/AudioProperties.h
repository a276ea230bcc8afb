#pragma once

#include "platform/audio/AudioServer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// Stateless device access over the audio server: lookups by UID, names, channel
/// counts, rates, buffer sizes, transports, volume and mute, hog mode, the default
/// devices, and telling virtual devices from physical ones.
///
/// Every read returns its stated fallback (nothing, false, 0, 512, an empty list)
/// instead of an error, and logs nothing; writes return false on a non-zero status
/// and log nothing, except setDefaultDevice.
///
/// Threading: any thread but a real-time one (each call waits for the server and
/// allocates). Each call asks the process-wide server afresh.
namespace tavrin {

using platform::audio::AudioObjectID;

/// An entry of a device list.
struct DeviceListEntry {
    AudioObjectID id = 0;
    std::string name;

    bool operator==(const DeviceListEntry&) const = default;
};

/// A closed range of buffer sizes in frames.
struct FrameSizeRange {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;

    bool operator==(const FrameSizeRange&) const = default;
};

/// Lowercase name fragments of well-known virtual and loopback devices.
inline constexpr std::array<std::string_view, 14> virtualDeviceMarkers = {
    "eqmac",          "bitgapp",          "blackhole", "existential audio", "soundflower",
    "loopback audio", "rogue amoeba",     "vb-audio",  "vb-cable",          "sound siphon",
    "soundsiphon",    "background music", "parrot",    "quarrowhill"};

/// The standard rates offered for a continuous rate range, ascending.
inline constexpr std::array<double, 12> standardSampleRates = {
    8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000};

std::vector<AudioObjectID> allDeviceIDs();
std::optional<std::string> stringProperty(AudioObjectID object, std::uint32_t selector);
std::optional<std::string> deviceName(AudioObjectID device);
std::optional<std::string> deviceUID(AudioObjectID device);
std::optional<std::string> deviceManufacturer(AudioObjectID device);
/// The first device whose UID equals `uid` exactly.
std::optional<AudioObjectID> deviceID(const std::string& uid);
/// Sum of the channels of every buffer of the scope's stream configuration.
std::uint32_t channelCount(AudioObjectID device, std::uint32_t scope);
/// Nothing also when the rate read is not above 0.
std::optional<double> nominalSampleRate(AudioObjectID device);
/// True when the rate already is within 0.5 Hz of `rate` or the write succeeded.
bool setNominalSampleRate(AudioObjectID device, double rate);
/// Offered rates, ascending, without duplicates; a continuous range offers the
/// standard rates inside it.
std::vector<double> availableSampleRates(AudioObjectID device);
/// Frames per cycle; 512 when unreadable or 0.
std::uint32_t bufferFrameSize(AudioObjectID device);
std::optional<FrameSizeRange> bufferFrameSizeRange(AudioObjectID device);
/// The device's clock domain ('clkd'); 0 when it runs on a clock of its own or cannot say.
std::uint32_t clockDomain(AudioObjectID device);
/// Takes (exclusive) or releases exclusive access; see the implementation for the
/// exact rules against another owner.
bool setHogMode(AudioObjectID device, bool exclusive);
/// Whether the device's server gives exclusive access at all: it does where a process may
/// set the owner ('oink'); PipeWire never does.
bool offersExclusiveAccess(AudioObjectID device);
/// What asking for exclusive access of a device came to.
enum class ExclusiveAccessOutcome { granted, notOffered, heldByAnother, refused };
/// Takes exclusive access of `device` for this process and says why when it did not.
ExclusiveAccessOutcome takeExclusiveAccess(AudioObjectID device);
bool isVirtualDevice(AudioObjectID device);
bool looksVirtual(const std::optional<std::string>& name,
                  const std::optional<std::string>& manufacturer);
bool isStackedAggregate(AudioObjectID device);
std::vector<DeviceListEntry> outputDeviceList();
std::vector<DeviceListEntry> inputDeviceList();
std::vector<DeviceListEntry> physicalOutputDevices(const std::set<std::string>& excluding);
bool hasSettableVolume(AudioObjectID device);
std::vector<std::uint32_t> outputVolumeElements(AudioObjectID device);
std::optional<float> outputVolume(AudioObjectID device);
std::optional<float> inputVolume(AudioObjectID device);
bool setOutputVolume(AudioObjectID device, float value);
std::optional<bool> isOutputMuted(AudioObjectID device);
bool setOutputMuted(AudioObjectID device, bool muted);
/// A default-device selector ('dOut' or 'sOut') of the system object; nothing when
/// unreadable or 0.
std::optional<AudioObjectID> defaultDevice(std::uint32_t selector);
/// The device's 'sflt' (output scope) reads non-zero: it may carry system sounds.
bool canBeDefaultSystemDevice(AudioObjectID device);
/// Writes a default-device selector ('dOut' or 'sOut') on the system object. On
/// failure logs "<label>(<device>) failed: <status>" under "device-router".
bool setDefaultDevice(AudioObjectID device, std::uint32_t selector, std::string_view label);

} // namespace tavrin
