#pragma once

#include "platform/audio/AudioBuffers.h"

#include <cstdint>
#include <string>

/// Four-character codes of the audio server: property selectors, scopes, transports
/// and status codes. A code packs its first character in the most significant byte,
/// so 'dev#' reads as the integer 0x64657623.
namespace tavrin::platform::audio {

constexpr std::uint32_t fourCharCode(const char (&text)[5]) {
    return (std::uint32_t(std::uint8_t(text[0])) << 24) |
           (std::uint32_t(std::uint8_t(text[1])) << 16) |
           (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

/// "'dev#'" for a printable code, the decimal number otherwise. Any thread.
std::string fourCharCodeText(std::uint32_t code);

// Scopes and elements.
inline constexpr std::uint32_t kScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kScopeInput = fourCharCode("inpt");
inline constexpr std::uint32_t kScopeOutput = fourCharCode("outp");
inline constexpr std::uint32_t kScopeWildcard = fourCharCode("****");
inline constexpr std::uint32_t kElementMain = 0;
inline constexpr std::uint32_t kElementWildcard = 0xFFFFFFFFu;
inline constexpr std::uint32_t kSelectorWildcard = fourCharCode("****");

// System object.
inline constexpr std::uint32_t kPropertyDevices = fourCharCode("dev#");
inline constexpr std::uint32_t kPropertyDefaultOutputDevice = fourCharCode("dOut");
inline constexpr std::uint32_t kPropertyDefaultInputDevice = fourCharCode("dIn ");
inline constexpr std::uint32_t kPropertyDefaultSystemOutputDevice = fourCharCode("sOut");
/// Read with the UID (string) as the value passed in; the device id (u32, 0 when no
/// device has that UID) comes back in its place, as the platform's qualifier does.
inline constexpr std::uint32_t kPropertyTranslateUIDToDevice = fourCharCode("uidd");
inline constexpr std::uint32_t kPropertyProcessObjectList = fourCharCode("prs#");
/// Read with the pid (i32) as the value passed in; the process object (u32, 0 when the
/// process has no object) comes back in its place.
inline constexpr std::uint32_t kPropertyTranslatePIDToProcessObject = fourCharCode("id2p");

// Any object.
inline constexpr std::uint32_t kPropertyClass = fourCharCode("clas");
inline constexpr std::uint32_t kPropertyName = fourCharCode("lnam");
inline constexpr std::uint32_t kPropertyManufacturer = fourCharCode("lmak");

// Devices.
inline constexpr std::uint32_t kPropertyDeviceUID = fourCharCode("uid ");
inline constexpr std::uint32_t kPropertyStreamConfiguration = fourCharCode("slay");
inline constexpr std::uint32_t kPropertyNominalSampleRate = fourCharCode("nsrt");
inline constexpr std::uint32_t kPropertyAvailableNominalSampleRates = fourCharCode("nsr#");
inline constexpr std::uint32_t kPropertyBufferFrameSize = fourCharCode("fsiz");
inline constexpr std::uint32_t kPropertyBufferFrameSizeRange = fourCharCode("fsz#");
inline constexpr std::uint32_t kPropertyHogMode = fourCharCode("oink");
inline constexpr std::uint32_t kPropertyTransportType = fourCharCode("tran");
inline constexpr std::uint32_t kPropertyAggregateComposition = fourCharCode("acom");
inline constexpr std::uint32_t kPropertyVolumeScalar = fourCharCode("volm");
inline constexpr std::uint32_t kPropertyMute = fourCharCode("mute");
inline constexpr std::uint32_t kPropertyCanBeDefaultSystemDevice = fourCharCode("sflt");
inline constexpr std::uint32_t kPropertyLatency = fourCharCode("ltnc");
inline constexpr std::uint32_t kPropertySafetyOffset = fourCharCode("saft");
/// The clock the device's IO procs run on (u32): procs on devices of one non-zero domain
/// are called in the same cycle of one clock; 0 (or no such property): a clock of its own.
inline constexpr std::uint32_t kPropertyClockDomain = fourCharCode("clkd");
/// The device's stream objects in one scope (id list; its size / 4 is the stream count).
inline constexpr std::uint32_t kPropertyStreams = fourCharCode("stm#");
/// The plug-in's shared-memory export handshake (text).
inline constexpr std::uint32_t kPropertySharedMemoryLink = fourCharCode("tshm");
/// The plug-in's mix devices (text values): the name ("" gives back the default name),
/// "1"/"0" published to other processes or withdrawn, and the channel count in
/// decimal. The plug-in refuses a write ('nope') unless some IO proc runs on the device.
inline constexpr std::uint32_t kPropertyMixSlotName = fourCharCode("tnam");
inline constexpr std::uint32_t kPropertyMixSlotActive = fourCharCode("tact");
inline constexpr std::uint32_t kPropertyMixSlotChannels = fourCharCode("tchn");

// Processes (client objects).
inline constexpr std::uint32_t kPropertyProcessPID = fourCharCode("ppid");
inline constexpr std::uint32_t kPropertyProcessBundleID = fourCharCode("pbid");
inline constexpr std::uint32_t kPropertyProcessIsRunningOutput = fourCharCode("piro");
inline constexpr std::uint32_t kPropertyProcessIsRunning = fourCharCode("pir?");
/// Process taps.
inline constexpr std::uint32_t kPropertyTapUID = fourCharCode("tuid");
/// The samples a tap delivers, where the server can tell them: a dictionary of
/// "sampleRate" (double, Hz), "channels" and "formatFlags" (integers; the flags below).
inline constexpr std::uint32_t kPropertyTapFormat = fourCharCode("tfmt");
inline constexpr std::uint32_t kFormatFlagIsFloat = 1U << 0;
inline constexpr std::uint32_t kFormatFlagIsPacked = 1U << 3;

// Object classes.
inline constexpr std::uint32_t kClassSystem = fourCharCode("asys");
inline constexpr std::uint32_t kClassDevice = fourCharCode("adev");
inline constexpr std::uint32_t kClassProcess = fourCharCode("clnt");
inline constexpr std::uint32_t kClassTap = fourCharCode("tcls");
inline constexpr std::uint32_t kClassStream = fourCharCode("astr");

// Transport types.
inline constexpr std::uint32_t kTransportBuiltIn = fourCharCode("bltn");
inline constexpr std::uint32_t kTransportBluetooth = fourCharCode("blue");
inline constexpr std::uint32_t kTransportBluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t kTransportAirPlay = fourCharCode("airp");
inline constexpr std::uint32_t kTransportUSB = fourCharCode("usb ");
inline constexpr std::uint32_t kTransportHDMI = fourCharCode("hdmi");
inline constexpr std::uint32_t kTransportDisplayPort = fourCharCode("dprt");
inline constexpr std::uint32_t kTransportThunderbolt = fourCharCode("thun");
inline constexpr std::uint32_t kTransportAggregate = fourCharCode("grup");
inline constexpr std::uint32_t kTransportVirtual = fourCharCode("virt");
inline constexpr std::uint32_t kTransportUnknown = 0;

// Status codes.
inline constexpr OSStatus kStatusOK = 0;
inline constexpr OSStatus kStatusUnknownProperty = OSStatus(fourCharCode("who?"));
inline constexpr OSStatus kStatusBadObject = OSStatus(fourCharCode("!obj"));
inline constexpr OSStatus kStatusBadDevice = OSStatus(fourCharCode("!dev"));
inline constexpr OSStatus kStatusBadPropertySize = OSStatus(fourCharCode("!siz"));
inline constexpr OSStatus kStatusIllegalOperation = OSStatus(fourCharCode("nope"));
inline constexpr OSStatus kStatusUnsupportedOperation = OSStatus(fourCharCode("unop"));
inline constexpr OSStatus kStatusUnsupportedFormat = OSStatus(fourCharCode("!dat"));
inline constexpr OSStatus kStatusPermissions = OSStatus(fourCharCode("!hog"));
inline constexpr OSStatus kStatusNotRunning = OSStatus(fourCharCode("stop"));
inline constexpr OSStatus kStatusUnspecified = OSStatus(fourCharCode("what"));

/// The plug-in's virtual device and its mix devices.
inline constexpr const char* kPluginDeviceUID = "TavrinDevice_UID";
inline constexpr const char* kPluginMixDeviceUIDs[] = {
    "TavrinMixDevice_UID", "TavrinMixDevice2_UID", "TavrinMixDevice3_UID", "TavrinMixDevice4_UID"};
inline constexpr const char* kPluginMixDeviceNames[] = {"Tavrin Mix", "Tavrin Mix 2",
                                                        "Tavrin Mix 3", "Tavrin Mix 4"};

} // namespace tavrin::platform::audio
