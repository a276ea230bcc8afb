// Process objects of this process, process taps and private aggregate devices of the
// simulated server.
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/detail/SimulatedServerState.h"
#include "platform/permissions/Permissions.h"

#include <QUuid>
#include <algorithm>
#include <unistd.h>

namespace tavrin::platform::audio {

using detail::SimDevice;
using detail::SimObject;
using detail::SimTap;

namespace {

/// At most this many stereo frames wait in a tap for its reader.
constexpr std::size_t kTapFifoFrames = 48000;
/// A reader starts (and restarts after running dry) once this many frames wait.
constexpr std::size_t kTapCushionFrames = 2048;

} // namespace

// --- SimTap ------------------------------------------------------------------------

bool SimTap::captures(AudioObjectID process) const {
    // The list can be replaced by setProcessTapDescription while a cycle is asking, hence the
    // lock.
    std::lock_guard lock(processesMutex);
    const bool listed = std::find(description.processes.begin(), description.processes.end(),
                                  process) != description.processes.end();
    // The list means opposite things: a global tap hears everyone except the listed processes, any
    // other tap hears only those. With process 7 listed, a global tap skips 7 and a plain one
    // hears 7 alone.
    return description.global ? !listed : listed;
}

void SimTap::push(const float* frames, std::uint32_t count, std::uint32_t channels) {
    // Without a reader nothing is queued. The test is for zero or less because destroyProcessTap
    // makes the count strongly negative.
    if (channels == 0 || readers.load() <= 0)
        return;
    std::lock_guard lock(fifoMutex);
    for (std::uint32_t i = 0; i < count; ++i) {
        const float left = frames[std::size_t(i) * channels];
        // The queue is always stereo: a mono source is doubled, and channels after the second are
        // dropped.
        const float right = channels > 1 ? frames[std::size_t(i) * channels + 1] : left;
        fifo.push_back(left);
        fifo.push_back(right);
    }
    // The oldest frames go first. With 48500 frames queued, 97000 floats, the first 1000 floats
    // are erased. Both sizes are even, so left and right stay paired.
    if (fifo.size() > kTapFifoFrames * 2)
        fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(fifo.size() - kTapFifoFrames * 2));
}

// Delivers count whole frames or pure silence, never a partly filled block. The destination must
// hold count * 2 floats.
void SimTap::pull(float* destination, std::uint32_t count) {
    std::lock_guard lock(fifoMutex);
    const std::size_t available = fifo.size() / 2;
    // Playback begins at the cushion or at one full request, whichever is larger. Reading 512
    // frames at a time, 2047 waiting still give silence and 2048 start it; a request for 4096
    // waits for 4096.
    if (!primed && available >= std::max<std::size_t>(kTapCushionFrames, count))
        primed = true;
    if (!primed || available < count) {
        // primed ends up false here, so after running dry the reader waits for the full cushion
        // again. Frames too few for this request stay queued and count towards it: 300 left over
        // need 1748 more.
        primed = primed && available >= count;
        std::fill(destination, destination + std::size_t(count) * 2, 0.0f);
        return;
    }
    std::copy(fifo.begin(), fifo.begin() + std::ptrdiff_t(count) * 2, destination);
    fifo.erase(fifo.begin(), fifo.begin() + std::ptrdiff_t(count) * 2);
}

// --- This process --------------------------------------------------------------------

AudioObjectID SimulatedAudioServer::Impl::selfProcessLocked() {
    // The object is made on first need and kept until endProcess clears it; the next call then
    // makes a new one with a new id.
    if (selfProcess != kUnknownObject)
        return selfProcess;
    const AudioObjectID id = nextID++;
    SimObject object;
    object.id = id;
    object.classCode = kClassProcess;
    defineLocked(object, globalAddress(kPropertyClass), PropertyValue::u32(kClassProcess), false);
    defineLocked(object, globalAddress(kPropertyName), PropertyValue::string("Tavrin"), false);
    defineLocked(object, globalAddress(kPropertyProcessPID),
                 PropertyValue::i32(std::int32_t(getpid())), false);
    defineLocked(object, globalAddress(kPropertyProcessBundleID),
                 PropertyValue::string("com.quarrowhill.tavrin"), false);
    defineLocked(object, globalAddress(kPropertyProcessIsRunningOutput), PropertyValue::u32(0),
                 false);
    defineLocked(object, globalAddress(kPropertyProcessIsRunning), PropertyValue::u32(1), false);
    objects.emplace(id, std::move(object));
    // The object and its id are both in place before the process list is refreshed.
    selfProcess = id;
    refreshProcessListLocked();
    return id;
}

