/*
 * Simulates an audio server in memory: system, device, stream and process objects live in one
 * table keyed by id, each with a map of typed properties that clients read, write and listen to.
 * One mutex guards that table, and helpers ending in Locked expect the caller to hold it. Later
 * changes go through updateLocked(), which stores a value and posts listener blocks to their
 * queues instead of calling them. Adding or removing a device also rebuilds the device list and
 * repairs the defaults. Starting or stopping device threads and destroying dropped listeners wait
 * until the mutex is released.
 */
#include "platform/audio/SimulatedAudioServer.h"

#include "platform/audio/detail/SimulatedServerState.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace tavrin::platform::audio {

using detail::PropertyEntry;
using detail::SimDevice;
using detail::SimObject;

namespace {

// Zero channels give no buffers at all. Six channels give {6} when interleaved and {1, 1, 1, 1, 1,
// 1} when planar.
StreamConfiguration streamConfiguration(std::uint32_t channels, bool interleaved) {
    StreamConfiguration c;
    if (channels == 0)
        return c;
    if (interleaved)
        c.bufferChannels = {channels};
    else
        c.bufferChannels.assign(channels, 1u);
    return c;
}

bool rateOffered(const std::vector<ValueRange>& ranges, double rate) {
    for (const auto& r : ranges)
        if (rate >= r.minimum - 0.5 && rate <= r.maximum + 0.5)
            return true;
    return false;
}

} // namespace

// --- Impl helpers --------------------------------------------------------------------

SimObject* SimulatedAudioServer::Impl::objectLocked(AudioObjectID id) {
    const auto it = objects.find(id);
    return it == objects.end() ? nullptr : &it->second;
}

// Null both for an unknown id and for an object that is no device, such as a stream or a client.
// The shared pointer lets a caller keep using the device after the mutex is released, even if it
// is unplugged meanwhile.
std::shared_ptr<SimDevice> SimulatedAudioServer::Impl::simDeviceLocked(AudioObjectID id) {
    const auto* object = objectLocked(id);
    return object == nullptr ? nullptr : object->device;
}

std::shared_ptr<SimDevice> SimulatedAudioServer::Impl::simDevice(AudioObjectID id) {
    std::lock_guard lock(mutex);
    return simDeviceLocked(id);
}

// Sets the value and the settable flag without telling listeners, so it suits objects still being
// built. Once an object is in the table, updateLocked() is the way to change it, or listeners miss
// the change.
void SimulatedAudioServer::Impl::defineLocked(SimObject& object, const PropertyAddress& address,
                                              PropertyValue value, bool settable) {
    object.properties[address] = PropertyEntry{std::move(value), settable};
}

// Each match is posted to the listener's own queue rather than called here, where the mutex is
// held, so a block may call back into the server. The listener's address may hold wildcards; the
// changed address is the exact one.
void SimulatedAudioServer::Impl::notifyLocked(AudioObjectID object,
                                              const PropertyAddress& address) {
    for (const auto& listener : listeners) {
        if (listener.object != object || !address.matches(listener.address))
            continue;
        auto block = listener.block;
        // The lambda owns copies of the block and the address: the pointer it passes stays valid
        // during the call, and a listener removed after this post still gets the delivery.
        listener.queue->async([block, address] { (*block)(1, &address); });
        ++postCount;
        // Remember each queue once (drainListeners waits for them); forget dead ones so
        // the list stays small in a long live run where nobody drains.
        std::erase_if(postedQueues, [](const auto& weak) { return weak.expired(); });
        const auto& queue = listener.queue;
        const bool known =
            std::any_of(postedQueues.begin(), postedQueues.end(), [&](const auto& weak) {
                return !weak.owner_before(queue) && !queue.owner_before(weak);
            });
        if (!known)
            postedQueues.push_back(queue);
    }
}

// The notifying counterpart of defineLocked(). An unknown object is ignored, a property the object
// lacks is created read-only and announced, and an equal value changes nothing and posts nothing.
// An existing entry keeps its settable flag.
void SimulatedAudioServer::Impl::updateLocked(AudioObjectID object, const PropertyAddress& address,
                                              PropertyValue value) {
    auto* o = objectLocked(object);
    if (o == nullptr)
        return;
    auto it = o->properties.find(address);
    if (it == o->properties.end()) {
        o->properties[address] = PropertyEntry{std::move(value), false};
        notifyLocked(object, address);
        return;
    }
    if (it->second.value == value)
        return;
    it->second.value = std::move(value);
    notifyLocked(object, address);
}

AudioObjectID SimulatedAudioServer::Impl::deviceIDLocked(const std::string& uid) const {
    for (auto id : deviceOrder) {
        const auto it = objects.find(id);
        if (it != objects.end() && it->second.device && it->second.device->description.uid == uid)
            return id;
    }
    return kUnknownObject;
}

void SimulatedAudioServer::Impl::refreshDeviceListLocked() {
    updateLocked(kSystemObject, globalAddress(kPropertyDevices),
                 PropertyValue::idList(deviceOrder));
}

