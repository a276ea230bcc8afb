#pragma once

#include "state/RoutingSourceKind.h"

#include <QUuid>
#include <vector>

namespace tavrin {

/// Rows of device-channel indexes. For a source, row i lists the device channels that
/// source channel i is sent to; for a monitor, rows 0 and 1 list the device channels
/// mixed into its left and right outputs.
using ChannelMatrix = std::vector<std::vector<int>>;

/// One source feeding a virtual device, with its level, mute, three tone bands and
/// channel matrix. A plain value; any thread.
struct RoutingSource {
    static constexpr double minVolume = 0.0;
    static constexpr double maxVolume = 1.0;
    static constexpr double minToneDB = -24.0;
    static constexpr double maxToneDB = 24.0;

    QUuid id = QUuid::createUuid();
    RoutingSourceKind kind;
    bool isEnabled = true;
    double volume = 1.0;
    bool isMuted = false;
    int channelCount = 2;
    ChannelMatrix routing;
    double eqBassDB = 0.0;
    double eqMidsDB = 0.0;
    double eqTrebleDB = 0.0;

    bool operator==(const RoutingSource&) const = default;

    /// The identity matrix: row i is [i] while i is below `deviceChannels`, else empty;
    /// no rows for a row count of 0 or less.
    static ChannelMatrix defaultRouting(int rows, int deviceChannels);
};

} // namespace tavrin
