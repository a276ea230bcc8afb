#include "platform/audio/pipewire/PipeWireCycleLinks.h"

#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>

namespace tavrin::platform::audio::pipewire {

namespace {

using Ports = std::vector<const GraphPort*>;

/// Pairs outputs with inputs: by audio.channel first, then the rest in port order.
void pair(const Ports& outputs, const Ports& inputs, std::set<PipeWirePortLinks::Ends>& links) {
    std::vector<bool> outputUsed(outputs.size()), inputUsed(inputs.size());
    const auto add = [&](std::size_t o, std::size_t i) {
        links.insert({outputs[o]->node, outputs[o]->id, inputs[i]->node, inputs[i]->id});
        outputUsed[o] = inputUsed[i] = true;
    };
    for (std::size_t o = 0; o < outputs.size(); ++o)
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (!inputUsed[i] && !outputs[o]->channel.empty() &&
                outputs[o]->channel == inputs[i]->channel) {
                add(o, i);
                break;
            }
    std::size_t i = 0;
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        if (outputUsed[o])
            continue;
        while (i < inputs.size() && inputUsed[i])
            ++i;
        if (i == inputs.size())
            break;
        add(o, i);
    }
}

} // namespace

namespace {

/// A graph's ports by node and direction, each node's in its own order (port.id): the
/// registry reuses the global ids of ports that went, so a sink made again may be numbered
/// out of its channels' order.
struct NodePorts {
    std::map<std::uint32_t, Ports> inputs, outputs;
    /// The links the graph shows, made whether or not active yet.
    std::set<PipeWirePortLinks::Ends> shown;
    explicit NodePorts(const GraphSnapshot& graph) {
        for (const auto& [id, port] : graph.ports)
            (port.output ? outputs : inputs)[port.node].push_back(&port);
        for (const auto& [id, link] : graph.links)
            shown.insert({link.outputNode, link.outputPort, link.inputNode, link.inputPort});
        for (auto* byNode : {&inputs, &outputs})
            for (auto& [node, ports] : *byNode)
                std::stable_sort(
                    ports.begin(), ports.end(),
                    [](const GraphPort* a, const GraphPort* b) { return a->index < b->index; });
    }
};

const GraphPort* orderPort(const Ports& ports) {
    for (const auto* port : ports)
        if (port->name == PipeWireStream::kOrderPortName)
            return port;
    return nullptr;
}

Ports channelPorts(const Ports& ports) {
    Ports channels;
    for (const auto* port : ports)
        if (PipeWireStream::isChannelPort(port->name))
            channels.push_back(port);
    return channels;
}

/// Whether the daemon says a link from `from` to `to` is active: its announcement comes
/// before it takes effect.
bool standing(const std::set<PipeWirePortLinks::Ends>& active, const GraphPort* from,
              const GraphPort* to) {
    return from != nullptr && to != nullptr &&
           active.count({from->node, from->id, to->node, to->id}) != 0;
}

/// A playback of the cycle's order input, and the node name of the sink it plays into.
struct PlaybackOrder {
    const GraphPort* port = nullptr;
    std::string sink;
};

/// What a capture of the cycle (a proc's node, or an aggregate that takes over no other
/// one's reading) runs after before it joins its playbacks. A link into a running
/// playback's order port counts from the next cycle on, and in the cycle it takes effect
/// the playback may be told to run once all but one of the nodes linked into it finished:
/// at 128 frames the engine's output so ran after a new capture and before the aggregate
/// that writes its ring, a silent cycle at per-app off. So a capture that joins playbacks
/// other captures already stand ahead of first runs after those (into its order input),
/// and joins once those links are active: the one left unfinished as a playback runs is
/// then the newcomer, whose leg the render does not read yet. Once it runs after one, it
/// stays so while both are in the cycle: a link into its order port that goes can let it
/// run early too.
struct Joining {
    /// The order outputs it runs after.
    Ports after;
    /// Every one of those links active: it may join.
    bool chained = true;
};

Joining joining(const std::set<PipeWirePortLinks::Ends>& active, NodePorts& ports,
                const GraphPort* out, const GraphPort* in, const Ports& playbacks,
                const Ports& captures, const std::set<const GraphPort*>& steppingBack) {
    Joining joins;
    if (out == nullptr || in == nullptr)
        return joins;
    const auto aheadOfOne = [&](const GraphPort* capture) {
        return std::any_of(playbacks.begin(), playbacks.end(), [&](const GraphPort* playback) {
            return standing(active, capture, playback);
        });
    };
    for (const auto* other : captures)
        if (other != out && standing(active, other, in))
            joins.after.push_back(other);
    // One already linked into a playback has joined: taken out again to wait, its playback
    // read nothing of it meanwhile (a send's aggregate made beside the App Mixer's, 42 ms).
    const bool linked = std::any_of(playbacks.begin(), playbacks.end(), [&](const GraphPort* p) {
        return standing(ports.shown, out, p);
    });
    // One stepping back behind a leader (below) has joined long since.
    if (!aheadOfOne(out) && !linked && steppingBack.count(out) == 0)
        for (const auto* other : captures) {
            if (other == out ||
                std::find(joins.after.begin(), joins.after.end(), other) != joins.after.end())
                continue;
            // Never both ways round: one that runs after this one already stays so.
            const auto* otherIn = orderPort(ports.inputs[other->node]);
            if (aheadOfOne(other) && !standing(active, out, otherIn))
                joins.after.push_back(other);
        }
    joins.chained =
        std::all_of(joins.after.begin(), joins.after.end(),
                    [&](const GraphPort* other) { return standing(active, other, in); });
    return joins;
}

/// The order outputs of the cycle's ordered capture procs.
Ports captureOrdersOf(NodePorts& ports, const std::vector<CycleProcNode>& procs) {
    Ports orders;
    for (const auto& proc : procs)
        if (!proc.playback && proc.ordered)
            if (const auto* order = orderPort(ports.outputs[proc.node]))
                orders.push_back(order);
    return orders;
}

/// The order links into a playback that give way to a capture asked to lead it alone
/// (`leaders`: capture node to playback node): those of each capture that runs before the
/// leader (into its order input, active), once the leader's own link there is active.
/// Removed while the graph runs, such a link may let the playback run in that cycle once
/// the capture that goes finished and before the leader: the render still reads the one
/// that goes then, and from the next cycles on the playback runs after both, the one that
/// goes first, by the leader. The render takes the leader's leg only after that
/// (AudioServer::captureLeads()).
struct GivingWay {
    std::set<PipeWirePortLinks::Ends> links;
    /// Their captures: no newcomers to be put behind another (joining()).
    std::set<const GraphPort*> steppingBack;
};

GivingWay givingWay(const std::set<PipeWirePortLinks::Ends>& active, NodePorts& ports,
                    const std::set<std::pair<std::uint32_t, std::uint32_t>>& leaders,
                    const Ports& captures) {
    GivingWay way;
    for (const auto& [leader, playback] : leaders) {
        const auto* leaderOut = orderPort(ports.outputs[leader]);
        const auto* leaderIn = orderPort(ports.inputs[leader]);
        const auto* into = orderPort(ports.inputs[playback]);
        if (!standing(active, leaderOut, into) || leaderIn == nullptr)
            continue;
        for (const auto* capture : captures)
            if (capture != leaderOut && standing(active, capture, leaderIn)) {
                way.links.insert({capture->node, capture->id, into->node, into->id});
                way.steppingBack.insert(capture);
            }
    }
    return way;
}

/// The order outputs of the cycle's captures: the capture procs', then the reading
/// aggregates'.
Ports cycleCaptures(NodePorts& ports, const Ports& captureOrders,
                    const std::vector<std::uint32_t>& aggregates) {
    Ports captures = captureOrders;
    for (const auto node : aggregates)
        if (const auto* out = orderPort(ports.outputs[node]))
            captures.push_back(out);
    return captures;
}

/// The reading aggregates' order ports and which of them go ahead of the playbacks. A link
/// into a running node's order port, made or removed, can let that node run before one of
/// the others linked into it in the cycle it takes effect (the daemon counts the change
/// from the next cycle on): the engine's output then finds nothing of the aggregate that
/// writes its ring. So an aggregate that takes over another one's reading first runs after
/// that one (into its order input), joins the playbacks only once that link is active, and
/// the older one's link to the playbacks goes once the newer one's is active: the first of
/// them to finish in a cycle is then the older one, which writes the ring until the newer
/// one leads alone and takes over. For the same reason an aggregate that feeds some outputs
/// alone (`feeds`) is linked to their playbacks only: coming and going, it leaves the
/// others' order as it was.
struct AggregateOrder {
    std::vector<const GraphPort*> outs, ins;
    /// The index of the aggregate each one takes over from, or -1.
    std::vector<int> older;
    /// The playbacks (indices into the cycle's) each one goes ahead of.
    std::vector<std::vector<std::size_t>> targets;
    /// For one that takes over none: what it runs after as it joins (joining()).
    std::vector<Joining> joins;
    /// Runs after the one it takes over from (one that takes over none: after what it
    /// joins behind); linked into every one of its playbacks' order ports; wanted ahead of
    /// the playbacks.
    std::vector<bool> chained, leadsAll, ahead;

