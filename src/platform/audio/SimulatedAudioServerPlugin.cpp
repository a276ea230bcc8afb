// The simulated plug-in: its virtual devices and the shared-memory export handshake.
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/detail/SimulatedServerState.h"

#include <cerrno>

namespace tavrin::platform::audio {

using detail::SimDevice;

namespace {

// The main device and the mix devices get the same format, ranges and volume controls; only uid,
// name and the default-system-device ability can differ, while the sample rate follows the
// plug-in's own description.
DeviceDescription pluginDeviceDescription(const std::string& uid, const std::string& name,
                                          const PluginDescription& plugin, bool main) {
    DeviceDescription description;
    description.uid = uid;
    description.name = name;
    description.manufacturer = "Quarrowhill Audio";
    description.transport = kTransportVirtual;
    description.outputChannels = 2;
    description.inputChannels = 2;
    description.interleaved = true;
    description.sampleRate = plugin.sampleRate;
    description.sampleRateRanges = {{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};
    description.bufferFrames = 512;
    description.bufferFrameRange = {32, 4096};
    description.outputVolumeElements = {0};
    description.volumeSettable = true;
    description.hasMute = true;
    description.loopback = true;
    // The ability survives only on the main device of a plug-in that has systemSoundsProperty;
    // every mix device loses it whatever the plug-in says.
    if (!main || !plugin.systemSoundsProperty)
        description.canBeDefaultSystemDevice.reset();
    return description;
}

} // namespace

// Installing while already installed changes nothing: the new description is ignored. The main
// device and its four mix devices are added under one hold of the lock, so no other holder of it
// sees a partial set.
void SimulatedAudioServer::installPlugin(const PluginDescription& description) {
    std::vector<std::shared_ptr<SimDevice>> started;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->plugin.installed)
            return;
        impl_->plugin = description;
        // Set after the assignment above, which overwrites the flag with whatever the caller's
        // description held.
        impl_->plugin.installed = true;
        impl_->addDeviceLocked(
            pluginDeviceDescription(kPluginDeviceUID, "Tavrin", impl_->plugin, true), true,
            started);
        for (int i = 0; i < 4; ++i)
            impl_->addDeviceLocked(pluginDeviceDescription(kPluginMixDeviceUIDs[i],
                                                           kPluginMixDeviceNames[i], impl_->plugin,
                                                           false),
                                   false, started);
    }
    // Threads start only once the block has released the server lock.
    for (auto& d : started)
        impl_->startThread(d);
}

// The caller holds the server lock and passes an object that has a device. The name and channel
// selectors also change the device itself; for any other selector the text is just stored. A
// refused request returns before anything is written.
OSStatus SimulatedAudioServer::Impl::setMixSlotPropertyLocked(detail::SimObject& object,
                                                              const PropertyAddress& address,
                                                              const std::string& text) {
    auto& device = *object.device;
    // The plug-in takes slot changes only from a process that is one of its clients.
    if (device.runningProcs.load() == 0)
        return kStatusIllegalOperation;
    if (address.selector == kPropertyMixSlotName) {
        // An empty text brings back the slot's built-in name. The name property then shows that
        // name, while the slot property stored at the end keeps the empty text.
        const std::string name = text.empty() ? kPluginMixDeviceNames[device.mixSlot] : text;
        device.description.name = name;
        updateLocked(object.id, globalAddress(kPropertyName), PropertyValue::string(name));
    } else if (address.selector == kPropertyMixSlotChannels) {
        std::uint32_t channels = 0;
        // The limit is tested before each multiplication, so the value can't pass 64 * 10 + 9 =
        // 649 and never overflows. "1280" stops at its last digit because 128 is already above 64;
        // "128" leaves the loop and fails the range check below.
        for (const char c : text) {
            if (c < '0' || c > '9' || channels > 64)
                return kStatusUnsupportedFormat;
            channels = channels * 10 + std::uint32_t(c - '0');
        }
        // Also catches an empty text, which leaves channels at 0.
        if (channels < 1 || channels > 64)
            return kStatusUnsupportedFormat;
        // Asking for the current width keeps the loopback history and sends no stream notices;
        // only the text is stored.
        if (channels != device.description.outputChannels) {
            device.description.outputChannels = channels;
            device.description.inputChannels = channels;
            {
                // What the loopback held has the old width: readers start afresh.
                std::lock_guard feed(device.inputFeed.mutex);
                // Width and history change under one hold of the feed lock, so old samples can't
                // be read with the new channel count.
                device.inputFeed.channels = channels;
                device.inputFeed.history.clear();
            }
            for (auto scope : {kScopeInput, kScopeOutput})
                updateLocked(object.id, {kPropertyStreamConfiguration, scope, kElementMain},
                             PropertyValue::streamConfiguration(StreamConfiguration{{channels}}));
            // Listeners on the global scope hear either scope's change.
            notifyLocked(object.id, globalAddress(kPropertyStreamConfiguration));
        }
    }
    // Stores the text as it was given, so "08" stays "08" although the device has 8 channels.
    updateLocked(object.id, address, PropertyValue::string(text));
    return kStatusOK;
}

// The lock is held in two separate steps because removeDevice is called without it. The flag falls
// first, so a second call returns at the check and pluginInstalled already answers false while the
// devices are going.
void SimulatedAudioServer::uninstallPlugin() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->plugin.installed)
            return;
        impl_->plugin.installed = false;
    }
    removeDevice(kPluginDeviceUID);
    for (const char* uid : kPluginMixDeviceUIDs)
        removeDevice(uid);
    std::lock_guard lock(impl_->mutex);
    // Comes after the removals, so no entry for these uids is left in unplugged, whether older or
    // made by the removal.
    impl_->unplugged.erase(kPluginDeviceUID);
    for (const char* uid : kPluginMixDeviceUIDs)
        impl_->unplugged.erase(uid);
}

