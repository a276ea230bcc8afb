#pragma once

#include "platform/audio/AudioServer.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

/// The plug-in's four mix devices ("slots") and the three text properties through which
/// the application names them ('tnam'), publishes or withdraws them ('tact') and sizes
/// them ('tchn'). The plug-in refuses a write ('nope') from a process that is not one of
/// its clients; a write then retries once while a do-nothing IO proc runs on the device.
///
/// Threading: every routine blocks on the audio server; call them from the main thread
/// or a self-check's own flow, never from a real-time one. No state is kept.
namespace tavrin::RoutingDriverSlots {

using platform::audio::AudioObjectID;

/// The mix devices' UIDs, default names and the three selectors are the platform's
/// (kPluginMixDeviceUIDs, kPluginMixDeviceNames, kPropertyMixSlotName/Active/Channels).
inline constexpr int kSlotCount = int(std::size(platform::audio::kPluginMixDeviceUIDs));

/// The code's four bytes as ASCII text, or its decimal number when they are not ASCII.
std::string selectorText(std::uint32_t code);

/// A slot's device UID; nothing outside 0...3.
std::optional<std::string> slotUID(int slot);

/// The device with this UID, asked of the server directly ('uidd'); nothing on a
/// non-zero status or id 0.
std::optional<AudioObjectID> translateUID(const std::string& uid);
/// The device of a slot, when the server has it.
std::optional<AudioObjectID> slotDevice(int slot);
/// A text property (global scope, main element); nothing on failure or a null string.
std::optional<std::string> stringProperty(AudioObjectID object, std::uint32_t selector);
/// One write with the single retry after 'nope'; logs a final refusal.
bool writeSlotProperty(AudioObjectID device, std::uint32_t selector, const std::string& value);

/// The name, or the slot's default name when it is empty and the slot valid.
std::string displayName(const std::string& name, int slot);
/// Writes nothing when the device already shows displayName(name, slot). An empty
/// name is written as "" (the plug-in gives back the default name).
bool setSlotName(const std::string& name, int slot);
/// Writes nothing when the device's output channels already equal `count`.
bool setSlotChannelCount(int count, int slot);

/// A running do-nothing IO proc on a device: this process is the device's client while
/// it lives. Holds no proc when registration or start failed.
class AppClientRegistration {
public:
    explicit AppClientRegistration(AudioObjectID device);
    ~AppClientRegistration();
    AppClientRegistration(const AppClientRegistration&) = delete;
    AppClientRegistration& operator=(const AppClientRegistration&) = delete;

    AudioObjectID device() const { return device_; }
    bool holdsProc() const { return procID_.has_value(); }
    /// Stops and removes the proc now.
    void release();

private:
    AudioObjectID device_;
    std::optional<platform::audio::IOProcID> procID_;
};

} // namespace tavrin::RoutingDriverSlots
