#include "platform/audio/pipewire/PipeWireDeviceReading.h"

#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <pipewire/keys.h>
#include <spa/param/audio/raw.h>

namespace tavrin::platform::audio::pipewire {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool containsWord(std::string text, const char* word) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text.find(word) != std::string::npos;
}

} // namespace

namespace {

bool knownSampleFormat(std::uint32_t format) {
    return format != SPA_AUDIO_FORMAT_UNKNOWN && format != SPA_AUDIO_FORMAT_ENCODED &&
           format < SPA_AUDIO_FORMAT_START_Other;
}

} // namespace

NodeReading readNode(const GraphNode& node) {
    NodeReading reading;
    const auto mediaClass = node.property(PW_KEY_MEDIA_CLASS);
    // The name becomes the device's UID, kept in settings and written to logs as it is.
    if (!isOutsideIdentifier(node.property(PW_KEY_NODE_NAME))) {
        reading.refusal = "its name is not one Tavrin can keep";
        return reading;
    }
    // What the node runs with, else what its properties state, else what it offers.
    std::optional<std::uint32_t> channels;
    std::optional<std::uint32_t> rate;
    // A format set before the node runs may leave its rate (or channels) to the graph: a
    // field it lacks states nothing (a filter-chain sink's on 1.4, until a player comes).
    if (node.runningFormat && node.runningFormat->raw) {
        if (node.runningFormat->channels > 0)
            channels = node.runningFormat->channels;
        if (node.runningFormat->rate > 0)
            rate = node.runningFormat->rate;
    }
    const auto stated = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto text = node.property(key);
        if (text.empty())
            return std::nullopt;
        return std::uint32_t(std::clamp(std::strtol(text.c_str(), nullptr, 10), 0L, 0x7FFFFFFFL));
    };
    if (!channels)
        channels = stated(PW_KEY_AUDIO_CHANNELS);
    if (!rate)
        rate = stated(PW_KEY_AUDIO_RATE);
    bool anyRaw = false;
    for (const auto& format : node.formats) {
        if (!format.raw)
            continue;
        anyRaw = true;
        if (!knownSampleFormat(format.sampleFormat)) {
            reading.refusal = "its sample format (" + std::to_string(format.sampleFormat) +
                              ") is not one Tavrin speaks";
            return reading;
        }
        if (!channels && format.channels > 0)
            channels = format.channels;
        if (!rate && format.rate > 0)
            rate = format.rate;
    }
    if (!node.formats.empty() && !anyRaw) {
        reading.refusal = "it offers no PCM format";
        return reading;
    }
    if (!channels || *channels == 0 || *channels > kMaximumChannels) {
        reading.refusal = std::to_string(channels.value_or(0)) + " channels";
        return reading;
    }
    if (rate && (*rate == 0 || *rate > kMaximumRate)) {
        reading.refusal = "a rate of " + std::to_string(*rate) + " Hz";
        return reading;
    }
    if (startsWith(mediaClass, "Audio/Sink"))
        reading.outputChannels = *channels;
    else if (startsWith(mediaClass, "Audio/Source"))
        reading.inputChannels = *channels;
    else if (startsWith(mediaClass, "Audio/Duplex"))
        reading.outputChannels = reading.inputChannels = *channels;
    else
        reading.refusal = "its class is " + sanitizeOutsideText(mediaClass);
    return reading;
}

const GraphDevice* cardOf(const GraphSnapshot& snapshot, const GraphNode& node) {
    const auto deviceID = node.property(PW_KEY_DEVICE_ID);
    if (deviceID.empty())
        return nullptr;
    const auto it =
        snapshot.devices.find(std::uint32_t(std::strtoul(deviceID.c_str(), nullptr, 10)));
    if (it == snapshot.devices.end())
        return nullptr;
    // A card's nodes are made by whoever made the card (the session manager): a node of
    // another client naming that card is not one of them.
    return it->second.property(PW_KEY_CLIENT_ID) == node.property(PW_KEY_CLIENT_ID) ? &it->second
                                                                                    : nullptr;
}

std::uint32_t transportOf(const GraphNode& node, const GraphDevice* device,
                          const DeviceRoute* route) {
    if (device == nullptr) {
        // A node made straight from an ALSA PCM by configuration has no card object,
        // yet it is hardware; every other node without a card (a null sink, a loopback,
        // a filter, another program's sink) is virtual.
        if (node.property(PW_KEY_DEVICE_API) == "alsa")
            return node.property(PW_KEY_DEVICE_BUS) == "usb" ? kTransportUSB : kTransportBuiltIn;
        return kTransportVirtual;
    }
    const auto api = device->property(PW_KEY_DEVICE_API);
    const auto bus = device->property(PW_KEY_DEVICE_BUS);
    if (api == "bluez5" || bus == "bluetooth")
        return kTransportBluetooth;
    if (bus == "usb")
        return kTransportUSB;
    // Display audio: the active route or profile names the connector. Names first: many
    // cards describe one connector as "HDMI / DisplayPort", and their names say which.
    const std::string names = (route != nullptr ? route->name : std::string()) + " " +
                              node.property("device.profile.name");
    const std::string descriptions = (route != nullptr ? route->description : std::string()) + " " +
                                     node.property("device.profile.description");
    for (const auto& text : {names, descriptions}) {
        if (containsWord(text, "hdmi"))
            return kTransportHDMI;
        if (containsWord(text, "displayport") || containsWord(text, "-dp"))
            return kTransportDisplayPort;
    }
    if (bus == "thunderbolt")
        return kTransportThunderbolt;
    if (bus == "pci" || bus == "isa" || bus == "platform" || api == "alsa")
        return kTransportBuiltIn;
    return kTransportUnknown;
}

bool rateOffered(const GraphNode& node, double rate) {
    bool anyStated = false;
    for (const auto& format : node.formats) {
        if (!format.raw)
            continue;
        if (format.rateMaximum > 0) {
            anyStated = true;
            if (rate >= format.rateMinimum && rate <= format.rateMaximum)
                return true;
        }
        for (const auto r : format.rateList) {
            anyStated = true;
            if (std::fabs(double(r) - rate) < 0.5)
                return true;
        }
    }
    return !anyStated;
}

} // namespace tavrin::platform::audio::pipewire
