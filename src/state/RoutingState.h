#pragma once

#include "state/VirtualDevice.h"

#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin {

/// The routing section: the virtual devices, what feeds them and where they are heard.
/// Every writer commits only normalized() states and a loaded state is normalised, so
/// readers may rely on the limits. A plain value; any thread.
struct RoutingState {
    static constexpr int currentSchemaVersion = 2;

    int schemaVersion = currentSchemaVersion;
    bool isEnabled = false;
    std::vector<VirtualDevice> devices;
    std::optional<QUuid> virtualOutputDeviceID;

    bool operator==(const RoutingState&) const = default;

    /// A copy within the limits: even channel counts 2 ... 64, no unknown sources,
    /// matrices of the right shape with valid ascending entries, distinct slots 0 ... 3
    /// handed out lowest-first, a virtual-output device that exists, distinct non-empty
    /// quick-send identifiers, and the current version. Normalising twice changes nothing.
    RoutingState normalized() const;
};

} // namespace tavrin
