#include "features/pluginhost/AUHost.h"
#include "features/pluginhost/AUHostLink.h"

#include <algorithm>

namespace tavrin {

std::optional<QByteArray> AUHost::captureFullState(Lv2PluginInstance& instance) {
    return instance.saveState();
}

bool AUHost::applyFullState(const QByteArray& bytes, Lv2PluginInstance& instance,
                            const PluginStateGuard& guard, const QUuid& unit, QString* problem) {
    const auto marked = guard.mark(unit);
    return instance.restoreState(bytes, problem);
}

void AUHost::chainState(std::function<void(AUChainState)> done) {
    // The record is the chain as it is now; only the ready units' states are asked for,
    // on the plug-in thread, and come back here.
    std::vector<std::weak_ptr<HostedAU>> units;
    std::vector<std::shared_ptr<Lv2PluginInstance>> instances;
    for (const auto& unit : hosted_) {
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
    std::vector<Node> nodes;
    for (const auto& unit : hosted_)
        nodes.push_back({unit->id(), unit->component(), unit->isBypassed(), unit->mix()});
    pluginThread().async([link = link_, instances = std::move(instances), units = std::move(units),
                          nodes = std::move(nodes), enabled = isEnabled_,
                          done = std::move(done)]() mutable {
        if (link->isCut())
            return;
        std::vector<std::optional<QByteArray>> captured;
        for (const auto& instance : instances)
            captured.push_back(instance ? captureFullState(*instance) : std::nullopt);
        instances.clear();
        link->post([units = std::move(units), nodes = std::move(nodes),
                    captured = std::move(captured), enabled, done = std::move(done)] {
            std::vector<AUNodeState> record;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const auto unit = units[i].lock();
                std::optional<QByteArray> state = captured[i];
                if (unit && state)
                    unit->lastKnownFullState = state;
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
    std::vector<std::optional<QByteArray>> captured(instances.size());
    // Without a ready unit there is nothing to ask the plug-in thread (nor to wait for).
    if (std::any_of(instances.begin(), instances.end(), [](const auto& i) { return i != nullptr; }))
        pluginThread().sync([&] {
            for (std::size_t i = 0; i < instances.size(); ++i) {
                if (instances[i])
                    captured[i] = captureFullState(*instances[i]);
            }
        });
    std::vector<AUNodeState> record;
    for (std::size_t i = 0; i < hosted_.size(); ++i) {
        HostedAU& unit = *hosted_[i];
        if (captured[i])
            unit.lastKnownFullState = captured[i];
        record.push_back({unit.id(), unit.component(), unit.isBypassed(),
                          captured[i] ? captured[i] : unit.lastKnownFullState});
    }
    return AUChainState::make(AUChainState::currentSchemaVersion, isEnabled_, std::move(record));
}

void AUHost::restore(const AUChainState& state) {
    if (isEnabled_ != state.isEnabled) {
        isEnabled_ = state.isEnabled;
        Q_EMIT isEnabledChanged();
    }
    std::vector<std::shared_ptr<HostedAU>> units;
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
            if (!unit->unit && unit->availability() != HostedAU::Availability::missing) {
                scheduleInstantiation(unit, node.fullState);
            } else if (node.fullState) {
                unit->lastKnownFullState = node.fullState;
                if (unit->unit) {
                    // Into the same instance, on the plug-in thread; the instance keeps
                    // rendering meanwhile and its restore never overlaps a render call.
                    pluginThread().async([link = link_, instance = unit->unit,
                                          bytes = *node.fullState, guard = stateGuard_,
                                          id = unit->id(), self = QPointer<AUHost>(this)] {
                        if (link->isCut())
                            return;
                        QString problem;
                        if (applyFullState(bytes, *instance, guard, id, &problem))
                            return;
                        link->post([self, id, problem] {
                            if (self)
                                self->stateRefused(id, problem);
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
    for (const auto& unit : hosted_) {
        if (std::none_of(units.begin(), units.end(), [&](const auto& u) { return u == unit; })) {
            ++*unit->generation; // an instantiation still under way for it never lands
            invalidate(unit->id());
        }
    }
    setHosted(std::move(units));
    publishChain();
}

} // namespace tavrin