    AggregateOrder(const std::set<PipeWirePortLinks::Ends>& active, NodePorts& ports,
                   const std::vector<std::uint32_t>& aggregates,
                   const std::vector<PlaybackOrder>& playbackOrders,
                   const std::map<std::uint32_t, std::uint32_t>& successions,
                   const std::map<std::uint32_t, std::set<std::string>>& feeds,
                   const Ports& captures, const std::set<const GraphPort*>& steppingBack = {}) {
        const std::size_t n = aggregates.size();
        for (const auto node : aggregates) {
            outs.push_back(orderPort(ports.outputs[node]));
            ins.push_back(orderPort(ports.inputs[node]));
            int from = -1;
            if (const auto it = successions.find(node); it != successions.end())
                for (std::size_t j = 0; j < n; ++j)
                    if (aggregates[j] == it->second && it->second != node)
                        from = int(j);
            older.push_back(from);
            const auto fed = feeds.find(node);
            auto& mine = targets.emplace_back();
            for (std::size_t p = 0; p < playbackOrders.size(); ++p)
                if (fed == feeds.end() || fed->second.count(playbackOrders[p].sink) != 0)
                    mine.push_back(p);
        }
        chained.assign(n, false);
        leadsAll.assign(n, false);
        ahead.assign(n, false);
        joins.assign(n, {});
        for (std::size_t i = 0; i < n; ++i) {
            // One that another takes over from stays where it is: the newer one runs after it.
            const bool succeeded = std::find(older.begin(), older.end(), int(i)) != older.end();
            if (older[i] < 0 && !succeeded) {
                Ports playbacks;
                for (const auto p : targets[i])
                    playbacks.push_back(playbackOrders[p].port);
                joins[i] =
                    joining(active, ports, outs[i], ins[i], playbacks, captures, steppingBack);
            }
            chained[i] = older[i] < 0 ? joins[i].chained
                                      : standing(active, outs[std::size_t(older[i])], ins[i]);
            leadsAll[i] = !targets[i].empty() &&
                          std::all_of(targets[i].begin(), targets[i].end(), [&](std::size_t p) {
                              return standing(active, outs[i], playbackOrders[p].port);
                          });
        }
        for (std::size_t i = 0; i < n; ++i) {
            bool replaced = false;
            for (std::size_t j = 0; j < n; ++j)
                replaced = replaced || (older[j] == int(i) && chained[j] && leadsAll[j]);
            ahead[i] = outs[i] != nullptr && chained[i] && !replaced;
        }
    }
};

std::vector<PlaybackOrder> playbackOrdersOf(NodePorts& ports,
                                            const std::vector<CycleProcNode>& procs) {
    std::vector<PlaybackOrder> orders;
    for (const auto& proc : procs)
        if (proc.playback && proc.ordered)
            if (const auto* order = orderPort(ports.inputs[proc.node]))
                orders.push_back({order, proc.sink});
    return orders;
}

} // namespace

