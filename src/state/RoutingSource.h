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
    /// Adds `busChannel` to row `sourceChannel`, or removes every occurrence of it when
    /// the row lists it already; a row index outside the matrix changes nothing.
    static void toggleRoute(ChannelMatrix& matrix, int sourceChannel, int busChannel);

    // Edits made by the routing pages. Out-of-range numbers are clamped; a NaN keeps
    // the stored value.
    void setEnabled(bool enabled) { isEnabled = enabled; }
    void setVolume(double value);
    void toggleMute() { isMuted = !isMuted; }
    void setToneEQ(double bassDB, double midsDB, double trebleDB);
    void resetToneEQ();
    /// Stored as given: the routing state's normalisation fits it to the device.
    void setChannelCount(int count) { channelCount = count; }
    void toggleRoute(int sourceChannel, int busChannel) {
        toggleRoute(routing, sourceChannel, busChannel);
    }
};

} // namespace tavrin
