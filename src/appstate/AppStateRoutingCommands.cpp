/*
 * Edits the virtual devices, their sources and monitors, and builds the one-click send and the
 * virtual output on top of them. Each edit works on a copy of routing_ and passes through
 * commitRouting, which normalises it and drops it if nothing changed. Once the section has
 * changed, onRoutingChanged supplies applyRouting as the step that brings the routing engine into
 * line. Sends and the virtual output need the driver first: if it is not ready, the work is passed
 * as a step to the installation window.
 */
#include "appstate/AppState.h"
#include "capture/AppMixerSendMutes.h"
#include "devices/AudioProperties.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingEngine.h"

#include <QCoreApplication>
#include <algorithm>
#include <set>

namespace tavrin {

namespace {
constexpr std::size_t kMaxVirtualDevices = 4;
constexpr int kChannelStep = 2;
} // namespace

// --- Section -------------------------------------------------------------------------------

void AppState::onRoutingChanged(const RoutingState& previous) {
    // By now routing_ holds the new value, so the old one has to come in as the parameter.
    handleSectionChange(previous, routing_, [this] { applyRouting(); });
}

void AppState::applyRouting() {
    // Set before reconcile, which is given no state of its own.
    routingEngine_->lastState = routing_;
    // The routing engine's flag only adds its short wait before a rebuild, so that a
    // burst of edits (a dragged volume) rebuilds once.
    routingEngine_->reconcile(true);
}

void AppState::commitRouting(const RoutingState& edited) {
    // The comparison uses the normalised form, because an edit may differ from routing_ only in
    // ways that normalising removes.
    RoutingState normalized = edited.normalized();
    if (normalized == routing_)
        return;
    setRouting(std::move(normalized));
}

void AppState::setQuickSendNotice(OptionalText notice) {
    assignObserved<SetterKind::transient>(quickSendNotice_, std::move(notice),
                                          [this] { Q_EMIT quickSendNoticeChanged(); });
}

void AppState::setVirtualOutputNotice(OptionalText notice) {
    assignObserved<SetterKind::transient>(virtualOutputNotice_, std::move(notice),
                                          [this] { Q_EMIT virtualOutputNoticeChanged(); });
}

// --- Devices -------------------------------------------------------------------------------

void AppState::setRoutingEnabled(bool enabled) {
    if (routing_.isEnabled == enabled)
        return;
    RoutingState edited = routing_;
    edited.isEnabled = enabled;
    commitRouting(edited);
}

QString AppState::nextVirtualDeviceName() const {
    std::set<QString> names;
    for (const auto& device : routing_.devices)
        names.insert(device.name);
    // Starts one past the number of devices and counts up until the name is free. If the only
    // device is called "Virtual Device 2", n starts at 2, that name is taken, and the result is
    // "Virtual Device 3".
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

std::optional<QUuid> AppState::addVirtualDevice(std::optional<QString> name) {
    // With four devices present the call ends here and returns no id.
    if (routing_.devices.size() >= kMaxVirtualDevices)
        return std::nullopt;
    // trimmed() takes white space and line breaks from both ends alike.
    QString deviceName = name ? name->trimmed() : QString();
    // A missing name and one of nothing but white space are treated alike: both get a generated
    // name.
    if (deviceName.isEmpty())
        deviceName = nextVirtualDeviceName();
    VirtualDevice device;
    device.name = deviceName;
    device.channelCount = 2;
    // The id is read before the device is moved into the list, since the moved-from object should
    // not be relied on afterwards.
    const QUuid id = device.id;
    RoutingState edited = routing_;
    edited.devices.push_back(std::move(device));
    commitRouting(edited);
    return id;
}

void AppState::removeVirtualDevice(const QUuid& id) {
    RoutingState edited = routing_;
    // An unknown id removes nothing, and commitRouting then finds no change to store.
    std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
    commitRouting(edited);
}

void AppState::updateVirtualDevice(const QUuid& id,
                                   const std::function<void(VirtualDevice&)>& edit) {
    RoutingState edited = routing_;
    const auto it = std::find_if(edited.devices.begin(), edited.devices.end(),
                                 [&](const VirtualDevice& d) { return d.id == id; });
    // The edit runs at once and at most once, on the copy. It is skipped for an unknown id or an
    // empty function, so callers that capture a result by reference can read it as soon as this
    // returns.
    if (it != edited.devices.end() && edit)
        edit(*it);
    commitRouting(edited);
}

void AppState::renameVirtualDevice(const QUuid& id, const QString& name) {
    const QString clean = name.trimmed();
    // An empty name is refused and the old one stays, whereas addVirtualDevice replaces it with a
    // generated name.
    if (clean.isEmpty())
        return;
    commitVirtualDeviceName(id, clean);
}

void AppState::commitVirtualDeviceName(const QUuid& id, const QString& name) {
    updateVirtualDevice(id, [&](VirtualDevice& d) { d.name = name; });
}

void AppState::decreaseChannelCount(const QUuid& deviceID) {
    updateVirtualDevice(deviceID, [](VirtualDevice& d) {
        // One step down from a count less than two above the minimum stops at the minimum.
        d.channelCount = std::max(d.channelCount - kChannelStep, VirtualDevice::minChannelCount);
    });
}

void AppState::increaseChannelCount(const QUuid& deviceID) {
    updateVirtualDevice(deviceID, [](VirtualDevice& d) {
        // Channels are added in pairs: a new device with 2 goes to 4, then 6, until
        // maxChannelCount caps the step.
        d.channelCount = std::min(d.channelCount + kChannelStep, VirtualDevice::maxChannelCount);
    });
}

std::optional<QUuid> AppState::addSource(const RoutingSourceKind& kind, const QUuid& deviceID) {
    std::optional<QUuid> added;
    // The result stays empty if the device id is unknown, because the edit is then never called.
    updateVirtualDevice(deviceID, [&](VirtualDevice& d) { added = d.addSourceIfMissing(kind); });
    return added;
}

std::optional<QUuid> AppState::addMonitor(const QString& outputUID, const QUuid& deviceID) {
    std::optional<QUuid> added;
    updateVirtualDevice(deviceID,
                        [&](VirtualDevice& d) { added = d.addMonitorIfMissing(outputUID); });
    return added;
}

// --- One-click send ------------------------------------------------------------------------

QString AppState::quickSendDeviceName(const QString& appName) {
    //: routing device created by the one-click app send
    return QCoreApplication::translate("AppState", "Send: %1").arg(appName);
}

void AppState::requestRoutingDriver(std::function<void(AppState&)> step) {
    // A plug-in without the extra mix devices still has its main one: that one asks for
    // an update, no plug-in at all for an installation.
    const bool installed = deviceID(std::string(RoutingDriverSlots::slotUIDs[0])).has_value();
    const RoutingInstallReason reason =
        installed ? RoutingInstallReason::update : RoutingInstallReason::routing;
    // The installation may finish long after this call, so the step is tied to a weak pointer and
    // does not run if the state has gone.
    const QPointer<AppState> weak(this);
    const bool shown = shell().presentDriverInstall(reason, [weak, step = std::move(step)] {
        if (weak)
            step(*weak);
    });
    if (!shown)
        log().info("Routing needs the audio driver ({}), but no installation window is available",
                   installed ? "update" : "routing");
}

void AppState::sendAppToOwnOutput(const QString& bundleID, const QString& appName,
                                  const QString& outputUID) {
    setQuickSendNotice(std::nullopt);
    // The key that stands for the rest of the system names no single application, so it cannot be
    // sent. The old notice has already been cleared by then.
    if (bundleID.isEmpty() || outputUID.isEmpty() ||
        bundleID == QLatin1String(AppMixerState::systemOtherKey))
        return;
    if (virtualOutputDriverReady()) {
        performQuickSend(bundleID, appName, outputUID);
        return;
    }
    // The strings are captured by value, because the caller's references may no longer be valid
    // when the step runs.
    requestRoutingDriver([bundleID, appName, outputUID](AppState& app) {
        app.performQuickSend(bundleID, appName, outputUID);
    });
}

void AppState::performQuickSend(const QString& bundleID, const QString& appName,
                                const QString& outputUID) {
    // Reads routing_ at the time of the send, so edits made while the driver was being installed
    // are kept.
    RoutingState edited = routing_;
    OptionalText notice = edited.applyQuickSend(bundleID, outputUID, quickSendDeviceName(appName));
    commitRouting(edited);
    // An empty notice means the send succeeded. This is noted before the text is moved out, and
    // only then is the application muted in the main mix.
    const bool sent = !notice;
    setQuickSendNotice(std::move(notice));
    // Heard on its own output only: the main mix stops playing it.
    if (sent)
        mixer_->setAppMixer(sendMutes_->muteForSend(mixer_->appMixer(), bundleID.toStdString()));
}

void AppState::stopSendingApp(const QString& bundleID) {
    setQuickSendNotice(std::nullopt);
    const VirtualDevice* device = routing_.quickSendDevice(bundleID);
    const bool wasSent = device != nullptr;
    if (device) {
        // The id is copied out because the pointer leads into the current routing state, which the
        // commit below may replace. For the same reason wasSent is noted beforehand.
        const QUuid id = device->id;
        RoutingState edited = routing_;
        std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
        // Routing is switched off once its last device is gone; with other devices left it keeps
        // its setting.
        if (edited.devices.empty())
            edited.isEnabled = false;
        commitRouting(edited);
    }
    // Back in the main mix with the mute it had before the send; choosing the main mix
    // for an application that was never sent leaves a mute the user set alone.
    mixer_->setAppMixer(
        sendMutes_->restoreAfterSend(mixer_->appMixer(), bundleID.toStdString(), wasSent));
}

std::optional<VirtualDevice> AppState::quickSendDevice(const QString& bundleID) const {
    // Returned as a copy, so the caller's device stays valid when the routing is edited later.
    if (const VirtualDevice* device = routing_.quickSendDevice(bundleID))
        return *device;
    return std::nullopt;
}

std::optional<QString> AppState::quickSendOutputUID(const QString& bundleID) const {
    const VirtualDevice* device = routing_.quickSendDevice(bundleID);
    if (!device)
        return std::nullopt;
    for (const auto& monitor : device->monitors)
        if (monitor.isEnabled)
            return monitor.deviceUID;
    return std::nullopt;
}

// --- Virtual output ------------------------------------------------------------------------

const QString& AppState::virtualOutputDefaultName() {
    // Translated once, on the first call, and then fixed. The device is looked up with this name,
    // so it must not change while the program runs.
    static const QString name = QCoreApplication::translate("AppState", "Tavrin Output");
    return name;
}

bool AppState::virtualOutputDriverReady() const {
    return shell().virtualOutputDriverReady();
}

void AppState::setVirtualOutputEnabled(bool on) {
    // A notice from an earlier attempt is cleared first, whichever way the switch goes.
    setVirtualOutputNotice(std::nullopt);
    if (on) {
        if (virtualOutputDriverReady())
            applyVirtualOutputOn();
        else
            requestRoutingDriver([](AppState& app) { app.applyVirtualOutputOn(); });
        return;
    }
    RoutingState edited = routing_;
    if (const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName())) {
        const QUuid id = device->id;
        std::erase_if(edited.devices, [&](const VirtualDevice& d) { return d.id == id; });
        if (edited.devices.empty())
            edited.isEnabled = false;
    }
    // Cleared even if no device was found, so the state keeps no id of a device that is gone.
    edited.virtualOutputDeviceID.reset();
    commitRouting(edited);
}

void AppState::applyVirtualOutputOn() {
    RoutingState edited = routing_;
    OptionalText notice = edited.enableVirtualOutput(virtualOutputDefaultName());
    // Committed whether or not there is a notice; if enabling changed nothing, commitRouting drops
    // the edit.
    commitRouting(edited);
    setVirtualOutputNotice(std::move(notice));
}

std::optional<VirtualDevice> AppState::virtualOutputDevice() const {
    if (const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName()))
        return *device;
    return std::nullopt;
}

bool AppState::isVirtualOutputOn() const {
    // A device alone is not enough: routing must be on, the device must exist, and one of its
    // sources must be an enabled master mix. Disabling that source turns the answer to false
    // although the device remains.
    if (!routing_.isEnabled)
        return false;
    const VirtualDevice* device = routing_.virtualOutputDevice(virtualOutputDefaultName());
    if (!device)
        return false;
    return std::any_of(device->sources.begin(), device->sources.end(), [](const RoutingSource& s) {
        return s.kind.kind() == RoutingSourceKind::Case::masterMix && s.isEnabled;
    });
}

} // namespace tavrin
