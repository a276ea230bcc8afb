/*
 * Finds the plug-in's mix devices by UID and writes their text properties, looking up afresh which
 * device a slot number stands for. A setter resolves the slot, compares what the device already
 * shows and passes a real change to writeSlotProperty(), which logs a final refusal. When a write
 * is refused as an illegal operation, that routine briefly makes the process a client through
 * AppClientRegistration and tries once more.
 */
#include "routing/RoutingDriverSlots.h"

#include "devices/AudioProperties.h"
#include "platform/log/Log.h"

namespace tavrin::RoutingDriverSlots {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& slotLog() {
    static const auto logger = platform::log::makeLogger("routing-slots");
    return logger;
}

constexpr audio::PropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, audio::kScopeGlobal, audio::kElementMain};
}

audio::OSStatus doNothingIOProc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                audio::AudioBufferList*, const audio::AudioTimeStamp*, void*) {
    return 0;
}

audio::OSStatus setText(AudioObjectID device, std::uint32_t selector, const std::string& value) {
    return audio::AudioServer::current().setProperty(device, globalAddress(selector),
                                                     audio::PropertyValue::string(value));
}

} // namespace

std::optional<AudioObjectID> slotDevice(int slot) {
    const auto uid = slotUID(slot);
    return uid ? translateUID(*uid) : std::nullopt;
}

std::string selectorText(std::uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = std::uint8_t(code >> shift);
        // The first byte with its top bit set gives up on text and returns the whole code in
        // decimal: 0x746E616D becomes "tnam", 0x80000000 becomes "2147483648". Control characters
        // pass through as they are.
        if (byte >= 0x80)
            return std::to_string(code);
        text.push_back(char(byte));
    }
    return text;
}

std::optional<std::string> slotUID(int slot) {
    if (slot < 0 || slot >= kSlotCount)
        return std::nullopt;
    return std::string(audio::kPluginMixDeviceUIDs[std::size_t(slot)]);
}

std::optional<AudioObjectID> translateUID(const std::string& uid) {
    // One value object carries the UID in and the device id out, so the id can be read from it
    // only after the call.
    auto value = audio::PropertyValue::string(uid);
    const auto status = audio::AudioServer::current().getProperty(
        audio::kSystemObject, globalAddress(audio::kPropertyTranslateUIDToDevice), value);
    const auto id = value.asU32().value_or(0);
    if (status != audio::kStatusOK || id == 0)
        return std::nullopt;
    return id;
}

std::optional<std::string> stringProperty(AudioObjectID object, std::uint32_t selector) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(object, globalAddress(selector), value) !=
        audio::kStatusOK)
        return std::nullopt;
    return value.asString();
}

bool writeSlotProperty(AudioObjectID device, std::uint32_t selector, const std::string& value) {
    auto status = setText(device, selector, value);
    // This refusal alone earns a second try; another failure goes straight to the log. The
    // registration lives for this block, so its proc is stopped and removed again before the
    // result is judged.
    if (status == audio::kStatusIllegalOperation) {
        AppClientRegistration registration(device);
        status = setText(device, selector, value);
    }
    if (status != audio::kStatusOK) {
        slotLog().error("Slot property '{}' write refused on device {}: {}", selectorText(selector),
                        device, status);
        return false;
    }
    return true;
}

std::string displayName(const std::string& name, int slot) {
    if (name.empty() && slot >= 0 && slot < kSlotCount)
        return std::string(audio::kPluginMixDeviceNames[std::size_t(slot)]);
    return name;
}

bool setSlotName(const std::string& name, int slot) {
    const auto device = slotDevice(slot);
    if (!device)
        return false;
    // Compares against displayName(), so clearing the name of a slot that already shows its
    // default writes nothing. What gets written is the raw name, empty or not.
    if (deviceName(*device) == displayName(name, slot))
        return true;
    return writeSlotProperty(*device, audio::kPropertyMixSlotName, name);
}

bool setSlotChannelCount(int count, int slot) {
    const auto device = slotDevice(slot);
    if (!device)
        return false;
    if (std::int64_t(channelCount(*device, audio::kScopeOutput)) == count)
        return true;
    return writeSlotProperty(*device, audio::kPropertyMixSlotChannels, std::to_string(count));
}

AppClientRegistration::AppClientRegistration(AudioObjectID device)
    : device_(device) {
    auto& server = audio::AudioServer::current();
    audio::IOProcID id = 0;
    if (server.createIOProc(device, doNothingIOProc, nullptr, id) != audio::kStatusOK || id == 0)
        return;
    if (server.startIOProc(device, id) != audio::kStatusOK) {
        // The proc exists but does not run. procID_ stays empty, so release() would not remove it
        // later; it has to go here.
        server.destroyIOProc(device, id);
        return;
    }
    procID_ = id;
}

AppClientRegistration::~AppClientRegistration() {
    release();
}

void AppClientRegistration::release() {
    if (!procID_)
        return;
    auto& server = audio::AudioServer::current();
    // Undoes the constructor in reverse, stop before destroy. Clearing the id then makes a later
    // release(), such as the destructor's, do nothing.
    server.stopIOProc(device_, *procID_);
    server.destroyIOProc(device_, *procID_);
    procID_.reset();
}

} // namespace tavrin::RoutingDriverSlots
