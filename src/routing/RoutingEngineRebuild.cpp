// The routing engine's slow path: slot configuration, the wait for the plug-in, the
// microphone hold, removal, engagement and publication, as main-queue steps.
#include "devices/AudioProperties.h"
#include "platform/log/Log.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"

#include <QCoreApplication>

namespace tavrin {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

// Carries a rebuild from the request to running units, in steps on the main queue. rebuild
// replaces the task in flight and queues startRebuild, which configures the slots and enters
// slotWaitAttempt; that repeats until the slots match or the attempts run out, and finishRebuild
// then replaces units_ and publishes the counts and the mode. What the steps share sits in
// RebuildTask, owned by rebuildTask_ and reached from queued steps through weak pointers, so a
// replaced task can expire and a cancelled one stops at its next check. The desired units are
// computed before the wait and again after it, since the configuration may change meanwhile.
const platform::log::Logger& engineLog() {
    static const auto logger = platform::log::makeLogger("routing-engine");
    return logger;
}

// A unit with no lanes, monitors or master feed carries nothing, and finishRebuild lets such a
// unit open even while the microphone permission is outstanding.
bool carriesAudio(const RoutingUnit::Fingerprint& f) {
    return !f.plan.empty() || !f.monitors.empty() || f.masterFeed.has_value();
}

} // namespace

/// One rebuild in flight. Cancelling ends it at its next step (the debounce, or a
/// sleep of the slot wait) and releases the slot client registration.
struct RoutingEngine::RebuildTask {
    bool cancelled = false;
    bool finished = false;
    dispatch::CancelHandle timer;
    // Held from the slot configuration through the wait, until finishRebuild or a cancel resets
    // it.
    std::optional<RoutingDriverSlots::AppClientRegistration> registration;
    // The units the slots were configured for, which is what the wait compares against.
    // finishRebuild computes its own list.
    std::vector<DesiredUnit> first;
    int attempts = 0;
};

bool RoutingEngine::rebuildPending() const {
    return rebuildTask_ && !rebuildTask_->cancelled && !rebuildTask_->finished;
}

// The task object stays in rebuildTask_; its flag is what makes rebuildPending answer false. The
// flag is needed besides the timer, because a step queued without debounce has no timer handle
// stored in the task.
void RoutingEngine::cancelRebuild() {
    if (!rebuildTask_)
        return;
    rebuildTask_->cancelled = true;
    rebuildTask_->timer.cancel();
    rebuildTask_->registration.reset();
}

// Each call discards the previous request, so a burst of debounced calls leads to one rebuild,
// counted from the last of them. Without debounce the step still goes through the main queue.
void RoutingEngine::rebuild(bool debounce) {
    cancelRebuild();
    auto task = std::make_shared<RebuildTask>();
    rebuildTask_ = task;
    std::weak_ptr<RebuildTask> weak = task;
    auto step = [this, weak] {
        if (auto t = weak.lock())
            startRebuild(t);
    };
    if (debounce)
        task->timer =
            dispatch::mainQueue().postAfter(dispatch::Seconds(kDebounceSeconds), step, this);
    else
        dispatch::mainQueue().post(step, this);
}

void RoutingEngine::startRebuild(const std::shared_ptr<RebuildTask>& task) {
    if (task->cancelled)
        return;
    // With nothing to run, no slot is configured and the work passes to reconcile. The task is
    // marked finished first, so rebuildPending is already false inside that call.
    if (!isArmed_ || !lastState.isEnabled || lastState.devices.empty()) {
        task->finished = true;
        reconcile(false);
        return;
    }
    // Without the plug-in's first mix device there is nothing to engage on, so the running units
    // are torn down and the mode asks for a driver update.
    if (!deviceID(std::string(audio::kPluginMixDeviceUIDs[0]))) {
        task->finished = true;
        teardownUnits();
        setProblems({});
        setMode(Mode::needsDriverUpdate());
        return;
    }
    task->first = desiredUnits();
    // This runs before the test for an empty list, so that slots no longer wanted are still
    // switched off when no unit is desired.
    configureDriverSlots(task->first, *task);
    if (task->first.empty())
        return finishRebuild(task);
    slotWaitAttempt(task);
}

