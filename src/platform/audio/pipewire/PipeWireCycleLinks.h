#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tavrin::platform::audio::pipewire {

/// A node of one of the server's IO procs that the server links (a pw_filter of its own,
/// see StreamTarget::filterNode()): in Tavrin's cycle, or outside it and never ordered.
struct CycleProcNode {
    std::uint32_t node = 0;
    /// Plays into `sink`; otherwise captures what `sink` plays (its monitor).
    bool playback = false;
    /// node.name of the sink.
    std::string sink;
    /// object.serial of the sink the proc was made for; 0 to go by name alone. Another
    /// client's node may wear the sink's name.
    std::uint64_t sinkSerial = 0;
    /// A node of Tavrin's cycle, ordered against the others by its order port; otherwise
    /// (a mix device's capture, what a proc plays into a sink of Tavrin's) linked to its
    /// sink alone.
    bool ordered = true;
};

/// The links Tavrin's cycle wants in `graph`:
/// - each proc node's channel ports with its sink: a playback's to the sink's playback
///   ports, a capture's from the sink's monitor ports, paired by audio.channel and, for
///   channels that do not pair so, in each node's port order (port.id, not the global id). One of
///   Tavrin's own sinks found by name (a mix device) is the node this client made, never another
///   client's of that name;
/// - the order port of every ordered capture proc's node to the order port of every
///   ordered playback, so the graph runs every capture of the cycle before every playback;
/// - for `otherCaptures`, the aggregates that read, oldest first: each one's order output
///   to the next one's order input, and to the playbacks' order ports the newest of them
///   that runs after the one before it, and each older one only until the next one is
///   linked so, as `active` (the links the daemon says are active) shows (a link into a running
///   playback's order port, made or removed, may let the playback run early in that cycle: the
///   older aggregate must then be the first to finish, and it is the one writing until the newer
///   leads alone).
/// Nothing for a node or sink not in the graph yet, or without its ports.
std::set<PipeWirePortLinks::Ends> cycleLinks(const GraphSnapshot& graph,
                                             const std::vector<CycleProcNode>& procs,
                                             const std::vector<std::uint32_t>& otherCaptures,
                                             const std::set<PipeWirePortLinks::Ends>& active = {});

/// The newest of `aggregates` (oldest first) once it alone of them leads into every ordered
/// playback, after the one before it: its links there active (`active`) and no older one's
/// left in `graph`. What it writes in a cycle is then read after it, whatever the links'
/// changes did. 0 while not.
std::uint32_t aggregateLeadingAlone(const GraphSnapshot& graph,
                                    const std::vector<CycleProcNode>& procs,
                                    const std::vector<std::uint32_t>& aggregates,
                                    const std::set<PipeWirePortLinks::Ends>& active);

} // namespace tavrin::platform::audio::pipewire
