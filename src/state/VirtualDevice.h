#pragma once

#include "state/MonitorTap.h"
#include "state/RoutingSource.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace tavrin {

/// A virtual output device published through the plug-in: its sources, its monitors,
/// the mix-device slot that carries it and, for a one-click send, the application it
/// was made for. A plain value; any thread.
struct VirtualDevice {
    static constexpr int minChannelCount = 2;
    static constexpr int maxChannelCount = 64;
    static constexpr int slotCount = 4;

    QUuid id = QUuid::createUuid();
    QString name;
    int channelCount = 2;
    std::vector<RoutingSource> sources;
    std::vector<MonitorTap> monitors;
    std::optional<int> driverSlot;
    std::optional<QString> quickSendBundleID;

    bool operator==(const VirtualDevice&) const = default;

    /// The channels in consecutive pairs ([0, 1], [2, 3], ...; an odd count ends with
    /// a single); empty for 0 channels or fewer.
    ChannelMatrix channelPairs() const;
};

} // namespace tavrin