bool SimulatedAudioServer::pluginInstalled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->plugin.installed;
}

// Empty when the main device or its region doesn't exist. The shared pointer keeps the device
// alive after the server lock is released, and the region lock is taken only then.
std::string SimulatedAudioServer::sharedMemoryRegionName() const {
    std::shared_ptr<SimDevice> d;
    {
        std::lock_guard lock(impl_->mutex);
        d = impl_->simDeviceLocked(impl_->deviceIDLocked(kPluginDeviceUID));
    }
    if (!d)
        return {};
    std::lock_guard region(d->regionMutex);
    return d->region ? d->region->name() : std::string{};
}

// Empty text drops the region and answers "off", "unlink" removes only the region's name and
// answers "on", and a valid token creates a new region and answers "linked". The caller holds the
// server lock; the region lock is taken inside it.
OSStatus SimulatedAudioServer::Impl::setSharedMemoryLinkLocked(detail::SimObject& object,
                                                               const std::string& text) {
    auto& device = *object.device;
    const PropertyAddress address = globalAddress(kPropertySharedMemoryLink);
    if (text.empty()) {
        {
            std::lock_guard region(device.regionMutex);
            device.region.reset();
        }
        // A held answer released later would overwrite "off" with a stale state. "off" itself is
        // published at once, even while answers are held.
        heldLinkAnswer.reset();
        updateLocked(object.id, address, PropertyValue::string("off"));
        return kStatusOK;
    }
    if (text == "unlink") {
        std::lock_guard region(device.regionMutex);
        if (!device.region)
            return kStatusIllegalOperation;
        // The writer stays in place, so withRegionWriter still reaches it after its name is gone.
        device.region->unlinkName();
        // The notice goes out after the IO lock is released.
    } else {
        // Anything else must be a token; it is checked before any name is built.
        if (!isValidDriverRegionToken(text.data(), text.size()))
            return kStatusIllegalOperation;
        const std::string name = std::string(kDriverRegionNamePrefix) + text;
        const double rate =
            object.properties[globalAddress(kPropertyNominalSampleRate)].value.asF64().value_or(
                48000);
        int error = 0;
        // Created before the region lock is taken, so a failure leaves the previous region in use.
        // The generation advances even when creation fails, so its number isn't reused.
        auto writer =
            DriverRegionWriter::create(name, rate, ++regionGeneration, regionFault, error);
        if (!writer) {
            // The error bypasses answerLinkLocked and is visible even while answers are held.
            updateLocked(object.id, address,
                         PropertyValue::string("error:" + std::to_string(error)));
            return kStatusIllegalOperation;
        }
        {
            std::lock_guard region(device.regionMutex);
            device.region = std::move(writer);
        }
        answerLinkLocked(object.id, "linked");
        return kStatusOK;
    }
    answerLinkLocked(object.id, "on");
    return kStatusOK;
}

// There is room for one held answer. A token followed by "unlink" during a hold keeps just "on";
// "linked" is never published.
void SimulatedAudioServer::Impl::answerLinkLocked(AudioObjectID object, std::string text) {
    if (holdLinkAnswers) {
        heldLinkAnswer = HeldAnswer{object, std::move(text)};
        return;
    }
    updateLocked(object, globalAddress(kPropertySharedMemoryLink),
                 PropertyValue::string(std::move(text)));
}

void SimulatedAudioServer::holdSharedMemoryAnswers(bool hold) {
    std::lock_guard lock(impl_->mutex);
    impl_->holdLinkAnswers = hold;
    if (!hold && impl_->heldLinkAnswer) {
        const auto answer = std::move(*impl_->heldLinkAnswer);
        impl_->heldLinkAnswer.reset();
        impl_->updateLocked(answer.object, globalAddress(kPropertySharedMemoryLink),
                            PropertyValue::string(answer.text));
    }
}

bool SimulatedAudioServer::shrinkRegion() {
    return withRegionWriter([](DriverRegionWriter& w) { w.shrinkToHeader(); });
}

// Runs the change under the region lock but outside the server lock. False means there was no
// device or no region and the change didn't run.
bool SimulatedAudioServer::withRegionWriter(
    const std::function<void(DriverRegionWriter&)>& change) {
    std::shared_ptr<SimDevice> d;
    {
        std::lock_guard lock(impl_->mutex);
        d = impl_->simDeviceLocked(impl_->deviceIDLocked(kPluginDeviceUID));
    }
    if (!d)
        return false;
    std::lock_guard region(d->regionMutex);
    if (!d->region)
        return false;
    change(*d->region);
    return true;
}

bool SimulatedAudioServer::restartRegionProducer() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(impl_->mutex);
        // Drawn from the counter that numbers new regions, so a restart can't repeat an earlier
        // generation. The number is used up even if no region exists. The lock must be released
        // before withRegionWriter takes it again.
        generation = ++impl_->regionGeneration;
    }
    return withRegionWriter([generation](DriverRegionWriter& w) { w.restart(generation); });
}

bool SimulatedAudioServer::jumpRegionWriter(std::uint64_t frames) {
    return withRegionWriter([frames](DriverRegionWriter& w) { w.jump(frames); });
}

// Touches only the region; the device's nominal sample rate property is left as it was.
bool SimulatedAudioServer::setRegionSampleRate(double rate) {
    return withRegionWriter([rate](DriverRegionWriter& w) { w.setSampleRate(rate); });
}

} // namespace tavrin::platform::audio
