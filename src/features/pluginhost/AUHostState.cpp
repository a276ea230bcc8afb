/*
 * Saves the hosted plug-in chain to a record and rebuilds it from one. Both captures read the
 * chain on the host's side and ask the ready instances for their states on the plug-in thread;
 * chainState() gets the answer posted back through the link, while currentChainState() waits for
 * it. restore() matches units to the record by id and sends saved states to the plug-in thread,
 * where applyFullState() gives the plug-in a limited time. An instance that overruns is abandoned,
 * and replaceAbandoned() asks for a new one. lastKnownFullState in each unit stands in whenever a
 * plug-in yields no state.
 */
#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostLink.h"
#include "features/pluginhost/TurtleProbe.h"
#include "features/pluginhost/detail/HostLog.h"
#include "platform/dispatch/StackThread.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace tavrin {

std::optional<QByteArray> AUHost::captureFullState(Lv2PluginInstance& instance) {
    return instance.saveState();
}

// Blocks its thread for up to `limit` while the plug-in restores; the preparation before that is
// outside the limit. Returns true only when the plug-in itself accepted the state. Otherwise
// `refusal` carries the problem, with `slow` set when the preparation timed out and `abandoned`
// when the restore did.
bool AUHost::applyFullState(const QByteArray& bytes,
                            const std::shared_ptr<Lv2PluginInstance>& instance,
                            const PluginStateGuard& guard, const QUuid& unit,
                            std::chrono::milliseconds limit, StateRefusal& refusal) {
    // Named so that it lives until the function returns, on every path; an unnamed result would be
    // destroyed at the end of this line.
    const auto marked = guard.mark(unit);
    TurtleProbe::Failure failure = TurtleProbe::Failure::none;
    std::optional<Lv2PluginInstance::PreparedState> prepared =
        instance->prepareRestore(bytes, &refusal.problem, &failure);
    if (!prepared) {
        refusal.slow = failure == TurtleProbe::Failure::timedOut;
        return false;
    }
    // The plug-in restores on a thread of its own, which this one stops waiting for after
    // the limit: a plug-in that takes longer (or never returns) then holds only that
    // thread, and keeps its instance alive there until it does.
    struct Run {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool ok = false;
        QString problem;
    };
    // Shared ownership, because after a timeout this function returns while the other thread has
    // yet to write its result here. A local object would be gone by then.
    const auto run = std::make_shared<Run>();
    try {
        platform::dispatch::StackThread(
            TurtleProbe::parserThreadStackBytes(),
            [run, kept = instance, prepared = std::move(*prepared)]() mutable {
                QString problem;
                // Runs without the mutex: wait_for() must take it again before it can return, so
                // holding it through a slow restore would defeat the limit.
                const bool ok = kept->applyRestore(prepared, &problem);
                kept.reset(); // freed on the plug-in thread should this be the last
                const std::lock_guard lock(run->mutex);
                run->done = true;
                run->ok = ok;
                run->problem = problem;
                run->finished.notify_all();
            })
            .detach();
    } catch (const std::system_error& e) {
        // The restore never began, so the instance is not abandoned and its unit keeps it.
        refusal.problem = QStringLiteral("no thread could be made for it (%1)").arg(e.what());
        return false;
    }
    std::unique_lock lock(run->mutex);
    // The predicate covers a restore that finished before the wait began, as well as spurious
    // wake-ups. A restore that is done just as the limit expires still counts as finished.
    if (!run->finished.wait_for(lock, limit, [&] { return run->done; })) {
        // The mutex is held again here, so the other thread cannot report itself done between the
        // timeout and this call.
        instance->abandon();
        refusal.abandoned = true;
        refusal.problem = QStringLiteral("the plug-in did not finish restoring it within %1 ms")
                              .arg(limit.count());
        detail::auHostLog().error("Gave up waiting for '{}' to restore a saved state",
                                  instance->facts().name.toStdString());
        return false;
    }
    refusal.problem = run->problem;
    return run->ok;
}

// `given` is only compared, never dereferenced. This runs some time after the restore was given
// up, and a unit that has received another instance by then must keep it.
void AUHost::replaceAbandoned(const QUuid& id, const Lv2PluginInstance* given,
                              std::optional<QByteArray> fullState) {
    for (const auto& unit : hosted_)
        if (unit->id() == id && unit->unit.get() == given && unit->unit->isAbandoned())
            scheduleInstantiation(unit, std::move(fullState));
}

