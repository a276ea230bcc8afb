/*
 * Keeps the ordered list of hosted plug-ins and turns it into the chain that the effect renders.
 * Edits change hosted_, then publishChain() rebuilds the entries from the units that are ready; a
 * new unit joins later, once its posted instantiation succeeds. Folder scans and bundle installs
 * run on detached threads and post their results to the scheduler, where the host's members are
 * changed. An install then rescans until a declared plug-in turns up, and reloads hosted units of
 * that plug-in with their state kept.
 */
#include "features/auhost/AUHost.h"

#include "features/auhost/AUHostEffect.h"
#include "features/auhost/Lv2World.h"
#include "features/auhost/detail/Lv2UridMap.h"
#include "features/auhost/detail/HostLog.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "state/ListMove.h"

#include <algorithm>

namespace tavrin {

// The effect is held weakly, so the host does not keep it alive and has to lock it for each use.
// The URID map is shared by every instance the host creates.
AUHost::AUHost(std::weak_ptr<AUHostEffect> effect, Options options, QObject* parent)
    : QObject(parent)
    , effect_(std::move(effect))
    , options_(std::move(options))
    , urids_(std::make_shared<detail::Lv2UridMap>()) {}

AUHost::~AUHost() {
    failurePoll_.cancel();
}

platform::dispatch::Scheduler& AUHost::scheduler() const {
    return options_.scheduler != nullptr ? *options_.scheduler
                                         : platform::dispatch::mainQueue().scheduler();
}

// The pointer does not own the unit; it is good only while hosted_ or another shared_ptr keeps the
// unit alive. Null for an unknown id.
HostedAU* AUHost::hostedUnit(const QUuid& id) const {
    const auto it = std::find_if(hosted_.begin(), hosted_.end(),
                                 [&](const auto& u) { return u->id() == id; });
    return it == hosted_.end() ? nullptr : it->get();
}

void AUHost::setHosted(std::vector<std::shared_ptr<HostedAU>> units) {
    hosted_ = std::move(units);
    Q_EMIT hostedChanged();
}

void AUHost::chainChanged() {
    if (onChainChanged)
        onChainChanged();
}

void AUHost::invalidate(const QUuid& id) {
    if (onNodeInvalidated)
        onNodeInvalidated(id);
}

// The unit is listed at once but has no plug-in instance yet, so publishChain() leaves it out
// until the scheduled instantiation has made it ready. A full list returns nullopt and changes
// nothing.
std::optional<QUuid> AUHost::add(const AUComponentID& component) {
    if (hosted_.size() >= kMaxUnits)
        return std::nullopt;
    auto unit = std::make_shared<HostedAU>(QUuid::createUuid(), component, false);
    auto units = hosted_;
    units.push_back(unit);
    setHosted(std::move(units));
    scheduleInstantiation(unit, std::nullopt);
    chainChanged();
    return unit->id();
}

void AUHost::remove(const QUuid& id) {
    if (hostedUnit(id) == nullptr)
        return;
    // The callback runs while the unit is still listed and before the shorter chain is published,
    // so its receiver can still look the unit up by id.
    invalidate(id);
    auto units = hosted_;
    std::erase_if(units, [&](const auto& u) { return u->id() == id; });
    setHosted(std::move(units));
    publishChain();
    chainChanged();
}

void AUHost::move(const std::set<int>& positions, int destination) {
    if (positions.empty())
        return;
    setHosted(movingElements(hosted_, positions, destination));
    publishChain();
    chainChanged();
}

void AUHost::setBypassed(bool bypassed, const QUuid& id) {
    HostedAU* unit = hostedUnit(id);
    if (unit == nullptr || unit->isBypassed() == bypassed)
        return;
    unit->setBypassed(bypassed);
    publishChain();
    chainChanged();
}

void AUHost::setEnabled(bool enabled) {
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        Q_EMIT isEnabledChanged();
    }
    // Publishes and notifies even when the flag did not change, so a repeated call still rebuilds
    // the chain.
    publishChain();
    chainChanged();
}

