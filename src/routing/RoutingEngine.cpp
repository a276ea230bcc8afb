/*
 * Compares the units that should run with those that do, then either passes new levels to the
 * running ones or hands over to a rebuild. reconcile() is the centre: arm() and the system
 * listeners lead to it, desiredUnits() turns lastState into a fingerprint per device that can be
 * realized, and unitMatches() checks these against what the units engaged. Published values go
 * through setters that signal real changes only. A separate poll on the main queue serves
 * whenPlaying(), watching the same units until a device can be heard or its time is up.
 */
#include "routing/RoutingEngine.h"

#include "devices/AudioProperties.h"
#include "platform/permissions/Permissions.h"
#include "routing/RoutingDriverSlots.h"

#include <QPointer>
#include <set>

namespace tavrin {

namespace audio = platform::audio;
namespace permissions = platform::permissions;

namespace {

constexpr double kFallbackSlotRate = 48000;
constexpr int kFallbackSlotChannels = 2;

int platformMicrophoneAuthorization() {
    switch (permissions::state(permissions::PermissionKind::microphone)) {
    case permissions::PermissionState::notDetermined:
        return RoutingEngine::notDetermined;
    case permissions::PermissionState::restricted:
        return RoutingEngine::restricted;
    case permissions::PermissionState::denied:
        return RoutingEngine::denied;
    case permissions::PermissionState::authorized:
        return RoutingEngine::authorized;
    }
    // Reached only for a value outside the four named states, which then counts as not yet
    // determined.
    return RoutingEngine::notDetermined;
}

// Called with slot 1 as a probe: when that device exists, the installed plug-in offers more than
// the main mix device.
bool hasSlotDevice(int slot) {
    const auto uid = RoutingDriverSlots::slotUID(slot);
    return uid && RoutingDriverSlots::translateUID(*uid).has_value();
}

bool mainMixDevicePresent() {
    return deviceID(std::string(audio::kPluginMixDeviceUIDs[0])).has_value();
}

} // namespace

RoutingEngine::RoutingEngine(QObject* parent)
    : QObject(parent)
    , microphoneAuthorization(platformMicrophoneAuthorization)
    , requestMicrophoneAccess([](std::function<void(bool)> done) {
        permissions::request(permissions::PermissionKind::microphone,
                             [done = std::move(done)](permissions::PermissionState state) {
                                 // Reduces the state to a flag: restricted, denied and still
                                 // undetermined all reach the caller as false.
                                 done(state == permissions::PermissionState::authorized);
                             });
    })
    , listenerQueue_(std::make_shared<platform::dispatch::SerialQueue>(
          "com.quarrowhill.tavrin.routing-listeners")) {}

RoutingEngine::~RoutingEngine() {
    // Runs while the units and listeners still exist, since the members are destroyed after this
    // body.
    cancelRebuild();
}

// --- Published values -----------------------------------------------------------------

void RoutingEngine::setMode(const Mode& mode) {
    // An equal value returns without a signal, so callers may set values freely on each reconcile.
    // The new value is stored before the signal, so a connected slot that reads the getter sees
    // it. The setters below follow the same pattern.
    if (mode_ == mode)
        return;
    mode_ = mode;
    Q_EMIT modeChanged();
}

void RoutingEngine::setArmed(bool armed) {
    if (isArmed_ == armed)
        return;
    isArmed_ = armed;
    Q_EMIT isArmedChanged();
}

void RoutingEngine::setRealizedDevices(int value) {
    if (realizedDevices_ == value)
        return;
    realizedDevices_ = value;
    Q_EMIT realizedDevicesChanged();
}

void RoutingEngine::setCarryingDevices(int value) {
    if (carryingDevices_ == value)
        return;
    carryingDevices_ = value;
    Q_EMIT carryingDevicesChanged();
}

void RoutingEngine::setActiveMonitors(int value) {
    if (activeMonitors_ == value)
        return;
    activeMonitors_ = value;
    Q_EMIT activeMonitorsChanged();
}

void RoutingEngine::setWantsPhase3Driver(bool value) {
    if (wantsPhase3Driver_ == value)
        return;
    wantsPhase3Driver_ = value;
    Q_EMIT wantsPhase3DriverChanged();
}

void RoutingEngine::setUnrealizedDeviceNames(const QStringList& value) {
    if (unrealizedDeviceNames_ == value)
        return;
    unrealizedDeviceNames_ = value;
    Q_EMIT unrealizedDeviceNamesChanged();
}

void RoutingEngine::setProblems(const std::vector<Problem>& value) {
    // The comparison covers the ids as well as the sentences, so a problem that moves to another
    // source signals even when its text stays the same. The details and the plain sentences are
    // both replaced before the signal and keep the same order, so one index fits both lists.
    if (problemDetails_ == value)
        return;
    problemDetails_ = value;
    problems_.clear();
    for (const auto& problem : value)
        problems_ << problem.sentence;
    Q_EMIT problemsChanged();
}

// --- Reconcile ------------------------------------------------------------------------

void RoutingEngine::arm() {
    if (isArmed_)
        return;
    // The flag must be set first, because reconcile() returns at once while the engine is not
    // armed.
    setArmed(true);
    reconcile(false);
}

void RoutingEngine::reconcile(bool debounce) {
    if (!isArmed_)
        return;
    if (lastState.isEnabled && !lastState.devices.empty()) {
        // Installed before the driver check, so a mix device that appears later brings a new
        // reconcile through the device list.
        installListeners();
        if (!mainMixDevicePresent()) {
            cancelRebuild();
            teardownUnits();
            setProblems({});
            setMode(Mode::needsDriverUpdate());
            return;
        }
        // This call also publishes the problems, the unrealized names and the wish for a newer
        // driver, so those are current even when no unit has to change.
        const auto desired = desiredUnits();
        // Equal counts alone would miss a device swapped for another; looking each one up by id
        // catches that, and the count catches a device that was removed.
        bool matches = desired.size() == units_.size();
        for (std::size_t i = 0; matches && i < desired.size(); ++i)
            matches = unitMatches(desired[i]);
        if (matches) {
            // The fingerprints are equal here, so what may still differ in the configuration can
            // be applied to the running units without interrupting them.
            for (const auto& d : desired)
                if (auto* unit = unitFor(d.device.id))
                    unit->apply(d.device, false);
            republishCounters();
            return;
        }
        rebuild(debounce);
        return;
    }
    // Routing switched off by an edit lets go after the same wait as any other edit: the
    // one-click send's return unmutes the application in the main mix at once, and the
    // send's output plays on until the main mix has it.
    if (debounce && !units_.empty()) {
        rebuild(true);
        return;
    }
    // The pending rebuild goes first, so it cannot engage units after the teardown, and the units
    // let go of the slot devices before those are reset. A reconcile already posted by a listener
    // may still arrive; it finds no units and comes through here again, where the repeated calls
    // have nothing left to change.
    cancelRebuild();
    teardownUnits();
    resetDriverSlots();
    removeListeners();
    setRealizedDevices(0);
    setCarryingDevices(0);
    setActiveMonitors(0);
    setProblems({});
    setMode(Mode::inactive());
}

void RoutingEngine::disarm() {
    // Leaves the slot devices as they were configured, unlike switching routing off in
    // reconcile(). hasConfiguredDriver_ keeps its value, so a later reset can still restore them.
    // With the flag cleared, a listener's late reconcile returns at once, and republishCounters()
    // reports zeros without touching the mode.
    cancelRebuild();
    teardownUnits();
    removeListeners();
    setArmed(false);
    republishCounters();
    setProblems({});
    setMode(Mode::inactive());
}

std::vector<RoutingEngine::DesiredUnit> RoutingEngine::desiredUnits() {
    std::vector<DroppedLink> dropped;
    // The resolved list is read side by side with lastState.devices through one index, so
    // resolving must keep the number and order of the devices.
    const auto devices = resolveVirtualInputs(lastState.devices, &dropped);
    const bool hasExtraSlots = hasSlotDevice(1);
    bool wants = false;
    QStringList names;
    std::vector<Problem> sentences;
    std::set<int> taken;
    std::vector<DesiredUnit> result;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const auto& device = devices[index];
        // A slot already carrying an earlier device counts as none: two units must
        // never write the same mix device.
        if (!device.driverSlot || *device.driverSlot > 3 ||
            !taken.insert(*device.driverSlot).second) {
            names << device.name;
            sentences.push_back(
                {device.id,
                 {},
                 {},
                 tr("No free slot for “%1”: all four virtual device slots are in use.")
                     .arg(device.name)});
            continue;
        }
        const int slot = *device.driverSlot;
        int desiredChannels = device.channelCount;
        if (slot <= 0) {
            // With the main mix device alone, the width is fixed at two channels. A device
            // configured for 6 still runs, with 2 in its fingerprint, and raises the wish for a
            // newer driver.
            if (!hasExtraSlots) {
                wants = wants || device.channelCount != 2;
                desiredChannels = 2;
            }
        } else if (!hasExtraSlots) {
            names << device.name;
            sentences.push_back({device.id,
                                 {},
                                 {},
                                 tr("“%1” needs a newer Tavrin driver: the installed one has a "
                                    "single mix device.")
                                     .arg(device.name)});
            wants = true;
            continue;
        }
        for (auto& problem :
             sourceProblems(lastState.devices[index], index, lastState.devices, dropped))
            sentences.push_back(std::move(problem));
        // A resolved link carries the UID of a slot device, so a source that still has the
        // virtual-device prefix was left unresolved. One is enough to raise the wish when the
        // extra slots are absent, hence the early exit.
        for (const auto& source : device.sources)
            if (source.kind.kind() == RoutingSourceKind::Case::inputDevice &&
                source.kind.uid().startsWith(
                    QString::fromLatin1(RoutingSourceKind::virtualDevicePrefix))) {
                if (!hasExtraSlots)
                    wants = true;
                break;
            }
        RoutingUnit::Fingerprint fingerprint;
        fingerprint.desiredChannels = desiredChannels;
        fingerprint.slotChannels = kFallbackSlotChannels;
        fingerprint.slotRate = kFallbackSlotRate;
        // The fallbacks of 48000 and 2 stay in place when the slot has no device yet. Once it
        // appears, a differing rate or channel count changes the fingerprint and so leads to a
        // rebuild. The guard also keeps slotUID() from being dereferenced for a negative slot.
        if (slot >= 0)
            if (const auto id =
                    RoutingDriverSlots::translateUID(*RoutingDriverSlots::slotUID(slot))) {
                fingerprint.slotRate = nominalSampleRate(*id).value_or(kFallbackSlotRate);
                fingerprint.slotChannels = std::max(int(channelCount(*id, audio::kScopeOutput)), 1);
            }
        fingerprint.plan = lanes(device, liveProcessObjects, deviceHasInput);
        fingerprint.monitors = monitorPlans(device, isUsableMonitorDevice);
        for (const auto& monitor : fingerprint.monitors) {
            const auto id = deviceID(monitor.deviceUID);
            // An absent device or unknown rate is recorded as 0 rather than skipped, which keeps
            // one rate per monitor at the same index.
            fingerprint.monitorRates.push_back(id ? nominalSampleRate(*id).value_or(0) : 0);
        }
        if (masterMixProvider && masterMixProvider->chainRate)
            fingerprint.masterFeed = masterFeedPlan(device, masterMixProvider->chainRate());
        result.push_back({device, slot, std::move(fingerprint)});
    }
    setWantsPhase3Driver(wants);
    setUnrealizedDeviceNames(names);
    setProblems(sentences);
    return result;
}

