// LV2 hosting: the main thread's owner of the hosted LV2 plug-in chain.
#pragma once

#include "features/pluginhost/AUComponentInfo.h"
#include "features/pluginhost/AUPluginInstaller.h"
#include "features/pluginhost/HostedAU.h"
#include "features/pluginhost/PluginStateGuard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/StackThread.h"
#include "state/AUChainState.h"

#include <QObject>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tavrin {

class AUHostEffect;
class Lv2World;
namespace detail {
class Lv2UridMap;
}

/// The main-thread owner of the hosted plug-in chain: the ordered units the chain
/// page shows, the effects discovered on this machine, and the two switches. Every
/// change ends in publishChain(), which hands the units that can play to the real-time
/// stage; the stage never decides which plug-ins run.
///
/// Around the chain it carries LV2 discovery (a lilv world of its own per pass, on a
/// worker thread, reading Turtle only), instantiation (in the host's long-lived world,
/// remade when a plug-in it does not know is asked for), state capture and restore
/// through the plug-ins' state interface, failure containment (a 0.5 s poll of the
/// stage's failure marks; the user is told which plug-in failed) and installation of
/// a picked bundle.
///
/// The long-lived world belongs to the plug-in thread (one serial queue for the whole
/// process): every instantiation, state capture and state restore runs there, and every
/// instance is freed there, whichever thread lets go of it last (lilv counts a plug-in
/// library's users without a lock: an instance freed on another thread while one is
/// made there can unload the library under the new one). Results come back to the main
/// thread through the scheduler. Each request for a unit bumps the unit's generation: a
/// request superseded before it runs is skipped, and one superseded while it ran is
/// dropped there, its instance freed where it was made; a result that lands after a
/// newer request (or after the unit left the chain) is dropped. A rate change of the
/// stage re-instantiates every ready unit there (its state saved from the old instance
/// and restored into the new one) and loads the new instances into the stage as they
/// land.
///
/// A saved state is read and looked at on the plug-in thread (every file it names must be
/// a plain file in the user's folders), then handed to the plug-in on a thread of its own
/// that the plug-in thread waits for kRestoreTimeLimit seconds at most: a plug-in that
/// takes longer is given up with its instance (Lv2PluginInstance::abandon()), the unit
/// gets a fresh instance without that state, and the user is told; the next preset lands.
///
/// The host never waits for the plug-in thread when it goes: work not yet started for
/// it is skipped and nothing more reaches it, and a plug-in busy there (a long restore)
/// finishes on its own, so quitting is not held up by it.
///
/// Threading: main thread only, except the work it posts to the plug-in thread and to
/// discovery and installer threads; results come back through the scheduler.
class AUHost final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isSuspended READ isSuspended NOTIFY isSuspendedChanged)

