#pragma once

#include "devices/AudioPropertyListener.h"
#include "platform/dispatch/Dispatch.h"
#include "routing/RoutingCaptureSource.h"
#include "routing/RoutingMasterMixProvider.h"
#include "routing/RoutingPlans.h"
#include "routing/RoutingUnit.h"
#include "state/RoutingState.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// Turns the routing configuration (`lastState`) into running routing units, one per
/// virtual device on one of the plug-in's four mix-device slots, keeps them in step
/// with the configuration, the devices and the processes, writes the slot devices'
/// properties and publishes a status and counters.
///
/// Everything changes through reconcile(debounce): while armed, an unchanged set of
/// units only gets live levels (the quick path); otherwise a rebuild runs as main-queue
/// work: an optional 0.3 s wait, slot configuration and a wait of up to 30 x 50 ms for
/// the plug-in to show the channel counts, the microphone hold, removal, engagement and
/// publication.
///
/// The points where routing meets other subsystems: the engine's master mix
/// (`masterMixProvider`), the applications' process objects (liveProcessObjects), the
/// microphone permission (`microphoneAuthorization`) and the device and process lists
/// (the two system listeners).
///
/// Threading: confined to the main thread. Listener blocks run on the engine's serial
/// queue and only post a reconcile to the main queue, guarded by the engine.
class RoutingEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isArmed READ isArmed NOTIFY isArmedChanged)
    Q_PROPERTY(int realizedDevices READ realizedDevices NOTIFY realizedDevicesChanged)
    Q_PROPERTY(int carryingDevices READ carryingDevices NOTIFY carryingDevicesChanged)
    Q_PROPERTY(int activeMonitors READ activeMonitors NOTIFY activeMonitorsChanged)
    Q_PROPERTY(bool wantsPhase3Driver READ wantsPhase3Driver NOTIFY wantsPhase3DriverChanged)
    Q_PROPERTY(QStringList unrealizedDeviceNames READ unrealizedDeviceNames NOTIFY
                   unrealizedDeviceNamesChanged)
    Q_PROPERTY(QStringList problems READ problems NOTIFY problemsChanged)