RoutingUnit* RoutingEngine::unitFor(const QUuid& modelID) const {
    for (const auto& unit : units_)
        if (unit->modelID() == modelID)
            return unit.get();
    return nullptr;
}

void RoutingEngine::whenPlaying(const QUuid& deviceID, std::function<void()> then) {
    // Drops an earlier wait for this device without calling its callback. The poll below runs at
    // once, so if the device already plays and its bridge runs, `then` is called before this
    // routine returns.
    cancelWhenPlaying(deviceID);
    const double now = platform::dispatch::mainQueue().now();
    playWaits_.push_back(
        {deviceID, std::move(then), now + kPlayGiveUpSeconds, std::nullopt, std::nullopt});
    pollPlayWaits();
}

bool RoutingEngine::cancelWhenPlaying(const QUuid& deviceID) {
    return std::erase_if(playWaits_, [&](const PlayWait& w) { return w.device == deviceID; }) > 0;
}

void RoutingEngine::pollPlayWaits() {
    // whenPlaying() also calls this directly, so the scheduled poll is cancelled to keep a single
    // chain of polls.
    playPoll_.cancel();
    const double now = platform::dispatch::mainQueue().now();
    std::vector<std::function<void()>> due;
    std::erase_if(playWaits_, [&](PlayWait& w) {
        const RoutingUnit* unit = unitFor(w.device);
        const bool monitorsRun = unit && !unit->monitors().empty();
        if (monitorsRun && !w.monitorsSince)
            w.monitorsSince = now;
        if (monitorsRun && !w.soundSince && unit->monitorsPlayedSound())
            w.soundSince = now;
        // Three ways to end, checked on each poll. With monitors first seen at 0 s and sound at
        // 0.1 s, a running bridge ends the wait at once, and without one it ends at 0.35 s. The
        // limit of 0.5 s counts from the first sight of the monitors whether or not sound came, so
        // sound at 0.4 s without a bridge ends at 0.5 s, not 0.65 s. `unit` is dereferenced only
        // behind monitorsRun, which implies it is not null.
        const bool ends = (w.soundSince && monitorsRun &&
                           (unit->bridgeRuns() || now - *w.soundSince >= kPlayBridgeSeconds)) ||
                          (w.monitorsSince && now - *w.monitorsSince >= kPlaySilentSeconds) ||
                          now >= w.giveUpAt;
        if (ends)
            due.push_back(std::move(w.then));
        return ends;
    });
    if (!playWaits_.empty())
        playPoll_ = platform::dispatch::mainQueue().postAfter(
            platform::dispatch::Seconds(kPlayPollSeconds), [this] { pollPlayWaits(); }, this);
    // Last: a callback may start or cancel another wait.
    for (auto& then : due)
        if (then)
            then();
}

