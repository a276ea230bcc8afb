// LV2 hosting: one saved unit of the hosted LV2 plug-in chain.
#pragma once

#include "state/AUComponentID.h"

#include <QByteArray>
#include <QUuid>
#include <optional>

namespace tavrin {

/// One hosted unit of the plug-in chain: its component, bypass, wet share and its own
/// saved state (opaque bytes that only the host reads). A plain value; any thread.
struct AUNodeState {
    QUuid id = QUuid::createUuid();
    AUComponentID component;
    bool isBypassed = false;
    std::optional<QByteArray> fullState;
    /// How much of the unit's output is heard while it is not bypassed: 0 dry, 1 wet.
    double mix = 1.0;

    bool operator==(const AUNodeState&) const = default;
};

} // namespace tavrin
