#include "platform/audio/pipewire/PipeWireMixSlots.h"

#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireDeviceReading.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/log/Log.h"

#include <iterator>
#include <pipewire/keys.h>

namespace tavrin::platform::audio::pipewire {

namespace {

constexpr int kSlotCount = int(std::size(kPluginMixDeviceUIDs));

const log::Logger& mixLog() {
    static const auto logger = log::makeLogger("pipewire-mix");
    return logger;
}

StreamConfiguration slotConfiguration(std::uint32_t channels) {
    StreamConfiguration c;
    c.bufferChannels = {channels};
    return c;
}

} // namespace

PipeWireMixSlots::PipeWireMixSlots(PipeWireVirtualDevices& sinks, std::uint32_t rate,
                                   std::vector<Slot> slots,
                                   std::function<void(AudioObjectID)> remade,
                                   std::function<bool(AudioObjectID)> inUse)
    : sinks_(sinks)
    , rate_(rate)
    , remade_(std::move(remade))
    , inUse_(std::move(inUse))
    , slots_(std::move(slots)) {
    if (slots_.size() != std::size_t(kSlotCount)) {
        slots_.assign(std::size_t(kSlotCount), Slot{"", "0", 2, 0});
        slots_[0].active = "1";
    }
    // After a daemon restart slot 0 is a node again when it was one: routing named it, or
    // something of Tavrin's used it.
    live_ = slots_[0].globalID != 0 || !slots_[0].name.empty();
    for (auto& slot : slots_)
        slot.globalID = 0;
}

int PipeWireMixSlots::slotOf(const std::string& nodeName) {
    for (int i = 0; i < kSlotCount; ++i)
        if (nodeName == kPluginMixDeviceUIDs[i])
            return i;
    return -1;
}

std::string PipeWireMixSlots::describedName(const std::string& name) {
    return name + " (Tavrin routing, to record)";
}

std::optional<std::uint32_t> PipeWireMixSlots::channelCount(const std::string& text) {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    std::uint32_t channels = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        channels = channels * 10 + std::uint32_t(c - '0');
    }
    if (channels < 1 || channels > kMaximumChannels)
        return std::nullopt;
    return channels;
}

std::string PipeWireMixSlots::displayName(int slot) const {
    const auto& name = slots_[std::size_t(slot)].name;
    return name.empty() ? std::string(kPluginMixDeviceNames[slot]) : name;
}

std::vector<PipeWireMixSlots::Slot> PipeWireMixSlots::slots() const {
    std::lock_guard lock(mutex_);
    return slots_;
}

bool PipeWireMixSlots::make(int slot, const Slot& wanted) {
    const std::string uid = kPluginMixDeviceUIDs[slot];
    const std::string name =
        wanted.name.empty() ? std::string(kPluginMixDeviceNames[slot]) : wanted.name;
    const VirtualSink sink{uid, name, wanted.channels, rate_, describedName(name)};
    const bool made = sinks_.sink(uid) ? sinks_.reconfigure(sink) : sinks_.create(sink);
    if (!made)
        mixLog().error("The mix device \"{}\" could not be made.", uid);
    return made;
}

void PipeWireMixSlots::publish(bool live) {
    std::lock_guard writing(writeMutex_);
    live_ = live_ || live;
    const auto wanted = slots();
    for (int i = 0; i < kSlotCount; ++i) {
        if (wanted[std::size_t(i)].active != "1" || (i == 0 && !live_) ||
            !make(i, wanted[std::size_t(i)]))
            continue;
        std::lock_guard lock(mutex_);
        slots_[std::size_t(i)].globalID = sinks_.nodeID(kPluginMixDeviceUIDs[i]);
    }
}

bool PipeWireMixSlots::makeNode(int slot) {
    if (slot < 0 || slot >= kSlotCount)
        return false;
    std::lock_guard writing(writeMutex_);
    const auto wanted = slots()[std::size_t(slot)];
    if (wanted.active != "1")
        return false;
    if (slot == 0)
        live_ = true;
    if (!make(slot, wanted))
        return false;
    const auto id = sinks_.nodeID(kPluginMixDeviceUIDs[slot]);
    std::lock_guard lock(mutex_);
    slots_[std::size_t(slot)].globalID = id;
    return id != 0;
}