// value carries the pid in and the object id out. A pid nobody has is not an error: the status is
// OK and the id is kUnknownObject.
OSStatus SimulatedAudioServer::Impl::translatePIDLocked(PropertyValue& value) {
    const auto pid = value.asI32();
    if (!pid)
        return kStatusBadPropertySize;
    if (*pid == std::int32_t(getpid())) {
        // Asking for this process's own pid creates its object if there is none yet.
        value = PropertyValue::u32(selfProcessLocked());
        return kStatusOK;
    }
    // The first client with the pid wins. Every id in clientOrder must have an entry in objects
    // that holds a client, since at() throws on a missing id.
    for (const auto id : clientOrder)
        if (objects.at(id).client->description().pid == *pid) {
            value = PropertyValue::u32(id);
            return kStatusOK;
        }
    value = PropertyValue::u32(kUnknownObject);
    return kStatusOK;
}

AudioObjectID SimulatedAudioServer::selfProcessObject() {
    std::lock_guard lock(impl_->mutex);
    return impl_->selfProcessLocked();
}

// Everything to end is collected under the lock but ended after it is released, because the
// destroy methods take the same lock. Returns false if the id is not a process object.
bool SimulatedAudioServer::endProcess(AudioObjectID process) {
    bool self = false;
    std::vector<std::shared_ptr<SimDevice>> devices;
    std::vector<AudioObjectID> aggregates;
    std::vector<AudioObjectID> taps;
    {
        std::lock_guard lock(impl_->mutex);
        const auto* o = impl_->objectLocked(process);
        if (o == nullptr || o->classCode != kClassProcess)
            return false;
        self = process == impl_->selfProcess;
        // All devices are collected, not only those the process owns, since its procs may sit on
        // any of them. The shared pointers keep them alive without the lock.
        for (const auto& [id, object] : impl_->objects)
            if (object.device)
                devices.push_back(object.device);
        for (const auto id : impl_->aggregates)
            if (impl_->simDeviceLocked(id)->owner == process)
                aggregates.push_back(id);
        for (const auto& [id, tap] : impl_->taps)
            if (tap->owner == process)
                taps.push_back(id);
    }
    // Its procs first, so none runs on what goes next; then its aggregates, then the
    // taps they read (the audio those muted is heard again).
    for (const auto& d : devices)
        Impl::endProcsOf(*d, self ? kUnknownObject : process);
    // The result is ignored: an aggregate that someone else destroyed meanwhile just reports a bad
    // object.
    for (const auto id : aggregates)
        destroyAggregateDevice(id);
    for (const auto id : taps)
        destroyProcessTap(id);
    if (!self)
        return removeClient(process);

    // Declared before the lock guard so that it is destroyed after it; swapping the two lines
    // would destroy the listeners with the lock still held.
    std::vector<detail::Listener> dropped; // released after the lock
    std::lock_guard lock(impl_->mutex);
    if (impl_->selfProcess != process)
        return true; // ended twice at once
    impl_->objects.erase(process);
    impl_->selfProcess = kUnknownObject;
    impl_->dropListenersLocked(process);
    impl_->refreshProcessListLocked();
    // The server lets go of hog mode held by a process that is gone.
    const auto pid = std::int32_t(getpid());
    // Hog mode stores the owner's pid, and -1 means no owner. Only devices hogged by this pid are
    // updated, so another process keeps its hold.
    for (const auto id : impl_->deviceOrder) {
        const auto& properties = impl_->objects.at(id).properties;
        if (const auto hog = properties.find(globalAddress(kPropertyHogMode));
            hog != properties.end() && hog->second.value.asI32() == pid)
            impl_->updateLocked(id, globalAddress(kPropertyHogMode), PropertyValue::i32(-1));
    }
    dropped.swap(impl_->droppedListeners);
    return true;
}

// --- Taps ----------------------------------------------------------------------------