bool RoutingEngine::unitMatches(const DesiredUnit& desired) const {
    // A unit that has engaged nothing never matches, so the next reconcile asks for a rebuild
    // instead of taking the quick path.
    const auto* unit = unitFor(desired.device.id);
    return unit && unit->engaged() && *unit->engaged() == desired.fingerprint;
}

void RoutingEngine::republishCounters() {
    setRealizedDevices(int(units_.size()));
    int carrying = 0;
    int monitors = 0;
    int lanes = 0;
    bool degraded = false;
    for (const auto& unit : units_) {
        carrying += unit->hasBridge() ? 1 : 0;
        monitors += int(unit->monitors().size());
        lanes += int(unit->source().currentPlan().size());
        degraded = degraded || unit->isDegraded();
    }
    setCarryingDevices(carrying);
    setActiveMonitors(monitors);
    // The mode changes only while units run. With none, a mode set elsewhere, such as a missing
    // permission or a failure, is left standing. The lane count is the sum over the units: two
    // units with 3 and 2 lanes give active(5).
    if (isArmed_ && lastState.isEnabled && !lastState.devices.empty() && !units_.empty())
        setMode(degraded ? Mode::degraded(lanes) : Mode::active(lanes));
}

void RoutingEngine::teardownUnits() {
    // Every unit is torn down before the first one is destroyed.
    for (auto& unit : units_)
        unit->teardown();
    units_.clear();
}