std::vector<OwnDevice> PipeWireMixSlots::ownDevices() const {
    std::lock_guard lock(mutex_);
    std::vector<OwnDevice> devices;
    for (int i = 0; i < kSlotCount; ++i) {
        const auto& slot = slots_[std::size_t(i)];
        OwnDevice device;
        device.globalID = slot.globalID;
        auto& node = device.standIn;
        // A published slot whose node the mirror has not shown yet is that node already:
        // procs on it can start at once.
        node.id = slot.globalID;
        node.ready = true;
        node.props[PW_KEY_NODE_NAME] = kPluginMixDeviceUIDs[i];
        node.props[PW_KEY_NODE_DESCRIPTION] = displayName(i);
        node.props[PW_KEY_MEDIA_CLASS] = "Audio/Sink";
        node.props[PW_KEY_NODE_VIRTUAL] = "true";
        node.props[PW_KEY_AUDIO_CHANNELS] = std::to_string(slot.channels);
        node.props[PW_KEY_AUDIO_RATE] = std::to_string(rate_);
        devices.push_back(std::move(device));
    }
    return devices;
}

void PipeWireMixSlots::addProperties(const GraphNode& node, DevicePropertyTable& properties) {
    const int index = slotOf(node.property(PW_KEY_NODE_NAME));
    if (index < 0)
        return;
    std::lock_guard lock(mutex_);
    const auto& slot = slots_[std::size_t(index)];
    // The node's description tells the desktop what the slot is for; Tavrin shows its name.
    properties[globalAddress(kPropertyName)] = {PropertyValue::string(displayName(index)), false};
    properties[globalAddress(kPropertyMixSlotName)] = {PropertyValue::string(slot.name), true};
    properties[globalAddress(kPropertyMixSlotActive)] = {PropertyValue::string(slot.active), true};
    properties[globalAddress(kPropertyMixSlotChannels)] = {
        PropertyValue::string(std::to_string(slot.channels)), true};
    // Routing listens for a new width on the global scope.
    properties[globalAddress(kPropertyStreamConfiguration)] = {
        PropertyValue::streamConfiguration(slotConfiguration(slot.channels)), false};
}

std::optional<OSStatus> PipeWireMixSlots::setProperty(const DeviceNode& device,
                                                      const PropertyAddress& address,
                                                      const PropertyValue& value) {
    const int index = slotOf(device.nodeName);
    if (index < 0 ||
        (address.selector != kPropertyMixSlotName && address.selector != kPropertyMixSlotActive &&
         address.selector != kPropertyMixSlotChannels))
        return std::nullopt;
    const auto text = value.asString();
    if (!text)
        return kStatusBadPropertySize;

    std::lock_guard writing(writeMutex_);
    Slot wanted = slots()[std::size_t(index)];
    if (address.selector == kPropertyMixSlotName) {
        wanted.name = *text;
        // Routing names slot 0 after the user's device it carries: a routing output the
        // user set up, a node from now on. Given its default name back, routing let go of
        // it (routing off): the desktop lists it no longer, unless Tavrin still reads or
        // plays it. A use makes it again.
        if (index == 0 && !text->empty())
            live_ = true;
        else if (index == 0 && inUse_ && !inUse_(device.device))
            live_ = false;
    } else if (address.selector == kPropertyMixSlotActive) {
        wanted.active = *text;
    } else {
        const auto channels = channelCount(*text);
        if (!channels)
            return kStatusUnsupportedFormat;
        wanted.channels = *channels;
    }
    const std::string uid = kPluginMixDeviceUIDs[index];
    // Slot 0 before Tavrin's devices are live: kept for then, no node yet.
    const bool publish = wanted.active == "1" && (index != 0 || live_);
    const auto before = sinks_.sink(uid);
    if (publish) {
        if (!make(index, wanted))
            return kStatusUnspecified;
        wanted.globalID = sinks_.nodeID(uid);
    } else {
        sinks_.remove(uid);
        wanted.globalID = 0;
    }
    {
        std::lock_guard lock(mutex_);
        slots_[std::size_t(index)] = wanted;
    }
    // A renamed slot is a new node: the procs on it go over to that one, as procs on the
    // plug-in's device never notice a rename. A new width ends them (their format went).
    const auto after = publish ? sinks_.sink(uid) : std::nullopt;
    if (remade_ && before && after && before->name != after->name &&
        before->channels == after->channels)
        remade_(device.device);
    return kStatusOK;
}

} // namespace tavrin::platform::audio::pipewire