public:
    static constexpr std::size_t kMaxUnits = 8;
    static constexpr double kFailurePollInterval = 0.5;
    static constexpr int kInstallDiscoveryPasses = 8;
    static constexpr double kInstallDiscoveryWait = 0.5;
    /// Seconds an install's plan and copy may take before the user is answered.
    static constexpr double kInstallTimeLimit = 120;
    /// Seconds a plug-in may take to restore a saved state before it is given up (the
    /// instance with it): the one plug-in thread waits no longer, so the next preset
    /// lands.
    static constexpr double kRestoreTimeLimit = 10;

    struct Options {
        /// Where plug-ins are looked for, in order; empty means lilv's default path
        /// (LV2_PATH, else ~/.lv2 and the system folders).
        QStringList pluginFolders;
        /// Where plug-ins may create files (a folder per hosted unit); empty means
        /// "Plug-in Files" in the application's support folder.
        QString filesDirectory;
        /// Runs the deferred work (instantiation tasks, the poll, discovery results);
        /// null means the main queue.
        platform::dispatch::Scheduler* scheduler = nullptr;
        /// Where the mark of a saved state being restored is kept (PluginStateGuard);
        /// empty means the application's support folder.
        QString stateGuardPath;
        /// The folders the files a saved state names must be in; empty means the user's
        /// home folder and the plug-in files folder.
        QStringList stateFileFolders{};
        /// Seconds a restore may take (kRestoreTimeLimit when 0).
        double restoreTimeLimit = 0;
    };

    /// The result of an installation.
    struct InstallOutcome {
        enum class Kind { installed, copiedNotRegistered, needsReplaceConfirmation, failed };
        Kind kind = Kind::failed;
        /// installed: the bundle's effects now listed; those already in the chain were
        /// reloaded from the new bundle and are not to be added again.
        std::vector<AUComponentInfo> components;
        std::vector<AUComponentInfo> alreadyHosted;
        QString name;    ///< the bundle's display name
        QString message; ///< failed: the sentence to show
    };

    AUHost(std::weak_ptr<AUHostEffect> effect, Options options, QObject* parent = nullptr);
    ~AUHost() override;

    const std::vector<std::shared_ptr<HostedAU>>& hosted() const { return hosted_; }
    const std::vector<AUComponentInfo>& available() const { return available_; }
    /// Whether a discovery pass is running (`discoveringChanged` on each change).
    bool isDiscovering() const { return discovering_; }
    bool isEnabled() const { return isEnabled_; }
    bool isSuspended() const { return isSuspended_; }
    HostedAU* hostedUnit(const QUuid& id) const;

    /// Appends a unit of `component` and instantiates it in a posted task; none when
    /// eight units are hosted.
    std::optional<QUuid> add(const AUComponentID& component);
    void remove(const QUuid& id);
    /// Moves the units at `positions` as one block before `destination` (positions
    /// counted before the move).
    void move(const std::set<int>& positions, int destination);
    void setBypassed(bool bypassed, const QUuid& id);
    /// The unit's wet share (clamped to 0...1; NaN changes nothing); the stage glides
    /// to it and the chain is saved.
    void setMix(double mix, const QUuid& id);
    void setEnabled(bool enabled);
    /// The compare switch: while set every unit is bypassed (faded, not unloaded).
    void setSuspended(bool suspended);
    void publishChain();
    std::shared_ptr<Lv2PluginInstance> unit(const QUuid& id) const;

    // Discovery and instantiation.
    /// Every hostable LV2 effect in `folders` (lilv's default path when empty), sorted
    /// by author, then name (case-insensitive, locale-aware; ties keep discovery
    /// order). Its own lilv world; reads Turtle only. Any thread.
    static std::vector<AUComponentInfo> discoverEffectComponents(const QStringList& folders);
    /// Runs a discovery on a worker thread and stores the result in `available`;
    /// `done` runs afterwards on the main thread. Concurrent calls share one discovery.
    void refreshAvailable(std::function<void()> done = {});
    /// Plans, installs and finds the bundle's effects (up to eight discovery passes
    /// half a second apart); `done` receives the outcome on the main thread. Nothing is
    /// added to the chain: the caller asks the user first. A plan and copy that have not
    /// finished after kInstallTimeLimit seconds are answered as failed then (the work, if
    /// it ever ends, is no longer reported); `done` runs exactly once.
    void installPlugin(const QString& path, bool replacing, const AUPluginInstaller& installer,
                       std::function<void(InstallOutcome)> done);
    /// Whether a unit of this plug-in (same URI) is in the chain.
    bool isHosted(const AUComponentID& component) const;

    // State.
    /// The chain as a record, each ready unit's state captured on the plug-in thread;
    /// `done` receives it on the main thread (not when the host is gone first).
    void chainState(std::function<void(AUChainState)> done);
    /// The chain as a record now: each ready unit's state captured on the plug-in thread
    /// while the caller waits (after the work queued there before). For a capture that
    /// must return its record, such as a preset being saved.
    AUChainState currentChainState();
    void restore(const AUChainState& state);
    /// The unit whose saved state was being restored when the last run ended (a null id
    /// when the mark does not say which), nothing when every restore finished; clears the
    /// mark. Asked once at launch, before restore().
    std::optional<QUuid> takeInterruptedRestore() const { return stateGuard_.takeInterrupted(); }

    /// Waits until the plug-in thread has run everything posted to it so far (its
    /// results are then posted to the scheduler). For tests and self-checks.
    void waitForPluginThread();
    /// The plug-in thread, shared by every host of the process and never ended (quitting
    /// must not wait for a plug-in busy there). Any thread.
    static platform::dispatch::SerialQueue& pluginThread();

    // Failure containment.
    void startFailurePoll();
    void containFailures();
    void retry(const QUuid& id);
    bool isFailurePollRunning() const {
        return failurePoll_.isValid() && !failurePoll_.isCancelled();
    }

    /// Called after each user-visible change of the chain (save it).
    std::function<void()> onChainChanged;
    /// Called when a unit's live instance is about to go away (close its editor).
    std::function<void(const QUuid&)> onNodeInvalidated;

