// The stream side of PipeWireAudioServer (see the top of PipeWireAudioServer.h): IO procs
// as pw_streams, Tavrin's own null-sink nodes and machine control.
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireIOProcs.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireMixSlots.h"
#include "platform/audio/pipewire/PipeWireTaps.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrin::platform::audio::pipewire {

namespace {

const auto& ioLog() {
    static const auto logger = log::makeLogger("pipewire-io");
    return logger;
}

bool isTavrinSink(const std::string& nodeName) {
    if (nodeName == kPluginDeviceUID)
        return true;
    for (const char* uid : kPluginMixDeviceUIDs)
        if (nodeName == uid)
            return true;
    return false;
}

} // namespace

struct PipeWireAudioServer::IO {
    std::unique_ptr<PipeWireIOProcs> procs;
    std::unique_ptr<PipeWireVirtualDevices> sinks;
    std::unique_ptr<PipeWireMixSlots> mixSlots;
    std::unique_ptr<PipeWireTaps> taps;
    /// The connection's generation these were made on.
    std::uint64_t generation = 0;
};

void PipeWireAudioServer::IODeleter::operator()(IO* io) const {
    delete io;
}

void PipeWireAudioServer::startIO() {
    // The mix slots keep their names, widths and publication across a daemon restart.
    std::vector<PipeWireMixSlots::Slot> slots;
    if (io_ && io_->mixSlots) {
        slots = io_->mixSlots->slots();
        setDeviceExtension(nullptr);
    }
    if (io_ && io_->generation != connection().generation()) {
        // The daemon went away and its core with every proxy and stream node made on
        // it: what is left of them must not be torn down again through that core, so
        // the old side is let go unfreed (once per daemon restart).
        ioLog().notice("PipeWire reconnected: the stream side starts again.");
        (void)machine_.release();
        (void)io_->procs.release();
        (void)io_->sinks.release();
    }
    setGraphObserver(nullptr);
    if (io_ && io_->taps) {
        io_->taps->abandon();
        io_->taps.reset();
    }
    io_.reset(new IO());
    auto& c = connection();
    pw_core* core = nullptr;
    {
        PipeWireConnection::Lock lock(c);
        core = c.core();
        io_->generation = c.generation();
    }
    io_->procs = std::make_unique<PipeWireIOProcs>(c.threadLoop(), core);
    io_->taps = std::make_unique<PipeWireTaps>(*this, c.threadLoop(), core, io_->generation);
    setGraphObserver(
        [taps = io_->taps.get()](const GraphSnapshot& snapshot) { taps->graphChanged(snapshot); });
    const auto stateFile =
        (paths::applicationSupportDirectory() + QStringLiteral("/pipewire-default-output"))
            .toStdString();
    io_->sinks = std::make_unique<PipeWireVirtualDevices>(c.threadLoop(), core, stateFile);
    // A run that crashed left the default output naming our device: the user's choice
    // comes back before the device does.
    if (io_->sinks->recoverDefaultOutput())
        ioLog().info("Default output given back to the user's choice after an unclean exit.");
    // Nothing to install: the virtual device exists while Tavrin is connected.
    if (!io_->sinks->create({kPluginDeviceUID, "Tavrin", 2, 48000, kTavrinNodeGroup}))
        ioLog().error("The virtual device could not be made; processing runs without it.");
    io_->mixSlots = std::make_unique<PipeWireMixSlots>(*io_->sinks, 48000, std::move(slots));
    io_->mixSlots->publish();
    setDeviceExtension(io_->mixSlots.get());
    // The device is in the list before the server is handed out, so no late 'dev#'
    // notice surprises the first listeners.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (deviceForNodeName(kPluginDeviceUID) == kUnknownObject &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    machine_ = std::make_unique<PipeWireMachineControl>(
        c.threadLoop(), core,
        [this](AudioObjectID device) -> std::optional<MonitoredNode> {
            const auto node = deviceNode(device);
            if (!node)
                return std::nullopt;
            return MonitoredNode{node->nodeName,
                                 node->outputChannels,
                                 std::uint32_t(std::lround(node->sampleRate)),
                                 node->outputChannels > 0,
                                 node->globalID,
                                 node->inputChannels};
        },
        [this] {
            PropertyValue devices;
            if (getProperty(kSystemObject, globalAddress(kPropertyDevices), devices) != kStatusOK)
                return std::vector<AudioObjectID>{};
            // A withdrawn mix slot has no node: other applications cannot see it.
            auto ids = devices.asIDList().value_or(std::vector<AudioObjectID>{});
            std::erase_if(ids, [this](AudioObjectID id) {
                const auto node = deviceNode(id);
                return !node || node->globalID == 0;
            });
            return ids;
        });
}