// selfProcess comes first when it exists, then the clients in the order they were added.
void SimulatedAudioServer::Impl::refreshProcessListLocked() {
    std::vector<AudioObjectID> list;
    if (selfProcess != kUnknownObject)
        list.push_back(selfProcess);
    list.insert(list.end(), clientOrder.begin(), clientOrder.end());
    updateLocked(kSystemObject, globalAddress(kPropertyProcessObjectList),
                 PropertyValue::idList(list));
}

// Walks the devices in the order they were added and returns the first one with channels in the
// scope that is not virtual. A virtual device is only the fallback: with a virtual output added
// first and a built-in one second, the second wins.
AudioObjectID SimulatedAudioServer::Impl::pickDefaultLocked(std::uint32_t scope) const {
    AudioObjectID fallback = kUnknownObject;
    for (auto id : deviceOrder) {
        const auto& d = objects.at(id).device;
        const auto channels =
            scope == kScopeInput ? d->description.inputChannels : d->description.outputChannels;
        if (channels == 0)
            continue;
        const bool isVirtual = d->description.transport == kTransportVirtual;
        if (!isVirtual)
            return id;
        if (fallback == kUnknownObject)
            fallback = id;
    }
    return fallback;
}

// Runs after a device comes or goes. A default is kept while it still names a device with channels
// in its scope, so a newly added device does not take over from a usable one; otherwise a
// replacement is picked, or kUnknownObject when nothing fits.
void SimulatedAudioServer::Impl::repairDefaultsLocked() {
    const struct {
        std::uint32_t selector;
        std::uint32_t scope;
    } defaults[] = {{kPropertyDefaultOutputDevice, kScopeOutput},
                    {kPropertyDefaultSystemOutputDevice, kScopeOutput},
                    {kPropertyDefaultInputDevice, kScopeInput}};
    auto& system = objects.at(kSystemObject);
    for (const auto& d : defaults) {
        const auto current = system.properties[globalAddress(d.selector)].value.asU32().value_or(0);
        const auto it = objects.find(current);
        const bool usable =
            current != kUnknownObject && it != objects.end() && it->second.device &&
            (d.scope == kScopeInput ? it->second.device->description.inputChannels
                                    : it->second.device->description.outputChannels) > 0;
        if (!usable)
            updateLocked(kSystemObject, globalAddress(d.selector),
                         PropertyValue::u32(pickDefaultLocked(d.scope)));
    }
}

// Stream ids come from the same counter as device and client ids: a device given id 10, with one
// stream each way, gets streams 11 and 12.
AudioObjectID SimulatedAudioServer::Impl::addStreamLocked() {
    const AudioObjectID id = nextID++;
    SimObject object;
    object.id = id;
    object.classCode = kClassStream;
    defineLocked(object, globalAddress(kPropertyClass), PropertyValue::u32(kClassStream), false);
    objects.emplace(id, std::move(object));
    return id;
}

