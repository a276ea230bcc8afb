// LV2 hosting: the saved chain of hosted LV2 plug-ins.
#pragma once

#include "state/AUNodeState.h"

#include <QByteArray>
#include <QUuid>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavrin {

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
