/*
 * Builds and edits the channel matrix of a source and limits its level and tone values. The
 * setters hand the stored value to clampOr as the fallback, which is what keeps it when the input
 * is NaN.
 */
#include "state/RoutingSource.h"

#include "engine/dsp/Clamp.h"

#include <algorithm>

namespace tavrin {

ChannelMatrix RoutingSource::defaultRouting(int rows, int deviceChannels) {
    ChannelMatrix matrix;
    // Four rows on a device of two channels give [0], [1], [], []: the extra source channels are
    // sent nowhere.
    for (int i = 0; i < rows; ++i)
        matrix.push_back(i < deviceChannels ? std::vector<int>{i} : std::vector<int>{});
    return matrix;
}

void RoutingSource::toggleRoute(ChannelMatrix& matrix, int sourceChannel, int busChannel) {
    if (sourceChannel < 0 || sourceChannel >= static_cast<int>(matrix.size()))
        return;
    auto& row = matrix[static_cast<std::size_t>(sourceChannel)];
    // An added channel goes to the end, so adding 0 to [1] gives [1, 0];
    // RoutingState::normalized() sorts the row later.
    if (std::find(row.begin(), row.end(), busChannel) != row.end())
        std::erase(row, busChannel);
    else
        row.push_back(busChannel);
}

void RoutingSource::setVolume(double value) {
    volume = clampOr(value, minVolume, maxVolume, volume);
}

void RoutingSource::setToneEQ(double bassDB, double midsDB, double trebleDB) {
    eqBassDB = clampOr(bassDB, minToneDB, maxToneDB, eqBassDB);
    eqMidsDB = clampOr(midsDB, minToneDB, maxToneDB, eqMidsDB);
    eqTrebleDB = clampOr(trebleDB, minToneDB, maxToneDB, eqTrebleDB);
}

void RoutingSource::resetToneEQ() {
    eqBassDB = 0.0;
    eqMidsDB = 0.0;
    eqTrebleDB = 0.0;
}

} // namespace tavrin