// Returns kUnknownObject for an empty UID or one already plugged in. Otherwise builds the object
// with its properties, publishes it and only then refreshes the list and the defaults. With the
// server live the device is handed back in `started`, for the caller to start its thread after
// releasing the mutex. A non-empty inputLayout gives the channel count of each input stream and
// replaces the single stream built from the description.
AudioObjectID
SimulatedAudioServer::Impl::addDeviceLocked(const DeviceDescription& description, bool pluginMain,
                                            std::vector<std::shared_ptr<SimDevice>>& started,
                                            const std::vector<std::uint32_t>& inputLayout) {
    if (description.uid.empty() || deviceIDLocked(description.uid) != kUnknownObject)
        return kUnknownObject;
    const AudioObjectID id = nextID++;
    auto device = std::make_shared<SimDevice>();
    device->id = id;
    device->description = description;
    device->inputLayout = inputLayout;
    device->inputFeed.channels = description.inputChannels;
    device->stalled = description.stalled;
    // A replugged plug-in device is the plug-in's device again.
    device->pluginMain = pluginMain || (plugin.installed && description.uid == kPluginDeviceUID);
    // A slot's UID counts only while the plug-in is installed; otherwise the device gets no slot
    // and none of the slot properties.
    if (plugin.installed)
        for (int slot = 0; slot < 4; ++slot)
            if (description.uid == kPluginMixDeviceUIDs[slot])
                device->mixSlot = slot;
    SimObject object;
    object.id = id;
    object.classCode = kClassDevice;
    object.device = device;
    defineLocked(object, globalAddress(kPropertyClass), PropertyValue::u32(kClassDevice), false);
    defineLocked(
        object, globalAddress(kPropertyName),
        description.name ? PropertyValue::string(*description.name) : PropertyValue::null(), false);
    defineLocked(object, globalAddress(kPropertyManufacturer),
                 description.manufacturer ? PropertyValue::string(*description.manufacturer)
                                          : PropertyValue::null(),
                 false);
    defineLocked(object, globalAddress(kPropertyDeviceUID), PropertyValue::string(description.uid),
                 false);
    defineLocked(object, globalAddress(kPropertyTransportType),
                 PropertyValue::u32(description.transport), false);
    for (auto scope : {kScopeInput, kScopeOutput}) {
        const auto channels =
            scope == kScopeInput ? description.inputChannels : description.outputChannels;
        // With inputLayout {2, 2} the input scope gets two buffers and two streams. Without one, a
        // four-channel planar device gets four buffers of one channel but still one stream.
        const bool layoutGiven = scope == kScopeInput && !inputLayout.empty();
        defineLocked(object, {kPropertyStreamConfiguration, scope, kElementMain},
                     PropertyValue::streamConfiguration(
                         layoutGiven ? StreamConfiguration{inputLayout}
                                     : streamConfiguration(channels, description.interleaved)),
                     false);
        // One stream carries all of a device's channels in a scope; an aggregate has one
        // per sub-device stream and tap.
        std::vector<AudioObjectID> streams;
        const std::size_t streamCount = layoutGiven ? inputLayout.size() : (channels > 0 ? 1 : 0);
        for (std::size_t i = 0; i < streamCount; ++i)
            streams.push_back(addStreamLocked());
        device->streams.insert(device->streams.end(), streams.begin(), streams.end());
        defineLocked(object, {kPropertyStreams, scope, kElementMain},
                     PropertyValue::idList(std::move(streams)), false);
        defineLocked(object, {kPropertyLatency, scope, kElementMain},
                     PropertyValue::u32(description.latencyFrames), false);
        defineLocked(object, {kPropertySafetyOffset, scope, kElementMain},
                     PropertyValue::u32(description.safetyOffsetFrames), false);
        const auto& elements = scope == kScopeInput ? description.inputVolumeElements
                                                    : description.outputVolumeElements;
        if (channels > 0)
            for (auto element : elements)
                defineLocked(object, {kPropertyVolumeScalar, scope, element},
                             PropertyValue::f32(description.volume), description.volumeSettable);
    }
    defineLocked(object, globalAddress(kPropertyNominalSampleRate),
                 PropertyValue::f64(description.sampleRate), true);
    // With no ranges described, the device offers just its described rate, as a range of zero
    // width.
    defineLocked(object, globalAddress(kPropertyAvailableNominalSampleRates),
                 PropertyValue::rangeList(
                     description.sampleRateRanges.empty()
                         ? std::vector<ValueRange>{{description.sampleRate, description.sampleRate}}
                         : description.sampleRateRanges),
                 false);
    defineLocked(object, globalAddress(kPropertyBufferFrameSize),
                 PropertyValue::u32(description.bufferFrames), true);
    defineLocked(object, globalAddress(kPropertyBufferFrameSizeRange),
                 PropertyValue::rangeList({description.bufferFrameRange}), false);
    // -1 means that no process holds the device; setProperty() decides who may change it.
    defineLocked(object, globalAddress(kPropertyHogMode), PropertyValue::i32(-1), true);
    if (description.hasMute && description.outputChannels > 0)
        defineLocked(object, {kPropertyMute, kScopeOutput, kElementMain},
                     PropertyValue::u32(description.muted ? 1 : 0), description.muteSettable);
    if (description.canBeDefaultSystemDevice && description.outputChannels > 0)
        defineLocked(object, {kPropertyCanBeDefaultSystemDevice, kScopeOutput, kElementMain},
                     PropertyValue::u32(*description.canBeDefaultSystemDevice), false);
    if (description.composition)
        defineLocked(object, globalAddress(kPropertyAggregateComposition),
                     PropertyValue::dictionary(*description.composition), false);
    if (device->pluginMain && plugin.sharedMemoryExport)
        defineLocked(object, globalAddress(kPropertySharedMemoryLink), PropertyValue::string("off"),
                     true);
    if (device->mixSlot >= 0) {
        // Slot 0 is always published; the others start withdrawn.
        defineLocked(object, globalAddress(kPropertyMixSlotName),
                     PropertyValue::string(description.name.value_or("")), true);
        defineLocked(object, globalAddress(kPropertyMixSlotActive),
                     PropertyValue::string(device->mixSlot == 0 ? "1" : "0"), true);
        defineLocked(object, globalAddress(kPropertyMixSlotChannels),
                     PropertyValue::string(std::to_string(description.outputChannels)), true);
    }
    // The object and its place in deviceOrder must both be in before the refresh:
    // repairDefaultsLocked() can look up the ids of deviceOrder with at() and may choose this very
    // device.
    objects.emplace(id, std::move(object));
    deviceOrder.push_back(id);
    unplugged.erase(description.uid);
    refreshDeviceListLocked();
    repairDefaultsLocked();
    if (live)
        started.push_back(device);
    return id;
}

