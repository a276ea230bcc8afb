// Fault injection and inspection for tests.
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/audio/detail/SimulatedServerState.h"

#include <algorithm>

namespace tavrin::platform::audio {

// The key has no element, so faults for two elements of one selector and scope share an entry. A
// later call with the same key replaces the status.
void SimulatedAudioServer::failPropertyReads(AudioObjectID object, std::uint32_t selector,
                                             std::uint32_t scope, OSStatus status) {
    std::lock_guard lock(impl_->mutex);
    impl_->readFaults[{object, selector, scope}] = status;
}

void SimulatedAudioServer::failPropertyWrites(AudioObjectID object, std::uint32_t selector,
                                              std::uint32_t scope, OSStatus status) {
    std::lock_guard lock(impl_->mutex);
    impl_->writeFaults[{object, selector, scope}] = status;
}

// An unknown object, or a property the object does not hold, is passed over silently. The lookup
// goes through find, so no property is added here.
void SimulatedAudioServer::setPropertySettable(AudioObjectID object, const PropertyAddress& address,
                                               bool settable) {
    std::lock_guard lock(impl_->mutex);
    if (auto* o = impl_->objectLocked(object))
        if (auto it = o->properties.find(address); it != o->properties.end())
            it->second.settable = settable;
}

void SimulatedAudioServer::forcePropertyValue(AudioObjectID object, const PropertyAddress& address,
                                              const PropertyValue& value) {
    std::lock_guard lock(impl_->mutex);
    impl_->updateLocked(object, address, value);
}

void SimulatedAudioServer::removeProperty(AudioObjectID object, const PropertyAddress& address) {
    std::lock_guard lock(impl_->mutex);
    if (auto* o = impl_->objectLocked(object))
        o->properties.erase(address);
}

void SimulatedAudioServer::failListenerRegistration(OSStatus status) {
    std::lock_guard lock(impl_->mutex);
    impl_->listenerFault = status;
}

// kStatusOK erases the entry instead of storing it, because createIOProc takes the mere presence
// of an entry as a refusal: a stored OK would be returned with no proc created and procID left
// unset.
void SimulatedAudioServer::failIOProcCreate(AudioObjectID device, OSStatus status) {
    std::lock_guard lock(impl_->mutex);
    if (status == kStatusOK)
        impl_->createFaults.erase(device);
    else
        impl_->createFaults[device] = status;
}

// As with creation, startIOProc refuses whenever it finds an entry, so lifting the fault has to
// remove it.
void SimulatedAudioServer::failIOProcStart(AudioObjectID device, OSStatus status) {
    std::lock_guard lock(impl_->mutex);
    if (status == kStatusOK)
        impl_->startFaults.erase(device);
    else
        impl_->startFaults[device] = status;
}

// While set, runCycle returns before it touches the procs, so cycleCount stands still although a
// live thread keeps waking on schedule.
void SimulatedAudioServer::setDeviceStalled(AudioObjectID device, bool stalled) {
    std::lock_guard lock(impl_->mutex);
    if (auto d = impl_->simDeviceLocked(device))
        d->stalled = stalled;
}

// Delays one wake-up: liveLoop swaps the value for 0 as it reads it. Negative seconds count as 0,
// and 0.02 becomes 20,000,000 ns. Cycles run through tick do not consult it.
void SimulatedAudioServer::wakeLate(AudioObjectID device, double seconds) {
    std::lock_guard lock(impl_->mutex);
    if (auto d = impl_->simDeviceLocked(device))
        d->wakeDelayNanos = std::uint64_t(std::max(0.0, seconds) * 1e9);
}

void SimulatedAudioServer::refuseSampleRate(AudioObjectID device, double rate) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusedRates[device].insert(rate);
}

void SimulatedAudioServer::setSampleRateSettleDelay(AudioObjectID device, double seconds) {
    std::lock_guard lock(impl_->mutex);
    impl_->settleDelays[device] = seconds;
}

void SimulatedAudioServer::setHogOwner(AudioObjectID device, std::int32_t pid) {
    std::lock_guard lock(impl_->mutex);
    impl_->updateLocked(device, {kPropertyHogMode, kScopeGlobal, kElementMain},
                        PropertyValue::i32(pid));
}

void SimulatedAudioServer::setInvalidTimestamps(AudioObjectID device, bool invalid) {
    std::lock_guard lock(impl_->mutex);
    if (auto d = impl_->simDeviceLocked(device))
        d->invalidTimestamps = invalid;
}

// With more than one input buffer it is the second that loses its data pointer, otherwise the
// first.
void SimulatedAudioServer::setNullInputBuffer(AudioObjectID device, bool null) {
    std::lock_guard lock(impl_->mutex);
    if (auto d = impl_->simDeviceLocked(device))
        d->nullInputBuffer = null;
}

