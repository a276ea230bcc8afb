// The routing family's page and the adapter that gives it the state's routing
// controller, with the device list, the captured applications, the engine's status and
// the driver installer beside it.
#include "pages/routing/RoutingPages.h"

#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "appstate/OutputController.h"
#include "appstate/RoutingController.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceManager.h"
#include "installer/DriverInstaller.h"
#include "pages/AppIcons.h"
#include "pages/PageRegistry.h"
#include "pages/routing/RoutingControl.h"
#include "pages/routing/RoutingViewModel.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "support/ProductInfo.h"

#include <QCollator>
#include <QPointer>
#include <QSet>
#include <algorithm>

namespace tavrin::pages::routing {

namespace {

// A missing value becomes an empty string, which is how CapturedApp marks a row without an
// identifier.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

// Serves the routing page straight from the application state. Reads go to their source on each
// call, so there is no copy here to keep in step, and commands go on to the routing controller.
// The signals of the sources are merged into the one changed signal. It holds references only, so
// the state has to outlive it.
class StateRoutingControl final : public RoutingControl {
public:
    explicit StateRoutingControl(AppState& state)
        : state_(state)
        , routing_(state.routing()) {
        const auto forward = [this] {
            Q_EMIT changed();
        };
        connect(&routing_, &RoutingController::routingChanged, this, forward);
        RoutingEngine& engine = routing_.routingEngine();
        // The braced list works only while these signals share one member pointer type; a signal
        // with other parameters needs a connect of its own.
        for (auto signal :
             {&RoutingEngine::modeChanged, &RoutingEngine::realizedDevicesChanged,
              &RoutingEngine::activeMonitorsChanged, &RoutingEngine::wantsPhase3DriverChanged,
              &RoutingEngine::unrealizedDeviceNamesChanged, &RoutingEngine::problemsChanged})
            connect(&engine, signal, this, forward);
        // These sources lie outside the routing but feed getters below, such as isEngineRunning
        // and capturedApps. A getter that reads a further source needs that source's signal
        // connected here too, or the page keeps showing the old value.
        connect(&state.engine(), &AudioEngine::statusChanged, this, forward);
        connect(&state.deviceManager(), &DeviceManager::outputDevicesChanged, this, forward);
        connect(&state.deviceManager(), &DeviceManager::inputDevicesChanged, this, forward);
        connect(&state.output(), &OutputController::activeOutputChanged, this, forward);
        connect(&state.mixer().appMixerCapture(), &AppAudioCapture::appsChanged, this, forward);
        connect(&state.driverInstaller(), &DriverInstaller::statusChanged, this, forward);
    }

    const RoutingState& routing() const override { return routing_.state(); }
    RoutingStatus status() const override {
        const RoutingEngine& engine = routing_.routingEngine();
        // The values are matched to RoutingStatus by position. The two counts are both int fields
        // and stand side by side, so swapping them would show wrong numbers rather than fail to
        // build.
        return {engine.mode(),
                engine.realizedDevices(),
                engine.activeMonitors(),
                engine.wantsPhase3Driver(),
                engine.unrealizedDeviceNames(),
                engine.problemDetails()};
    }
    bool isDriverInstalled() const override {
        // Any status other than installed counts as no driver.
        return state_.driverInstaller().status().kind == DriverInstaller::Status::Kind::installed;
    }
    bool recordsThroughMonitor() const override {
        // Where Tavrin makes its devices itself they are the server's sinks.
        return !platform::audio::AudioServer::current().devicesNeedDriver();
    }
    bool isEngineRunning() const override { return state_.engine().isRunning(); }
    std::optional<QString> activeOutputUID() const override {
        return state_.output().activeOutputUID();
    }
    std::vector<AudioOutputDevice> outputDevices() const override {
        return state_.deviceManager().outputDevices();
    }
    std::vector<CapturedApp> capturedApps() const override {
        std::vector<CapturedApp> apps;
        for (const auto& app : state_.mixer().appMixerCapture().apps())
            apps.push_back({QString::fromStdString(app.name), text(app.bundleID),
                            app.isSystemBucket, app.isActive});
        return apps;
    }
    std::vector<RunningApp> runningApplications() const override {
        const QString self = appBundleIdentifier();
        // Several processes can carry one identifier. The first that passes the filter supplies
        // the name and icon, and later ones are skipped: two processes with the id "player" give
        // one menu entry.
        QSet<QString> seen;
        std::vector<RunningApp> apps;
        for (const auto& process : tavrin::runningProcesses()) {
            const QString bundleID = QString::fromStdString(process.bundleID);
            if (!process.isApplication || bundleID.isEmpty() || bundleID == self ||
                seen.contains(bundleID))
                continue;
            seen.insert(bundleID);
            const QString name = QString::fromStdString(process.name);
            // A process without a name is listed, and sorted, under its identifier.
            apps.push_back({name.isEmpty() ? bundleID : name, bundleID,
                            pages::appIconSource(process.iconName)});
        }
        // Names are compared by the locale's rules without regard to case, so "alpha" comes before
        // "Beta". The stable sort keeps applications whose names compare equal in the order they
        // were found.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(apps.begin(), apps.end(), [&](const RunningApp& a, const RunningApp& b) {
            return collator.compare(a.name, b.name) < 0;
        });
        return apps;
    }
    std::optional<int> inputChannelCount(const QString& uid) const override {
        // An unknown uid gives none, while a device that is present without inputs gives a channel
        // count of 0; callers can tell the two apart.
        const auto id = deviceID(uid.toStdString());
        if (!id)
            return std::nullopt;
        return static_cast<int>(channelCount(*id, platform::audio::kScopeInput));
    }