OSStatus SimulatedAudioServer::createProcessTap(const ProcessTapDescription& description,
                                                AudioObjectID& tap) {
    // Checked first, so without the recording permission no process object is created and no id is
    // used up.
    if (permissions::state(permissions::PermissionKind::systemAudioRecording) !=
        permissions::PermissionState::authorized)
        return kStatusIllegalOperation;
    std::lock_guard lock(impl_->mutex);
    const AudioObjectID owner = impl_->selfProcessLocked();
    const AudioObjectID id = impl_->nextID++;
    // Shared, because an aggregate that lists the tap keeps its own pointer to it. The owner
    // recorded here is what endProcess matches to find the taps to destroy.
    auto entry = std::make_shared<SimTap>();
    entry->id = id;
    entry->owner = owner;
    entry->description = description;
    entry->uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    SimObject object;
    object.id = id;
    object.classCode = kClassTap;
    impl_->defineLocked(object, globalAddress(kPropertyClass), PropertyValue::u32(kClassTap),
                        false);
    impl_->defineLocked(object, globalAddress(kPropertyName),
                        PropertyValue::string(description.name), false);
    impl_->defineLocked(object, globalAddress(kPropertyTapUID), PropertyValue::string(entry->uid),
                        false);
    impl_->objects.emplace(id, std::move(object));
    impl_->taps.emplace(id, std::move(entry));
    tap = id;
    return kStatusOK;
}

OSStatus SimulatedAudioServer::destroyProcessTap(AudioObjectID tap) {
    std::vector<detail::Listener> dropped; // released after the lock
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->taps.find(tap);
    if (it == impl_->taps.end())
        return kStatusBadObject;
    // An aggregate that still lists it hears silence from now on; the audio the tap
    // muted is heard again at once.
    it->second->readers = -1'000'000;
    // Aggregates still hold the tap through tapInputs, and procsChanged goes on adding or
    // subtracting 1 for them. Starting from minus a million the count stays below zero, so push
    // keeps ignoring input and mutedWhenTapped no longer mutes.
    impl_->taps.erase(it);
    impl_->objects.erase(tap);
    impl_->dropListenersLocked(tap);
    dropped.swap(impl_->droppedListeners);
    return kStatusOK;
}

// Only the process list of a live tap can change. Any other difference, such as another mute
// behavior, refuses the whole request and leaves the list alone too.
OSStatus SimulatedAudioServer::setProcessTapDescription(AudioObjectID tap,
                                                        const ProcessTapDescription& description) {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->taps.find(tap);
    if (it == impl_->taps.end())
        return kStatusBadObject;
    auto& entry = *it->second;
    // Held across comparison and assignment, since captures reads the list without the server
    // lock.
    std::lock_guard processes(entry.processesMutex);
    auto asked = description;
    // With the current list put into the copy, the comparison covers all the other fields at once.
    asked.processes = entry.description.processes;
    if (!(asked == entry.description))
        return kStatusIllegalOperation;
    entry.description.processes = description.processes;
    return kStatusOK;
}

std::size_t SimulatedAudioServer::processTapCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->taps.size();
}

// --- Aggregates ----------------------------------------------------------------------