Q_SIGNALS:
    void hostedChanged();
    void availableChanged();
    void discoveringChanged();
    void isEnabledChanged();
    void isSuspendedChanged();
    /// A plug-in failed while rendering and was taken out of the sound; `message` is
    /// the sentence to show.
    void unitFailed(const QUuid& id, const QString& message);
    /// A unit's saved state could not be read: the unit runs without it (its own
    /// defaults). `message` is the sentence to show.
    void unitStateRefused(const QUuid& id, const QString& message);
    /// A unit's saved state took too long to read (TurtleProbe::Failure::timedOut): the
    /// unit runs without it, and applying it again may work. `message` is the sentence
    /// to show.
    void unitStateSlow(const QUuid& id, const QString& message);

private:
    struct PluginThreadState;
    struct Instantiation;
    struct Link;

    platform::dispatch::Scheduler& scheduler() const;
    void setHosted(std::vector<std::shared_ptr<HostedAU>> units);
    /// Instantiates the unit at the stage's rate on the plug-in thread, with
    /// `fullState`, or with the state of `carryFrom` saved there first; the unit is
    /// ready or missing when the result lands, which publishes the chain.
    void scheduleInstantiation(const std::shared_ptr<HostedAU>& unit,
                               std::optional<QByteArray> fullState,
                               std::shared_ptr<Lv2PluginInstance> carryFrom = nullptr);
    void land(const std::shared_ptr<HostedAU>& unit, std::uint64_t generation,
              Instantiation result);
    void sampleRateChanged(double sampleRate);
    QString filesDirectory(const HostedAU& unit) const;
    QString filesRoot() const;
    std::chrono::milliseconds restoreTimeLimit() const;
    /// [plug-in thread]
    static Instantiation
    instantiateOnPluginThread(PluginThreadState& state, const QString& uri, double sampleRate,
                              const QString& filesDirectory, std::optional<QByteArray> fullState,
                              const std::shared_ptr<Lv2PluginInstance>& carryFrom,
                              const PluginStateGuard& guard, const QUuid& unit);
    /// [plug-in thread]
    static std::optional<QByteArray> captureFullState(Lv2PluginInstance& instance);
    /// Why a state did not go into an instance.
    struct StateRefusal {
        QString problem; ///< for logs
        /// The plug-in did not finish restoring it within the limit: the instance was
        /// given up (Lv2PluginInstance::abandon()) and must be replaced.
        bool abandoned = false;
        /// The state's reader ran out of time (TurtleProbe::Failure::timedOut): the state
        /// may read at the next try.
        bool slow = false;
    };
    /// Applies state bytes to the instance, under the guard's mark for `unit`: read and
    /// looked at here, handed to the plug-in on a thread of its own that is waited for
    /// `limit` at most. False (with `refusal`) when they cannot be read, do not fit it, or
    /// the plug-in took longer. [plug-in thread]
    static bool applyFullState(const QByteArray& bytes,
                               const std::shared_ptr<Lv2PluginInstance>& instance,
                               const PluginStateGuard& guard, const QUuid& unit,
                               std::chrono::milliseconds limit, StateRefusal& refusal);
    /// A fresh instance for the unit whose instance `given` was given up in a restore
    /// (the plug-in is still inside it), with `fullState`; nothing when the unit has
    /// another instance by now. [main thread]
    void replaceAbandoned(const QUuid& id, const Lv2PluginInstance* given,
                          std::optional<QByteArray> fullState);
    /// Tells that the unit runs without its saved state. [main thread]
    void stateRefused(const QUuid& id, const StateRefusal& refusal);
    void pollTick();
    struct InstallRun;
    void installPass(std::shared_ptr<InstallRun> run);
    void chainChanged();
    void invalidate(const QUuid& id);

    std::weak_ptr<AUHostEffect> effect_;
    Options options_;
    PluginStateGuard stateGuard_;
    /// Touched only by work on the plug-in thread.
    std::shared_ptr<PluginThreadState> threadState_;
    /// How work on the plug-in thread reaches this host; cut when the host goes.
    std::shared_ptr<Link> link_;
    std::vector<std::shared_ptr<HostedAU>> hosted_;
    std::vector<AUComponentInfo> available_;
    bool isEnabled_ = false;
    bool isSuspended_ = false;
    platform::dispatch::CancelHandle failurePoll_;
    bool discovering_ = false;
    /// The running (or last) discovery pass; joined before the next one and on destruction.
    platform::dispatch::StackThread discoveryThread_;
    std::vector<std::function<void()>> discoveryWaiters_;
};

} // namespace tavrin
