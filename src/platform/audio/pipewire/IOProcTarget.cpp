#include "platform/audio/pipewire/IOProcTarget.h"

namespace tavrin::platform::audio::pipewire {

bool isMixDevice(const std::string& nodeName) {
    for (const char* uid : kPluginMixDeviceUIDs)
        if (nodeName == uid)
            return true;
    return false;
}

bool isTavrinSink(const std::string& nodeName) {
    return nodeName == kPluginDeviceUID || isMixDevice(nodeName);
}

std::optional<StreamTarget> ioProcTarget(const IOProcNode& node) {
    if (node.nodeName.empty() || node.channels == 0 || node.channels > 32 || node.rate < 8000 ||
        node.rate > 384000)
        return std::nullopt;
    const auto startsWith = [&](const char* prefix) {
        return node.mediaClass.rfind(prefix, 0) == 0;
    };
    StreamTarget target;
    target.nodeName = node.nodeName;
    // A mix device is made again under the same name while its streams stay (they
    // reconnect to the new node): those go by name.
    target.serial = node.mixDevice ? 0 : node.serial;
    target.channels = node.channels;
    target.rate = node.rate;
    target.quantum = node.quantum;
    if (node.tavrinSink) {
        target.kind = StreamTarget::Kind::captureMonitor;
        // A mix device in the group joins the driver of whatever the group plays to; the
        // daemon then stops scheduling what reads its monitor.
        if (!node.mixDevice) {
            target.group = kTavrinNodeGroup;
            target.inTavrinCycle = true;
        }
        target.playsIntoSink = true;
    } else if (node.mediaClass == "Audio/Sink" || node.mediaClass == "Audio/Duplex") {
        target.kind = StreamTarget::Kind::playback;
        target.group = kTavrinNodeGroup;
        target.inTavrinCycle = true;
    } else if (startsWith("Audio/Source")) {
        target.kind = StreamTarget::Kind::capture;
    } else {
        return std::nullopt;
    }
    return target;
}

} // namespace tavrin::platform::audio::pipewire
