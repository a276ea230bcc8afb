#include "platform/audio/pipewire/PipeWireOwnSinks.h"

#include "platform/audio/pipewire/PipeWireMixSlots.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/log/Log.h"

#include <pipewire/keys.h>

namespace tavrin::platform::audio::pipewire {

namespace {

const log::Logger& ownLog() {
    static const auto logger = log::makeLogger("pipewire-own");
    return logger;
}

constexpr const char* kDeviceName = "Tavrin";
constexpr std::uint32_t kDeviceChannels = 2;
constexpr std::uint32_t kDeviceRate = 48000;

} // namespace

PipeWireOwnSinks::PipeWireOwnSinks(PipeWireVirtualDevices& sinks, PipeWireMixSlots& slots)
    : sinks_(sinks)
    , slots_(slots) {}

bool PipeWireOwnSinks::make(const std::string& nodeName) {
    if (const int slot = PipeWireMixSlots::slotOf(nodeName); slot >= 0)
        return slots_.makeNode(slot);
    if (nodeName != kPluginDeviceUID)
        return false;
    // Two makers at once make one node: the sinks make each UID once, under the loop's
    // lock, and the second waits for the first's node.
    // Listed by the desktop as an output, and its monitor as an input: what it carries
    // is the sound Tavrin processes, as it was before processing.
    if (!sinks_.create({kPluginDeviceUID, kDeviceName, kDeviceChannels, kDeviceRate,
                        "Tavrin (sound before processing)"})) {
        ownLog().error("The virtual device could not be made; processing runs without it.");
        return false;
    }
    const auto id = sinks_.nodeID(kPluginDeviceUID);
    deviceGlobalID_.store(id);
    return id != 0;
}

bool PipeWireOwnSinks::release(const std::string& nodeName) {
    if (nodeName != kPluginDeviceUID || !sinks_.remove(kPluginDeviceUID))
        return false;
    deviceGlobalID_.store(0);
    return true;
}

std::vector<OwnDevice> PipeWireOwnSinks::ownDevices() const {
    auto devices = slots_.ownDevices();
    OwnDevice device;
    device.globalID = deviceGlobalID_.load();
    auto& node = device.standIn;
    node.id = device.globalID;
    node.ready = true;
    node.props[PW_KEY_NODE_NAME] = kPluginDeviceUID;
    node.props[PW_KEY_NODE_DESCRIPTION] = kDeviceName;
    node.props[PW_KEY_MEDIA_CLASS] = "Audio/Sink";
    node.props[PW_KEY_NODE_VIRTUAL] = "true";
    node.props[PW_KEY_AUDIO_CHANNELS] = std::to_string(kDeviceChannels);
    node.props[PW_KEY_AUDIO_RATE] = std::to_string(kDeviceRate);
    devices.push_back(std::move(device));
    return devices;
}

void PipeWireOwnSinks::addProperties(const GraphNode& node, DevicePropertyTable& properties) {
    // The node's description speaks to the desktop's lists; Tavrin shows the name.
    if (node.property(PW_KEY_NODE_NAME) == kPluginDeviceUID)
        properties[globalAddress(kPropertyName)] = {PropertyValue::string(kDeviceName), false};
    slots_.addProperties(node, properties);
}

std::optional<OSStatus> PipeWireOwnSinks::setProperty(const DeviceNode& device,
                                                      const PropertyAddress& address,
                                                      const PropertyValue& value) {
    return slots_.setProperty(device, address, value);
}

} // namespace tavrin::platform::audio::pipewire