std::set<PipeWirePortLinks::Ends>
cycleLinks(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs,
           const std::vector<std::uint32_t>& otherCaptures,
           const std::set<PipeWirePortLinks::Ends>& active,
           const std::map<std::uint32_t, std::uint32_t>& successions,
           const std::map<std::uint32_t, std::set<std::string>>& feeds,
           const std::set<std::pair<std::uint32_t, std::uint32_t>>& leaders) {
    NodePorts nodePorts(graph);
    auto& inputs = nodePorts.inputs;
    auto& outputs = nodePorts.outputs;

    std::set<PipeWirePortLinks::Ends> links;
    // A capture proc's links with its sink, by its order port: an ordered one that waits to
    // join its playbacks is linked whole once it may.
    std::map<const GraphPort*, std::set<PipeWirePortLinks::Ends>> hearing;
    for (const auto& proc : procs) {
        const GraphNode* sink = nullptr;
        if (proc.sinkSerial != 0) {
            for (const auto& [id, node] : graph.nodes)
                if (node.ready && node.serial == proc.sinkSerial)
                    sink = &node;
        } else {
            // A mix device, made again under its name, goes by it: only the node Tavrin
            // made is the device.
            sink = isTavrinSink(proc.sink) ? graph.ownNodeNamed(proc.sink)
                                           : graph.nodeNamed(proc.sink);
        }
        if (proc.playback) {
            if (sink != nullptr) {
                Ports playbackPorts;
                for (const auto* port : inputs[sink->id])
                    if (!port->monitor)
                        playbackPorts.push_back(port);
                pair(channelPorts(outputs[proc.node]), playbackPorts, links);
            }
        } else {
            std::set<PipeWirePortLinks::Ends> hears;
            if (sink != nullptr) {
                Ports monitorPorts;
                for (const auto* port : outputs[sink->id])
                    if (port->monitor)
                        monitorPorts.push_back(port);
                pair(monitorPorts, channelPorts(inputs[proc.node]), hears);
            }
            if (const auto* order = proc.ordered ? orderPort(outputs[proc.node]) : nullptr)
                hearing[order].insert(hears.begin(), hears.end());
            else
                links.insert(hears.begin(), hears.end());
        }
    }
    const auto playbackOrders = playbackOrdersOf(nodePorts, procs);
    const auto captureOrders = captureOrdersOf(nodePorts, procs);
    const auto captures = cycleCaptures(nodePorts, captureOrders, otherCaptures);
    const auto way = givingWay(active, nodePorts, leaders, captures);
    const AggregateOrder order(active, nodePorts, otherCaptures, playbackOrders, successions, feeds,
                               captures, way.steppingBack);
    const auto runAfter = [&](const Ports& after, const GraphPort* in) {
        for (const auto* other : after)
            links.insert({other->node, other->id, in->node, in->id});
    };
    for (std::size_t i = 0; i < otherCaptures.size(); ++i) {
        if (const int from = order.older[i];
            from >= 0 && order.outs[std::size_t(from)] != nullptr && order.ins[i] != nullptr)
            links.insert({order.outs[std::size_t(from)]->node, order.outs[std::size_t(from)]->id,
                          order.ins[i]->node, order.ins[i]->id});
        runAfter(order.joins[i].after, order.ins[i]);
        if (order.ahead[i])
            for (const auto p : order.targets[i])
                links.insert({order.outs[i]->node, order.outs[i]->id, playbackOrders[p].port->node,
                              playbackOrders[p].port->id});
    }
    Ports playbacks;
    for (const auto& playback : playbackOrders)
        playbacks.push_back(playback.port);
    for (const auto* capture : captureOrders) {
        const auto* in = orderPort(inputs[capture->node]);
        const auto joins =
            joining(active, nodePorts, capture, in, playbacks, captures, way.steppingBack);
        runAfter(joins.after, in);
        if (!joins.chained)
            continue;
        const auto& hears = hearing[capture];
        links.insert(hears.begin(), hears.end());
        for (const auto* playback : playbacks)
            links.insert({capture->node, capture->id, playback->node, playback->id});
    }
    for (const auto& ends : way.links)
        links.erase(ends);
    return links;
}

