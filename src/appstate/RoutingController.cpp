/*
 * Keeps the stored routing and turns each change to it into work for the routing engine, the
 * capture and the saved settings. Edits change a copy and pass through commitRouting() and
 * setRouting() to onRoutingChanged(), which calls applyRouting() and schedules a save.
 * applyRouting() hands over a played version of the routing, with the app mixer's levels
 * multiplied in, and then tells the audio engine which sent applications to leave out. A one-click
 * send runs in two stages: the routing changes at once, while the mute in the main mix waits until
 * the new output plays. sendsNotPlaying_ holds the applications between those stages, so it has to
 * be updated before anything that ends in leaveSentApplicationsOut().
 */
#include "appstate/RoutingController.h"

#include "appstate/MixerController.h"
#include "appstate/ObservedSetter.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppMixerSendMutes.h"
#include "devices/AudioProperties.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/log/Log.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace tavrin {

namespace {
// Checked in addVirtualDevice() alone; the one-click send and the virtual output add their devices
// through RoutingState, which reports a refusal as a notice.
constexpr std::size_t kMaxVirtualDevices = 4;
constexpr int kChannelStep = 2;
} // namespace

RoutingController::RoutingController(AudioEngine& engine, ControllerHost& host,
                                     MixerController& mixer, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , host_(host)
    , mixer_(mixer)
    , sendMutes_(std::make_unique<AppMixerSendMutes>())
    , routingEngine_(std::make_unique<RoutingEngine>()) {
    const QPointer<RoutingController> weak(this);
    // Lets the routing engine pull the master mix from the output stage. Once the weak pointer is
    // cleared, the callbacks answer with no ring, do nothing, or give 48000 Hz.
    routingEngine_->masterMixProvider = RoutingMasterMixProvider{
        [weak](int index) -> FrameRing* {
            // The output stage answers null outside its rings.
            return weak ? weak->engine_.outputVolume()->virtualRing(index) : nullptr;
        },
        [weak](bool enabled, int index) {
            if (weak)
                weak->engine_.outputVolume()->setVirtualTapEnabled(enabled, index);
        },
        [weak] { return weak ? weak->engine_.format().sampleRate : 48000.0; },
    };
    // A sent application plays at its row's level: a new level reaches its output.
    connect(&mixer_, &MixerController::appMixerChanged, this, [this] {
        // Both sides of the comparison have the mixer levels multiplied in, so a mixer change that
        // touches no sent application's level, such as the mute a send itself sets, causes no
        // rebuild.
        if (!host_.isApplyingExternalState() && routingEngine_->lastState != routingAsPlayed())
            applyRouting();
    });
}

RoutingController::~RoutingController() = default;

// Writes the field directly: no signal, no save and no rebuild. The routing engine gets the loaded
// routing with the next applyRouting().
void RoutingController::load(const PersistedState& saved) {
    routing_ = saved.routing;
}

void RoutingController::save(PersistedState& snapshot) const {
    snapshot.routing = routing_;
}

// --- Section -------------------------------------------------------------------------------

void RoutingController::setRouting(RoutingState value) {
    // Takes the value as given; normalising is left to commitRouting(), which the edits in this
    // class go through.
    assignObserved<SetterKind::section>(
        routing_, std::move(value), [this] { Q_EMIT routingChanged(); },
        [this](const RoutingState& previous) { onRoutingChanged(previous); });
}

void RoutingController::onRoutingChanged(const RoutingState& previous) {
    if (previous == routing_)
        return;
    // State arriving from outside is stored, but neither handed to the routing engine nor saved
    // again from here.
    if (!host_.isApplyingExternalState()) {
        applyRouting();
        host_.scheduleSave();
    }
}

// Works on a copy, so the mixer level never gets into the stored volume and repeated calls do not
// multiply it twice. A source at 0.8 whose mixer row stands at 0.5 plays at 0.4.
RoutingState RoutingController::routingAsPlayed() const {
    RoutingState played = routing_;
    const AppMixerState& mixer = mixer_.appMixer();
    for (VirtualDevice& device : played.devices) {
        if (!device.quickSendBundleID)
            continue;
        // An application without a mixer row keeps its source's own volume.
        const auto level = mixer.levels.find(*device.quickSendBundleID);
        if (level == mixer.levels.end())
            continue;
        // Only the source of the sent application itself is scaled; other sources on the same
        // device keep their volumes.
        for (RoutingSource& source : device.sources)
            if (source.kind == RoutingSourceKind::app(*device.quickSendBundleID))
                source.volume *= level->second.volume;
    }
    return played;
}

void RoutingController::applyRouting() {
    // reconcile() is passed no routing, so the state has to be in place before the call. The mixer
    // connection in the constructor compares against this same value.
    routingEngine_->lastState = routingAsPlayed();
    // The routing engine's flag only adds its short wait before a rebuild, so that a
    // burst of edits (a dragged volume) rebuilds once.
    routingEngine_->reconcile(true);
    leaveSentApplicationsOut();
}

// Builds the whole set anew on each call, so an application that no longer qualifies drops out
// without being removed by name. With routing off the set is empty and the capture hears every
// application again.
void RoutingController::leaveSentApplicationsOut() {
    std::set<std::string> sent;
    if (routing_.isEnabled)
        for (const VirtualDevice& device : routing_.devices) {
            if (!device.quickSendBundleID)
                continue;
            const QString& bundleID = *device.quickSendBundleID;
            const auto key = bundleID.toStdString();
            const bool sourced =
                std::any_of(device.sources.begin(), device.sources.end(), [&](const auto& s) {
                    return s.isEnabled && s.kind == RoutingSourceKind::app(bundleID);
                });
            const bool monitored =
                std::any_of(device.monitors.begin(), device.monitors.end(),
                            [](const MonitorTap& monitor) { return monitor.isEnabled; });
            // An application still waiting for its output stays in the main mix; leaving it out
            // now would make it silent on both until the device is built.
            if (sourced && monitored && sendsNotPlaying_.count(key) == 0)
                sent.insert(key);
        }
    engine_.setApplicationsLeftOut(std::move(sent));
}

void RoutingController::commitRouting(const RoutingState& edited) {
    RoutingState normalized = edited.normalized();
    // Compared after normalising, so an edit that normalising undoes, or a rename to the same
    // name, causes no signal, rebuild or save.
    if (normalized == routing_)
        return;
    setRouting(std::move(normalized));
}

void RoutingController::setQuickSendNotice(std::optional<QString> notice) {
    assignObserved<SetterKind::transient>(quickSendNotice_, std::move(notice),
                                          [this] { Q_EMIT quickSendNoticeChanged(); });
}

void RoutingController::setVirtualOutputNotice(std::optional<QString> notice) {
    assignObserved<SetterKind::transient>(virtualOutputNotice_, std::move(notice),
                                          [this] { Q_EMIT virtualOutputNoticeChanged(); });
}

// --- Devices -------------------------------------------------------------------------------

void RoutingController::setRoutingEnabled(bool enabled) {
    if (routing_.isEnabled == enabled)
        return;
    RoutingState edited = routing_;
    edited.isEnabled = enabled;
    commitRouting(edited);
}

QString RoutingController::nextVirtualDeviceName() const {
    std::set<QString> names;
    for (const auto& device : routing_.devices)
        names.insert(device.name);
    // Starts at the device count plus one and counts up past names in use. With "Virtual Device 1"
    // and "Virtual Device 3" it tries 3, finds it taken and gives "Virtual Device 4"; the gap at 2
    // is not filled.
    int n = static_cast<int>(routing_.devices.size()) + 1;
    const auto format = [](int number) {
        //: default routing device name
        return QCoreApplication::translate("AppState", "Virtual Device %1").arg(number);
    };
    QString name = format(n);
    while (names.count(name) != 0)
        name = format(++n);
    return name;
}

std::optional<QUuid> RoutingController::addVirtualDevice(std::optional<QString> name) {
    if (routing_.devices.size() >= kMaxVirtualDevices)
        return std::nullopt;
    // trimmed() takes white space and line breaks from both ends alike.
    QString deviceName = name ? name->trimmed() : QString();
    if (deviceName.isEmpty())
        deviceName = nextVirtualDeviceName();
    VirtualDevice device;
    device.name = deviceName;
    device.channelCount = 2;
    // Copied before the device is moved into the list, because it is the return value.
    const QUuid id = device.id;
    RoutingState edited = routing_;
    edited.devices.push_back(std::move(device));
    commitRouting(edited);
    return id;
}

void RoutingController::removeVirtualDevice(const QUuid& id) {
    RoutingState edited = routing_;
    std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
    commitRouting(edited);
}

// The edit runs before this returns, on the copy and not on the stored device. That is why
// addSource() and addMonitor() can collect their result through a captured reference; with an
// unknown device id they return nothing.
void RoutingController::updateVirtualDevice(const QUuid& id,
                                            const std::function<void(VirtualDevice&)>& edit) {
    RoutingState edited = routing_;
    const auto it = std::find_if(edited.devices.begin(), edited.devices.end(),
                                 [&](const VirtualDevice& d) { return d.id == id; });
    if (it != edited.devices.end() && edit)
        edit(*it);
    commitRouting(edited);
}

void RoutingController::renameVirtualDevice(const QUuid& id, const QString& name) {
    const QString clean = name.trimmed();
    if (clean.isEmpty())
        return;
    commitVirtualDeviceName(id, clean);
}

void RoutingController::commitVirtualDeviceName(const QUuid& id, const QString& name) {
    updateVirtualDevice(id, [&](VirtualDevice& d) { d.name = name; });
}

void RoutingController::decreaseChannelCount(const QUuid& deviceID) {
    updateVirtualDevice(deviceID, [](VirtualDevice& d) {
        // Steps down by two and stops at the minimum. At the limit the count stays as it is, so
        // the edit by itself leaves nothing new to store.
        d.channelCount = std::max(d.channelCount - kChannelStep, VirtualDevice::minChannelCount);
    });
}

void RoutingController::increaseChannelCount(const QUuid& deviceID) {
    updateVirtualDevice(deviceID, [](VirtualDevice& d) {
        d.channelCount = std::min(d.channelCount + kChannelStep, VirtualDevice::maxChannelCount);
    });
}

std::optional<QUuid> RoutingController::addSource(const RoutingSourceKind& kind,
                                                  const QUuid& deviceID) {
    std::optional<QUuid> added;
    updateVirtualDevice(deviceID, [&](VirtualDevice& d) { added = d.addSourceIfMissing(kind); });
    return added;
}

std::optional<QUuid> RoutingController::addMonitor(const QString& outputUID,
                                                   const QUuid& deviceID) {
    std::optional<QUuid> added;
    updateVirtualDevice(deviceID,
                        [&](VirtualDevice& d) { added = d.addMonitorIfMissing(outputUID); });
    return added;
}

// --- One-click send ------------------------------------------------------------------------

QString RoutingController::quickSendDeviceName(const QString& appName) {
    //: routing device created by the one-click app send
    return QCoreApplication::translate("AppState", "Send: %1").arg(appName);
}

void RoutingController::installRoutingDriver() {
    requestRoutingDriver([](RoutingController& routing) { routing.applyRouting(); });
}

// The step may run long after this call returns, so callers capture their arguments by value and
// use the controller passed to them, not their own `this`.
void RoutingController::requestRoutingDriver(std::function<void(RoutingController&)> step) {
    // A plug-in without the extra mix devices still has its main one: that one asks for
    // an update, no plug-in at all for an installation.
    const bool installed =
        deviceID(std::string(platform::audio::kPluginMixDeviceUIDs[0])).has_value();
    const RoutingInstallReason reason =
        installed ? RoutingInstallReason::update : RoutingInstallReason::routing;
    const QPointer<RoutingController> weak(this);
    const bool shown = host_.shell().presentDriverInstall(reason, [weak, step = std::move(step)] {
        if (weak)
            step(*weak);
    });
    if (!shown)
        ControllerHost::log().info(
            "Routing needs the audio driver ({}), but no installation window is available",
            installed ? "update" : "routing");
}

void RoutingController::sendAppToOwnOutput(const QString& bundleID, const QString& appName,
                                           const QString& outputUID) {
    // Cleared before the checks, so an earlier send's notice disappears even when this call is
    // then ignored.
    setQuickSendNotice(std::nullopt);
    if (bundleID.isEmpty() || outputUID.isEmpty() ||
        bundleID == QLatin1String(AppMixerState::systemOtherKey))
        return;
    if (virtualOutputDriverReady()) {
        performQuickSend(bundleID, appName, outputUID);
        return;
    }
    requestRoutingDriver([bundleID, appName, outputUID](RoutingController& app) {
        app.performQuickSend(bundleID, appName, outputUID);
    });
}

void RoutingController::performQuickSend(const QString& bundleID, const QString& appName,
                                         const QString& outputUID) {
    // Read before the commit; afterwards the device exists for a new send too, and the two cases
    // could not be told apart.
    const bool wasSent = routing_.quickSendDevice(bundleID) != nullptr;
    const std::string key = bundleID.toStdString();
    // A new send stays in the main mix until its output plays it.
    if (!wasSent)
        sendsNotPlaying_.insert(key);
    RoutingState edited = routing_;
    std::optional<QString> notice =
        edited.applyQuickSend(bundleID, outputUID, quickSendDeviceName(appName));
    // Runs applyRouting() and with it leaveSentApplicationsOut(), which is why a new send had to
    // be marked as not playing beforehand.
    commitRouting(edited);
    const bool sent = !notice;
    setQuickSendNotice(std::move(notice));
    // The send was refused: no mute is made, and the mark set above is taken back.
    if (!sent) {
        sendsNotPlaying_.erase(key);
        return;
    }
    // Heard on its own output only: the main mix stops playing it, but only once that
    // output plays it (routing waits its debounce and builds the device first).
    const VirtualDevice* device = routing_.quickSendDevice(bundleID);
    const auto mute = [this, key] {
        // The mark goes first, because leaveSentApplicationsOut() below skips applications that
        // still carry it.
        sendsNotPlaying_.erase(key);
        mixer_.setAppMixer(sendMutes_->muteForSend(mixer_.appMixer(), key));
        leaveSentApplicationsOut();
    };
    // Sent before, and muted already: it plays on its send.
    if (!device || (wasSent && !routingEngine_->cancelWhenPlaying(device->id)))
        return mute();
    sendsNotPlaying_.insert(key);
    // Reached by a new send, and by a repeated one whose mute was still waiting: that wait was
    // cancelled just above and is registered again here. For example, choosing another output
    // before the first one has played leaves one pending mute, not two.
    routingEngine_->whenPlaying(device->id, mute);
}

void RoutingController::stopSendingApp(const QString& bundleID) {
    setQuickSendNotice(std::nullopt);
    const VirtualDevice* device = routing_.quickSendDevice(bundleID);
    const bool wasSent = device != nullptr;
    // A send whose output never played it has not muted it yet.
    const bool muteWaited = device && routingEngine_->cancelWhenPlaying(device->id);
    sendsNotPlaying_.erase(bundleID.toStdString());
    if (device) {
        // `device` points into routing_, which commitRouting() replaces, so the id is copied and
        // the removal is done on the edited copy.
        const QUuid id = device->id;
        RoutingState edited = routing_;
        std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
        // Removing the last device also turns routing off.
        if (edited.devices.empty())
            edited.isEnabled = false;
        commitRouting(edited);
    }
    // Called here as well because the commit may not have reached it: without a send device there
    // is no commit, and while external state is applied the routing is not handed on.
    leaveSentApplicationsOut();
    // The mute was never made, so there is nothing to restore and the mixer stays untouched.
    if (muteWaited)
        return;
    // Back in the main mix with the mute it had before the send; choosing the main mix
    // for an application that was never sent leaves a mute the user set alone.
    mixer_.setAppMixer(
        sendMutes_->restoreAfterSend(mixer_.appMixer(), bundleID.toStdString(), wasSent));
}

std::optional<VirtualDevice> RoutingController::quickSendDevice(const QString& bundleID) const {
    // Gives a copy, so the caller holds no pointer into a routing that the next edit replaces.
    if (const VirtualDevice* device = routing_.quickSendDevice(bundleID))
        return *device;
    return std::nullopt;
}

std::optional<QString> RoutingController::quickSendOutputUID(const QString& bundleID) const {
    const VirtualDevice* device = routing_.quickSendDevice(bundleID);
    if (!device)
        return std::nullopt;
    // Disabled monitors are passed over; a send with none enabled gives nothing, just like an
    // application that is not sent.
    for (const auto& monitor : device->monitors)
        if (monitor.isEnabled)
            return monitor.deviceUID;
    return std::nullopt;
}

// --- Virtual output ------------------------------------------------------------------------

const QString& RoutingController::virtualOutputDefaultName() {
    // Translated once, on the first call, and fixed from then on. The same text is used to create
    // the device and to find it again, so it must not change while the program runs.
    static const QString name = QCoreApplication::translate("AppState", "Tavrin Output");
    return name;
}

bool RoutingController::virtualOutputDriverReady() const {
    return host_.shell().virtualOutputDriverReady();
}

void RoutingController::setVirtualOutputEnabled(bool on) {
    setVirtualOutputNotice(std::nullopt);
    if (on) {
        if (virtualOutputDriverReady())
            applyVirtualOutputOn();
        else
            requestRoutingDriver([](RoutingController& app) { app.applyVirtualOutputOn(); });
        return;
    }
    // Turning off needs no driver. The device is removed if it is found, and routing goes off with
    // it when no other device remains.
    RoutingState edited = routing_;
    if (const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName())) {
        const QUuid id = device->id;
        std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
        if (edited.devices.empty())
            edited.isEnabled = false;
    }
    // Reset even when no device was found, so a stored id cannot outlive its device.
    edited.virtualOutputDeviceID.reset();
    commitRouting(edited);
}

void RoutingController::applyVirtualOutputOn() {
    RoutingState edited = routing_;
    std::optional<QString> notice = edited.enableVirtualOutput(virtualOutputDefaultName());
    // Committed whether or not there is a notice. Storing the notice afterwards also clears an old
    // one when enabling succeeded.
    commitRouting(edited);
    setVirtualOutputNotice(std::move(notice));
}

std::optional<VirtualDevice> RoutingController::virtualOutputDevice() const {
    if (const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName()))
        return *device;
    return std::nullopt;
}

bool RoutingController::isVirtualOutputOn() const {
    if (!routing_.isEnabled)
        return false;
    const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName());
    if (!device)
        return false;
    // The device alone is not enough: with its master-mix source disabled or missing, the output
    // counts as off. Monitors play no part in the answer.
    return std::any_of(device->sources.begin(), device->sources.end(), [](const RoutingSource& s) {
        return s.kind.kind() == RoutingSourceKind::Case::masterMix && s.isEnabled;
    });
}

} // namespace tavrin

#include "moc_RoutingController.cpp"