// Every slot is visited, wanted or not, so that slots left over from an earlier configuration are
// cleared. If two units claim one slot, the first in the list sets its name and channel count.
void RoutingEngine::configureDriverSlots(const std::vector<DesiredUnit>& desired,
                                         RebuildTask& task) {
    hasConfiguredDriver_ = true;
    if (const auto main = RoutingDriverSlots::slotDevice(0))
        task.registration.emplace(*main);
    // Slot 1 stands for all the extra slots: if it is absent, just slot 0 is configured.
    const bool hasExtraSlots = RoutingDriverSlots::slotDevice(1).has_value();
    for (int slot = 0; slot < RoutingDriverSlots::kSlotCount; ++slot) {
        const DesiredUnit* d = nullptr;
        for (const auto& unit : desired)
            if (unit.slot == slot) {
                d = &unit;
                break;
            }
        const std::string name = d ? d->device.name.toStdString() : std::string();
        // Slot 0 has no active property written here; when unused it goes back to 2 channels.
        if (slot == 0) {
            RoutingDriverSlots::setSlotName(name, 0);
            RoutingDriverSlots::setSlotChannelCount(d ? d->fingerprint.desiredChannels : 2, 0);
            continue;
        }
        if (!hasExtraSlots)
            continue;
        const auto device = RoutingDriverSlots::slotDevice(slot);
        if (!device)
            continue;
        const auto active =
            RoutingDriverSlots::stringProperty(*device, audio::kPropertyMixSlotActive);
        if (d) {
            // The property is written just when it has to change. A value that cannot be read
            // compares unequal to “1”, so it is written here, and the branch for unused slots
            // likewise writes when there is no value.
            if (active != "1")
                RoutingDriverSlots::writeSlotProperty(*device, audio::kPropertyMixSlotActive, "1");
            RoutingDriverSlots::setSlotName(name, slot);
            RoutingDriverSlots::setSlotChannelCount(d->fingerprint.desiredChannels, slot);
        } else {
            if (!active || *active == "1")
                RoutingDriverSlots::writeSlotProperty(*device, audio::kPropertyMixSlotActive, "0");
            RoutingDriverSlots::setSlotName("", slot);
        }
    }
}

bool RoutingEngine::slotsReady(const std::vector<DesiredUnit>& desired) const {
    for (const auto& d : desired) {
        const auto device = RoutingDriverSlots::slotDevice(d.slot);
        // Ready means that the device shows exactly the requested number of output channels. If 6
        // were asked for and the device still reports 2, the wait goes on.
        const bool ready =
            device && channelCount(*device, audio::kScopeOutput) > 0 &&
            int(channelCount(*device, audio::kScopeOutput)) == d.fingerprint.desiredChannels;
        if (ready)
            continue;
        // Only slot 0 holds the wait on a plug-in without the extra slots.
        if (d.slot == 0 || RoutingDriverSlots::slotDevice(1))
            return false;
    }
    return true;
}

// The first check happens at once, so there are at most kSlotWaitAttempts minus one sleeps. When
// the attempts run out the rebuild goes on anyway, and a slot that is not ready is left to succeed
// or fail in engage.
void RoutingEngine::slotWaitAttempt(const std::shared_ptr<RebuildTask>& task) {
    if (task->cancelled)
        return;
    ++task->attempts;
    if (slotsReady(task->first) || task->attempts >= kSlotWaitAttempts)
        return finishRebuild(task);
    std::weak_ptr<RebuildTask> weak = task;
    task->timer = dispatch::mainQueue().postAfter(
        dispatch::Seconds(kSlotWaitSeconds),
        [this, weak] {
            if (auto t = weak.lock())
                slotWaitAttempt(t);
        },
        this);
}

