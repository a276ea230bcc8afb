#pragma once

#include "appstate/ShellHost.h"
#include "devices/DeviceManager.h"
#include "pages/routing/MonitorEQEditorModel.h"
#include "routing/RoutingEngine.h"
#include "state/RoutingState.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin::pages::routing {

/// An application the machine runs now, as the add menus offer it.
struct RunningApp {
    QString name;
    QString bundleID;
    /// The image of the application's own icon for an Image's source, as the App Mixer
    /// shows it; empty when it has none.
    QString icon;
    bool operator==(const RunningApp&) const = default;
};

/// An application the per-application capture tracks (or its system-and-other row).
struct CapturedApp {
    QString name;
    QString bundleID; ///< empty for the system-and-other row
    bool isSystemBucket = false;
    bool isActive = false;
    bool operator==(const CapturedApp&) const = default;
};

/// What the routing engine reports for the banners and the cards.
struct RoutingStatus {
    RoutingEngine::Mode mode;
    int realizedDevices = 0;
    int activeMonitors = 0;
    bool wantsNewerDriver = false;
    QStringList unrealizedDeviceNames;
    std::vector<RoutingEngine::Problem> problems;
    bool operator==(const RoutingStatus&) const = default;
};

/// The privacy pages a banner can open.
enum class PrivacyPane { systemAudioRecording, microphone };

/// What the routing page reads of routing and its neighbours, and the commands it gives:
/// the narrow face of the routing domain the page depends on. Every configuration
/// command normalises the routing and stores it only when it changed; `changed`
/// follows every value read here. [main thread]
class RoutingControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual const RoutingState& routing() const = 0;
    virtual RoutingStatus status() const = 0;
    /// The audio driver's device is present.
    virtual bool isDriverInstalled() const = 0;
    /// Other programs record a virtual device through its monitor (on PipeWire it is a
    /// sink, listed to them as "Monitor of …"), not as an input device of its own.
    virtual bool recordsThroughMonitor() const { return false; }
    virtual bool isEngineRunning() const = 0;
    /// The output Tavrin plays to (the system default while stopped), or none.
    virtual std::optional<QString> activeOutputUID() const = 0;
    /// The output devices a user may choose, in the device list's order.
    virtual std::vector<AudioOutputDevice> outputDevices() const = 0;
    virtual std::vector<CapturedApp> capturedApps() const = 0;
    /// Regular applications with an identifier, this one left out, each once, by name.
    virtual std::vector<RunningApp> runningApplications() const = 0;
    /// The input channels of the device with that UID; none when no device has it.
    virtual std::optional<int> inputChannelCount(const QString& uid) const = 0;

    virtual void setRoutingEnabled(bool enabled) = 0;
    virtual std::optional<QUuid> addVirtualDevice() = 0;
    virtual void removeVirtualDevice(const QUuid& id) = 0;
    virtual void renameVirtualDevice(const QUuid& id, const QString& name) = 0;
    virtual void addChannelPair(const QUuid& id) = 0;
    virtual void removeChannelPair(const QUuid& id) = 0;
    virtual void addSource(const RoutingSourceKind& kind, const QUuid& deviceID) = 0;
    virtual void addMonitor(const QString& outputUID, const QUuid& deviceID) = 0;
    virtual void updateVirtualDevice(const QUuid& id,
                                     const std::function<void(VirtualDevice&)>& edit) = 0;

    /// Asks for microphone access, then lets routing look again whatever the answer.
    virtual void requestMicrophoneAccess() = 0;
    /// The guided driver installation; routing is applied again once it succeeded.
    virtual void presentDriverInstall(RoutingInstallReason reason) = 0;
    /// Whether the desktop has a page for that permission; a banner offers its button only
    /// then. None of the desktops Tavrin runs on has one.
    virtual bool hasPrivacySettings(PrivacyPane pane) const {
        (void)pane;
        return false;
    }
    /// False when the desktop has no such page.
    virtual bool openPrivacySettings(PrivacyPane pane) = 0;
    /// The editor of one monitor's equalizer, writing through the routing; null where
    /// no editor can be made.
    virtual std::unique_ptr<MonitorEQEditorModel> makeMonitorEQEditor(const QUuid& deviceID,
                                                                      const QUuid& monitorID) {
        (void)deviceID;
        (void)monitorID;
        return nullptr;
    }

Q_SIGNALS:
    void changed();
};

} // namespace tavrin::pages::routing
