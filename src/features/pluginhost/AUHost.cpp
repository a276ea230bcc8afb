#include "features/pluginhost/AUHost.h"

#include "features/pluginhost/AUHostEffect.h"
#include "features/pluginhost/AUHostLink.h"
#include "features/pluginhost/Lv2World.h"
#include "features/pluginhost/TurtleProbe.h"
#include "features/pluginhost/detail/HostLog.h"
#include "features/pluginhost/detail/Lv2UridMap.h"
#include "platform/dispatch/StackThread.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "state/ListMove.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <utility>

namespace tavrin {

/// What the plug-in thread owns: the long-lived world (made on first use, remade when
/// a plug-in it does not know is asked for) and the URID table every instance shares.
struct AUHost::PluginThreadState {
    QStringList folders;
    QStringList stateFileFolders;
    std::chrono::milliseconds restoreTimeLimit{0};
    std::shared_ptr<Lv2World> world;
    std::shared_ptr<detail::Lv2UridMap> urids = std::make_shared<detail::Lv2UridMap>();
};

/// One instantiation's result, carried from the plug-in thread to the main thread.
struct AUHost::Instantiation {
    std::shared_ptr<Lv2PluginInstance> instance;
    QString problem;
    /// The state the new instance was given (saved from the instance it replaces, or
    /// the requested bytes); none when there was none.
    std::optional<QByteArray> state;
    /// Why the state could not be restored; an empty problem when it was, or there was
    /// none.
    StateRefusal stateRefusal;
};

namespace {
QString defaultStateGuardPath() {
    try {
        return platform::paths::applicationSupportDirectory() + "/plug-in-state-restoring";
    } catch (const UserFacingError&) {
        return {};
    }
}

// The stage's nodes render blocks an instance's own port buffers can hold.
static_assert(AUHostEffect::kMaxFrames <= Lv2PluginInstance::kMaxFrames);

/// Frees an instance on the plug-in thread, whichever thread lets go of it last.
void freeOnPluginThread(Lv2PluginInstance* instance) {
    platform::dispatch::SerialQueue& thread = AUHost::pluginThread();
    if (thread.isCurrent())
        delete instance;
    else
        thread.async([instance] { delete instance; });
}

std::atomic<platform::dispatch::SerialQueue*> processPluginThread{nullptr};
} // namespace

platform::dispatch::SerialQueue& AUHost::pluginThread() {
    // A forked child has none of its parent's threads: it makes its own.
    static const int forkAware =
        pthread_atfork(nullptr, nullptr, [] { processPluginThread.store(nullptr); });
    (void)forkAware;
    platform::dispatch::SerialQueue* thread = processPluginThread.load();
    if (thread != nullptr)
        return *thread;
    // Never destroyed: its destructor would wait for the work under way.
    // Its stack is stated: it parses outside Turtle that the probe read on a stack no
    // larger.
    auto* made = new platform::dispatch::SerialQueue("com.quarrowhill.tavrin.plugin-host",
                                                     TurtleProbe::parserThreadStackBytes());
    if (processPluginThread.compare_exchange_strong(thread, made))
        return *made;
    delete made; // another thread made it first
    return *thread;
}

AUHost::AUHost(std::weak_ptr<AUHostEffect> effect, Options options, QObject* parent)
    : QObject(parent)
    , effect_(std::move(effect))
    , options_(std::move(options))
    , stateGuard_(options_.stateGuardPath.isEmpty() ? defaultStateGuardPath()
                                                    : options_.stateGuardPath)
    , threadState_(std::make_shared<PluginThreadState>())
    , link_(std::make_shared<Link>(&scheduler(), this)) {
    threadState_->folders = options_.pluginFolders;
    threadState_->stateFileFolders = options_.stateFileFolders.isEmpty()
                                         ? QStringList{QDir::homePath(), filesRoot()}
                                         : options_.stateFileFolders;
    threadState_->restoreTimeLimit = restoreTimeLimit();
    if (const auto stage = effect_.lock()) {
        stage->onSampleRateChanged = [self = QPointer<AUHost>(this)](double rate) {
            if (self)
                self->sampleRateChanged(rate);
        };
    }
}

AUHost::~AUHost() {
    failurePoll_.cancel();
    // The plug-in thread is not waited for: what it has not started for this host is
    // skipped, and what it is busy with (a plug-in's long restore) ends there on its own.
    link_->cut();
    // A restore still under way when the program ends in order did not take it down:
    // the next start restores that state again.
    stateGuard_.clear();
    // A discovery still reading Turtle must not outlive the host (nor the scheduler it
    // posts to, nor the process): its result is dropped once the host is gone. A probe
    // under way is ended rather than waited for, and says nothing of its bundle.
    const TurtleProbe::Halt halt;
    if (discoveryThread_.joinable())
        discoveryThread_.join();
    if (const auto stage = effect_.lock())
        stage->onSampleRateChanged = nullptr;
}

void AUHost::waitForPluginThread() {
    pluginThread().drain();
}

platform::dispatch::Scheduler& AUHost::scheduler() const {
    return options_.scheduler != nullptr ? *options_.scheduler
                                         : platform::dispatch::mainQueue().scheduler();
}

HostedAU* AUHost::hostedUnit(const QUuid& id) const {
    const auto it =
        std::find_if(hosted_.begin(), hosted_.end(), [&](const auto& u) { return u->id() == id; });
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

void AUHost::setMix(double mix, const QUuid& id) {
    HostedAU* unit = hostedUnit(id);
    if (unit == nullptr)
        return;
    const double before = unit->mix();
    unit->setMix(mix);
    if (unit->mix() == before)
        return;
    // Straight to the unit's node: a slider's stream of values needs no new publication.
    if (const std::shared_ptr<AUHostEffect> effect = effect_.lock())
        effect->setMix(id, float(unit->mix()));
    chainChanged();
}

void AUHost::setEnabled(bool enabled) {
    if (isEnabled_ != enabled) {
        isEnabled_ = enabled;
        Q_EMIT isEnabledChanged();
    }
    publishChain();
    chainChanged();
}

void AUHost::setSuspended(bool suspended) {
    if (isSuspended_ == suspended)
        return;
    isSuspended_ = suspended;
    Q_EMIT isSuspendedChanged();
    publishChain();
}

void AUHost::publishChain() {
    const std::shared_ptr<AUHostEffect> effect = effect_.lock();
    if (!effect)
        return;
    const bool active = isEnabled_ && !isSuspended_;
    std::vector<AUHostEntry> entries;
    for (const auto& unit : hosted_) {
        // An instance made for another rate waits for its replacement (under way on
        // the plug-in thread) rather than being loaded at a rate it cannot run at.
        if (unit->unit && unit->availability() == HostedAU::Availability::ready &&
            unit->unit->instantiatedRate() == effect->sampleRate())
            entries.push_back({unit->id(), AURenderSource::unit(unit->unit),
                               unit->isBypassed() || !active, float(unit->mix())});
    }
    effect->load(entries, !entries.empty());
    for (const auto& unit : hosted_) {
        const std::optional<int> index = effect->poolIndexOf(unit->id());
        unit->setLatencySeconds(index ? effect->node(*index).latencySeconds : 0.0);
    }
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
        return component.uri.isEmpty() ? u->component() == component
                                       : u->component().uri == component.uri;
    });
}