void RoutingEngine::installListeners() {
    // Makes repeated reconciles cheap. Listeners that failed to register are not kept, so if
    // neither did, the list stays empty and the next reconcile tries again.
    if (!listeners_.empty())
        return;
    for (const auto selector : {audio::kPropertyProcessObjectList, audio::kPropertyDevices}) {
        auto listener = std::make_unique<AudioPropertyListener>(
            audio::kSystemObject,
            audio::PropertyAddress{selector, audio::kScopeGlobal, audio::kElementMain},
            listenerQueue_, changeHandler());
        if (listener->registered())
            listeners_.push_back(std::move(listener));
    }
}

void RoutingEngine::removeListeners() {
    for (auto& listener : listeners_)
        listener->invalidate();
    listeners_.clear();
}

RoutingUnit::ChangeHandler RoutingEngine::changeHandler() {
    // Runs on a listener queue: only hands a debounced reconcile to the main thread,
    // dropped when the engine is gone by then.
    QPointer<RoutingEngine> self(this);
    return [self](std::uint32_t, const audio::PropertyAddress*) {
        platform::dispatch::mainQueue().post(
            [self] {
                // Tested on the main thread, to which the engine is confined, so it cannot be
                // destroyed between the test and the call.
                if (self)
                    self->reconcile(true);
            },
            nullptr);
    };
}

