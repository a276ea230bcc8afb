#include "state/RoutingSource.h"

namespace tavrin {

ChannelMatrix RoutingSource::defaultRouting(int rows, int deviceChannels) {
    ChannelMatrix matrix;
    for (int i = 0; i < rows; ++i)
        matrix.push_back(i < deviceChannels ? std::vector<int>{i} : std::vector<int>{});
    return matrix;
}

} // namespace tavrin
