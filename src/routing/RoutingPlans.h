#pragma once

#include "state/RoutingSource.h"

#include <QUuid>
#include <cstdint>
#include <string>
#include <vector>

/// The value plans a routing unit is built from. Volumes, mutes and tone are not part
/// of any plan: they change live, so equal plans mean the running unit may stay.
/// Plain values; any thread.
namespace tavrin {

/// What one lane of a unit captures and how its channels reach the bus.
struct RoutingLane {
    /// Where a lane's audio comes from. Only the payload of its case is set.
    struct Backing {
        enum class Kind { hardwareInput, processTap, globalExceptTap };
        Kind kind = Kind::globalExceptTap;
        std::string uid;                    ///< hardwareInput: the input device
        std::vector<std::uint32_t> objects; ///< processTap: the application's processes

        static Backing hardwareInput(std::string uid) {
            return {Kind::hardwareInput, std::move(uid), {}};
        }
        static Backing processTap(std::vector<std::uint32_t> objects) {
            return {Kind::processTap, {}, std::move(objects)};
        }
        static Backing globalExceptTap() { return {}; }
        bool operator==(const Backing&) const = default;
    };

    QUuid sourceID;
    /// The input device's UID, the application's bundle id, or "system-other".
    std::string label;
    int channelCount = 1; ///< 1...8
    /// Row i: the bus channels lane input channel i feeds (not validated here).
    ChannelMatrix routing;
    Backing backing;

    bool operator==(const RoutingLane&) const = default;
    /// The lane but for what a running capture takes in place: its wiring, and the
    /// processes its application's tap hears.
    RoutingLane shape() const {
        auto lane = *this;
        lane.routing.clear();
        if (lane.backing.kind == Backing::Kind::processTap)
            lane.backing.objects.clear();
        return lane;
    }
};

/// One physical output device that plays a unit's bus.
struct RoutingMonitorPlan {
    QUuid monitorID;
    std::string deviceUID;
    /// Row j: the bus channels mixed into output channel j of the monitor device.
    ChannelMatrix routing;

    bool operator==(const RoutingMonitorPlan&) const = default;
};

/// The engine's processed master mix joining a unit's bus.
struct RoutingMasterFeedPlan {
    QUuid sourceID;
    /// Row 0: the left channel's bus channels (the only row for one channel); row 1 the right.
    ChannelMatrix routing;
    int channelCount = 2; ///< 1 or 2
    double chainRate = 48000;

    bool operator==(const RoutingMasterFeedPlan&) const = default;
};

} // namespace tavrin
