#pragma once

#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <optional>
#include <string>

namespace tavrin::platform::audio::pipewire {

/// What the server's mirror knows of a device's node, as far as an IO proc needs it.
struct IOProcNode {
    std::string nodeName;
    std::string mediaClass; ///< Audio/Sink, Audio/Source, Audio/Source/Virtual, Audio/Duplex
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
    /// The device's buffer frame size ('fsiz'), asked of the graph; 0 leaves it alone.
    std::uint32_t quantum = 0;
    /// One of Tavrin's own sinks (the virtual device, a mix device).
    bool tavrinSink = false;
    /// A mix device of routing: its streams stay out of Tavrin's node group, so the
    /// device runs on a clock of its own (own-devices.md, "Mix devices").
    bool mixDevice = false;
    /// object.serial of the node the mirror knows; 0 when not known (the stream then
    /// targets the name).
    std::uint64_t serial = 0;
};

/// The node group of Tavrin's own sinks and the streams around them (one driver).
inline constexpr const char* kTavrinNodeGroup = "tavrin";
/// The clock domain ('clkd') of the devices whose IO procs join that group: real outputs,
/// Tavrin's own sinks and private aggregates. A source runs on a driver of its own.
inline constexpr std::uint32_t kTavrinClockDomain = fourCharCode("tvrn");

/// Whether the node is one of routing's mix devices, or one of Tavrin's own sinks, by
/// Tavrin's name for it (its UID) or a name the server held for it in that one's place
/// ("TavrinDevice_UID.2": another client had the UID first).
bool isMixDevice(const std::string& nodeName);
bool isTavrinSink(const std::string& nodeName);
/// The UID of the sink of Tavrin's a node name stands for ("TavrinDevice_UID.2" gives
/// "TavrinDevice_UID"); any other name as it is.
std::string tavrinSinkUID(const std::string& nodeName);
/// The node.name a sink of Tavrin's asks for when `uid` is held by another node:
/// `<uid>.<n>`, n from 2.
std::string tavrinSinkAlternateName(const std::string& uid, int n);

/// The stream an IO proc on the device is: playback into a real sink or a duplex node
/// (an output first: the engine plays there; in Tavrin's node group, so the virtual
/// device follows that clock), capture from a source, capture from the monitor of one of Tavrin's
/// own sinks (its loopback input, in the group unless the sink is a mix device, whose capture is
/// a node the server links outside the cycle: StreamTarget::linkedByServer) with the proc's
/// output played into that sink. The procs in the group are nodes of Tavrin's cycle
/// (StreamTarget::inTavrinCycle): each capture runs before each playback in every cycle. Nothing
/// for a node Tavrin cannot speak to: no or more than 32 channels, a rate outside 8 kHz to 384 kHz,
/// or another class.
std::optional<StreamTarget> ioProcTarget(const IOProcNode& node);

} // namespace tavrin::platform::audio::pipewire