void PipeWireAudioServer::stopIO() {
    if (io_ && io_->mixSlots)
        setDeviceExtension(nullptr);
    setGraphObserver(nullptr);
    if (io_ && io_->taps) {
        if (io_->generation != connection().generation())
            io_->taps->abandon();
        io_->taps.reset();
    }
    if (io_ && io_->generation != connection().generation()) {
        // Made on a core that is gone: let go unfreed (see startIO()).
        (void)machine_.release();
        (void)io_->procs.release();
        (void)io_->sinks.release();
    }
    machine_.reset();
    if (io_) {
        io_->procs.reset();
        io_->mixSlots.reset();
        io_->sinks.reset();
    }
    io_.reset();
}

OSStatus PipeWireAudioServer::createIOProc(AudioObjectID device, AudioDeviceIOProc proc,
                                           void* clientData, IOProcID& procID) {
    procID = 0;
    if (!connection().isConnected())
        return kStatusNotRunning;
    if (io_->generation != connection().generation())
        startIO();
    if (io_->taps->isAggregate(device))
        return io_->taps->createIOProc(device, proc, clientData, procID);
    const auto node = deviceNode(device);
    if (!node)
        return kStatusBadObject;
    if (proc == nullptr)
        return kStatusIllegalOperation;
    // A withdrawn mix slot: nothing plays into it until it is published.
    if (node->globalID == 0)
        return kStatusNotRunning;
    const bool tavrinSink = isTavrinSink(node->nodeName);
    IOProcNode target;
    target.nodeName = node->nodeName;
    // The mirror tells the direction by channels: both is a duplex node.
    target.mediaClass = node->outputChannels > 0
                            ? (node->inputChannels > 0 ? "Audio/Duplex" : "Audio/Sink")
                            : "Audio/Source";
    target.channels = node->outputChannels > 0 ? node->outputChannels : node->inputChannels;
    target.rate = std::uint32_t(std::lround(node->sampleRate));
    target.quantum = node->bufferFrames;
    target.tavrinSink = tavrinSink;
    const auto stream = ioProcTarget(target);
    if (!stream) {
        ioLog().error("No IO proc on {}: {} channels at {} Hz is not a format Tavrin speaks.",
                      node->nodeName, target.channels, target.rate);
        return kStatusUnsupportedFormat;
    }
    return io_->procs->create(
        device, *stream, proc, clientData, procID,
        {{"node.name", "tavrin-io-" + node->nodeName}, {"node.description", "Tavrin"}});
}

OSStatus PipeWireAudioServer::destroyIOProc(AudioObjectID device, IOProcID procID) {
    if (io_->taps->isAggregate(device))
        return io_->taps->destroyIOProc(device, procID);
    return io_->procs->destroy(device, procID);
}

OSStatus PipeWireAudioServer::startIOProc(AudioObjectID device, IOProcID procID) {
    if (io_->taps->isAggregate(device))
        return io_->taps->startIOProc(device, procID);
    if (!deviceNode(device))
        return kStatusBadObject;
    return io_->procs->start(device, procID);
}

OSStatus PipeWireAudioServer::stopIOProc(AudioObjectID device, IOProcID procID) {
    if (io_->taps->isAggregate(device))
        return io_->taps->stopIOProc(device, procID);
    return io_->procs->stop(device, procID);
}

// --- Taps and aggregates (PipeWireTaps) -------------------------------------------------

OSStatus PipeWireAudioServer::createProcessTap(const ProcessTapDescription& description,
                                               AudioObjectID& tap) {
    tap = kUnknownObject;
    if (!connection().isConnected())
        return kStatusNotRunning;
    if (io_->generation != connection().generation())
        startIO();
    return io_->taps->createTap(description, tap);
}

OSStatus PipeWireAudioServer::destroyProcessTap(AudioObjectID tap) {
    return io_->taps->destroyTap(tap);
}

OSStatus PipeWireAudioServer::createAggregateDevice(const AggregateDeviceDescription& description,
                                                    AudioObjectID& device) {
    device = kUnknownObject;
    if (!connection().isConnected())
        return kStatusNotRunning;
    if (io_->generation != connection().generation())
        startIO();
    return io_->taps->createAggregate(description, device);
}

OSStatus PipeWireAudioServer::destroyAggregateDevice(AudioObjectID device) {
    return io_->taps->destroyAggregate(device);
}

MachineControl& PipeWireAudioServer::machineControl() {
    if (connection().isConnected() && io_->generation != connection().generation())
        startIO();
    return *machine_;
}

} // namespace tavrin::platform::audio::pipewire