// Moves the listeners out instead of destroying them, because what their blocks own may be freed
// with them, and those destructors could call back into the server. removeDevice() and
// removeClient() swap droppedListeners out under the mutex and let it die after the unlock.
void SimulatedAudioServer::Impl::dropListenersLocked(AudioObjectID id) {
    for (auto it = listeners.begin(); it != listeners.end();) {
        if (it->object == id) {
            droppedListeners.push_back(std::move(*it));
            it = listeners.erase(it);
        } else {
            ++it;
        }
    }
}

// Unhooks the device but does not stop its thread or free its procs; removeDevice() does that once
// the mutex is released. Returns null for an id that is no device.
std::shared_ptr<SimDevice> SimulatedAudioServer::Impl::removeDeviceLocked(AudioObjectID id) {
    auto* object = objectLocked(id);
    if (object == nullptr || !object->device)
        return nullptr;
    auto device = object->device;
    device->removed = true;
    // Saved for replugDevice(). This is the description, not the property map: a rate or volume
    // written through setProperty() is not carried over to the replugged device.
    unplugged[device->description.uid] = device->description;
    objects.erase(id);
    deviceOrder.erase(std::remove(deviceOrder.begin(), deviceOrder.end(), id), deviceOrder.end());
    dropListenersLocked(id);
    // Streams are objects of their own and would otherwise stay behind with their listeners.
    for (const auto stream : device->streams) {
        objects.erase(stream);
        dropListenersLocked(stream);
    }
    pendingRates.erase(id);
    refreshDeviceListLocked();
    repairDefaultsLocked();
    return device;
}

// Rates written while a settle delay is set come into force here, not on a timer: getProperty(),
// setProperty() and drainListeners() call this before their own work. A rate due at 5 s, if the
// next such call comes at 8 s, changes and is announced at 8 s.
void SimulatedAudioServer::Impl::applyDueRatesLocked() {
    if (pendingRates.empty())
        return;
    const auto now = hostTimeNow();
    for (auto it = pendingRates.begin(); it != pendingRates.end();) {
        if (it->second.dueHostTime <= now) {
            const auto id = it->first;
            const double rate = it->second.rate;
            it = pendingRates.erase(it);
            updateLocked(id, globalAddress(kPropertyNominalSampleRate), PropertyValue::f64(rate));
            if (auto d = simDeviceLocked(id); d && d->pluginMain) {
                // Taken while the server mutex is held. The order is mutex, then regionMutex;
                // taking the mutex under a regionMutex could deadlock against this.
                std::lock_guard region(d->regionMutex);
                if (d->region)
                    d->region->setSampleRate(rate);
            }
        } else {
            ++it;
        }
    }
}

// --- Construction --------------------------------------------------------------------

SimulatedAudioServer::SimulatedAudioServer()
    : impl_(std::make_unique<Impl>()) {
    SimObject system;
    system.id = kSystemObject;
    system.classCode = kClassSystem;
    impl_->defineLocked(system, globalAddress(kPropertyClass), PropertyValue::u32(kClassSystem),
                        false);
    impl_->defineLocked(system, globalAddress(kPropertyName), PropertyValue::string("Audio Server"),
                        false);
    impl_->defineLocked(system, globalAddress(kPropertyDevices), PropertyValue::idList({}), false);
    impl_->defineLocked(system, globalAddress(kPropertyProcessObjectList),
                        PropertyValue::idList({}), false);
    for (auto selector : {kPropertyDefaultOutputDevice, kPropertyDefaultSystemOutputDevice,
                          kPropertyDefaultInputDevice})
        impl_->defineLocked(system, globalAddress(selector), PropertyValue::u32(kUnknownObject),
                            true);
    // A placeholder that makes hasProperty() answer true; getProperty() computes the translation
    // itself and does not read this 0.
    impl_->defineLocked(system, globalAddress(kPropertyTranslateUIDToDevice), PropertyValue::u32(0),
                        false);
    impl_->objects.emplace(kSystemObject, std::move(system));
    impl_->regionGeneration = hostTimeNow() | 1u;
}

// The delegated constructor has to finish first: adding a device writes to the system object.
SimulatedAudioServer::SimulatedAudioServer(const MachineDescription& machine)
    : SimulatedAudioServer() {
    loadMachine(machine);
}

// Stops the live run first, then empties each device under its own locks. The devices are gathered
// under the mutex but emptied without it; the listeners are likewise destroyed after the unlock.
SimulatedAudioServer::~SimulatedAudioServer() {
    stopLive();
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::vector<detail::Listener> dropped; // released after the lock
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [id, object] : impl_->objects)
            if (object.device)
                devices.push_back(object.device);
        dropped.swap(impl_->listeners);
    }
    for (auto& d : devices) {
        std::lock_guard io(d->ioMutex);
        d->procs.clear();
        std::lock_guard region(d->regionMutex);
        d->region.reset();
    }
}

