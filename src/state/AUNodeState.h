#pragma once

#include "state/AUComponentID.h"

#include <QByteArray>
#include <QUuid>
#include <optional>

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

} // namespace tavrin