void AUHost::chainState(std::function<void(AUChainState)> done) {
    // The record is the chain as it is now; only the ready units' states are asked for,
    // on the plug-in thread, and come back here.
    std::vector<std::weak_ptr<HostedAU>> units;
    // instances, units and nodes run in parallel, one entry per hosted unit. A unit that is not
    // ready gets a null instance, so that the indexes still match.
    std::vector<std::shared_ptr<Lv2PluginInstance>> instances;
    for (const auto& unit : hosted_) {
        // Held weakly, so a capture under way does not keep a unit alive that is removed from the
        // chain meanwhile.
        units.push_back(unit);
        instances.push_back(unit->availability() == HostedAU::Availability::ready ? unit->unit
                                                                                  : nullptr);
    }
    struct Node {
        QUuid id;
        AUComponentID component;
        bool isBypassed;
        double mix;
    };
    // Copied now: a bypass or mix changed while the states are being captured does not show in
    // this record.
    std::vector<Node> nodes;
    for (const auto& unit : hosted_)
        nodes.push_back({unit->id(), unit->component(), unit->isBypassed(), unit->mix()});
    pluginThread().async([link = link_, instances = std::move(instances), units = std::move(units),
                          nodes = std::move(nodes), enabled = isEnabled_,
                          done = std::move(done)]() mutable {
        // `done` is then never called, so a caller must not count on an answer once the host has
        // gone.
        if (link->isCut())
            return;
        std::vector<std::optional<QByteArray>> captured;
        for (const auto& instance : instances)
            captured.push_back(instance ? captureFullState(*instance) : std::nullopt);
        // Dropped before the result is posted, so this capture no longer keeps an instance alive
        // when `done` runs.
        instances.clear();
        link->post([units = std::move(units), nodes = std::move(nodes),
                    captured = std::move(captured), enabled, done = std::move(done)] {
            std::vector<AUNodeState> record;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                // Null when the unit was removed in the meantime. Its node still goes into the
                // record, with whatever state was captured from it.
                const auto unit = units[i].lock();
                std::optional<QByteArray> state = captured[i];
                if (unit && state)
                    unit->lastKnownFullState = state;
                // A unit that was still loading, or whose plug-in gave nothing, is saved with the
                // state it last had, so saving early does not lose its settings.
                if (!state && unit)
                    state = unit->lastKnownFullState;
                record.push_back(
                    {nodes[i].id, nodes[i].component, nodes[i].isBypassed, state, nodes[i].mix});
            }
            done(
                AUChainState::make(AUChainState::currentSchemaVersion, enabled, std::move(record)));
        });
    });
}

AUChainState AUHost::currentChainState() {
    std::vector<std::shared_ptr<Lv2PluginInstance>> instances;
    for (const auto& unit : hosted_)
        instances.push_back(unit->availability() == HostedAU::Availability::ready ? unit->unit
                                                                                  : nullptr);
    // Sized up front because it is filled by index; with no ready unit every slot simply stays
    // empty.
    std::vector<std::optional<QByteArray>> captured(instances.size());
    // Without a ready unit there is nothing to ask the plug-in thread (nor to wait for).
    if (std::any_of(instances.begin(), instances.end(), [](const auto& i) { return i != nullptr; }))
        pluginThread().sync([&] {
            // Works on the caller's locals by reference, which relies on sync() returning only
            // after this has run. chainState() does not wait and so moves its data in.
            for (std::size_t i = 0; i < instances.size(); ++i) {
                if (instances[i])
                    captured[i] = captureFullState(*instances[i]);
            }
        });
    std::vector<AUNodeState> record;
    // hosted_ can be matched by index with the captured states because this thread was waiting
    // while they were taken.
    for (std::size_t i = 0; i < hosted_.size(); ++i) {
        HostedAU& unit = *hosted_[i];
        if (captured[i])
            unit.lastKnownFullState = captured[i];
        record.push_back({unit.id(), unit.component(), unit.isBypassed(),
                          captured[i] ? captured[i] : unit.lastKnownFullState});
    }
    return AUChainState::make(AUChainState::currentSchemaVersion, isEnabled_, std::move(record));
}