// The order matters: devices and plug-in come before the defaults, which are named by UID and
// override the ones repairDefaultsLocked() chose along the way. Clients are added once the
// defaults are in place.
void SimulatedAudioServer::loadMachine(const MachineDescription& machine) {
    for (const auto& device : machine.devices)
        addDevice(device);
    if (machine.plugin.installed)
        installPlugin(machine.plugin);
    {
        std::lock_guard lock(impl_->mutex);
        const struct {
            const std::string& uid;
            std::uint32_t selector;
        } defaults[] = {{machine.defaultOutputUID, kPropertyDefaultOutputDevice},
                        {machine.defaultSystemOutputUID, kPropertyDefaultSystemOutputDevice},
                        {machine.defaultInputUID, kPropertyDefaultInputDevice}};
        for (const auto& d : defaults) {
            // An empty UID, or one naming no device, leaves the automatic choice in place.
            const auto id = d.uid.empty() ? kUnknownObject : impl_->deviceIDLocked(d.uid);
            if (id != kUnknownObject)
                impl_->updateLocked(kSystemObject, globalAddress(d.selector),
                                    PropertyValue::u32(id));
        }
    }
    for (const auto& client : machine.clients)
        addClient(client);
    if (machine.microphonePermission)
        permissions::setState(permissions::PermissionKind::microphone,
                              *machine.microphonePermission);
    if (machine.systemAudioRecordingPermission)
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              *machine.systemAudioRecordingPermission);
}

// --- Properties ----------------------------------------------------------------------

OSStatus SimulatedAudioServer::getProperty(AudioObjectID object, const PropertyAddress& address,
                                           PropertyValue& value) {
    std::lock_guard lock(impl_->mutex);
    impl_->applyDueRatesLocked();
    auto* o = impl_->objectLocked(object);
    if (o == nullptr)
        return kStatusBadObject;
    // An injected fault answers before the property is looked up, so even a property the object
    // lacks reports it. The key has no element: a fault on a scope covers its main element and its
    // channels alike.
    if (const auto f = impl_->readFaults.find({object, address.selector, address.scope});
        f != impl_->readFaults.end())
        return f->second;
    if (object == kSystemObject && address.selector == kPropertyTranslateUIDToDevice) {
        // The UID to translate comes in as the value (the platform's qualifier).
        const auto uid = value.asString();
        if (!uid)
            return kStatusBadPropertySize;
        // An unknown UID is not an error: the call succeeds with kUnknownObject as the answer.
        value = PropertyValue::u32(impl_->deviceIDLocked(*uid));
        return kStatusOK;
    }
    if (object == kSystemObject && address.selector == kPropertyTranslatePIDToProcessObject)
        return impl_->translatePIDLocked(value);
    const auto it = o->properties.find(address);
    if (it == o->properties.end())
        return kStatusUnknownProperty;
    value = it->second.value;
    return kStatusOK;
}

// Looks only in the property map: injected read faults do not show here.
bool SimulatedAudioServer::hasProperty(AudioObjectID object, const PropertyAddress& address) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->objectLocked(object);
    return o != nullptr && o->properties.count(address) > 0;
}

OSStatus SimulatedAudioServer::isPropertySettable(AudioObjectID object,
                                                  const PropertyAddress& address, bool& settable) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->objectLocked(object);
    if (o == nullptr)
        return kStatusBadObject;
    const auto it = o->properties.find(address);
    if (it == o->properties.end())
        return kStatusUnknownProperty;
    settable = it->second.settable;
    return kStatusOK;
}

