/*
 * Turns the hosted chain into a storable record and rebuilds the chain from one. Saving asks each
 * ready unit for its current state and remembers the answer, so a unit that cannot answer later is
 * still written with its last known one. Restoring matches nodes to units by id, keeps the
 * matches, creates the rest and retires units the record does not name.
 */
#include "features/auhost/AUHost.h"

#include <algorithm>

namespace tavrin {

std::optional<QByteArray> AUHost::captureFullState(HostedAU& unit) {
    return unit.unit ? unit.unit->saveState() : std::nullopt;
}

bool AUHost::applyFullState(const QByteArray& bytes, Lv2PluginInstance& instance) {
    return instance.restoreState(bytes);
}

AUChainState AUHost::chainState() {
    std::vector<AUNodeState> nodes;
    for (const auto& unit : hosted_) {
        std::optional<QByteArray> state;
        if (unit->availability() == HostedAU::Availability::ready) {
            state = captureFullState(*unit);
            if (state)
                unit->lastKnownFullState = state;
        }
        // Reached by units that are not ready and by ready ones whose save gave nothing; without a
        // remembered state the node is written with none.
        if (!state)
            state = unit->lastKnownFullState;
        nodes.push_back({unit->id(), unit->component(), unit->isBypassed(), state});
    }
    return AUChainState::make(AUChainState::currentSchemaVersion, isEnabled_, std::move(nodes));
}

void AUHost::restore(const AUChainState& state) {
    if (isEnabled_ != state.isEnabled) {
        isEnabled_ = state.isEnabled;
        Q_EMIT isEnabledChanged();
    }
    std::vector<std::shared_ptr<HostedAU>> units;
    // The limit applies before duplicates are dropped, so a repeated id among the first maxNodes
    // records still uses up a place.
    const std::size_t count = std::min(state.nodes.size(), AUChainState::maxNodes);
    for (std::size_t i = 0; i < count; ++i) {
        const AUNodeState& node = state.nodes[i];
        // A record naming one id twice keeps its first node.
        if (std::any_of(units.begin(), units.end(), [&](const auto& u) { return u->id() == node.id; }))
            continue;
        const auto it = std::find_if(hosted_.begin(), hosted_.end(),
                                     [&](const auto& u) { return u->id() == node.id; });
        if (it != hosted_.end()) {
            const std::shared_ptr<HostedAU>& unit = *it;
            unit->setBypassed(node.isBypassed);
            units.push_back(unit);
            // A unit without an instance is scheduled again, except a missing one, which just
            // stores the record's state for a later chainState().
            if (!unit->unit && unit->availability() != HostedAU::Availability::missing) {
                scheduleInstantiation(unit, node.fullState);
            } else if (node.fullState) {
                unit->lastKnownFullState = node.fullState;
                if (unit->unit)
                    applyFullState(*node.fullState, *unit->unit);
            }
        } else {
            auto unit = std::make_shared<HostedAU>(node.id, node.component, node.isBypassed);
            units.push_back(unit);
            scheduleInstantiation(unit, node.fullState);
        }
    }
    for (const auto& unit : hosted_) {
        if (std::none_of(units.begin(), units.end(), [&](const auto& u) { return u == unit; })) {
            ++unit->generation; // an instantiation still queued for it never lands
            invalidate(unit->id());
        }
    }
    // Replaced only now: the loops above search the old hosted_ for units to reuse and units to
    // retire.
    setHosted(std::move(units));
    publishChain();
}

} // namespace tavrin
