#pragma once

#include "state/ExpertEQParams.h"
#include "state/RoutingSource.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace tavrin {

/// Where a virtual device is heard: a physical output device with its own level, mute,
/// two-row matrix (left, right) and optional correction curve. A plain value; any thread.
struct MonitorTap {
    QUuid id = QUuid::createUuid();
    QString deviceUID;
    bool isEnabled = true;
    double volume = 1.0;
    bool isMuted = false;
    ChannelMatrix routing;
    std::optional<ExpertEQParams> eq;

    bool operator==(const MonitorTap&) const = default;
};

} // namespace tavrin