// Checks run in a fixed order: object, injected fault, presence, settable flag, type, then the
// selector's own rules. A selector without rules of its own goes straight to the common store at
// the end. Accepted writes are counted even when the value does not change, though listeners hear
// only of real changes.
OSStatus SimulatedAudioServer::setProperty(AudioObjectID object, const PropertyAddress& address,
                                           const PropertyValue& value) {
    std::lock_guard lock(impl_->mutex);
    impl_->applyDueRatesLocked();
    auto* o = impl_->objectLocked(object);
    if (o == nullptr)
        return kStatusBadObject;
    const detail::FaultKey key{object, address.selector, address.scope};
    if (const auto f = impl_->writeFaults.find(key); f != impl_->writeFaults.end())
        return f->second;
    const auto it = o->properties.find(address);
    if (it == o->properties.end())
        return kStatusUnknownProperty;
    if (!it->second.settable)
        return kStatusIllegalOperation;
    // The as...() results below are dereferenced without a test; this type check is what makes
    // them hold a value.
    if (value.type() != it->second.value.type())
        return kStatusBadPropertySize;

    // What is kept may differ from what was written: a volume of 1.5 is stored as 1.0 and a mute
    // of 7 as 1.
    PropertyValue stored = value;
    switch (address.selector) {
    case kPropertyDefaultOutputDevice:
    case kPropertyDefaultSystemOutputDevice:
    case kPropertyDefaultInputDevice: {
        const auto id = *value.asU32();
        const auto device = impl_->simDeviceLocked(id);
        if (!device)
            return kStatusBadObject;
        const auto channels = address.selector == kPropertyDefaultInputDevice
                                  ? device->description.inputChannels
                                  : device->description.outputChannels;
        // A default needs channels in its own direction: a microphone without outputs is refused
        // as default output.
        if (channels == 0)
            return kStatusIllegalOperation;
        // The clients that follow the default now play into another device.
        impl_->wakeDevicesLocked();
        break;
    }
    case kPropertyNominalSampleRate: {
        const double rate = *value.asF64();
        if (!std::isfinite(rate) || rate <= 0)
            return kStatusUnsupportedFormat;
        if (const auto r = impl_->refusedRates.find(object);
            r != impl_->refusedRates.end() && r->second.count(rate) > 0)
            return kStatusUnsupportedFormat;
        const auto ranges = o->properties[globalAddress(kPropertyAvailableNominalSampleRates)]
                                .value.asRangeList()
                                .value_or(std::vector<ValueRange>{});
        if (!rateOffered(ranges, rate))
            return kStatusUnsupportedFormat;
        // With a settle delay the write succeeds at once but the old rate stays readable until the
        // delay has passed; a delay of 0.25 adds 250000000 to the host time. A second write
        // replaces the pending one. Writing the rate already in force skips this branch, and so
        // cancels a change still settling: at 48000 with 44100 pending, writing 48000 keeps 48000.
        if (const auto d = impl_->settleDelays.find(object);
            d != impl_->settleDelays.end() && d->second > 0 && it->second.value != value) {
            impl_->pendingRates[object] = {rate, hostTimeNow() + std::uint64_t(d->second * 1e9)};
            ++impl_->writeCounts[key];
            return kStatusOK;
        }
        if (o->device && o->device->pluginMain) {
            std::lock_guard region(o->device->regionMutex);
            if (o->device->region)
                o->device->region->setSampleRate(rate);
        }
        break;
    }
    case kPropertyBufferFrameSize: {
        const auto frames = *value.asU32();
        const auto range = o->properties[globalAddress(kPropertyBufferFrameSizeRange)]
                               .value.asRangeList()
                               .value_or(std::vector<ValueRange>{});
        // Only the first range counts. With 64 to 4096, both limits are accepted, while 32 and
        // 8192 are refused.
        if (frames == 0 || range.empty() || frames < range[0].minimum || frames > range[0].maximum)
            return kStatusIllegalOperation;
        break;
    }
    case kPropertyHogMode: {
        const auto pid = *value.asI32();
        const auto owner = it->second.value.asI32().value_or(-1);
        const auto self = std::int32_t(getpid());
        // Releasing a device nobody holds succeeds and changes nothing; a device held by another
        // process cannot be released from here.
        if (pid == -1) {
            if (owner != -1 && owner != self)
                return kStatusPermissions;
        } else {
            // A process can claim the device for itself alone, not on behalf of another pid;
            // claiming it again while holding it succeeds.
            if (pid != self)
                return kStatusPermissions;
            if (owner != -1 && owner != self)
                return kStatusPermissions;
        }
        break;
    }
    case kPropertyVolumeScalar: {
        const float v = *value.asF32();
        // clamp() would let NaN through, so it is refused first.
        if (!std::isfinite(v))
            return kStatusUnsupportedFormat;
        stored = PropertyValue::f32(std::clamp(v, 0.0f, 1.0f));
        break;
    }
    case kPropertyMute:
        stored = PropertyValue::u32(*value.asU32() != 0 ? 1 : 0);
        break;
    // Returns on its own path: the common store below is skipped, so what the property then holds
    // is up to the helper. The write is counted only on success.
    case kPropertySharedMemoryLink: {
        const auto status = impl_->setSharedMemoryLinkLocked(*o, *value.asString());
        if (status == kStatusOK)
            ++impl_->writeCounts[key];
        return status;
    }
    case kPropertyMixSlotName:
    case kPropertyMixSlotActive:
    case kPropertyMixSlotChannels: {
        if (!o->device || o->device->mixSlot < 0)
            break;
        const auto status = impl_->setMixSlotPropertyLocked(*o, address, *value.asString());
        if (status == kStatusOK)
            ++impl_->writeCounts[key];
        return status;
    }
    default:
        break;
    }
    ++impl_->writeCounts[key];
    if (address.selector == kPropertyNominalSampleRate)
        impl_->pendingRates.erase(object); // a rate in force now replaces one still settling
    impl_->updateLocked(object, address, std::move(stored));
    return kStatusOK;
}

// --- Listeners -----------------------------------------------------------------------

OSStatus SimulatedAudioServer::addPropertyListener(AudioObjectID object,
                                                   const PropertyAddress& address,
                                                   std::shared_ptr<dispatch::SerialQueue> queue,
                                                   PropertyListenerBlock block) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->listenerFault != kStatusOK)
        return impl_->listenerFault;
    if (impl_->objectLocked(object) == nullptr)
        return kStatusBadObject;
    if (!queue || !block)
        return kStatusIllegalOperation;
    // There is no duplicate check: registering the same block twice delivers a change twice, and
    // takes two removals.
    impl_->listeners.push_back({object, address, std::move(queue), std::move(block)});
    return kStatusOK;
}