// ---- Discovery and instantiation ----------------------------------------------------

std::vector<AUComponentInfo> AUHost::discoverEffectComponents(const QStringList& folders) {
    const auto world = Lv2World::fromFolders(folders);
    std::vector<AUComponentInfo> found;
    LILV_FOREACH(plugins, i, world->plugins()) {
        const LilvPlugin* plugin = lilv_plugins_get(world->plugins(), i);
        const Lv2PluginFacts facts = world->facts(plugin);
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

void AUHost::refreshAvailable(std::function<void()> done) {
    if (done)
        discoveryWaiters_.push_back(std::move(done));
    if (discovering_)
        return;
    discovering_ = true;
    Q_EMIT discoveringChanged();
    platform::dispatch::Scheduler* sched = &scheduler();
    const QStringList folders = options_.pluginFolders;
    QPointer<AUHost> self(this);
    // The previous pass has posted its result already; its thread is ending.
    if (discoveryThread_.joinable())
        discoveryThread_.join();
    discoveryThread_ = platform::dispatch::StackThread(
        TurtleProbe::parserThreadStackBytes(), [sched, folders, self] {
            auto found = discoverEffectComponents(folders);
            sched->post(
                [self, found = std::move(found)]() mutable {
                    if (!self)
                        return;
                    self->discovering_ = false;
                    if (self->available_ != found) {
                        self->available_ = std::move(found);
                        Q_EMIT self->availableChanged();
                    }
                    Q_EMIT self->discoveringChanged();
                    auto waiters = std::move(self->discoveryWaiters_);
                    self->discoveryWaiters_.clear();
                    for (auto& w : waiters)
                        w();
                },
                self.data());
        });
}

void AUHost::scheduleInstantiation(const std::shared_ptr<HostedAU>& unit,
                                   std::optional<QByteArray> fullState,
                                   std::shared_ptr<Lv2PluginInstance> carryFrom) {
    const std::uint64_t generation = ++*unit->generation;
    if (fullState)
        unit->lastKnownFullState = fullState;
    const auto effect = effect_.lock();
    const double rate = effect ? effect->sampleRate() : 48000.0;
    QPointer<AUHost> self(this);
    // Only plain values and instances cross threads: the unit (a QObject of the main
    // thread) stays behind as a weak reference.
    std::weak_ptr<HostedAU> weakUnit = unit;
    pluginThread().async([link = link_, state = threadState_, uri = unit->component().uri, rate,
                          files = filesDirectory(*unit), fullState = std::move(fullState),
                          carryFrom = std::move(carryFrom), self, weakUnit, generation,
                          latest = unit->generation, guard = stateGuard_,
                          id = unit->id()]() mutable {
        // Superseded before it started, or asked for by a host that has gone.
        if (link->isCut() || latest->load() != generation)
            return;
        Instantiation result = instantiateOnPluginThread(
            *state, uri, rate, files, std::move(fullState), carryFrom, guard, id);
        carryFrom.reset();
        // Superseded while it ran: the instance goes here, where it was made.
        if (latest->load() != generation)
            return;
        link->post([self, weakUnit, generation, result = std::move(result)]() mutable {
            const auto unit = weakUnit.lock();
            if (self && unit)
                self->land(unit, generation, std::move(result));
        });
    });
}

std::chrono::milliseconds AUHost::restoreTimeLimit() const {
    return std::chrono::milliseconds(std::llround(
        1000 * (options_.restoreTimeLimit > 0 ? options_.restoreTimeLimit : kRestoreTimeLimit)));
}

QString AUHost::filesRoot() const {
    if (!options_.filesDirectory.isEmpty())
        return options_.filesDirectory;
    try {
        return platform::paths::applicationSupportDirectory() + "/Plug-in Files";
    } catch (const UserFacingError&) {
        return {};
    }
}

QString AUHost::filesDirectory(const HostedAU& unit) const {
    return filesRoot() + '/' + unit.id().toString(QUuid::WithoutBraces).toUpper();
}

AUHost::Instantiation AUHost::instantiateOnPluginThread(
    PluginThreadState& state, const QString& uri, double sampleRate, const QString& filesDirectory,
    std::optional<QByteArray> fullState, const std::shared_ptr<Lv2PluginInstance>& carryFrom,
    const PluginStateGuard& guard, const QUuid& unit) {
    Instantiation result;
    if (carryFrom) {
        if (auto saved = captureFullState(*carryFrom))
            fullState = std::move(saved);
    }
    result.state = fullState;
    if (!state.world || (!uri.isEmpty() && state.world->plugin(uri) == nullptr))
        state.world = Lv2World::fromFolders(state.folders); // installed since
    const Lv2PluginInstance::Context context{state.world, state.urids, filesDirectory,
                                             state.stateFileFolders};
    const auto make = [&]() -> std::shared_ptr<Lv2PluginInstance> {
        if (uri.isEmpty())
            return nullptr;
        auto made = Lv2PluginInstance::create(context, uri, sampleRate, &result.problem);
        return {made.release(), freeOnPluginThread};
    };
    std::shared_ptr<Lv2PluginInstance> instance = make();
    // The instance runs as it came up when it cannot take the bytes; the record keeps
    // them, as it keeps a missing plug-in's.
    if (instance && fullState &&
        !applyFullState(*fullState, instance, guard, unit, state.restoreTimeLimit,
                        result.stateRefusal)) {
        if (result.stateRefusal.problem.isEmpty())
            result.stateRefusal.problem = QStringLiteral("it could not be restored");
        // The plug-in is still inside that restore: a fresh instance takes its place.
        if (result.stateRefusal.abandoned)
            instance = make();
    }
    result.instance = std::move(instance);
    return result;
}

void AUHost::land(const std::shared_ptr<HostedAU>& unit, std::uint64_t generation,
                  Instantiation result) {
    // A newer request for this unit supersedes this one, and a unit that has left the
    // chain takes nothing.
    if (unit->generation->load() != generation || hostedUnit(unit->id()) != unit.get())
        return;
    if (result.state)
        unit->lastKnownFullState = result.state;
    if (!result.instance) {
        unit->problem = result.problem;
        unit->setAvailability(HostedAU::Availability::missing);
        detail::auHostLog().notice(
            "Plugin '{}' is unavailable on this machine — skipping{}",
            unit->displayName().toStdString(),
            result.problem.isEmpty() ? std::string() : " (" + result.problem.toStdString() + ")");
        publishChain();
        return;
    }
    if (unit->unit)
        invalidate(unit->id()); // its editor shows the instance that goes now
    unit->unit = std::move(result.instance);
    unit->problem.clear();
    unit->setAvailability(HostedAU::Availability::ready);
    detail::auHostLog().info("Hosted '{}'", unit->displayName().toStdString());
    if (!result.stateRefusal.problem.isEmpty())
        stateRefused(unit->id(), result.stateRefusal);
    publishChain();
}

void AUHost::stateRefused(const QUuid& id, const StateRefusal& refusal) {
    HostedAU* unit = hostedUnit(id);
    if (unit == nullptr)
        return;
    detail::auHostLog().error("The saved state of '{}' could not be restored ({}); it runs "
                              "without it",
                              unit->displayName().toStdString(), refusal.problem.toStdString());
    if (refusal.slow) {
        Q_EMIT unitStateSlow(id, QCoreApplication::translate(
                                     "AUHost", "“%1” started without its saved settings: they "
                                               "took too long to read. Applying them again may "
                                               "work.")
                                     .arg(unit->displayName()));
        return;
    }
    Q_EMIT unitStateRefused(
        id, refusal.abandoned
                ? QCoreApplication::translate("AUHost",
                                              "“%1” took longer than %2 seconds to restore its "
                                              "saved settings, so Tavrin started it without them.")
                      .arg(unit->displayName(),
                           QString::number(double(restoreTimeLimit().count()) / 1000))
                : QCoreApplication::translate("AUHost", "“%1” started without its saved "
                                                        "settings: they couldn’t be read "
                                                        "safely.")
                      .arg(unit->displayName()));
}

void AUHost::sampleRateChanged(double sampleRate) {
    for (const auto& unit : hosted_) {
        const auto availability = unit->availability();
        if (availability == HostedAU::Availability::ready && unit->unit &&
            unit->unit->instantiatedRate() != sampleRate) {
            scheduleInstantiation(unit, std::nullopt, unit->unit);
        } else if (availability == HostedAU::Availability::loading) {
            // Its request was made for the old rate: ask again, with the same bytes.
            scheduleInstantiation(unit, unit->lastKnownFullState);
        }
    }
}

// ---- Installation -----------------------------------------------------------------

struct AUHost::InstallRun {
    AUPluginInstaller installer;
    AUPluginInstaller::Plan plan;
    std::function<void(InstallOutcome)> done;
    int pass = 0;
};

void AUHost::installPlugin(const QString& path, bool replacing, const AUPluginInstaller& installer,
                           std::function<void(InstallOutcome)> done) {
    platform::dispatch::Scheduler* sched = &scheduler();
    QPointer<AUHost> self(this);
    auto run = std::make_shared<InstallRun>(InstallRun{installer, {}, std::move(done), 0});
    // Whichever answers first, the work or the time limit; both run on the main thread.
    auto answered = std::make_shared<bool>(false);
    sched->postAfter(
        platform::dispatch::Seconds(kInstallTimeLimit),
        [run, answered, path] {
            if (std::exchange(*answered, true))
                return;
            detail::auHostLog().error("Installing '{}' did not finish in {} s — gave up waiting",
                                      path.toStdString(), kInstallTimeLimit);
            InstallOutcome outcome;
            outcome.name = QFileInfo(path).completeBaseName();
            outcome.message = QCoreApplication::translate(
                                  "AUHost", "Installing “%1” didn’t finish within %2 seconds, so "
                                            "Tavrin stopped waiting for it.")
                                  .arg(outcome.name)
                                  .arg(kInstallTimeLimit);
            run->done(std::move(outcome));
        },
        this);
    platform::dispatch::StackThread(TurtleProbe::parserThreadStackBytes(), [sched, self, path,
                                                                            replacing, installer,
                                                                            run,
                                                                            answered]() mutable {
        InstallOutcome outcome;
        AUPluginInstaller::Plan plan;
        try {
            plan = installer.plan(path);
            outcome.name = plan.displayName;
            if (plan.replacesExisting && !replacing) {
                outcome.kind = InstallOutcome::Kind::needsReplaceConfirmation;
            } else {
                installer.install(plan);
                outcome.kind = InstallOutcome::Kind::installed;
            }
        } catch (const std::exception& e) {
            outcome.kind = InstallOutcome::Kind::failed;
            outcome.message = QString::fromUtf8(e.what());
        }
        sched->post(
            [self, run, answered, plan = std::move(plan), outcome = std::move(outcome)]() mutable {
                if (std::exchange(*answered, true) || !self)
                    return;
                run->plan = std::move(plan);
                if (outcome.kind != InstallOutcome::Kind::installed) {
                    run->done(std::move(outcome));
                    return;
                }
                detail::auHostLog().info("Installed user plugin '{}' at {}",
                                         run->plan.displayName.toStdString(),
                                         run->plan.destinationPath.toStdString());
                self->installPass(run);
            },
            self.data());
    }).detach();
}

void AUHost::installPass(std::shared_ptr<InstallRun> run) {
    ++run->pass;
    refreshAvailable([this, run] {
        InstallOutcome outcome;
        outcome.name = run->plan.displayName;
        for (const AUComponentInfo& info : available_) {
            const bool declared =
                std::any_of(run->plan.declaredEffects.begin(), run->plan.declaredEffects.end(),
                            [&](const AUDeclaredComponent& d) { return d.uri == info.id.uri; });
            if (!declared)
                continue;
            (isHosted(info.id) ? outcome.alreadyHosted : outcome.components).push_back(info);
        }
        if (!outcome.components.empty() || !outcome.alreadyHosted.empty()) {
            // Units of a replaced bundle take the new binary, keeping their state and
            // their place; they are not added a second time.
            // The next instantiation loads the new bundle into a fresh world.
            pluginThread().async([state = threadState_] { state->world.reset(); });
            for (const AUComponentInfo& info : outcome.alreadyHosted) {
                for (const auto& unit : hosted_) {
                    if (unit->component().uri != info.id.uri)
                        continue;
                    // The old instance's state is saved on the plug-in thread, then it goes.
                    std::shared_ptr<Lv2PluginInstance> old = std::move(unit->unit);
                    invalidate(unit->id());
                    unit->setAvailability(HostedAU::Availability::loading);
                    scheduleInstantiation(unit, unit->lastKnownFullState, std::move(old));
                }
            }
            if (!outcome.alreadyHosted.empty())
                publishChain();
            outcome.kind = InstallOutcome::Kind::installed;
            run->done(std::move(outcome));
            return;
        }
        if (run->pass >= kInstallDiscoveryPasses) {
            outcome.kind = InstallOutcome::Kind::copiedNotRegistered;
            run->done(std::move(outcome));
            return;
        }
        scheduler().postAfter(
            platform::dispatch::Seconds(kInstallDiscoveryWait), [this, run] { installPass(run); },
            this);
    });
}

} // namespace tavrin

#include "moc_AUHost.cpp"
