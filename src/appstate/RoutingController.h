#pragma once

#include "appstate/ControllerHost.h"
#include "appstate/ShellHost.h"
#include "state/PersistedState.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavrin {

class AppMixerSendMutes;
class AudioEngine;
class MixerController;
class RoutingEngine;

/// Routing: the virtual devices, their sources and monitors, the one-click send of an
/// application to an output of its own, and the virtual output of the processed master
/// mix. Every edit stores a normalised copy of the section only when it differs; a real
/// change reaches the routing engine (debounced) and is saved through the host. The
/// plug-in's extra mix devices are asked of the shell.
///
/// Threading: [main thread] everything.
class RoutingController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::RoutingState state READ state WRITE setRouting NOTIFY routingChanged)
    Q_PROPERTY(
        std::optional<QString> quickSendNotice READ quickSendNotice NOTIFY quickSendNoticeChanged)
    Q_PROPERTY(std::optional<QString> virtualOutputNotice READ virtualOutputNotice NOTIFY
                   virtualOutputNoticeChanged)
    Q_PROPERTY(bool isVirtualOutputOn READ isVirtualOutputOn NOTIFY routingChanged)

public:
    using RoutingInstallReason = tavrin::RoutingInstallReason;

    /// `mixer` gives a sent application's mute; both outlive the controller.
    RoutingController(AudioEngine& engine, ControllerHost& host, MixerController& mixer,
                      QObject* parent = nullptr);
    ~RoutingController() override;

    void load(const PersistedState& saved);
    void save(PersistedState& snapshot) const;

    /// The routing section as saved.
    const RoutingState& state() const { return routing_; }
    void setRouting(RoutingState value);
    /// Whether the installed plug-in offers the extra mix devices (asked of the shell).
    bool virtualOutputDriverReady() const;

    RoutingEngine& routingEngine() const { return *routingEngine_; }
    /// Hands the current routing to the routing engine and lets it rebuild (debounced).
    void applyRouting();
    /// Opens the plug-in's installation and hands the routing over again once installed.
    void installRoutingDriver();

    // Every edit works on a copy of `routing`, normalises it and stores it only when it
    // differs from the stored value; an unknown id skips the edit but not the rest.
    void setRoutingEnabled(bool enabled);
    /// Refused (nothing) when four devices exist. A blank or missing name takes the
    /// first unused "Virtual Device N". Gives the new device's id.
    std::optional<QUuid> addVirtualDevice(std::optional<QString> name = std::nullopt);
    void removeVirtualDevice(const QUuid& id);
    /// Trims the name; a blank one changes nothing.
    void renameVirtualDevice(const QUuid& id, const QString& name);
    /// Stores the name as given.
    void commitVirtualDeviceName(const QUuid& id, const QString& name);
    void updateVirtualDevice(const QUuid& id, const std::function<void(VirtualDevice&)>& edit);
    void decreaseChannelCount(const QUuid& deviceID);
    void increaseChannelCount(const QUuid& deviceID);
    std::optional<QUuid> addSource(const RoutingSourceKind& kind, const QUuid& deviceID);
    std::optional<QUuid> addMonitor(const QString& outputUID, const QUuid& deviceID);
    /// "Virtual Device N" from N = device count + 1 up, the first no device carries.
    QString nextVirtualDeviceName() const;

    /// Plays the application only on `outputUID` through a virtual device of its own and
    /// mutes it in the main mix; opens the installation window first when the plug-in
    /// lacks the extra mix devices. Ignores an empty identifier and the system row.
    void sendAppToOwnOutput(const QString& bundleID, const QString& appName,
                            const QString& outputUID);
    /// Removes the application's send device and gives it back to the main mix with the
    /// mute it had before the send; an application that was never sent keeps its mute.
    void stopSendingApp(const QString& bundleID);
    std::optional<VirtualDevice> quickSendDevice(const QString& bundleID) const;
    /// The output of the send device's first enabled monitor.
    std::optional<QString> quickSendOutputUID(const QString& bundleID) const;
    /// The send step itself, with the plug-in ready.
    void performQuickSend(const QString& bundleID, const QString& appName,
                          const QString& outputUID);

    /// Publishes the processed master mix on a virtual device, or removes that device.
    void setVirtualOutputEnabled(bool on);
    /// The step that turns the virtual output on, with the plug-in ready.
    void applyVirtualOutputOn();
    std::optional<VirtualDevice> virtualOutputDevice() const;
    /// Routing on and the virtual output device's master-mix source enabled.
    bool isVirtualOutputOn() const;
    const std::optional<QString>& quickSendNotice() const { return quickSendNotice_; }
    const std::optional<QString>& virtualOutputNotice() const { return virtualOutputNotice_; }
    static QString quickSendDeviceName(const QString& appName);
    static const QString& virtualOutputDefaultName();

Q_SIGNALS:
    void routingChanged();
    void quickSendNoticeChanged();
    void virtualOutputNoticeChanged();

private:
    void onRoutingChanged(const RoutingState& previous);
    /// The routing as the routing engine plays it: a sent application's source at its app
    /// mixer row's level (the row is muted in the main mix while it is sent, so its level
    /// would otherwise reach no output). The stored routing keeps the source's own volume.
    RoutingState routingAsPlayed() const;
    /// Normalises `edited` and stores it when it differs from the stored routing.
    void commitRouting(const RoutingState& edited);
    /// Tells the engine which applications play on their send's output, so that a capture
    /// that hears every application leaves them out: each one sent (routing on, its source
    /// and a monitor enabled) whose output plays it already.
    void leaveSentApplicationsOut();
    void setQuickSendNotice(std::optional<QString> notice);
    void setVirtualOutputNotice(std::optional<QString> notice);
    /// Asks for the plug-in with its extra mix devices, then runs `step` on this
    /// controller if it still exists.
    void requestRoutingDriver(std::function<void(RoutingController&)> step);

    AudioEngine& engine_;
    ControllerHost& host_;
    MixerController& mixer_;
    RoutingState routing_{};
    std::optional<QString> quickSendNotice_;
    std::optional<QString> virtualOutputNotice_;
    std::unique_ptr<AppMixerSendMutes> sendMutes_;
    /// Sent applications whose output does not play them yet: the main mix keeps them.
    std::set<std::string> sendsNotPlaying_;
    std::unique_ptr<RoutingEngine> routingEngine_;
};

} // namespace tavrin