// The object, address, queue and block must all equal those registered; a wildcard address removes
// only a registration made with that same wildcard. One match goes per call, and a delivery posted
// before the removal still runs.
OSStatus
SimulatedAudioServer::removePropertyListener(AudioObjectID object, const PropertyAddress& address,
                                             const std::shared_ptr<dispatch::SerialQueue>& queue,
                                             const PropertyListenerBlock& block) {
    std::shared_ptr<dispatch::SerialQueue> released; // destroyed outside the lock
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->listeners;
    const auto it = std::find_if(list.begin(), list.end(), [&](const detail::Listener& l) {
        return l.object == object && l.address == address && l.queue == queue && l.block == block;
    });
    // Tells a vanished object, whose listeners were dropped with it, from a registration that is
    // not in the list.
    if (it == list.end())
        return impl_->objectLocked(object) == nullptr ? kStatusBadObject : kStatusIllegalOperation;
    released = it->queue;
    list.erase(it);
    return kStatusOK;
}

// Loops because a delivered block may change a property and post more. A pass that leaves
// postCount unchanged means quiet; after 100 passes it gives up, so blocks that keep triggering
// each other do not hold the caller forever.
void SimulatedAudioServer::drainListeners() {
    for (int round = 0; round < 100; ++round) {
        std::vector<std::shared_ptr<dispatch::SerialQueue>> queues;
        std::uint64_t before = 0;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->applyDueRatesLocked();
            before = impl_->postCount;
            for (auto& weak : impl_->postedQueues)
                if (auto q = weak.lock();
                    q && std::find(queues.begin(), queues.end(), q) == queues.end())
                    queues.push_back(std::move(q));
            impl_->postedQueues.clear();
        }
        // Done without the mutex: the blocks being waited for may call the server, which would
        // otherwise deadlock.
        for (auto& q : queues)
            q->drain();
        std::lock_guard lock(impl_->mutex);
        if (impl_->postCount == before)
            return;
    }
}

std::size_t SimulatedAudioServer::listenerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->listeners.size();
}

// --- Devices -------------------------------------------------------------------------

AudioObjectID SimulatedAudioServer::addDevice(const DeviceDescription& description) {
    std::vector<std::shared_ptr<SimDevice>> started;
    AudioObjectID id = kUnknownObject;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->addDeviceLocked(description, false, started);
    }
    for (auto& d : started)
        impl_->startThread(d);
    return id;
}

bool SimulatedAudioServer::removeDevice(const std::string& uid) {
    std::shared_ptr<SimDevice> device;
    std::vector<detail::Listener> dropped; // released after the lock
    {
        std::lock_guard lock(impl_->mutex);
        device = impl_->removeDeviceLocked(impl_->deviceIDLocked(uid));
        dropped.swap(impl_->droppedListeners);
    }
    if (!device)
        return false;
    // By now the device is out of the tables, so new lookups miss it. Its thread is stopped before
    // the procs and region are freed, and ioMutex is taken before regionMutex, as in the
    // destructor.
    Impl::stopThread(*device);
    std::lock_guard io(device->ioMutex);
    device->procs.clear();
    std::lock_guard region(device->regionMutex);
    device->region.reset();
    return true;
}

// The device comes back as a new object with a new id; listeners on the old id were dropped with
// it and have to be registered again. A UID with no saved description gives kUnknownObject.
AudioObjectID SimulatedAudioServer::replugDevice(const std::string& uid) {
    DeviceDescription description;
    {
        std::lock_guard lock(impl_->mutex);
        const auto it = impl_->unplugged.find(uid);
        if (it == impl_->unplugged.end())
            return kUnknownObject;
        // A copy, because the mutex is released before addDevice() takes it again and a successful
        // add erases this entry.
        description = it->second;
    }
    return addDevice(description);
}

AudioObjectID SimulatedAudioServer::deviceID(const std::string& uid) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->deviceIDLocked(uid);
}

std::vector<AudioObjectID> SimulatedAudioServer::deviceIDs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->deviceOrder;
}

// deviceIDs() and the system's device list still include withdrawn mix slots; here a slot device
// appears only while its active property reads "1".
std::vector<AudioObjectID> SimulatedAudioServer::clientVisibleDeviceIDs() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<AudioObjectID> visible;
    for (auto id : impl_->deviceOrder) {
        const auto& object = impl_->objects.at(id);
        if (object.device->mixSlot >= 0) {
            const auto active = object.properties.find(globalAddress(kPropertyMixSlotActive));
            if (active == object.properties.end() ||
                active->second.value.asString().value_or("") != "1")
                continue;
        }
        visible.push_back(id);
    }
    return visible;
}