// A repeated value is dropped here. Suspension republishes the chain but does not go through
// chainChanged(), so onChainChanged is not called for it.
void AUHost::setSuspended(bool suspended) {
    if (isSuspended_ == suspended)
        return;
    isSuspended_ = suspended;
    Q_EMIT isSuspendedChanged();
    publishChain();
}

// Rebuilds the effect's whole entry list from hosted_, in list order. Call it after any change to
// order, bypass, readiness or the two active flags; once the effect is gone it does nothing.
void AUHost::publishChain() {
    const std::shared_ptr<AUHostEffect> effect = effect_.lock();
    if (!effect)
        return;
    // Switching off does not unload anything: the entries stay and are all marked bypassed. With
    // two ready units, one of them bypassed, the flags are true and false while active, and true
    // and true while disabled or suspended.
    const bool active = isEnabled_ && !isSuspended_;
    std::vector<AUHostEntry> entries;
    for (const auto& unit : hosted_) {
        if (unit->unit && unit->availability() == HostedAU::Availability::ready)
            entries.push_back({unit->id(), AURenderSource::unit(unit->unit),
                               unit->isBypassed() || !active});
    }
    effect->load(entries, !entries.empty());
    // Latencies are read after load(), because the pool index belongs to the chain just loaded. A
    // unit without a node, such as one still loading, gets 0.
    for (const auto& unit : hosted_) {
        const std::optional<int> index = effect->poolIndexOf(unit->id());
        unit->setLatencySeconds(index ? effect->node(*index).latencySeconds : 0.0);
    }
    // Polling for failures runs only while some entry is loaded and the chain is active; otherwise
    // the old poll is cancelled and its handle cleared.
    if (active && !entries.empty()) {
        startFailurePoll();
    } else {
        failurePoll_.cancel();
        failurePoll_ = {};
    }
}

std::shared_ptr<Lv2PluginInstance> AUHost::unit(const QUuid& id) const {
    HostedAU* u = hostedUnit(id);
    return u != nullptr ? u->unit : nullptr;
}

bool AUHost::isHosted(const AUComponentID& component) const {
    return std::any_of(hosted_.begin(), hosted_.end(), [&](const auto& u) {
        // A URI settles identity alone, so the same plug-in under a changed name still counts as
        // hosted. Without a URI the whole component has to match.
        return component.uri.isEmpty() ? u->component() == component
                                       : u->component().uri == component.uri;
    });
}

// ---- Discovery and instantiation ----------------------------------------------------

std::vector<AUComponentInfo> AUHost::discoverEffectComponents(const QStringList& folders) {
    // The scan builds a world of its own and leaves world_ alone, which lets refreshAvailable()
    // run it on a worker thread.
    const auto world = Lv2World::fromFolders(folders);
    std::vector<AUComponentInfo> found;
    LILV_FOREACH (plugins, i, world->plugins()) {
        const Lv2PluginFacts facts = world->facts(lilv_plugins_get(world->plugins(), i));
        if (!facts.isHostable())
            continue;
        AUComponentInfo info;
        info.id.name = facts.name;
        info.id.manufacturerName = facts.author;
        info.id.uri = facts.uri;
        info.hasCustomView = facts.hasOwnUI;
        info.className = facts.className;
        info.audioInputs = facts.audioInputs;
        info.audioOutputs = facts.audioOutputs;
        found.push_back(std::move(info));
    }
    const auto before = [](const QString& a, const QString& b) {
        return QString::localeAwareCompare(a.toCaseFolded(), b.toCaseFolded()) < 0;
    };
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        if (a.id.manufacturerName != b.id.manufacturerName)
            return before(a.id.manufacturerName, b.id.manufacturerName);
        return before(a.id.name, b.id.name);
    });
    static const platform::log::Logger discoveryLog = platform::log::makeLogger("au-discovery");
    discoveryLog.info("Discovered {} effect LV2 plug-ins", found.size());
    return found;
}