void RoutingEngine::resetDriverSlots() {
    if (!hasConfiguredDriver_ || !mainMixDevicePresent())
        return;
    // Keeps this process a client of the main mix device until the routine returns, across the
    // writes below. If the registration fails it holds no proc, and writeSlotProperty() still has
    // its own retry.
    std::optional<RoutingDriverSlots::AppClientRegistration> registration;
    if (const auto main =
            RoutingDriverSlots::translateUID(std::string(audio::kPluginMixDeviceUIDs[0])))
        registration.emplace(*main);
    RoutingDriverSlots::setSlotName("", 0);
    RoutingDriverSlots::setSlotChannelCount(2, 0);
    if (hasSlotDevice(1))
        for (int slot = 1; slot < RoutingDriverSlots::kSlotCount; ++slot) {
            const auto device =
                RoutingDriverSlots::translateUID(*RoutingDriverSlots::slotUID(slot));
            if (!device)
                continue;
            const auto active =
                RoutingDriverSlots::stringProperty(*device, audio::kPropertyMixSlotActive);
            // A state that cannot be read is treated as published, so the slot is withdrawn in
            // doubt; one that reads as anything but "1" is left alone.
            if (!active || *active == "1")
                RoutingDriverSlots::writeSlotProperty(*device, audio::kPropertyMixSlotActive, "0");
            if (deviceName(*device) != std::string(audio::kPluginMixDeviceNames[std::size_t(slot)]))
                RoutingDriverSlots::writeSlotProperty(*device, audio::kPropertyMixSlotName, "");
        }
    // Cleared after one pass, so further reconciles while routing is off do not write to the
    // driver again.
    hasConfiguredDriver_ = false;
}

std::vector<RoutingEngine::EngagedMonitor> RoutingEngine::engagedMonitors() const {
    std::vector<EngagedMonitor> result;
    // Monitors of one unit each get their own copy of its fingerprint, while `eq` is shared, so a
    // change made through it reaches the running monitor.
    for (const auto& unit : units_)
        for (const auto& m : unit->monitors())
            result.push_back({m.plan.deviceUID, m.eq, unit->engaged()});
    return result;
}

} // namespace tavrin

#include "moc_RoutingEngine.cpp"