std::set<std::uint32_t>
aggregatesLeadingAlone(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs,
                       const std::vector<std::uint32_t>& aggregates,
                       const std::set<PipeWirePortLinks::Ends>& active,
                       const std::set<PipeWirePortLinks::Ends>& held,
                       const std::map<std::uint32_t, std::uint32_t>& successions,
                       const std::map<std::uint32_t, std::set<std::string>>& feeds) {
    NodePorts nodePorts(graph);
    const auto playbackOrders = playbackOrdersOf(nodePorts, procs);
    const auto captures = cycleCaptures(nodePorts, captureOrdersOf(nodePorts, procs), aggregates);
    const AggregateOrder order(active, nodePorts, aggregates, playbackOrders, successions, feeds,
                               captures);
    std::set<std::uint32_t> alone;
    for (std::size_t i = 0; i < aggregates.size(); ++i) {
        if (!order.chained[i] || !order.leadsAll[i])
            continue;
        const int from = order.older[i];
        const bool olderAhead =
            from >= 0 &&
            std::any_of(playbackOrders.begin(), playbackOrders.end(), [&](const PlaybackOrder& p) {
                return standing(held, order.outs[std::size_t(from)], p.port);
            });
        if (!olderAhead)
            alone.insert(aggregates[i]);
    }
    return alone;
}

