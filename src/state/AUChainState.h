#pragma once

#include "state/AUComponentID.h"

#include <QByteArray>
#include <QUuid>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavrin {

/// One hosted unit of the plug-in chain: its component, bypass and its own saved state
/// (opaque bytes that only the host reads). A plain value; any thread.
struct AUNodeState {
    QUuid id = QUuid::createUuid();
    AUComponentID component;
    bool isBypassed = false;
    std::optional<QByteArray> fullState;

    bool operator==(const AUNodeState&) const = default;
};

/// The hosted plug-in chain: on/off and at most eight units in chain order. A plain
/// value; any thread.
struct AUChainState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr std::size_t maxNodes = 8;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::vector<AUNodeState> nodes;

    bool operator==(const AUChainState&) const = default;

    /// A chain keeping only the first eight nodes.
    static AUChainState make(int schemaVersion, bool isEnabled, std::vector<AUNodeState> nodes);
};

} // namespace tavrin