OSStatus SimulatedAudioServer::createAggregateDevice(const AggregateDeviceDescription& description,
                                                     AudioObjectID& device) {
    // Collects devices whose threads are started after the lock is released.
    std::vector<std::shared_ptr<SimDevice>> started;
    {
        std::lock_guard lock(impl_->mutex);
        if (description.uid.empty() || impl_->deviceIDLocked(description.uid) != kUnknownObject)
            return kStatusIllegalOperation;
        // Everything is checked before anything is made.
        std::vector<std::shared_ptr<SimDevice>> subdevices;
        // One entry per input buffer: the subdevices in their order, then the taps. fillTapInputs
        // relies on this order to find a tap's buffer.
        std::vector<std::uint32_t> layout;
        for (const auto& member : description.subdevices) {
            auto sub = impl_->simDeviceLocked(impl_->deviceIDLocked(member.uid));
            if (!sub)
                return kStatusBadDevice;
            // An aggregate can't contain another aggregate, nor a device without inputs.
            if (sub->aggregate || sub->description.inputChannels == 0)
                return kStatusIllegalOperation;
            layout.push_back(sub->description.inputChannels);
            subdevices.push_back(std::move(sub));
        }
        std::vector<std::shared_ptr<SimTap>> taps;
        for (const auto& member : description.taps) {
            const auto it =
                std::find_if(impl_->taps.begin(), impl_->taps.end(),
                             [&](const auto& t) { return t.second->uid == member.uid; });
            if (it == impl_->taps.end())
                return kStatusBadObject;
            taps.push_back(it->second);
            // Two channels because a tap's queue is always stereo.
            layout.push_back(2);
        }
        DeviceDescription d;
        d.uid = description.uid;
        d.name = description.name;
        d.manufacturer = "Tavrin";
        d.transport = kTransportAggregate;
        d.inputChannels = 0;
        // Two subdevices with 2 and 1 inputs plus one tap give the layout 2, 1, 2 and 5 input
        // channels.
        for (const auto channels : layout)
            d.inputChannels += channels;
        d.outputChannels = 0;
        d.interleaved = true;
        d.sampleRate = 48000;
        d.sampleRateRanges = {{44100, 44100}, {48000, 48000},   {88200, 88200},
                              {96000, 96000}, {176400, 176400}, {192000, 192000}};
        d.bufferFrames = 512;
        d.bufferFrameRange = {32, 4096};
        d.outputVolumeElements.clear();
        d.hasMute = false;
        d.canBeDefaultSystemDevice.reset();
        const AudioObjectID owner = impl_->selfProcessLocked();
        // The device exists (with its taps) before its live thread may cycle it.
        const bool wasLive = impl_->live;
        impl_->live = false;
        device = impl_->addDeviceLocked(d, false, started, layout);
        // Restored before the lock is released, so no one else sees the change. The device is
        // queued for its thread further down, once its subdevices and taps are set.
        impl_->live = wasLive;
        if (device == kUnknownObject)
            return kStatusIllegalOperation;
        auto sim = impl_->simDeviceLocked(device);
        sim->aggregate = true;
        // Lets endProcess find the aggregates of a process that ends.
        sim->owner = owner;
        // One reader per subdevice, matched by index.
        sim->subdeviceReaders.assign(subdevices.size(), detail::FeedReader{});
        for (const auto& sub : subdevices) {
            {
                std::lock_guard feed(sub->inputFeed.mutex);
                // Marks the feed as read by one more aggregate; destroyAggregateDevice takes the
                // count back. The subdevice is woken after the feed lock is released.
                ++sub->inputFeed.aggregateReaders;
            }
            sub->wake();
        }
        sim->subdevices = std::move(subdevices);
        // Listing a tap doesn't make the aggregate its reader yet; procsChanged raises the count
        // when a proc starts.
        sim->tapInputs = std::move(taps);
        impl_->aggregates.push_back(device);
        if (wasLive)
            started.push_back(sim);
    }
    for (auto& d : started)
        impl_->startThread(d);
    return kStatusOK;
}

OSStatus SimulatedAudioServer::destroyAggregateDevice(AudioObjectID device) {
    std::string uid;
    std::shared_ptr<SimDevice> sim;
    {
        std::lock_guard lock(impl_->mutex);
        if (std::find(impl_->aggregates.begin(), impl_->aggregates.end(), device) ==
            impl_->aggregates.end())
            return kStatusBadObject;
        // Leaving the list under the lock makes a second destroy fail at the check above, so the
        // reader counts below are lowered only once.
        std::erase(impl_->aggregates, device);
        // This pointer keeps the device usable after removeDevice, which the clean-up below needs.
        sim = impl_->simDeviceLocked(device);
        uid = sim->description.uid;
    }
    removeDevice(uid);
    {
        std::lock_guard io(sim->ioMutex);
        // The taps are given back only if this aggregate still counts as a reader. If its procs
        // had already stopped, procsChanged has done that and lowering again would take away
        // another reader's share.
        if (sim->readingTaps)
            for (auto& tap : sim->tapInputs)
                --tap->readers;
        sim->readingTaps = false;
    }
    for (const auto& sub : sim->subdevices) {
        std::lock_guard feed(sub->inputFeed.mutex);
        --sub->inputFeed.aggregateReaders;
    }
    std::lock_guard lock(impl_->mutex);
    // Clears the uid from unplugged after the removal, as uninstallPlugin does for its devices.
    impl_->unplugged.erase(uid);
    return kStatusOK;
}

std::size_t SimulatedAudioServer::aggregateDeviceCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->aggregates.size();
}

// --- Cycles --------------------------------------------------------------------------