// Makes the chain match the record, in the record's order. A known id keeps its unit, and its
// running instance where possible; a new id gets a unit of its own; units the record does not name
// are invalidated.
void AUHost::restore(const AUChainState& state) {
    if (isEnabled_ != state.isEnabled) {
        isEnabled_ = state.isEnabled;
        Q_EMIT isEnabledChanged();
    }
    std::vector<std::shared_ptr<HostedAU>> units;
    // The cut comes before duplicates are dropped, so a repeated id uses up a place and no later
    // node moves up to fill it.
    const std::size_t count = std::min(state.nodes.size(), AUChainState::maxNodes);
    for (std::size_t i = 0; i < count; ++i) {
        const AUNodeState& node = state.nodes[i];
        // A record naming one id twice keeps its first node.
        if (std::any_of(units.begin(), units.end(),
                        [&](const auto& u) { return u->id() == node.id; }))
            continue;
        const auto it = std::find_if(hosted_.begin(), hosted_.end(),
                                     [&](const auto& u) { return u->id() == node.id; });
        if (it != hosted_.end()) {
            const std::shared_ptr<HostedAU>& unit = *it;
            unit->setBypassed(node.isBypassed);
            unit->setMix(node.mix);
            units.push_back(unit);
            // Without an instance, the state goes along with a new instantiation. A unit whose
            // component is missing takes the branch below instead and just remembers the state, so
            // the next save still contains it.
            if (!unit->unit && unit->availability() != HostedAU::Availability::missing) {
                scheduleInstantiation(unit, node.fullState);
            } else if (node.fullState) {
                // Remembered before the plug-in has accepted it, as the fallback for a later
                // capture that yields nothing. A record without a state leaves both this and the
                // running instance as they are.
                unit->lastKnownFullState = node.fullState;
                if (unit->unit && unit->unit->isAbandoned()) {
                    // Given up in a restore that took too long: a fresh instance takes it.
                    scheduleInstantiation(unit, node.fullState);
                } else if (unit->unit) {
                    // Into the same instance, on the plug-in thread; the instance keeps
                    // rendering meanwhile and its restore never overlaps a render call.
                    pluginThread().async([link = link_, instance = unit->unit,
                                          bytes = *node.fullState, guard = stateGuard_,
                                          limit = restoreTimeLimit(), id = unit->id(),
                                          self = QPointer<AUHost>(this)] {
                        if (link->isCut())
                            return;
                        // Serves replaceAbandoned() as an identity only, so the posted callbacks
                        // need not keep the instance alive.
                        const Lv2PluginInstance* given = instance.get();
                        // Asked again on this thread, because the answer may have changed since
                        // the restore was queued. Of two quick restores the first may overrun; the
                        // second then finds the instance given up and sends its own bytes to a new
                        // one.
                        if (instance->isAbandoned()) {
                            // Given up in a restore asked for before this one.
                            link->post([self, id, given, bytes] {
                                // Tested on the host's scheduler, as the host may be destroyed
                                // between posting and running.
                                if (self)
                                    self->replaceAbandoned(id, given, bytes);
                            });
                            return;
                        }
                        StateRefusal refusal;
                        if (applyFullState(bytes, instance, guard, id, limit, refusal))
                            return;
                        link->post([self, id, refusal, given] {
                            if (!self)
                                return;
                            // The replacement gets no state from here, as these bytes are the ones
                            // that overran. The branch above does pass its bytes on, since that
                            // instance never tried them.
                            self->stateRefused(id, refusal);
                            if (refusal.abandoned)
                                self->replaceAbandoned(id, given, std::nullopt);
                        });
                    });
                }
            }
        } else {
            auto unit = std::make_shared<HostedAU>(node.id, node.component, node.isBypassed);
            unit->setMix(node.mix);
            units.push_back(unit);
            scheduleInstantiation(unit, node.fullState);
        }
    }
    // Must run before setHosted(), while hosted_ still lists the units that are about to leave.
    for (const auto& unit : hosted_) {
        if (std::none_of(units.begin(), units.end(), [&](const auto& u) { return u == unit; })) {
            ++*unit->generation; // an instantiation still under way for it never lands
            invalidate(unit->id());
        }
    }
    // The new list goes in as a whole and is published after that, so the published chain is the
    // restored one.
    setHosted(std::move(units));
    publishChain();
}

} // namespace tavrin
