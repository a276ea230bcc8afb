#include "state/VirtualDevice.h"

namespace tavrin {

ChannelMatrix VirtualDevice::channelPairs() const {
    ChannelMatrix pairs;
    for (int c = 0; c < channelCount; c += 2)
        pairs.push_back(c + 1 < channelCount ? std::vector<int>{c, c + 1} : std::vector<int>{c});
    return pairs;
}

} // namespace tavrin