void RoutingEngine::finishRebuild(const std::shared_ptr<RebuildTask>& task) {
    task->registration.reset();
    task->finished = true;
    // A teardown or disarm while the slots settled has the last word.
    if (task->cancelled || !isArmed_ || !lastState.isEnabled || lastState.devices.empty())
        return;

    const auto desired = desiredUnits();
    // Without a provider the status counts as authorized, so nothing is held.
    const int status = microphoneAuthorization ? microphoneAuthorization() : authorized;
    bool held = false;
    if (status != authorized)
        for (const auto& d : desired)
            held = held || carriesAudio(d.fingerprint);
    // While held, units that carry audio are left out and silent ones stay. Given one device with
    // a monitor and one with nothing configured, just the second is engaged. The pointers refer
    // into desired, which must outlive this list unchanged.
    std::vector<const DesiredUnit*> working;
    for (const auto& d : desired)
        if (!held || !carriesAudio(d.fingerprint))
            working.push_back(&d);
    if (held)
        engineLog().info("Routing is holding its virtual devices closed until the microphone ask "
                         "happens at the pane (status {}).",
                         status);

    // Units whose device is gone, held or moved to another slot are torn down before any unit is
    // engaged below, so a slot passing from one device to another loses its old unit first.
    std::vector<std::unique_ptr<RoutingUnit>> kept;
    for (auto& unit : units_) {
        const bool wanted = std::any_of(working.begin(), working.end(), [&](const DesiredUnit* d) {
            return d->device.id == unit->modelID() && d->slot == unit->slot();
        });
        if (wanted) {
            kept.push_back(std::move(unit));
        } else {
            unit->teardown();
        }
    }
    units_ = std::move(kept);

    std::vector<std::unique_ptr<RoutingUnit>> result;
    bool failed = false;
    for (const DesiredUnit* d : working) {
        std::unique_ptr<RoutingUnit> unit;
        // Taking a unit out leaves a null pointer in units_, hence the test before each use and in
        // the cleanup further down.
        for (auto& u : units_)
            if (u && u->modelID() == d->device.id) {
                unit = std::move(u);
                break;
            }
        // New wiring, or a process an application started or ended, is swapped into the
        // running unit: engaged again, its outputs went silent for a cycle, and so did the
        // engine's output in the same cycle of the graph.
        if (unit && unit->engaged() &&
            (*unit->engaged() == d->fingerprint || unit->relink(d->fingerprint))) {
            unit->apply(d->device, false);
            result.push_back(std::move(unit));
            continue;
        }
        if (!unit)
            unit = std::make_unique<RoutingUnit>(d->device.id, d->slot);
        if (unit->engage(d->device, d->fingerprint, masterMixProvider, changeHandler())) {
            result.push_back(std::move(unit));
        } else {
            // A failed unit is torn down and dropped while the others carry on. The failure is
            // logged in any case, but becomes the mode just when no unit is left and nothing is
            // held.
            unit->teardown();
            engineLog().error("Routing unit for “{}” (slot {}) failed to engage.",
                              d->device.name.toStdString(), d->slot);
            failed = true;
        }
    }
    // Units left behind had no entry of their own (a repeated identifier).
    for (auto& u : units_)
        if (u)
            u->teardown();
    units_ = std::move(result);

    // The held mode takes precedence even if silent units are running; they count as realized but
    // not as carrying. The flag is true for a restricted or denied status and false for any other
    // that is not authorized.
    if (held) {
        setRealizedDevices(int(units_.size()));
        setCarryingDevices(0);
        setActiveMonitors(0);
        setMode(Mode::needsMicrophonePermission(status == restricted || status == denied));
    } else if (!units_.empty()) {
        republishCounters();
        int lanes = 0;
        int monitors = 0;
        for (const auto& u : units_) {
            lanes += int(u->source().currentPlan().size());
            monitors += int(u->monitors().size());
        }
        engineLog().info("Routing engaged: {} device(s), {} lanes, {} monitor(s)", units_.size(),
                         lanes, monitors);
    } else {
        setRealizedDevices(0);
        setCarryingDevices(0);
        setActiveMonitors(0);
        // With no units, a failure to engage outranks the wish for a newer driver, and inactive is
        // what remains when neither applies.
        if (failed)
            setMode(Mode::failed(tr("Could not start the virtual device output.")));
        else if (wantsPhase3Driver_)
            setMode(Mode::needsDriverUpdate());
        else
            setMode(Mode::inactive());
    }
}

} // namespace tavrin
