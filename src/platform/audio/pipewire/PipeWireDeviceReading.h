#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"

#include <cstdint>
#include <string>

/// How a node of the mirror reads as a device: channels, whether Tavrin can use it at
/// all, its transport and its rates. Plain functions: any thread.
namespace tavrin::platform::audio::pipewire {

inline constexpr std::uint32_t kMaximumChannels = 32;
inline constexpr std::uint32_t kMaximumRate = 384000;

/// A node's channels in each direction, or why it is refused (then non-empty).
struct NodeReading {
    std::uint32_t outputChannels = 0;
    std::uint32_t inputChannels = 0;
    std::string refusal;
};

/// Channels come from the running format, else the node's audio.channels, else its
/// offered formats; the rate likewise. Refused: a name that is no outside identifier
/// (isOutsideIdentifier(): it becomes the device's UID), 0 or more than kMaximumChannels
/// channels, a stated rate of 0 or above kMaximumRate, only compressed formats, a
/// sample format PipeWire does not name, or a class that is no device.
NodeReading readNode(const GraphNode& node);

/// The transport of a node (a four-character code of AudioServerConstants.h), from its
/// card (null: none, a virtual device) and the card's active route for it (or null).
std::uint32_t transportOf(const GraphNode& node, const GraphDevice* card, const DeviceRoute* route);

/// Whether the node's offered formats take `rate` (a node that states none takes any).
bool rateOffered(const GraphNode& node, double rate);

} // namespace tavrin::platform::audio::pipewire