// Callers that arrive during a scan share it: their callback waits for the running scan and no
// second one starts. With three calls before the result is posted, one thread runs and three
// callbacks fire.
void AUHost::refreshAvailable(std::function<void()> done) {
    if (done)
        discoveryWaiters_.push_back(std::move(done));
    if (discovering_)
        return;
    discovering_ = true;
    platform::dispatch::Scheduler* sched = &scheduler();
    const QStringList folders = options_.pluginFolders;
    QPointer<AUHost> self(this);
    std::thread([sched, folders, self] {
        auto found = discoverEffectComponents(folders);
        sched->post(
            [self, found = std::move(found)]() mutable {
                if (!self)
                    return;
                // Cleared before the callbacks run, so that one of them can start a new scan.
                self->discovering_ = false;
                if (self->available_ != found) {
                    self->available_ = std::move(found);
                    Q_EMIT self->availableChanged();
                }
                // The list is moved out first, since a callback may call refreshAvailable() again
                // and append to discoveryWaiters_ during the loop.
                auto waiters = std::move(self->discoveryWaiters_);
                self->discoveryWaiters_.clear();
                for (auto& w : waiters)
                    w();
            },
            self.data());
    }).detach();
}

void AUHost::scheduleInstantiation(const std::shared_ptr<HostedAU>& unit,
                                   std::optional<QByteArray> fullState) {
    // Each request takes the next number. If requests 1 and 2 are both posted before either runs,
    // the first finds generation 2 and returns, and only the second loads the plug-in.
    const std::uint64_t generation = ++unit->generation;
    scheduler().post(
        [this, unit, generation, fullState = std::move(fullState)] {
            // A newer request for this unit supersedes this one, and a unit that has
            // left the chain is not loaded at all.
            if (unit->generation != generation || hostedUnit(unit->id()) != unit.get())
                return;
            instantiate(*unit, fullState);
            publishChain();
        },
        this);
}