std::int64_t
holdLinksUntilQuiet(std::set<PipeWirePortLinks::Ends>& wanted,
                    const std::set<PipeWirePortLinks::Ends>& made,
                    const std::function<std::int64_t(const PipeWirePortLinks::Ends&)>& waitFor) {
    std::int64_t until = 0;
    const auto wait = [&](const PipeWirePortLinks::Ends& ends) {
        const auto ns = waitFor(ends);
        if (ns > 0)
            until = until == 0 ? ns : std::min(until, ns);
        return ns > 0;
    };
    // Linked before its order link, a capture would deliver unordered, and a render that
    // takes a leg of the cycle once it delivers would read nothing in the cycles it ran after
    // the playback; a player's channels come into an aggregate in one cycle.
    std::set<std::uint32_t> waiting;
    for (const auto& ends : wanted)
        if (made.count(ends) == 0 && wait(ends))
            waiting.insert(ends.outputNode);
    std::erase_if(wanted, [&](const PipeWirePortLinks::Ends& ends) {
        return made.count(ends) == 0 &&
               (waiting.count(ends.outputNode) != 0 || waiting.count(ends.inputNode) != 0);
    });
    for (const auto& ends : made)
        if (wanted.count(ends) == 0 && wait(ends))
            wanted.insert(ends);
    return until;
}

std::set<PipeWirePortLinks::Ends> monitorBridge(const GraphSnapshot& graph, std::uint32_t from,
                                                std::uint32_t to) {
    const NodePorts ports(graph);
    Ports monitors, inputs;
    if (const auto out = ports.outputs.find(from); out != ports.outputs.end())
        std::copy_if(out->second.begin(), out->second.end(), std::back_inserter(monitors),
                     [](const GraphPort* port) { return port->monitor; });
    if (const auto in = ports.inputs.find(to); in != ports.inputs.end())
        inputs = in->second;
    std::set<PipeWirePortLinks::Ends> links;
    if (from != to)
        pair(monitors, inputs, links);
    return links;
}

std::set<PipeWirePortLinks::Ends> senseLinks(const GraphSnapshot& graph,
                                             const std::vector<CycleProcNode>& procs,
                                             std::uint32_t sink) {
    std::set<PipeWirePortLinks::Ends> links;
    if (sink == 0)
        return links;
    const NodePorts ports(graph);
    Ports monitors;
    if (const auto out = ports.outputs.find(sink); out != ports.outputs.end())
        std::copy_if(out->second.begin(), out->second.end(), std::back_inserter(monitors),
                     [](const GraphPort* port) { return port->monitor; });
    for (const auto& proc : procs) {
        const auto in = ports.inputs.find(proc.node);
        if (!proc.playback || !proc.ordered || proc.node == sink || in == ports.inputs.end())
            continue;
        Ports senses;
        std::copy_if(in->second.begin(), in->second.end(), std::back_inserter(senses),
                     [](const GraphPort* port) {
                         return port->name.rfind(PipeWireStream::kSensePortPrefix, 0) == 0;
                     });
        pair(monitors, senses, links);
    }
    return links;
}

std::uint32_t playersQuantum(const GraphSnapshot& graph, const std::vector<CycleProcNode>& procs) {
    std::set<std::string> sinks;
    for (const auto& proc : procs)
        if (proc.ordered)
            sinks.insert(proc.sink);
    if (sinks.empty())
        return 0;
    std::set<std::uint32_t> sinkNodes;
    for (const auto& [id, node] : graph.nodes)
        if (sinks.count(node.property("node.name")) != 0)
            sinkNodes.insert(id);
    // Each node that plays into something: whether one of its links reaches the cycle.
    std::map<std::uint32_t, bool> throughTavrin;
    for (const auto& [linkID, link] : graph.links) {
        auto& through = throughTavrin.emplace(link.outputNode, false).first->second;
        through = through || sinkNodes.count(link.inputNode) != 0;
    }
    const double rate = graph.clock.effectiveRate();
    std::uint32_t smallest = 0;
    for (const auto& [id, stream] : graph.streams) {
        if (!stream.output() || (graph.ownClient != 0 && stream.client() == graph.ownClient))
            continue;
        // Another client's text: a request that does not parse, or makes no sense as a
        // quantum, is no request.
        const auto latency = stream.property("node.latency");
        const auto slash = latency.find('/');
        std::uint32_t num = 0, denom = 0;
        if (slash == std::string::npos ||
            std::from_chars(latency.data(), latency.data() + slash, num).ptr !=
                latency.data() + slash ||
            std::from_chars(latency.data() + slash + 1, latency.data() + latency.size(), denom)
                    .ptr != latency.data() + latency.size() ||
            num == 0 || denom == 0)
            continue;
        if (const auto it = throughTavrin.find(id); it != throughTavrin.end() && !it->second)
            continue;
        const double asked = std::round(double(num) * rate / double(denom));
        if (!(asked >= 1 && asked <= graph.clock.maximumQuantum))
            continue;
        const auto frames = std::uint32_t(asked);
        if (smallest == 0 || frames < smallest)
            smallest = frames;
    }
    return smallest;
}

} // namespace tavrin::platform::audio::pipewire