void SimulatedAudioServer::setRegionFault(DriverRegionWriter::Fault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->regionFault = fault;
}

// Resets injected faults and the held link answer. Edits made to properties stay as they are, and
// so do the write counts and the held hand-backs and deliveries.
void SimulatedAudioServer::clearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->readFaults.clear();
    impl_->writeFaults.clear();
    impl_->listenerFault = kStatusOK;
    impl_->createFaults.clear();
    impl_->startFaults.clear();
    impl_->refusedRates.clear();
    impl_->settleDelays.clear();
    impl_->regionFault = DriverRegionWriter::Fault::none;
    impl_->holdLinkAnswers = false;
    impl_->heldLinkAnswer.reset();
    // These flags live in the devices, not in the fault maps, so they need a walk; objects that
    // are no device have a null pointer here.
    for (auto& [id, object] : impl_->objects)
        if (object.device) {
            object.device->stalled = false;
            object.device->invalidTimestamps = false;
            object.device->nullInputBuffer = false;
        }
}

std::uint64_t SimulatedAudioServer::propertyWriteCount(AudioObjectID object, std::uint32_t selector,
                                                       std::uint32_t scope) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->writeCounts.find({object, selector, scope});
    return it == impl_->writeCounts.end() ? 0 : it->second;
}

// --- Held hand-backs -------------------------------------------------------------------

void SimulatedAudioServer::holdHandBacks(bool hold) {
    // Switching this off does not run what is already held; those entries wait for
    // finishHeldHandBacks or deliverHeld.
    impl_->holdHandBacks = hold;
}

void SimulatedAudioServer::whenDelivering(AudioObjectID device, IOProcID proc, QObject* context,
                                          std::function<void()> done, DeliveringPhase phase) {
    if (!impl_->holdHandBacks)
        return AudioServer::whenDelivering(device, proc, context, std::move(done), phase);
    // Shares the hand-back entry type with an empty giveBack and no taps, so that runHeld can
    // serve both lists.
    impl_->heldDeliveries.push_back({context, {}, std::move(done), {}});
}

void SimulatedAudioServer::handBack(AudioObjectID device, IOProcID proc,
                                    const std::vector<AudioObjectID>& taps, AudioObjectID leaving,
                                    AudioObjectID defaultOutput, QObject* context,
                                    std::function<void()> giveBack, std::function<void()> done) {
    if (!impl_->holdHandBacks)
        return AudioServer::handBack(device, proc, taps, leaving, defaultOutput, context,
                                     std::move(giveBack), std::move(done));
    impl_->heldHandBacks.push_back({context, std::move(giveBack), std::move(done), taps});
}

// An entry stays listed after giveBackHeld has run its first half, until it is finished or its
// context dies. A tap held twice appears twice.
std::vector<AudioObjectID> SimulatedAudioServer::heldHandBackTaps() const {
    std::vector<AudioObjectID> taps;
    for (const auto& held : impl_->heldHandBacks)
        if (!held.context.isNull())
            taps.insert(taps.end(), held.taps.begin(), held.taps.end());
    return taps;
}

namespace {

/// Runs what `run` picks of each held entry whose context lives; those it ends are let go.
std::size_t runHeld(std::vector<SimulatedAudioServer::Impl::HeldHandBack>& held, bool finish) {
    std::size_t ran = 0;
    // A callback may hold more (a power on during one): those wait for the next call.
    auto entries = std::exchange(held, {});
    for (auto& entry : entries) {
        if (entry.context.isNull())
            continue;
        ++ran;
        // The callback is taken out of the entry before it runs, so an entry kept for later cannot
        // give back twice. After giveBackHeld, a call to finishHeldHandBacks runs just `done` for
        // it, yet counts it again.
        if (auto giveBack = std::exchange(entry.giveBack, nullptr))
            giveBack();
        if (!finish) {
            // giveBack may have destroyed the context, so it is checked again before the entry is
            // kept. Entries that callbacks added meanwhile come ahead of this one in the list.
            if (!entry.context.isNull())
                held.push_back(std::move(entry));
            continue;
        }
        // The same second look at the context: `done` must not run for an object that giveBack has
        // just ended.
        if (auto done = std::exchange(entry.done, nullptr); done && !entry.context.isNull())
            done();
    }
    return ran;
}

} // namespace

std::size_t SimulatedAudioServer::giveBackHeld() {
    return runHeld(impl_->heldHandBacks, false);
}

std::size_t SimulatedAudioServer::finishHeldHandBacks() {
    return runHeld(impl_->heldHandBacks, true);
}

// Held deliveries carry no giveBack, so this runs their `done` and empties the list of what it
// held on entry.
std::size_t SimulatedAudioServer::deliverHeld() {
    return runHeld(impl_->heldDeliveries, true);
}

} // namespace tavrin::platform::audio