public:
    /// The engine's status.
    struct Mode {
        enum class Case {
            active,
            degraded,
            needsMicrophonePermission,
            failed,
            inactive,
            needsDriverUpdate
        };
        Case kind = Case::inactive;
        int lanes = 0;       ///< active, degraded
        bool denied = false; ///< needsMicrophonePermission
        QString message;     ///< failed

        static Mode active(int lanes) { return {Case::active, lanes, false, {}}; }
        static Mode degraded(int lanes) { return {Case::degraded, lanes, false, {}}; }
        static Mode needsMicrophonePermission(bool denied) {
            return {Case::needsMicrophonePermission, 0, denied, {}};
        }
        static Mode failed(QString message) { return {Case::failed, 0, false, std::move(message)}; }
        static Mode inactive() { return {}; }
        static Mode needsDriverUpdate() { return {Case::needsDriverUpdate, 0, false, {}}; }
        bool operator==(const Mode&) const = default;
    };

    /// A running monitor, for the self-checks; `eq` is shared with the running monitor.
    struct EngagedMonitor {
        std::string deviceUID;
        std::shared_ptr<ExpertEQEffect> eq;
        std::optional<RoutingUnit::Fingerprint> fingerprint;
    };

    struct DesiredUnit {
        VirtualDevice device;
        int slot = 0;
        RoutingUnit::Fingerprint fingerprint;
    };

    /// Platform capture-authorization values.
    enum Authorization { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    static constexpr double kDebounceSeconds = 0.3;
    static constexpr int kSlotWaitAttempts = 30;
    static constexpr double kSlotWaitSeconds = 0.05;

    explicit RoutingEngine(QObject* parent = nullptr);
    ~RoutingEngine() override;

    /// One part of the configuration routing cannot carry out: the virtual device it
    /// belongs to, the source or monitor it concerns (none: the device as a whole) and
    /// the sentence that says why.
    struct Problem {
        QUuid device;
        std::optional<QUuid> source;
        std::optional<QUuid> monitor;
        QString sentence;
        bool operator==(const Problem&) const = default;
    };

    /// A link to another virtual device that resolveVirtualInputs() left unresolved.
    struct DroppedLink {
        enum class Reason { itself, unknownDevice, noSlot, loop };
        std::size_t device = 0; ///< index in the configured list
        std::size_t source = 0; ///< index in that device's sources
        Reason reason = Reason::unknownDevice;
        std::optional<QUuid> target; ///< the named device, when it parses
        bool operator==(const DroppedLink&) const = default;
    };

    // --- Plans (pure: only their arguments and the devices present) -----------------
    /// Each input naming another virtual device ("tavrin-vdev:<uuid>") is redirected to
    /// that device's slot device, unless the link would close a loop (the first link met
    /// wins), names itself, an unknown device or one without a slot.
    static std::vector<VirtualDevice>
    resolveVirtualInputs(const std::vector<VirtualDevice>& devices,
                         std::vector<DroppedLink>* dropped = nullptr);
    using ProcessObjectsLookup = std::function<std::vector<std::uint32_t>(const std::string&)>;
    using DevicePredicate = std::function<bool(const std::string&)>;
    /// Hardware lanes, then application lanes, then one global lane; at most 32.
    static std::vector<RoutingLane> lanes(const VirtualDevice& device,
                                          const ProcessObjectsLookup& processObjects,
                                          const DevicePredicate& hasInput);
    /// Enabled monitors on distinct usable devices, at most 8.
    static std::vector<RoutingMonitorPlan> monitorPlans(const VirtualDevice& device,
                                                        const DevicePredicate& isUsable);
    /// The first enabled master-mix source's plan, or nothing.
    static std::optional<RoutingMasterFeedPlan> masterFeedPlan(const VirtualDevice& device,
                                                               double chainRate);
    static std::vector<std::uint32_t> liveProcessObjects(const std::string& bundleID);
    static bool deviceHasInput(const std::string& uid);
    static bool isUsableMonitorDevice(const std::string& uid);

    // --- Operations (main thread) --------------------------------------------------
    void reconcile(bool debounce);
    /// Arms the engine and reconciles at once when it was not armed.
    void arm();
    void disarm();
    std::vector<EngagedMonitor> engagedMonitors() const;

    const Mode& mode() const { return mode_; }
    bool isArmed() const { return isArmed_; }
    int realizedDevices() const { return realizedDevices_; }
    int carryingDevices() const { return carryingDevices_; }
    int activeMonitors() const { return activeMonitors_; }
    bool wantsPhase3Driver() const { return wantsPhase3Driver_; }
    QStringList unrealizedDeviceNames() const { return unrealizedDeviceNames_; }
    /// One sentence per part of the configuration routing cannot carry out (a device
    /// without a free slot, a missing input or monitor device, an application that is
    /// not running, a link that is refused), each naming its virtual device; those parts
    /// are left out while the rest runs.
    QStringList problems() const { return problems_; }
    /// The same sentences with what each one concerns, in the same order.
    const std::vector<Problem>& problemDetails() const { return problemDetails_; }
    const std::vector<std::unique_ptr<RoutingUnit>>& units() const { return units_; }
    const RoutingCaptureSource& idleSource() const { return idleSource_; }
    bool hasConfiguredDriver() const { return hasConfiguredDriver_; }
    bool rebuildPending() const;
    std::size_t listenerCount() const { return listeners_.size(); }

    /// The configuration last stored by the owner.
    RoutingState lastState;
    std::optional<RoutingMasterMixProvider> masterMixProvider;
    /// The capture authorization (one of Authorization); asks the platform by default.
    std::function<int()> microphoneAuthorization;
    /// Asks the user; `done` gets the granted flag on the main queue.
    std::function<void(std::function<void(bool)>)> requestMicrophoneAccess;

    /// Tests and the self-checks may set the armed flag without reconciling.
    void setArmed(bool armed);

    // --- Waiting for a device to play (main thread) ---------------------------------
    /// How often a wait looks at the monitors: a fraction of a cycle at 1024 frames.
    static constexpr double kPlayPollSeconds = 0.005;
    /// Monitors that ran this long without sound carry a silent source: nothing to
    /// hear twice, so the wait ends.
    static constexpr double kPlaySilentSeconds = 0.5;
    /// Monitors that play sound while the bridge has not run yet end the wait this long
    /// after the sound came (a slot device that never runs holds nothing back).
    static constexpr double kPlayBridgeSeconds = 0.25;
    /// A device that never got a running monitor ends its wait here (the debounce, the
    /// slot wait and the engagement take well under this).
    static constexpr double kPlayGiveUpSeconds = 3.0;
    /// Calls `then` once, on the main thread, as soon as the virtual device's monitors
    /// play sound and its bridge runs (the unit's links made: the headset lost a cycle on
    /// PipeWire 1.4 as the bridge's came after the sound), after they ran
    /// kPlaySilentSeconds in silence, or kPlayGiveUpSeconds after this call when the
    /// device never plays. A later call for the same device replaces the earlier one.
    /// The one-click send mutes the main mix through it, so the application is never on
    /// neither output.
    void whenPlaying(const QUuid& deviceID, std::function<void()> then);
    /// Drops the wait for the device; true when one was pending.
    bool cancelWhenPlaying(const QUuid& deviceID);

Q_SIGNALS:
    void modeChanged();
    void isArmedChanged();
    void realizedDevicesChanged();
    void carryingDevicesChanged();
    void activeMonitorsChanged();
    void wantsPhase3DriverChanged();
    void unrealizedDeviceNamesChanged();
    void problemsChanged();

private:
    struct RebuildTask;

    std::vector<DesiredUnit> desiredUnits();
    bool unitMatches(const DesiredUnit& desired) const;
    RoutingUnit* unitFor(const QUuid& modelID) const;
    void republishCounters();
    void teardownUnits();
    void resetDriverSlots();
    void installListeners();
    void removeListeners();
    void cancelRebuild();

    // Rebuild.
    void rebuild(bool debounce);
    void startRebuild(const std::shared_ptr<RebuildTask>& task);
    void slotWaitAttempt(const std::shared_ptr<RebuildTask>& task);
    void finishRebuild(const std::shared_ptr<RebuildTask>& task);
    bool slotsReady(const std::vector<DesiredUnit>& desired) const;
    void configureDriverSlots(const std::vector<DesiredUnit>& desired, RebuildTask& task);
    RoutingUnit::ChangeHandler changeHandler();

    void pollPlayWaits();

    void setMode(const Mode& mode);
    void setRealizedDevices(int value);
    void setCarryingDevices(int value);
    void setActiveMonitors(int value);
    void setWantsPhase3Driver(bool value);
    void setUnrealizedDeviceNames(const QStringList& value);
    void setProblems(const std::vector<Problem>& value);
    std::vector<Problem> sourceProblems(const VirtualDevice& configured, std::size_t index,
                                        const std::vector<VirtualDevice>& all,
                                        const std::vector<DroppedLink>& dropped) const;

    Mode mode_;
    bool isArmed_ = false;
    int realizedDevices_ = 0;
    int carryingDevices_ = 0;
    int activeMonitors_ = 0;
    bool wantsPhase3Driver_ = false;
    QStringList unrealizedDeviceNames_;
    QStringList problems_;
    std::vector<Problem> problemDetails_;
    RoutingCaptureSource idleSource_;
    std::vector<std::unique_ptr<RoutingUnit>> units_;
    std::vector<std::unique_ptr<AudioPropertyListener>> listeners_;
    std::shared_ptr<platform::dispatch::SerialQueue> listenerQueue_;
    std::shared_ptr<RebuildTask> rebuildTask_;
    bool hasConfiguredDriver_ = false;

    struct PlayWait {
        QUuid device;
        std::function<void()> then;
        double giveUpAt = 0;
        /// When a running monitor of the device was first seen.
        std::optional<double> monitorsSince;
        /// When its monitors were first seen to play sound.
        std::optional<double> soundSince;
    };
    std::vector<PlayWait> playWaits_;
    platform::dispatch::CancelHandle playPoll_;
};

} // namespace tavrin