void SimulatedAudioServer::Impl::procsChanged(SimDevice& device) {
    // A proc counts only when it is started and still has a function. This is the number
    // setMixSlotPropertyLocked tests for clients.
    device.runningProcs =
        int(std::count_if(device.procs.begin(), device.procs.end(),
                          [](const auto& e) { return e.started && e.proc != nullptr; }));
    if (device.runningProcs > 0)
        device.wake();
    if (device.tapInputs.empty())
        return;
    // An aggregate counts as one reader of each tap however many procs it runs. Going from one
    // proc to two changes nothing; only the first start and the last stop move the count.
    const bool reading = std::any_of(device.procs.begin(), device.procs.end(),
                                     [](const auto& e) { return e.started && e.proc != nullptr; });
    if (reading == device.readingTaps)
        return;
    device.readingTaps = reading;
    for (auto& tap : device.tapInputs) {
        if (reading) {
            // Emptied before the count goes up, so the reader begins with fresh audio and a new
            // cushion instead of leftovers from an earlier run.
            std::lock_guard lock(tap->fifoMutex);
            tap->fifo.clear();
            tap->primed = false;
        }
        tap->readers += reading ? 1 : -1;
    }
}

// device.mix must already hold this process's own procs and nothing from clients: taps that
// capture this process copy it first, and the clients are added afterwards.
void SimulatedAudioServer::Impl::renderClients(const detail::CycleParams& p, SimDevice& device,
                                               std::uint32_t frames) {
    const std::uint32_t channels = p.outputChannels;
    if (channels == 0)
        return;
    // A tap hears the sum of every process it captures in a cycle, as one stream.
    std::vector<std::vector<float>> heard(p.taps.size());
    const auto hear = [&](std::size_t tap, const float* samples) {
        auto& sum = heard[tap];
        // A sum stays empty until a captured process adds to it, which later tells taps that heard
        // something from taps that heard nothing.
        if (sum.empty())
            sum.assign(std::size_t(frames) * channels, 0.0f);
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += samples[i];
    };
    // Tavrin's own procs already sit in the mix: a tap that does not exclude this
    // process hears them.
    if (p.selfProcess != kUnknownObject)
        for (std::size_t t = 0; t < p.taps.size(); ++t)
            if (p.taps[t]->captures(p.selfProcess))
                hear(t, device.mix.data());
    std::vector<float> own(std::size_t(frames) * channels);
    for (const auto& client : p.clients) {
        // renderAdd adds to what is there, so the shared buffer must be zeroed or the previous
        // client would be heard again.
        std::fill(own.begin(), own.end(), 0.0f);
        client->renderAdd(own.data(), frames, channels, p.rate);
        bool muted = false;
        for (std::size_t t = 0; t < p.taps.size(); ++t) {
            const auto& tap = p.taps[t];
            if (!tap->captures(client->id()))
                continue;
            // Heard before muting is decided, so a muted client still reaches the tap. The loop
            // doesn't stop at the first muting tap, because later taps must hear the client as
            // well.
            hear(t, own.data());
            // muted applies even with no reader, mutedWhenTapped only while somebody reads. One
            // such tap is enough to keep the client out of the mix.
            if (tap->description.muteBehavior == ProcessTapDescription::MuteBehavior::muted ||
                (tap->description.muteBehavior ==
                     ProcessTapDescription::MuteBehavior::mutedWhenTapped &&
                 tap->readers.load() > 0))
                muted = true;
        }
        if (!muted)
            for (std::size_t i = 0; i < own.size(); ++i)
                device.mix[i] += own[i];
    }
    // Pushed once per cycle, after all clients: samples of 0.2 and 0.3 arrive as 0.5, whereas a
    // push per client would queue them one after the other. A tap that captured nobody gets no
    // frames, and pull turns the shortage into silence.
    for (std::size_t t = 0; t < p.taps.size(); ++t)
        if (!heard[t].empty())
            p.taps[t]->push(heard[t].data(), frames, channels);
}

void SimulatedAudioServer::Impl::fillTapInputs(SimDevice& device, AudioBufferListStorage& input,
                                               std::uint32_t frames) {
    // Tap buffers follow the subdevice buffers, as laid out by createAggregateDevice: with two
    // subdevices the first tap fills buffer 2.
    const std::size_t first = device.subdevices.size();
    for (std::size_t t = 0; t < device.tapInputs.size(); ++t)
        device.tapInputs[t]->pull(input.channelData(std::uint32_t(first + t)), frames);
}

} // namespace tavrin::platform::audio
