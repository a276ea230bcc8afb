#include "platform/audio/pipewire/IOProcTarget.h"

namespace tavrin::platform::audio::pipewire {

namespace {

bool isMixDeviceUID(const std::string& uid) {
    for (const char* mix : kPluginMixDeviceUIDs)
        if (uid == mix)
            return true;
    return false;
}

bool isTavrinSinkUID(const std::string& uid) {
    return uid == kPluginDeviceUID || isMixDeviceUID(uid);
}

} // namespace

std::string tavrinSinkUID(const std::string& nodeName) {
    // "<uid>.<n>", n a decimal number from 2 without leading zeros.
    const auto dot = nodeName.rfind('.');
    if (dot == std::string::npos || dot + 1 >= nodeName.size() || nodeName[dot + 1] == '0' ||
        nodeName.size() - dot > 6)
        return nodeName;
    for (std::size_t i = dot + 1; i < nodeName.size(); ++i)
        if (nodeName[i] < '0' || nodeName[i] > '9')
            return nodeName;
    auto uid = nodeName.substr(0, dot);
    if (!isTavrinSinkUID(uid) || nodeName.substr(dot + 1) == "1")
        return nodeName;
    return uid;
}

std::string tavrinSinkAlternateName(const std::string& uid, int n) {
    return n < 2 ? uid : uid + '.' + std::to_string(n);
}

bool isMixDevice(const std::string& nodeName) {
    return isMixDeviceUID(tavrinSinkUID(nodeName));
}

bool isTavrinSink(const std::string& nodeName) {
    return isTavrinSinkUID(tavrinSinkUID(nodeName));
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
        } else {
            target.linkedByServer = true;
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
