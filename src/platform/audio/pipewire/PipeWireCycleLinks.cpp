#include "platform/audio/pipewire/PipeWireCycleLinks.h"

#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireStream.h"

#include <algorithm>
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

std::set<PipeWirePortLinks::Ends> cycleLinks(const GraphSnapshot& graph,
                                             const std::vector<CycleProcNode>& procs,
                                             const std::vector<std::uint32_t>& otherCaptures) {
    // Each node's ports in its own order (port.id): the registry reuses the global ids of
    // ports that went, so a sink made again may be numbered out of its channels' order.
    std::map<std::uint32_t, Ports> inputs, outputs;
    for (const auto& [id, port] : graph.ports)
        (port.output ? outputs : inputs)[port.node].push_back(&port);
    for (auto* byNode : {&inputs, &outputs})
        for (auto& [node, ports] : *byNode)
            std::stable_sort(
                ports.begin(), ports.end(),
                [](const GraphPort* a, const GraphPort* b) { return a->index < b->index; });
    const auto orderPort = [](const Ports& ports) -> const GraphPort* {
        for (const auto* port : ports)
            if (port->name == PipeWireStream::kOrderPortName)
                return port;
        return nullptr;
    };
    const auto channelPorts = [](const Ports& ports) {
        Ports channels;
        for (const auto* port : ports)
            if (port->name != PipeWireStream::kOrderPortName)
                channels.push_back(port);
        return channels;
    };

    std::set<PipeWirePortLinks::Ends> links;
    std::vector<const GraphPort*> captureOrders, playbackOrders;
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
            if (const auto* order = proc.ordered ? orderPort(inputs[proc.node]) : nullptr)
                playbackOrders.push_back(order);
        } else {
            if (sink != nullptr) {
                Ports monitorPorts;
                for (const auto* port : outputs[sink->id])
                    if (port->monitor)
                        monitorPorts.push_back(port);
                pair(monitorPorts, channelPorts(inputs[proc.node]), links);
            }
            if (const auto* order = proc.ordered ? orderPort(outputs[proc.node]) : nullptr)
                captureOrders.push_back(order);
        }
    }
    for (const auto node : otherCaptures)
        if (const auto* order = orderPort(outputs[node]))
            captureOrders.push_back(order);
    for (const auto* capture : captureOrders)
        for (const auto* playback : playbackOrders)
            links.insert({capture->node, capture->id, playback->node, playback->id});
    return links;
}

} // namespace tavrin::platform::audio::pipewire
