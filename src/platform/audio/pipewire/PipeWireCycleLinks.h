#pragma once

#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"

#include <cstdint>
#include <functional>
#include <map>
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
/// - the order port of every ordered capture (the capture procs' nodes and
///   `otherCaptures`, the aggregates that read) to the order port of every ordered
///   playback, so the graph runs every capture of the cycle before every playback;
/// - but for an aggregate that takes over another one's reading (`successions`: newer node
///   to older node): the older one's order output to its order input, its own order links
///   to the playbacks once that link is active (`active`: the links the daemon says are),
///   and the older one's to the playbacks only until those are active. A link into a
///   running playback's order port, made or removed, may let the playback run early in
///   that cycle: the older aggregate, which writes until the newer one leads alone, is
///   then the first of them to finish;
/// - a capture that joins playbacks other captures already stand ahead of (`active`), and
///   takes over no aggregate's reading: first the order outputs of those others into its
///   order input, and its order links to the playbacks (a proc's, with its links to its
///   sink) only once those are active; they stay while both are in the cycle. In the cycle
///   a link into a running playback's order port takes effect, the one left unfinished as
///   the playback runs is then the newcomer;
/// - an aggregate of `feeds` (its node to the node names of the sinks it feeds) ahead of
///   those sinks' playbacks only: linked or unlinked, it changes no other playback's order;
/// - a capture asked to lead a playback alone (`leaders`: capture node to playback node, a
///   leg the render is to take over): once its own order link there is active, the captures
///   that run before it (into its order input, active) give their links into that playback
///   up, and run before it through the leader. Removed while the graph runs, such a link may
///   let the playback run once the one that goes finished and before the leader, in a cycle
///   the render still reads the one that goes: at 128 frames, with the old leg's link
///   removed as it stopped, the render had taken the new leg and read nothing of it.
/// Nothing for a node or sink not in the graph yet, or without its ports.
std::set<PipeWirePortLinks::Ends>
cycleLinks(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs,
           const std::vector<std::uint32_t>& otherCaptures,
           const std::set<PipeWirePortLinks::Ends>& active = {},
           const std::map<std::uint32_t, std::uint32_t>& successions = {},
           const std::map<std::uint32_t, std::set<std::string>>& feeds = {},
           const std::set<std::pair<std::uint32_t, std::uint32_t>>& leaders = {});

/// Of `aggregates`, those that lead into every ordered playback they go ahead of (every one,
/// or those of the sinks `feeds` names for them) alone: their links there
/// active (`active`), after the aggregate they take over from (`successions`), whose own
/// links there are no longer `held` (asked of the daemon: the mirror tells a link that
/// went only with its next other change). What such an aggregate writes in a cycle is read
/// after it, whatever the links' changes did.
std::set<std::uint32_t>
aggregatesLeadingAlone(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs,
                       const std::vector<std::uint32_t>& aggregates,
                       const std::set<PipeWirePortLinks::Ends>& active,
                       const std::set<PipeWirePortLinks::Ends>& held,
                       const std::map<std::uint32_t, std::uint32_t>& successions,
                       const std::map<std::uint32_t, std::set<std::string>>& feeds = {});

/// `wanted` as it may change now where some links may change only in a quiet part of a
/// cycle (an order link into a running playback, a link into a running aggregate's inputs):
/// `waitFor` says, of a link, the nanoseconds until then (0: now, or not such a link). Such
/// a link not in `made` stays unmade, and so does every other link of its output's node not
/// made yet, so that node is linked whole; one in `made` that `wanted` leaves out stays. The
/// nearest of those waits, 0 where none.
std::int64_t
holdLinksUntilQuiet(std::set<PipeWirePortLinks::Ends>& wanted,
                    const std::set<PipeWirePortLinks::Ends>& made,
                    const std::function<std::int64_t(const PipeWirePortLinks::Ends&)>& waitFor);

/// The links that carry what the sink `from` plays on into the sink `to`: its monitor
/// ports to the other's playback ports, paired as cycleLinks() pairs a proc's ports with its
/// sink's. None where either has no such ports yet.
std::set<PipeWirePortLinks::Ends> monitorBridge(const GraphSnapshot& graph, std::uint32_t from,
                                                std::uint32_t to);

/// The links from the monitor of `sink` (the node the applications a tap mutes play into;
/// 0: none) into the sense ports of each ordered playback of `procs`, in port order: each
/// playback hears in its own cycle what that sink carries. None where either has no such
/// ports yet.
std::set<PipeWirePortLinks::Ends>
senseLinks(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs, std::uint32_t sink);

/// The smallest quantum, in frames at the graph's rate, that a player of another client asks
/// for (`node.latency`) where it plays through Tavrin's cycle: an output stream linked into a
/// sink a proc node of the cycle plays into or hears, or linked nowhere (a stream the session
/// manager is moving between sinks is, for a moment). 0: none asks for one.
std::uint32_t playersQuantum(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs);

} // namespace tavrin::platform::audio::pipewire