// --- Clients -------------------------------------------------------------------------

AudioObjectID SimulatedAudioServer::addClient(const ClientDescription& description) {
    std::lock_guard lock(impl_->mutex);
    const AudioObjectID id = impl_->nextID++;
    SimObject object;
    object.id = id;
    object.classCode = kClassProcess;
    object.client = std::make_shared<SimulatedClient>(id, description);
    impl_->defineLocked(object, globalAddress(kPropertyClass), PropertyValue::u32(kClassProcess),
                        false);
    impl_->defineLocked(object, globalAddress(kPropertyName),
                        PropertyValue::string(description.name), false);
    impl_->defineLocked(object, globalAddress(kPropertyProcessPID),
                        PropertyValue::i32(description.pid), false);
    impl_->defineLocked(object, globalAddress(kPropertyProcessBundleID),
                        PropertyValue::string(description.bundleID), false);
    impl_->defineLocked(object, globalAddress(kPropertyProcessIsRunningOutput),
                        PropertyValue::u32(description.playing ? 1 : 0), false);
    impl_->defineLocked(object, globalAddress(kPropertyProcessIsRunning),
                        PropertyValue::u32(description.playing ? 1 : 0), false);
    impl_->objects.emplace(id, std::move(object));
    impl_->clientOrder.push_back(id);
    // The list is refreshed with the client already in the table, so a listener that reacts to it
    // can read the client's properties.
    impl_->refreshProcessListLocked();
    impl_->wakeDevicesLocked();
    return id;
}

bool SimulatedAudioServer::removeClient(AudioObjectID client) {
    std::vector<detail::Listener> dropped; // released after the lock
    {
        std::lock_guard lock(impl_->mutex);
        auto* o = impl_->objectLocked(client);
        if (o == nullptr || !o->client)
            return false;
        // The client object is shared, so a holder that outlives this erase sees it stopped.
        o->client->setPlaying(false);
        impl_->objects.erase(client);
        std::erase(impl_->clientOrder, client);
        impl_->dropListenersLocked(client);
        impl_->refreshProcessListLocked();
        dropped.swap(impl_->droppedListeners);
    }
    return true;
}

// Returns false for an id that is no client. The client is switched first, then the devices are
// woken if it starts, then the two running properties follow; repeating the current state posts
// nothing.
bool SimulatedAudioServer::setClientPlaying(AudioObjectID client, bool playing) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->objectLocked(client);
    if (o == nullptr || !o->client)
        return false;
    o->client->setPlaying(playing);
    if (playing)
        impl_->wakeDevicesLocked();
    impl_->updateLocked(client, globalAddress(kPropertyProcessIsRunningOutput),
                        PropertyValue::u32(playing ? 1 : 0));
    // Its only IO is its output, so it runs exactly while it plays.
    impl_->updateLocked(client, globalAddress(kPropertyProcessIsRunning),
                        PropertyValue::u32(playing ? 1 : 0));
    return true;
}

bool SimulatedAudioServer::setClientDevice(AudioObjectID client, const std::string& uid) {
    std::lock_guard lock(impl_->mutex);
    auto* o = impl_->objectLocked(client);
    if (o == nullptr || !o->client)
        return false;
    o->client->setDeviceUID(uid);
    impl_->wakeDevicesLocked();
    return true;
}

// Built from the clients alone, so selfProcess, which the process list property can include, does
// not appear.
std::vector<RunningProcess> SimulatedAudioServer::runningProcesses() {
    std::lock_guard lock(impl_->mutex);
    std::vector<RunningProcess> processes;
    for (const auto id : impl_->clientOrder) {
        const auto d = impl_->objects.at(id).client->description();
        processes.push_back({d.pid, d.parentPID, d.bundleID, d.name, d.iconName, d.isApplication});
    }
    return processes;
}

MachineControl& SimulatedAudioServer::machineControl() {
    return machineControl_;
}

std::vector<AudioObjectID> SimulatedAudioServer::clientIDs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clientOrder;
}

// --- Monitors ------------------------------------------------------------------------

std::vector<float> SimulatedAudioServer::takeMonitoredFrames(AudioObjectID device,
                                                             std::size_t maxFrames) {
    // The mutex is held only for the lookup; the shared pointer keeps the device alive while
    // frames are taken, even if it is removed in between. An unknown id gives an empty result.
    const std::shared_ptr<SimDevice> d = impl_->simDevice(device);
    return d ? d->monitor.take(maxFrames) : std::vector<float>{};
}

std::uint64_t SimulatedAudioServer::monitoredFrameCount(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->simDeviceLocked(device);
    return d ? d->monitor.totalFrames() : 0;
}

float SimulatedAudioServer::monitoredPeak(AudioObjectID device) const {
    std::lock_guard lock(impl_->mutex);
    const auto d = impl_->simDeviceLocked(device);
    return d ? d->monitor.peak() : 0.0f;
}

} // namespace tavrin::platform::audio