void AUHost::instantiate(HostedAU& unit, const std::optional<QByteArray>& fullState) {
    // Stored before the load is tried, so the state is kept with the unit even when the plug-in
    // turns out to be missing.
    if (fullState)
        unit.lastKnownFullState = fullState;
    const QString uri = unit.component().uri;
    const auto effect = effect_.lock();
    const double rate = effect ? effect->sampleRate() : 48000.0;
    // The cached world is rebuilt when there is none or when it does not know the URI. A unit
    // without a URI skips the lookup and ends up as missing below.
    if (!world_ || (!uri.isEmpty() && world_->plugin(uri) == nullptr))
        world_ = Lv2World::fromFolders(options_.pluginFolders); // installed since
    QString filesDir = options_.filesDirectory;
    if (filesDir.isEmpty()) {
        try {
            filesDir = platform::paths::applicationSupportDirectory() + "/Plug-in Files";
        } catch (const UserFacingError&) {
        }
    }
    const Lv2PluginInstance::Context context{world_, urids_,
                                             filesDir + '/' + unit.id().toString(QUuid::WithoutBraces).toUpper()};
    QString why;
    std::unique_ptr<Lv2PluginInstance> instance =
        uri.isEmpty() ? nullptr : Lv2PluginInstance::create(context, uri, rate, &why);
    if (!instance) {
        unit.problem = why;
        unit.setAvailability(HostedAU::Availability::missing);
        detail::auHostLog().error("Plugin '{}' is unavailable on this machine — skipping{}",
                        unit.displayName().toStdString(),
                        why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
        return;
    }
    // State is restored before the instance is handed to the unit and marked ready, so
    // publishChain() does not pick up an instance without its state.
    if (fullState)
        applyFullState(*fullState, *instance);
    unit.unit = std::move(instance);
    unit.problem.clear();
    unit.setAvailability(HostedAU::Availability::ready);
    detail::auHostLog().info("Hosted '{}'", unit.displayName().toStdString());
}

// ---- Installation -----------------------------------------------------------------

struct AUHost::InstallRun {
    AUPluginInstaller installer;
    AUPluginInstaller::Plan plan;
    std::function<void(InstallOutcome)> done;
    // Counts the discovery scans asked for since the copy; installPass() raises it before each
    // one.
    int pass = 0;
};

// Planning and copying run on a detached thread; the outcome is posted to the scheduler, and done
// is called there. If the host is destroyed first, done is not called.
void AUHost::installPlugin(const QString& path, bool replacing, const AUPluginInstaller& installer,
                           std::function<void(InstallOutcome)> done) {
    platform::dispatch::Scheduler* sched = &scheduler();
    QPointer<AUHost> self(this);
    std::thread([sched, self, path, replacing, installer, done = std::move(done)]() mutable {
        InstallOutcome outcome;
        auto run = std::make_shared<InstallRun>(InstallRun{installer, {}, std::move(done), 0});
        try {
            run->plan = installer.plan(path);
            outcome.name = run->plan.displayName;
            // Nothing has been copied at this point. To go ahead, the caller has to call again
            // with replacing set to true.
            if (run->plan.replacesExisting && !replacing) {
                outcome.kind = InstallOutcome::Kind::needsReplaceConfirmation;
            } else {
                installer.install(run->plan);
                outcome.kind = InstallOutcome::Kind::installed;
            }
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the process, so it is turned
            // into an outcome carrying its message.
            outcome.kind = InstallOutcome::Kind::failed;
            outcome.message = QString::fromUtf8(e.what());
        }
        sched->post(
            [self, run, outcome = std::move(outcome)]() mutable {
                if (!self)
                    return;
                if (outcome.kind != InstallOutcome::Kind::installed) {
                    run->done(std::move(outcome));
                    return;
                }
                detail::auHostLog().info("Installed user plugin '{}' at {}",
                               run->plan.displayName.toStdString(),
                               run->plan.destinationPath.toStdString());
                // Copying alone does not finish the install: done waits until discovery finds a
                // declared plug-in or the passes run out.
                self->installPass(run);
            },
            self.data());
    }).detach();
}

// Scans once and matches the result against the URIs the bundle declares. One match is enough to
// finish; with none, it schedules itself again until the pass limit is reached.
void AUHost::installPass(std::shared_ptr<InstallRun> run) {
    ++run->pass;
    refreshAvailable([this, run] {
        InstallOutcome outcome;
        outcome.name = run->plan.displayName;
        for (const AUComponentInfo& info : available_) {
            const bool declared = std::any_of(
                run->plan.declaredEffects.begin(), run->plan.declaredEffects.end(),
                [&](const AUDeclaredComponent& d) { return d.uri == info.id.uri; });
            if (!declared)
                continue;
            (isHosted(info.id) ? outcome.alreadyHosted : outcome.components).push_back(info);
        }
        if (!outcome.components.empty() || !outcome.alreadyHosted.empty()) {
            // Units of a replaced bundle take the new binary, keeping their state and
            // their place; they are not added a second time.
            world_.reset();
            for (const AUComponentInfo& info : outcome.alreadyHosted) {
                for (const auto& unit : hosted_) {
                    if (unit->component().uri != info.id.uri)
                        continue;
                    if (unit->unit) {
                        // An empty capture leaves the earlier lastKnownFullState in place. A unit
                        // with no instance skips the capture and is reloaded with the state it
                        // already had.
                        if (auto bytes = captureFullState(*unit))
                            unit->lastKnownFullState = bytes;
                    }
                    // Capture comes first because it needs the live instance; the node is then
                    // invalidated before the host lets go of that instance.
                    invalidate(unit->id());
                    unit->unit.reset();
                    unit->setAvailability(HostedAU::Availability::loading);
                    scheduleInstantiation(unit, unit->lastKnownFullState);
                }
            }
            // The reloading units are no longer ready, so this takes them out of the effect's
            // chain; each posted instantiation publishes again when it is done.
            if (!outcome.alreadyHosted.empty())
                publishChain();
            outcome.kind = InstallOutcome::Kind::installed;
            run->done(std::move(outcome));
            return;
        }
        // With a limit of 3, passes 1 and 2 that find nothing wait and try again, and pass 3
        // reports that the files were copied but no declared plug-in was found.
        if (run->pass >= kInstallDiscoveryPasses) {
            outcome.kind = InstallOutcome::Kind::copiedNotRegistered;
            run->done(std::move(outcome));
            return;
        }
        scheduler().postAfter(platform::dispatch::Seconds(kInstallDiscoveryWait),
                              [this, run] { installPass(run); }, this);
    });
}

} // namespace tavrin