    void setRoutingEnabled(bool enabled) override { routing_.setRoutingEnabled(enabled); }
    std::optional<QUuid> addVirtualDevice() override { return routing_.addVirtualDevice(); }
    void removeVirtualDevice(const QUuid& id) override { routing_.removeVirtualDevice(id); }
    void renameVirtualDevice(const QUuid& id, const QString& name) override {
        routing_.renameVirtualDevice(id, name);
    }
    // The size of a step is the controller's decision; this adapter only names the direction.
    void addChannelPair(const QUuid& id) override { routing_.increaseChannelCount(id); }
    void removeChannelPair(const QUuid& id) override { routing_.decreaseChannelCount(id); }
    void addSource(const RoutingSourceKind& kind, const QUuid& deviceID) override {
        routing_.addSource(kind, deviceID);
    }
    void addMonitor(const QString& outputUID, const QUuid& deviceID) override {
        routing_.addMonitor(outputUID, deviceID);
    }
    void updateVirtualDevice(const QUuid& id,
                             const std::function<void(VirtualDevice&)>& edit) override {
        routing_.updateVirtualDevice(id, edit);
    }

    void requestMicrophoneAccess() override {
        RoutingEngine& engine = routing_.routingEngine();
        // The request is a callable member of the engine that may be unset. There is then nobody
        // to ask, so routing is reconciled at once.
        if (!engine.requestMicrophoneAccess) {
            engine.reconcile(false);
            return;
        }
        // The answer may arrive after the engine is gone, so the callback holds a guarded pointer.
        // It does not capture this either, so closing the page while the question is open does no
        // harm to the callback. The answer itself is ignored, because reconcile runs whether
        // access was granted or refused.
        const QPointer<RoutingEngine> weak(&engine);
        engine.requestMicrophoneAccess([weak](bool) {
            if (weak)
                weak->reconcile(false);
        });
    }
    void presentDriverInstall(RoutingInstallReason reason) override {
        // The callback is tied to the controller and not to this adapter: an installation that
        // ends after the page was closed still applies the routing, and one that outlives the
        // controller does nothing.
        const QPointer<RoutingController> weak(&routing_);
        state_.shell().presentDriverInstall(reason, [weak] {
            if (weak)
                weak->applyRouting();
        });
    }
    bool openPrivacySettings(PrivacyPane) override {
        // The desktops Tavrin runs on have no privacy page for these permissions.
        return false;
    }
    std::unique_ptr<MonitorEQEditorModel> makeMonitorEQEditor(const QUuid& deviceID,
                                                              const QUuid& monitorID) override {
        // The editor gets a control of its own, so it does not depend on the lifetime of this
        // adapter.
        return makeMonitorEQEditorModel(state_, deviceID, monitorID);
    }

private:
    AppState& state_;
    RoutingController& routing_;
};

// Gives the equalizer editor its view of the routing and the output list. Lookups run on the
// current state each time, so an id whose device or monitor was removed finds nothing instead of
// leaving a dangling reference.
class StateMonitorEQControl final : public MonitorEQControl {
public:
    StateMonitorEQControl(RoutingController& routing, DeviceManager& devices)
        : routing_(routing)
        , devices_(devices) {
        connect(&routing_, &RoutingController::routingChanged, this, &MonitorEQControl::changed);
        // The editor's title is an output name, so it has to be read again when outputs come, go
        // or are renamed, even if the routing stayed the same.
        connect(&devices_, &DeviceManager::outputDevicesChanged, this, &MonitorEQControl::changed);
    }

    std::optional<MonitorTap> monitor(const QUuid& deviceID,
                                      const QUuid& monitorID) const override {
        // A monitor is found only under its own device; a matching monitor id under another device
        // does not count. The result is a copy, so changing it leaves the routing untouched, and
        // edits have to go through editMonitor.
        for (const VirtualDevice& device : routing_.state().devices) {
            if (device.id != deviceID)
                continue;
            for (const MonitorTap& tap : device.monitors)
                if (tap.id == monitorID)
                    return tap;
        }
        return std::nullopt;
    }
    void editMonitor(const QUuid& deviceID, const QUuid& monitorID,
                     const std::function<void(MonitorTap&)>& edit) override {
        // The edit is wrapped twice: the controller picks the device, and the device picks the
        // monitor. Going through the controller is what lets routingChanged bring the result back
        // to the editor. The lambda refers to monitorID and edit by reference, so it must not be
        // kept after this call.
        routing_.updateVirtualDevice(
            deviceID, [&](VirtualDevice& device) { device.updateMonitor(monitorID, edit); });
    }
    std::optional<QString> outputName(const QString& uid) const override {
        for (const AudioOutputDevice& device : devices_.outputDevices())
            if (QString::fromStdString(device.uid) == uid)
                return QString::fromStdString(device.name);
        return std::nullopt;
    }

private:
    RoutingController& routing_;
    DeviceManager& devices_;
};

} // namespace

std::unique_ptr<MonitorEQEditorModel>
makeMonitorEQEditorModel(AppState& state, const QUuid& deviceID, const QUuid& monitorID) {
    // The control has to exist first, because the model's constructor already reads the monitor
    // through it.
    auto control = std::make_unique<StateMonitorEQControl>(state.routing(), state.deviceManager());
    auto model = std::make_unique<MonitorEQEditorModel>(*control, deviceID, monitorID);
    // Ownership passes from the unique_ptr to the model as QObject parent; keeping both owners
    // would delete the control twice. Children are deleted in the QObject base destructor, after
    // the model's own members are gone, so the model's reference to the control stays valid for
    // its whole life. Until this line the unique_ptr frees the control should building the model
    // throw.
    control.release()->setParent(model.get());
    return model;
}

// Only the description of the page is stored here. The factory captures nothing and takes the
// state as an argument, so the adapter and the view model come into being when it is called, a new
// pair each time.
void registerPages(PageRegistry& registry) {
    registry.add({
        .section = AppSection::routing,
        .component = QUrl(QStringLiteral("qrc:/Tavrin/Pages/Routing/RoutingPage.qml")),
        .makeViewModel = [](AppState& state) -> std::unique_ptr<QObject> {
            // The same order and handover as in makeMonitorEQEditorModel: adapter first, then the
            // model that refers to it, then the adapter becomes the model's child.
            auto control = std::make_unique<StateRoutingControl>(state);
            auto model = std::make_unique<RoutingViewModel>(*control);
            // The model owns its adapter.
            control.release()->setParent(model.get());
            // The caller holds the model as a plain QObject; its virtual destructor still destroys
            // the whole model, and the adapter with it.
            return model;
        },
        .shows = {},
        .watch = {},
        .name = QStringLiteral("Routing"),
    });
}

} // namespace tavrin::pages::routing
