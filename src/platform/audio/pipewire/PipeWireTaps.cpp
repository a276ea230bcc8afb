#include "platform/audio/pipewire/PipeWireTaps.h"

#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireCycleLinks.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"
#include "platform/audio/pipewire/PipeWireSessionManagerKeys.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/audio/pipewire/TapDownmix.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"

#include <QUuid>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <set>
#include <spa/param/audio/raw.h>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {

namespace {

/// The node a device of that UID reads from: a sink of Tavrin's is its own node, which may
/// hold another name (another client's node can wear the UID); any other, the node of
/// that name.
const GraphNode* nodeOfDevice(const GraphSnapshot& snapshot, const std::string& uid) {
    if (!isTavrinSink(uid))
        return snapshot.nodeNamed(uid);
    for (const auto& [id, node] : snapshot.nodes)
        if (node.ready && snapshot.ownedByThisClient(node) &&
            tavrinSinkUID(node.property(PW_KEY_NODE_NAME)) == uid)
            return &node;
    return nullptr;
}

const log::Logger& tapLog() {
    static const auto logger = log::makeLogger("pipewire-taps");
    return logger;
}

/// The largest cycle an aggregate's buffers hold (PipeWire's largest quantum).
constexpr std::uint32_t kAggregateMaxFrames = 8192;
/// How long the silent sink outlives the last tap that mutes.
constexpr std::chrono::seconds kSilenceLinger{5};
/// How long a reading aggregate may hear nothing through links that deliver (made again
/// meanwhile) before no tap mutes for it.
constexpr std::chrono::seconds kDeafAfter{1};
/// How long a reading aggregate's node may take to run before applications are linked to it
/// all the same.
constexpr std::chrono::milliseconds kRunningWait{500};
/// Times an unheard aggregate's links are made again before its node is.
constexpr int kLinkRemakesBeforeNode = 2;
/// Cycles an aggregate out of the outputs' cycle runs with a stream's link active before a
/// tap muted while tapped moves the stream: moved sooner, the stream drove itself for a few
/// milliseconds on its way to the aggregate's driver, and PipeWire 0.3.65 at times stopped
/// pw-play there.
constexpr std::uint64_t kCyclesBeforeMove = 4;
/// Cycles of its reader after which a stream whose lane has carried only silence moves
/// anyway, where that waits for sound.
constexpr std::uint64_t kCyclesBeforeSilentMove = 16;
/// How often streams waiting for that are looked at.
constexpr long kSettleLookNanos = 20'000'000;
/// How long a stream on a held playback's sink waits, unmoved, for an aggregate of the
/// outputs' cycle to name it (the engine's capture made after the tap that mutes): one that
/// none ever names (left out of the capture) moves then, as before.
constexpr std::chrono::seconds kHeldWaitForCapture{1};
/// As often while a stream is linked to the default output until its server answers it:
/// the link goes with the probe's first buffer, before the program's first sound.
constexpr long kAnswerLookNanos = 2'000'000;

thread_local const void* processingAggregate = nullptr;

/// The input port through which an aggregate out of the outputs' cycle reads the monitor
/// of the sink its muted streams play on.
constexpr const char* kAnchorPortName = "anchor";
/// Its inputs through which one PulseAudio program's stream each is heard alone (the name
/// and the port's index after it), and how many.
constexpr const char* kProbePortPrefix = "probe_";
constexpr std::size_t kProbePorts = 4;
/// A probe's link active for this many of its aggregate's cycles, and this long, with no
/// buffer on it: the stream's server has not answered its program.
constexpr std::uint64_t kProbeCycles = 8;
constexpr std::chrono::milliseconds kProbeWait{250};

/// A node a playing stream's sound ends in, as the session manager and PipeWire's PulseAudio
/// server count one.
bool isSinkClass(const GraphNode& node) {
    const auto mediaClass = node.property(PW_KEY_MEDIA_CLASS);
    return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex";
}

/// The sink `stream` plays on, where one of another client's: the node its output is
/// linked into, of a sink's class. None where the stream plays nowhere, or only into nodes
/// of Tavrin's (the silent sink, an aggregate).
std::optional<std::uint32_t> homeSinkOf(const GraphSnapshot& snapshot, std::uint32_t stream) {
    for (const auto& [id, link] : snapshot.links) {
        if (link.outputNode != stream)
            continue;
        const auto node = snapshot.nodes.find(link.inputNode);
        if (node == snapshot.nodes.end() || snapshot.ownedByThisClient(node->second))
            continue;
        if (isSinkClass(node->second))
            return node->first;
    }
    return std::nullopt;
}

/// Whether `stream` is one of PipeWire's PulseAudio server (a PulseAudio program's).
bool isPulseStream(const GraphSnapshot& snapshot, std::uint32_t stream) {
    const auto it = snapshot.streams.find(stream);
    return it != snapshot.streams.end() && it->second.property("client.api") == "pipewire-pulse";
}

/// Whether `stream`, one of PipeWire's PulseAudio server (a PulseAudio program's), has no
/// link into a node that server counts as a sink (Tavrin's own virtual device among them).
bool pulseStreamOnNoSink(const GraphSnapshot& snapshot, std::uint32_t stream) {
    if (!isPulseStream(snapshot, stream))
        return false;
    return std::none_of(snapshot.links.begin(), snapshot.links.end(), [&](const auto& entry) {
        if (entry.second.outputNode != stream)
            return false;
        const auto node = snapshot.nodes.find(entry.second.inputNode);
        if (node == snapshot.nodes.end())
            return false;
        return isSinkClass(node->second);
    });
}

/// The one sink every stream of `homes` plays on; none where they play on several.
std::optional<std::uint32_t> oneSinkOf(const std::map<std::uint32_t, std::uint32_t>& homes) {
    if (homes.empty())
        return std::nullopt;
    const auto sink = homes.begin()->second;
    for (const auto& [stream, home] : homes)
        if (home != sink)
            return std::nullopt;
    return sink;
}

/// The sink's first monitor port (by port.id), once it shows.
std::optional<std::uint32_t> firstMonitorPort(const GraphSnapshot& snapshot, std::uint32_t sink) {
    const GraphPort* first = nullptr;
    for (const auto& [id, port] : snapshot.ports)
        if (port.node == sink && port.output && port.monitor &&
            (first == nullptr || port.index < first->index))
            first = &port;
    return first != nullptr ? std::optional(first->id) : std::nullopt;
}

/// The input of an aggregate a port named "in_N" is (N); none for any other name.
std::optional<std::size_t> aggregateInputOf(const std::string& portName) {
    constexpr std::string_view kPrefix = "in_";
    if (portName.size() <= kPrefix.size() || portName.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    std::size_t index = 0;
    const char* end = portName.data() + portName.size();
    const auto [at, error] = std::from_chars(portName.data() + kPrefix.size(), end, index);
    return error == std::errc() && at == end ? std::optional(index) : std::nullopt;
}

} // namespace

struct PipeWireTaps::Aggregate {
    struct Member {
        bool tap = false;
        std::string uid; ///< a sub-device's node.name, or the tap's UID
        std::uint32_t channels = 0;
        std::uint32_t first = 0; ///< its first port
        /// A sub-device has a port per channel; a tap one per TapInput, mixed into its two.
        std::uint32_t portCount() const { return tap ? std::uint32_t(kTapInputs) : channels; }
    };

    AudioObjectID id = kUnknownObject;
    std::string uid;
    std::string nodeName;
    std::string description;
    bool inOutputCycle = true;
    /// The uid of the aggregate whose reading it takes over, or empty.
    std::string succeeds;
    /// The node names of the sinks whose playbacks alone it goes ahead of; empty: all.
    std::set<std::string> feeds;
    std::vector<Member> members;
    std::uint32_t channels = 0;
    PipeWireTaps* taps = nullptr;
    pw_filter* filter = nullptr;
    spa_hook hook{};
    std::vector<void*> ports;
    /// Its node runs (the filter streams): applications are linked to it only then, and
    /// once the graph has run it in a cycle since (`cycles` past `cyclesWhenRunning`).
    /// [loop lock]
    bool nodeRunning = false;
    std::uint64_t cyclesWhenRunning = 0;
    /// Since when its proc reads. [loop lock]
    std::chrono::steady_clock::time_point readingSince{};
    void* orderPort = nullptr;
    /// In the outputs' cycle: an input the order port of the aggregate that read before it
    /// is linked into while both read, so it runs after that one.
    void* orderInPort = nullptr;
    /// Into its input ports; made with the filter.
    std::unique_ptr<PipeWirePortLinks> links;

    // The IO proc; set while no callback runs (the gate is closed).
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
    IOProcID procID = 0;
    bool reading = false; // guarded by the loop's lock
    std::atomic<bool> gate{false};
    /// Destroyed from inside its own callback.
    std::atomic<bool> released{false};
    std::atomic<int> inProcess{0};
    /// `ports` stands for the filter's ports: its process reads every one of them in every
    /// cycle, whether its proc runs or not. Cleared, and the callbacks waited out, before
    /// they go.
    std::atomic<bool> portsLive{false};
    /// Frames in a row in which no port had a buffer.
    std::atomic<std::uint64_t> framesUnheard{0};
    /// Cycles its node has run.
    std::atomic<std::uint64_t> cycles{0};
    /// The start (CLOCK_MONOTONIC ns) and the length of the last cycle its node ran.
    std::atomic<std::int64_t> cycleStart{0};
    std::atomic<std::int64_t> cyclePeriod{0};
    /// The cycle count at which each of its links was first seen active. [loop lock]
    std::map<PipeWirePortLinks::Ends, std::uint64_t> activeSince;
    /// Out of the outputs' cycle: the sink each stream it mutes while tapped was found
    /// playing on, and the link from that sink's monitor (where there is one sink) into
    /// `anchorPort`. [loop lock]
    std::map<std::uint32_t, std::uint32_t> homes;
    std::optional<PipeWirePortLinks::Ends> anchorLink;
    void* anchorPort = nullptr;
    /// A port had a buffer since the watch last looked (set by the process, taken by it).
    std::atomic<bool> heardSinceWatch{false};
    /// Per input port, the same: one made when its node is, so the process allocates nothing.
    std::unique_ptr<std::atomic<bool>[]> portHeard;
    /// Per input port, the count of `cycles` at the last one whose buffer was not silent
    /// throughout (0: none yet).
    std::unique_ptr<std::atomic<std::uint64_t>[]> portSoundedAt;
    /// Inputs a PulseAudio program's stream is linked into alone: its server queues buffers
    /// for it only once it has answered its program. Made with the filter.
    std::array<void*, kProbePorts> probePorts{};
    /// A probe port had a buffer (set by the process, taken by the taps' update).
    std::array<std::atomic<bool>, kProbePorts> probeHeard{};
    /// The stream a probe port hears (SPA_ID_INVALID: none), and since when its link has
    /// been active: the aggregate's cycle count and the time. [loop lock]
    struct Probe {
        std::uint32_t stream = SPA_ID_INVALID;
        std::optional<std::uint64_t> activeSinceCycle;
        std::chrono::steady_clock::time_point activeSince{};
    };
    std::array<Probe, kProbePorts> probes{};
    /// Tests: every port is read as if it had no buffer.
    std::atomic<bool> deafenedForTest{false};
    /// Tests: the same, until its node is made again.
    std::atomic<bool> nodeDeafenedForTest{false};
    /// Tests: the input ports (by index, below 64) read as if they had no buffer.
    std::atomic<std::uint64_t> deafPortsForTest{0};
    /// Tests: linked and naming its applications only from then on (CLOCK_MONOTONIC ns;
    /// 0: at once). [loop lock]
    std::int64_t lateUntilForTest = 0;
    std::chrono::steady_clock::time_point relinked{};
    /// Its links or its node made again since it last heard.
    int remadeUnheard = 0;
    /// Since when the watch has found it hearing nothing through links that deliver.
    std::optional<std::chrono::steady_clock::time_point> unheardSince;
    /// It has heard nothing for kDeafAfter: no tap mutes for it until it hears again.
    bool deaf = false;
    std::vector<std::vector<float>> memory;
    std::vector<AudioBuffer> buffers;

    static void onProcess(void* data, spa_io_position* position);
    static void onStateChanged(void* data, pw_filter_state old, pw_filter_state state,
                               const char* error);
    void process(spa_io_position* position);
    /// Reads the probe ports, so their buffers go back, and notes which had one from the
    /// stream linked in: a port whose link brought none has its mixer's, marked empty.
    void readProbes() {
        for (std::size_t k = 0; k < kProbePorts; ++k) {
            if (probePorts[k] == nullptr)
                continue;
            pw_buffer* buffer = pw_filter_dequeue_buffer(probePorts[k]);
            if (buffer == nullptr)
                continue;
            const auto* chunk =
                buffer->buffer->n_datas > 0 ? buffer->buffer->datas[0].chunk : nullptr;
            if (chunk != nullptr && (chunk->flags & SPA_CHUNK_FLAG_EMPTY) == 0)
                probeHeard[k].store(true, std::memory_order_relaxed);
            pw_filter_queue_buffer(probePorts[k], buffer);
        }
    }
    void waitUntilOutOfProcess() const {
        while (inProcess.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }
};

void PipeWireTaps::Aggregate::onProcess(void* data, spa_io_position* position) {
    static_cast<Aggregate*>(data)->process(position);
}

void PipeWireTaps::Aggregate::onStateChanged(void* data, pw_filter_state, pw_filter_state state,
                                             const char*) {
    auto& self = *static_cast<Aggregate*>(data);
    const bool running = state == PW_FILTER_STATE_STREAMING;
    if (running == self.nodeRunning)
        return;
    self.nodeRunning = running;
    self.cyclesWhenRunning = self.cycles.load(std::memory_order_relaxed);
    // On the loop thread, its lock held: the applications' links follow.
    if (!self.taps->stale())
        self.taps->updateLocked(self.taps->server_.graph().snapshot());
}

void PipeWireTaps::Aggregate::process(spa_io_position* position) {
    if (position == nullptr)
        return;
    const auto frames =
        std::min<std::uint32_t>(std::uint32_t(position->clock.duration), kAggregateMaxFrames);
    // Counted in before the gate is read: stop() closes the gate, then waits the count out.
    inProcess.fetch_add(1, std::memory_order_seq_cst);
    const auto cycle = cycles.fetch_add(1, std::memory_order_relaxed) + 1;
    if (position->clock.nsec > 0) {
        cycleStart.store(std::int64_t(position->clock.nsec), std::memory_order_relaxed);
        cyclePeriod.store(cycleNanoseconds(std::uint32_t(position->clock.duration),
                                           position->clock.rate.num, position->clock.rate.denom),
                          std::memory_order_relaxed);
    }
    if (!gate.load(std::memory_order_seq_cst) || frames == 0 || proc == nullptr) {
        // Its proc does not run, its ports are still read: a port left with its buffer
        // never gives it back through the link, and the application behind it (pw-play,
        // with few buffers) stops, its link still active.
        if (portsLive.load(std::memory_order_acquire)) {
            for (void* port : ports)
                pw_filter_get_dsp_buffer(port, std::max<std::uint32_t>(frames, 1));
            if (anchorPort != nullptr)
                pw_filter_get_dsp_buffer(anchorPort, std::max<std::uint32_t>(frames, 1));
            if (orderInPort != nullptr)
                pw_filter_get_dsp_buffer(orderInPort, std::max<std::uint32_t>(frames, 1));
            readProbes();
        }
    } else {
        // What the sink played is not wanted: read so its buffer goes back.
        if (anchorPort != nullptr)
            pw_filter_get_dsp_buffer(anchorPort, frames);
        if (orderInPort != nullptr)
            pw_filter_get_dsp_buffer(orderInPort, frames);
        readProbes();
        bool heard = false;
        const bool deafened = deafenedForTest.load(std::memory_order_relaxed) ||
                              nodeDeafenedForTest.load(std::memory_order_relaxed);
        const std::uint64_t deafPorts = deafPortsForTest.load(std::memory_order_relaxed);
        const auto deafPort = [deafPorts](std::uint32_t port) {
            return port < 64 && (deafPorts >> port & 1u) != 0;
        };
        std::uint64_t buffered = 0;
        std::uint64_t silent = 0;
        const auto note = [&, frames](std::uint32_t port, const float* in) {
            if (in == nullptr)
                return;
            portHeard[port].store(true, std::memory_order_relaxed);
            const bool quiet = silentThroughout(in, frames);
            if (!quiet)
                portSoundedAt[port].store(cycle, std::memory_order_relaxed);
            if (port < 64)
                buffered |= std::uint64_t(1) << port;
            if (port < 64 && quiet)
                silent |= std::uint64_t(1) << port;
        };
        for (std::size_t m = 0; m < members.size(); ++m) {
            const auto& member = members[m];
            float* out = memory[m].data();
            const std::uint32_t width = member.channels;
            if (member.tap) {
                std::array<const float*, kTapInputs> in{};
                for (std::size_t i = 0; i < kTapInputs; ++i) {
                    in[i] = static_cast<const float*>(
                        pw_filter_get_dsp_buffer(ports[member.first + i], frames));
                    if (deafened || deafPort(member.first + std::uint32_t(i)))
                        in[i] = nullptr;
                    heard = heard || in[i] != nullptr;
                    note(member.first + std::uint32_t(i), in[i]);
                }
                mixTapDown(in, frames, out);
            }
            for (std::uint32_t c = 0; c < width && !member.tap; ++c) {
                const auto* in = static_cast<const float*>(
                    pw_filter_get_dsp_buffer(ports[member.first + c], frames));
                if (deafened || deafPort(member.first + c))
                    in = nullptr;
                heard = heard || in != nullptr;
                note(member.first + c, in);
                for (std::uint32_t f = 0; f < frames; ++f)
                    out[std::size_t(f) * width + c] = in != nullptr ? in[f] : 0.0f;
            }
            buffers[m].numberChannels = width;
            buffers[m].dataByteSize = frames * width * std::uint32_t(sizeof(float));
            buffers[m].data = out;
        }
        AudioTimeStamp now;
        now.sampleTime = double(position->clock.position);
        now.hostTime = position->clock.nsec > 0 ? position->clock.nsec : hostTimeNow();
        now.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
        CycleTrace::shared().note({now.hostTime > 0 ? std::int64_t(now.hostTime) : 0,
                                   std::uint64_t(position->clock.position), frames,
                                   TracedCycle::Kind::aggregateInputs, id,
                                   std::uint32_t(ports.size()), buffered, silent});
        AudioBufferList input{std::uint32_t(buffers.size()), buffers.data()};
        AudioBufferList none{0, nullptr};
        processingAggregate = this;
        proc(id, &now, &input, &now, &none, &now, clientData);
        processingAggregate = nullptr;
        if (heard) {
            framesUnheard.store(0, std::memory_order_relaxed);
            heardSinceWatch.store(true, std::memory_order_relaxed);
        } else {
            framesUnheard.fetch_add(frames, std::memory_order_relaxed);
        }
    }
    inProcess.fetch_sub(1, std::memory_order_seq_cst);
}

PipeWireTaps::PipeWireTaps(PipeWireAudioServer& server, pw_thread_loop* loop, pw_core* core,
                           std::uint64_t generation)
    : server_(server)
    , loop_(loop)
    , core_(core)
    , generation_(generation) {
    PipeWireLoopLock lock(loop_);
    watch_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, std::uint64_t) { static_cast<PipeWireTaps*>(data)->relinkUnheardLocked(); },
        this);
    timespec quarter{0, 250'000'000};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), watch_, &quarter, &quarter, false);
    settle_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, std::uint64_t) {
            auto& self = *static_cast<PipeWireTaps*>(data);
            if (!self.stale())
                self.updateLocked(self.server_.graph().snapshot());
        },
        this);
}

void PipeWireTaps::relinkUnheardLocked() {
    if (stale())
        return;
    retireUnusedSilenceLocked();
    destroyRetiredLocked(false);
    // Without an aggregate there is nothing to watch, and no copy of the graph to read.
    if (aggregates_.empty())
        return;
    const auto snapshot = server_.graph().snapshot();
    const auto rate = snapshot.clock.effectiveRate();
    const auto now = std::chrono::steady_clock::now();
    bool relinked = false;
    bool deafnessChanged = false;
    // One whose node did not run within the wait is linked now.
    const bool overdue = std::any_of(aggregates_.begin(), aggregates_.end(), [&](const auto& a) {
        return a.second->reading && !a.second->nodeRunning &&
               now - a.second->readingSince >= kRunningWait;
    });
    // A paused application's stream delivers nothing either: that is no fault.
    const auto delivers = [&](const PipeWirePortLinks::Ends& link) {
        const auto port = snapshot.ports.find(link.outputPort);
        if (port == snapshot.ports.end())
            return false;
        const auto stream = snapshot.streams.find(port->second.node);
        return stream == snapshot.streams.end() || stream->second.running;
    };
    for (auto& [id, aggregate] : aggregates_) {
        // Linked to nodes of two drivers (a device's input and a tapped stream), an
        // aggregate can be left running with none of its links delivering once the
        // daemon has moved them all under one driver (PipeWire 0.3.65). The same links
        // made again, now under that one driver, deliver.
        // The link from the sink the muted streams play on carries nothing it hears.
        auto links =
            aggregate->links ? aggregate->links->made() : std::set<PipeWirePortLinks::Ends>{};
        if (aggregate->anchorLink)
            links.erase(*aggregate->anchorLink);
        // PipeWire 0.3.65 can also leave an aggregate made while the graph runs hearing
        // nothing through links it holds, made again or not (a capture rebuilt as per-app
        // volume was switched, beside the muting holder's aggregate on the same streams):
        // the applications its taps moved into the silent sink were then heard by no one.
        // Such an aggregate mutes nothing until it hears again; the applications are heard
        // where they play meanwhile.
        // Every port a delivering link reaches, not just one: an engine's capture built as
        // per-app volume was switched on heard one application's link while the daemon
        // left the other links it had confirmed without a buffer, and every application but
        // that one stayed muted and unheard.
        const bool anyHeard = aggregate->heardSinceWatch.exchange(false, std::memory_order_relaxed);
        const bool heard = everyLinkedPortHeard(*aggregate, snapshot, delivers) && anyHeard;
        const bool shouldHear = aggregate->reading && !links.empty() &&
                                std::any_of(links.begin(), links.end(), delivers);
        if (heard || !shouldHear) {
            aggregate->unheardSince.reset();
            deafnessChanged = deafnessChanged || aggregate->deaf;
            aggregate->deaf = false;
        } else if (!aggregate->unheardSince) {
            aggregate->unheardSince = now;
        } else if (!aggregate->deaf && now - *aggregate->unheardSince >= kDeafAfter) {
            tapLog().notice("The aggregate {} hears nothing through its links: what its taps "
                            "mute is given back until it hears.",
                            id);
            aggregate->deaf = true;
            deafnessChanged = true;
        }
        if (heard)
            aggregate->remadeUnheard = 0;
        const bool someUnheard = !heard && aggregate->unheardSince &&
                                 now - *aggregate->unheardSince >= std::chrono::milliseconds(250);
        if (!aggregate->reading || links.empty() ||
            (double(aggregate->framesUnheard.load(std::memory_order_relaxed)) < rate / 4 &&
             !someUnheard) ||
            now - aggregate->relinked < remakeSpacing(*aggregate) ||
            std::none_of(links.begin(), links.end(), delivers))
            continue;
        makeUnheardAgainLocked(id, *aggregate);
        aggregate->relinked = now;
        relinked = true;
    }
    if (relinked || deafnessChanged || overdue)
        updateLocked(snapshot);
}

bool PipeWireTaps::everyLinkedPortHeard(
    Aggregate& aggregate, const GraphSnapshot& snapshot,
    const std::function<bool(const PipeWirePortLinks::Ends&)>& delivers) {
    // Links the daemon made: one only asked for has not had its first cycle yet.
    std::set<std::uint32_t> linked;
    const auto confirmed =
        aggregate.links ? aggregate.links->confirmed() : std::set<PipeWirePortLinks::Ends>{};
    for (const auto& link : confirmed)
        if (const auto port = snapshot.ports.find(link.inputPort);
            port != snapshot.ports.end() && delivers(link))
            if (const auto index = aggregateInputOf(port->second.name))
                linked.insert(std::uint32_t(*index));
    bool every = true;
    for (std::size_t p = 0; p < aggregate.ports.size(); ++p) {
        const bool heard = aggregate.portHeard[p].exchange(false, std::memory_order_relaxed);
        every = every && (heard || linked.count(std::uint32_t(p)) == 0);
    }
    return every;
}

bool PipeWireTaps::probePulseStreamsLocked(
    Aggregate& aggregate, const GraphSnapshot& snapshot, std::uint32_t node,
    const std::map<std::string, std::uint32_t>& inputs,
    const std::map<std::uint32_t, std::vector<const GraphPort*>>& outputs,
    const std::set<std::uint32_t>& laned, std::set<PipeWirePortLinks::Ends>& wanted) {
    const auto probePort = [&](std::size_t k) -> std::uint32_t {
        const auto it = inputs.find(kProbePortPrefix + std::to_string(k));
        return it == inputs.end() ? SPA_ID_INVALID : it->second;
    };
    const auto firstOutput = [&](std::uint32_t stream) -> std::uint32_t {
        const auto it = outputs.find(stream);
        return it == outputs.end() || it->second.empty() ? SPA_ID_INVALID : it->second.front()->id;
    };
    // A port is free again once no link into it is left, the daemon's nor one asked for: a
    // buffer from the stream it heard before would pass for the next one's.
    const auto made = aggregate.links->made();
    const auto unlinked = [&](std::uint32_t port) {
        return std::none_of(made.begin(), made.end(),
                            [&](const auto& ends) { return ends.inputPort == port; }) &&
               std::none_of(snapshot.links.begin(), snapshot.links.end(),
                            [&](const auto& entry) { return entry.second.inputPort == port; });
    };
    const auto wanting = [&](std::uint32_t stream) {
        return laned.count(stream) != 0 && answered_.count(stream) == 0 &&
               (muting_.count(stream) != 0 || moved_.count(stream) != 0) &&
               isPulseStream(snapshot, stream);
    };
    for (std::size_t k = 0; k < kProbePorts; ++k) {
        auto& probe = aggregate.probes[k];
        const bool heard = aggregate.probeHeard[k].exchange(false, std::memory_order_relaxed);
        if (probe.stream == SPA_ID_INVALID)
            continue;
        if (heard) {
            answered_.insert(probe.stream);
            answerLinked_.erase(probe.stream);
        }
        if (!wanting(probe.stream))
            probe = {};
    }
    for (const auto stream : laned) {
        if (!wanting(stream) || std::any_of(aggregate.probes.begin(), aggregate.probes.end(),
                                            [&](const auto& p) { return p.stream == stream; }))
            continue;
        for (std::size_t k = 0; k < kProbePorts; ++k)
            if (aggregate.probes[k].stream == SPA_ID_INVALID && probePort(k) != SPA_ID_INVALID &&
                unlinked(probePort(k))) {
                aggregate.probes[k].stream = stream;
                aggregate.probeHeard[k].store(false, std::memory_order_relaxed);
                break;
            }
    }
    const auto active = aggregate.links->active();
    const auto cycles = aggregate.cycles.load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    bool waiting = false;
    for (std::size_t k = 0; k < kProbePorts; ++k) {
        auto& probe = aggregate.probes[k];
        const auto output = firstOutput(probe.stream);
        if (probe.stream == SPA_ID_INVALID || output == SPA_ID_INVALID)
            continue;
        const PipeWirePortLinks::Ends ends{probe.stream, output, node, probePort(k)};
        wanted.insert(ends);
        waiting = true;
        if (active.count(ends) == 0) {
            probe.activeSinceCycle.reset();
            continue;
        }
        if (!probe.activeSinceCycle) {
            probe.activeSinceCycle = cycles;
            probe.activeSince = now;
        }
        // Only where its server cannot answer it: linked to no sink of its own (a paused
        // one runs no more, and delivers nothing either).
        const auto stream = snapshot.streams.find(probe.stream);
        if (moved_.count(probe.stream) != 0 && stream != snapshot.streams.end() &&
            stream->second.running && cycles - *probe.activeSinceCycle >= kProbeCycles &&
            now - probe.activeSince >= kProbeWait && answerLinked_.insert(probe.stream).second)
            tapLog().notice("The PulseAudio stream {} was moved before its server answered it: "
                            "it is linked to the default output until it plays.",
                            probe.stream);
        // The server answers once it sees a link from the stream to a sink; until then the
        // stream delivers nothing, so the link carries nothing either. It stays moved: given
        // back to its sink instead, it was heard unmuted until moved again (a second and
        // more). The link goes with the first buffer the probe hears.
        if (answerLinked_.count(probe.stream) != 0 && moved_.count(probe.stream) != 0)
            for (const auto& ends : answerLinks(snapshot, probe.stream, outputs)) {
                wanted.insert(ends);
                answering_ = true;
            }
    }
    return waiting;
}

std::vector<PipeWirePortLinks::Ends>
PipeWireTaps::answerLinks(const GraphSnapshot& snapshot, std::uint32_t stream,
                          const std::map<std::uint32_t, std::vector<const GraphPort*>>& outputs) {
    std::vector<PipeWirePortLinks::Ends> links;
    const auto* sink = snapshot.nodeNamed(snapshot.defaultNodeName("default.audio.sink"));
    const auto from = outputs.find(stream);
    if (sink == nullptr || !isSinkClass(*sink) || from == outputs.end())
        return links;
    std::vector<const GraphPort*> inputs;
    for (const auto& [id, port] : snapshot.ports)
        if (port.node == sink->id && !port.output && !port.monitor)
            inputs.push_back(&port);
    std::sort(inputs.begin(), inputs.end(),
              [](const auto* a, const auto* b) { return a->index < b->index; });
    // Channel to channel where both name theirs, else in order.
    for (std::size_t i = 0; i < from->second.size() && !inputs.empty(); ++i) {
        const auto* out = from->second[i];
        const auto same = std::find_if(inputs.begin(), inputs.end(), [&](const auto* in) {
            return !out->channel.empty() && in->channel == out->channel;
        });
        const auto* in = same != inputs.end() ? *same : inputs[std::min(i, inputs.size() - 1)];
        links.push_back({stream, out->id, sink->id, in->id});
    }
    return links;
}

bool PipeWireTaps::remakesNode(const Aggregate& aggregate) {
    // Only a holder of a mute, out of the outputs' cycle: one in the cycle (the engine's
    // capture) came back through its links made again three or four times, and its node
    // made again under the running cycle was followed by an output stalled until the
    // engine's watchdog started it again.
    return !aggregate.inOutputCycle && aggregate.remadeUnheard >= kLinkRemakesBeforeNode;
}

std::chrono::milliseconds PipeWireTaps::remakeSpacing(const Aggregate& aggregate) {
    // Links are made again a second apart; a node made again waits twice as long as the
    // one before it, up to 8 s, so one the daemon keeps deaf is not replaced every second.
    if (!remakesNode(aggregate))
        return std::chrono::seconds(1);
    const int nodes = aggregate.remadeUnheard - kLinkRemakesBeforeNode;
    return std::chrono::milliseconds(1000 << std::min(nodes, 3));
}

void PipeWireTaps::makeUnheardAgainLocked(AudioObjectID id, Aggregate& aggregate) {
    // PipeWire 0.3.65 can leave the node itself deaf, whatever links it is given: the mute
    // holder the engine made as it started, beside its capture, heard nothing through links
    // made again every second for as long as it lived; its tap gave back the mute and
    // Tavrin's own monitor of the speakers then read digital silence, while another client
    // heard every application there twice. A new node, linked afresh, hears.
    const bool node = remakesNode(aggregate);
    ++aggregate.remadeUnheard;
    if (!node) {
        tapLog().info("The aggregate {} hears nothing through its links: made again.", id);
        aggregate.links->clear();
        aggregate.framesUnheard.store(0, std::memory_order_relaxed);
        return;
    }
    tapLog().notice("The aggregate {} hears nothing through links made again: its node is made "
                    "again.",
                    id);
    if (!remakeNodeLocked(aggregate))
        tapLog().error("The aggregate {} could not be made again on PipeWire.", id);
}

bool PipeWireTaps::abandonedWithItsDaemon() {
    {
        PipeWireLoopLock lock(loop_);
        if (!stale())
            return false;
    }
    // The daemon went away: what was made on it went with it.
    abandon();
    return true;
}

PipeWireTaps::Aggregate* PipeWireTaps::aggregateLocked(AudioObjectID device) const {
    const auto it = aggregates_.find(device);
    return it == aggregates_.end() ? nullptr : it->second.get();
}

bool PipeWireTaps::stale() const {
    // The connection's one check, under the lock the core is dropped under: nothing is
    // made on a core whose daemon is gone, nor on one that has been replaced.
    return abandoned_ || core_ == nullptr || !server_.connection().holds(generation_);
}

PipeWireTaps::~PipeWireTaps() {
    bool gone = false;
    {
        PipeWireLoopLock lock(loop_);
        gone = !abandoned_ && stale();
    }
    if (gone)
        abandon();
    {
        PipeWireLoopLock lock(loop_);
        if (watch_ != nullptr)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), watch_);
        watch_ = nullptr;
        if (settle_ != nullptr)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), settle_);
        settle_ = nullptr;
    }
    if (abandoned_)
        return;
    PipeWireLoopLock lock(loop_);
    for (auto& [id, aggregate] : aggregates_)
        teardownLocked(*aggregate);
    aggregates_.clear();
    taps_.clear();
    for (const auto stream : moved_)
        server_.graph().setStreamTarget(stream, {});
    moved_.clear();
    if (silence_)
        pw_proxy_destroy(silence_->proxy);
    silence_.reset();
    destroyRetiredLocked(true);
}

void PipeWireTaps::retireLocked(pw_proxy* sink) {
    retired_.emplace_back(sink, std::chrono::steady_clock::now());
}

void PipeWireTaps::destroyRetiredLocked(bool all) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(retired_, [&](const auto& entry) {
        if (!all && now - entry.second < std::chrono::seconds(2))
            return false;
        pw_proxy_destroy(entry.first);
        return true;
    });
}

void PipeWireTaps::dropLocked() {
    if (abandoned_)
        return;
    abandoned_ = true;
    // Still there, the core is the way to destroy what was made on it; once dropped, it
    // destroyed the filters itself and only removed the proxies, which are ours to free.
    const bool coreThere = core_ != nullptr && server_.connection().stillHas(generation_);
    for (auto& [id, aggregate] : aggregates_) {
        leftObjects_.push_back(id);
        if (coreThere) {
            teardownLocked(*aggregate);
        } else {
            aggregate->gate.store(false, std::memory_order_seq_cst);
            aggregate->portsLive.store(false, std::memory_order_seq_cst);
            aggregate->waitUntilOutOfProcess();
            aggregate->links.reset();
            aggregate->filter = nullptr;
        }
    }
    for (const auto& [id, tap] : taps_)
        leftObjects_.push_back(id);
    aggregates_.clear();
    taps_.clear();
    moved_.clear(); // their targets were the old daemon's
    if (silence_)
        pw_proxy_destroy(silence_->proxy);
    silence_.reset();
    destroyRetiredLocked(true);
}

void PipeWireTaps::abandon() {
    std::vector<AudioObjectID> objects;
    {
        PipeWireLoopLock lock(loop_);
        dropLocked();
        objects.swap(leftObjects_);
    }
    for (const auto id : objects)
        server_.removeObject(id);
}

// --- Taps ------------------------------------------------------------------------------

OSStatus PipeWireTaps::createTap(const ProcessTapDescription& description, AudioObjectID& tap) {
    tap = kUnknownObject;
    if (abandonedWithItsDaemon())
        return kStatusNotRunning;
    if (permissions::state(permissions::PermissionKind::systemAudioRecording) !=
        permissions::PermissionState::authorized)
        return kStatusIllegalOperation;
    const auto uid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    DevicePropertyTable properties;
    properties[globalAddress(kPropertyClass)] = {PropertyValue::u32(kClassTap), false};
    properties[globalAddress(kPropertyName)] = {PropertyValue::string(description.name), false};
    properties[globalAddress(kPropertyTapUID)] = {PropertyValue::string(uid), false};
    const auto id = server_.addObject(kClassTap, std::move(properties));
    {
        PipeWireLoopLock lock(loop_);
        taps_[id] = Tap{description, uid};
        // The silent sink is made ahead, so it is ready when the tap first mutes.
        if (description.muteBehavior != ProcessTapDescription::MuteBehavior::unmuted)
            ensureSilentSinkLocked(server_.graph().snapshot().clock);
    }
    relink();
    tap = id;
    return kStatusOK;
}

OSStatus PipeWireTaps::destroyTap(AudioObjectID tap) {
    if (abandonedWithItsDaemon())
        return kStatusBadObject;
    {
        PipeWireLoopLock lock(loop_);
        if (taps_.erase(tap) == 0)
            return kStatusBadObject;
    }
    // An aggregate that still lists it hears silence from now on; what it muted is
    // given back at once.
    relink();
    server_.removeObject(tap);
    return kStatusOK;
}

OSStatus PipeWireTaps::setTapDescription(AudioObjectID tap,
                                         const ProcessTapDescription& description) {
    if (abandonedWithItsDaemon())
        return kStatusBadObject;
    {
        PipeWireLoopLock lock(loop_);
        const auto it = taps_.find(tap);
        if (it == taps_.end())
            return kStatusBadObject;
        auto& own = it->second.description;
        auto asked = description;
        asked.processes = own.processes;
        if (asked != own)
            return kStatusIllegalOperation;
        if (own.processes == description.processes)
            return kStatusOK;
        own.processes = description.processes;
    }
    // Streams of a process that joined are linked into its readers at once, and moved
    // as the mute says once those links are active; those of one that left are given back.
    relink();
    return kStatusOK;
}

bool PipeWireTaps::tappedRunInCycleLocked(
    const std::vector<AggregateDeviceDescription::Member>& taps,
    const GraphSnapshot& snapshot) const {
    const auto cycleSinks = cycleSinks_ ? cycleSinks_() : std::set<std::string>{};
    std::set<std::uint32_t> heardInCycle;
    for (const auto& [id, aggregate] : aggregates_)
        if (aggregate->reading && aggregate->inOutputCycle && aggregate->links)
            for (const auto& ends : aggregate->links->made())
                heardInCycle.insert(ends.outputNode);
    const auto processes = server_.processes();
    bool any = false;
    for (const auto& member : taps) {
        const auto tap = std::find_if(taps_.begin(), taps_.end(),
                                      [&](const auto& t) { return t.second.uid == member.uid; });
        if (tap == taps_.end() || tap->second.description.global)
            return false;
        for (const auto process : tap->second.description.processes) {
            const auto it = std::find_if(processes.begin(), processes.end(),
                                         [&](const auto& entry) { return entry.first == process; });
            if (it == processes.end())
                continue;
            for (const auto stream : it->second.outputStreams) {
                any = true;
                const bool playsInCycle = std::any_of(
                    snapshot.links.begin(), snapshot.links.end(), [&](const auto& entry) {
                        const auto& link = entry.second;
                        const auto sink = snapshot.nodes.find(link.inputNode);
                        return link.outputNode == stream && sink != snapshot.nodes.end() &&
                               cycleSinks.count(sink->second.property(PW_KEY_NODE_NAME)) != 0;
                    });
                if (!playsInCycle && heardInCycle.count(stream) == 0)
                    return false;
            }
        }
    }
    return any;
}

bool PipeWireTaps::mutesNow(const Tap& tap) const {
    using Mute = ProcessTapDescription::MuteBehavior;
    if (tap.givenBack)
        return false;
    if (tap.description.muteBehavior == Mute::muted)
        return true;
    if (tap.description.muteBehavior != Mute::mutedWhenTapped)
        return false;
    for (const auto& [id, aggregate] : aggregates_)
        if (aggregate->reading)
            for (const auto& member : aggregate->members)
                if (member.tap && member.uid == tap.uid)
                    return true;
    return false;
}

// --- Aggregates --------------------------------------------------------------------------

OSStatus PipeWireTaps::createAggregate(const AggregateDeviceDescription& description,
                                       AudioObjectID& device) {
    device = kUnknownObject;
    if (abandonedWithItsDaemon())
        return kStatusNotRunning;
    auto aggregate = std::make_unique<Aggregate>();
    aggregate->taps = this;
    aggregate->deafPortsForTest.store(nextDeafPortsForTest_.exchange(0), std::memory_order_relaxed);
    if (const auto late = nextAggregateLateForTestNs_.exchange(0); late > 0)
        aggregate->lateUntilForTest = std::int64_t(hostTimeNow()) + late;
    aggregate->uid = description.uid;
    aggregate->succeeds = description.succeeds;
    aggregate->feeds.insert(description.feeds.begin(), description.feeds.end());
    {
        PipeWireLoopLock lock(loop_);
        if (description.uid.empty() || server_.deviceForNodeName(description.uid) != 0 ||
            std::any_of(aggregates_.begin(), aggregates_.end(),
                        [&](const auto& a) { return a.second->uid == description.uid; }))
            return kStatusIllegalOperation;
        // Everything is checked before anything is made.
        for (const auto& member : description.subdevices) {
            if (std::any_of(aggregates_.begin(), aggregates_.end(),
                            [&](const auto& a) { return a.second->uid == member.uid; }))
                return kStatusIllegalOperation;
            const auto node = server_.deviceNode(server_.deviceForNodeName(member.uid));
            if (!node)
                return kStatusBadDevice;
            if (node->inputChannels == 0)
                return kStatusIllegalOperation;
            aggregate->members.push_back({false, member.uid, node->inputChannels, 0});
        }
        for (const auto& member : description.taps) {
            if (std::none_of(taps_.begin(), taps_.end(),
                             [&](const auto& t) { return t.second.uid == member.uid; }))
                return kStatusBadObject;
            aggregate->members.push_back({true, member.uid, 2, 0});
        }
        aggregate->inOutputCycle =
            description.followsItsApplications
                ? tappedRunInCycleLocked(description.taps, server_.graph().snapshot())
                : description.inOutputCycle;
    }
    StreamConfiguration layout;
    std::uint32_t portCount = 0;
    for (auto& member : aggregate->members) {
        member.first = portCount;
        portCount += member.portCount();
        aggregate->channels += member.channels;
        layout.bufferChannels.push_back(member.channels);
        aggregate->memory.emplace_back(std::size_t(kAggregateMaxFrames) * member.channels, 0.0f);
    }
    aggregate->buffers.resize(aggregate->members.size());
    if (aggregate->channels == 0 || aggregate->channels > 64)
        return kStatusIllegalOperation;

    const auto clock = server_.graph().snapshot().clock;
    const double rate = clock.effectiveRate();
    DevicePropertyTable p;
    p[globalAddress(kPropertyClass)] = {PropertyValue::u32(kClassDevice), false};
    p[globalAddress(kPropertyName)] = {PropertyValue::string(description.name), false};
    p[globalAddress(kPropertyManufacturer)] = {PropertyValue::string("Tavrin"), false};
    p[globalAddress(kPropertyDeviceUID)] = {PropertyValue::string(description.uid), false};
    p[globalAddress(kPropertyTransportType)] = {PropertyValue::u32(kTransportAggregate), false};
    // Out of the cycle it runs on its members' driver.
    p[globalAddress(kPropertyClockDomain)] = {
        PropertyValue::u32(aggregate->inOutputCycle ? kTavrinClockDomain : 0), false};
    p[{kPropertyStreamConfiguration, kScopeInput, kElementMain}] = {
        PropertyValue::streamConfiguration(layout), false};
    p[{kPropertyStreamConfiguration, kScopeOutput, kElementMain}] = {
        PropertyValue::streamConfiguration({}), false};
    // The graph's clock is the desktop's: asking for the rate in force succeeds.
    p[globalAddress(kPropertyNominalSampleRate)] = {PropertyValue::f64(rate), true};
    p[globalAddress(kPropertyAvailableNominalSampleRates)] = {
        PropertyValue::rangeList({{rate, rate}}), false};
    p[globalAddress(kPropertyBufferFrameSize)] = {
        PropertyValue::u32(std::uint32_t(clock.effectiveQuantum())), true};
    const auto id = server_.addObject(kClassDevice, std::move(p));
    aggregate->id = id;

    aggregate->nodeName = "tavrin-aggregate-" + std::to_string(getpid()) + "-" + std::to_string(id);
    aggregate->description = description.name;
    const bool inCycle = aggregate->inOutputCycle;
    bool made = false;
    {
        PipeWireLoopLock lock(loop_);
        made = makeNodeLocked(*aggregate);
        if (made)
            aggregates_[id] = std::move(aggregate);
    }
    if (!made) {
        tapLog().error("The aggregate \"{}\" could not be made on PipeWire.", description.name);
        server_.removeObject(id);
        return kStatusUnspecified;
    }
    tapLog().info("The aggregate {} runs {}.", id,
                  inCycle ? "in Tavrin's cycle" : "on the clock of what it hears");
    relink();
    device = id;
    return kStatusOK;
}

OSStatus PipeWireTaps::destroyAggregate(AudioObjectID device) {
    if (abandonedWithItsDaemon())
        return kStatusBadObject;
    {
        PipeWireLoopLock lock(loop_);
        const auto it = aggregates_.find(device);
        if (it == aggregates_.end())
            return kStatusBadObject;
        // Its links go first, and the daemon lets go of them, before its node stops.
        it->second->reading = false;
        if (it->second->links)
            it->second->links->clear();
    }
    relink();
    settleLinks();
    {
        PipeWireLoopLock lock(loop_);
        const auto it = aggregates_.find(device);
        if (it == aggregates_.end())
            return kStatusBadObject;
        teardownLocked(*it->second);
        aggregates_.erase(it);
    }
    relink();
    server_.removeObject(device);
    return kStatusOK;
}

bool PipeWireTaps::isAggregate(AudioObjectID device) const {
    PipeWireLoopLock lock(loop_);
    return aggregates_.count(device) != 0;
}

void PipeWireTaps::teardownLocked(Aggregate& aggregate) {
    aggregate.gate.store(false, std::memory_order_seq_cst);
    aggregate.reading = false;
    aggregate.waitUntilOutOfProcess();
    releaseNodeLocked(aggregate);
}

void PipeWireTaps::releaseNodeLocked(Aggregate& aggregate) {
    aggregate.links.reset();
    aggregate.nodeRunning = false;
    aggregate.portsLive.store(false, std::memory_order_seq_cst);
    aggregate.waitUntilOutOfProcess();
    if (aggregate.filter != nullptr) {
        spa_hook_remove(&aggregate.hook);
        pw_filter_destroy(aggregate.filter);
        aggregate.filter = nullptr;
    }
    aggregate.ports.clear();
    aggregate.orderPort = nullptr;
    aggregate.orderInPort = nullptr;
    aggregate.anchorPort = nullptr;
    aggregate.anchorLink.reset();
    aggregate.probePorts.fill(nullptr);
    aggregate.probes = {};
    for (auto& heard : aggregate.probeHeard)
        heard.store(false, std::memory_order_relaxed);
}

bool PipeWireTaps::makeNodeLocked(Aggregate& aggregate) {
    // Under the lock the drop handler holds while the core goes: never made on it.
    if (stale())
        return false;
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME,
        aggregate.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, aggregate.description.c_str(),
        PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr);
    // One that only holds a mute stays out of the outputs' group: there it would tie the
    // silent sink's graph to each output made while it mutes, and PipeWire 0.3.65 then left
    // nodes of that graph delivering digital silence.
    if (aggregate.inOutputCycle)
        pw_properties_set(props, PW_KEY_NODE_GROUP, kTavrinNodeGroup);
    aggregate.filter = pw_filter_new(core_, aggregate.nodeName.c_str(), props);
    if (aggregate.filter == nullptr)
        return false;
    static const pw_filter_events events = [] {
        pw_filter_events e{};
        e.version = PW_VERSION_FILTER_EVENTS;
        e.process = &Aggregate::onProcess;
        e.state_changed = &Aggregate::onStateChanged;
        return e;
    }();
    pw_filter_add_listener(aggregate.filter, &aggregate.hook, &events, &aggregate);
    std::uint32_t portCount = 0;
    for (const auto& member : aggregate.members)
        portCount += member.portCount();
    aggregate.portHeard = std::make_unique<std::atomic<bool>[]>(portCount);
    aggregate.portSoundedAt = std::make_unique<std::atomic<std::uint64_t>[]>(portCount);
    for (std::uint32_t c = 0; c < portCount; ++c) {
        const auto name = "in_" + std::to_string(c);
        aggregate.ports.push_back(pw_filter_add_port(
            aggregate.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              name.c_str(), nullptr),
            nullptr, 0));
    }
    if (aggregate.inOutputCycle)
        aggregate.orderInPort = pw_filter_add_port(
            aggregate.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              PipeWireStream::kOrderPortName, nullptr),
            nullptr, 0);
    else
        aggregate.anchorPort = pw_filter_add_port(
            aggregate.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              kAnchorPortName, nullptr),
            nullptr, 0);
    for (std::size_t k = 0; k < kProbePorts; ++k) {
        const auto name = kProbePortPrefix + std::to_string(k);
        aggregate.probePorts[k] = pw_filter_add_port(
            aggregate.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              name.c_str(), nullptr),
            nullptr, 0);
    }
    // Nothing passes over it: linked to the cycle's playbacks, it orders them after this
    // aggregate.
    aggregate.orderPort = pw_filter_add_port(
        aggregate.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
        pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                          PipeWireStream::kOrderPortName, nullptr),
        nullptr, 0);
    const bool portsMade = aggregate.orderPort != nullptr &&
                           (aggregate.inOutputCycle ? aggregate.orderInPort != nullptr
                                                    : aggregate.anchorPort != nullptr) &&
                           std::none_of(aggregate.ports.begin(), aggregate.ports.end(),
                                        [](void* port) { return port == nullptr; }) &&
                           std::none_of(aggregate.probePorts.begin(), aggregate.probePorts.end(),
                                        [](void* port) { return port == nullptr; });
    // Read from its node's first cycle on.
    aggregate.portsLive.store(portsMade, std::memory_order_release);
    const bool made = portsMade && pw_filter_connect(aggregate.filter, PW_FILTER_FLAG_RT_PROCESS,
                                                     nullptr, 0) >= 0;
    if (!made) {
        releaseNodeLocked(aggregate);
        return false;
    }
    aggregate.links = std::make_unique<PipeWirePortLinks>(
        loop_, core_, [this] { return !stale(); },
        [this] { updateLocked(server_.graph().snapshot()); });
    aggregate.links->setRefuseForTest(refuseLinks_);
    return true;
}

bool PipeWireTaps::remakeNodeLocked(Aggregate& aggregate) {
    // Its proc sees no cycle while the node is replaced: the gate is closed and the
    // callbacks of the old node are waited out before its ports go.
    const bool open = aggregate.gate.exchange(false, std::memory_order_seq_cst);
    aggregate.waitUntilOutOfProcess();
    releaseNodeLocked(aggregate);
    aggregate.framesUnheard.store(0, std::memory_order_relaxed);
    aggregate.heardSinceWatch.store(false, std::memory_order_relaxed);
    aggregate.nodeDeafenedForTest.store(false, std::memory_order_relaxed);
    if (!makeNodeLocked(aggregate))
        return false;
    aggregate.gate.store(open, std::memory_order_seq_cst);
    return true;
}

// --- IO procs ------------------------------------------------------------------------------

OSStatus PipeWireTaps::createIOProc(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                    IOProcID& procID) {
    procID = 0;
    if (proc == nullptr)
        return kStatusIllegalOperation;
    PipeWireLoopLock lock(loop_);
    auto* found = aggregateLocked(device);
    if (found == nullptr)
        return kStatusBadObject;
    auto& aggregate = *found;
    // One reader per aggregate: each capture leg makes its own.
    if (aggregate.procID != 0 && !aggregate.released.load(std::memory_order_acquire))
        return kStatusIllegalOperation;
    aggregate.released.store(false, std::memory_order_release);
    aggregate.proc = proc;
    aggregate.clientData = clientData;
    aggregate.procID = nextProc_++;
    procID = aggregate.procID;
    return kStatusOK;
}

std::optional<OSStatus> PipeWireTaps::endFromInsideProc(AudioObjectID device, IOProcID procID,
                                                        bool destroy) {
    if (processingAggregate == nullptr)
        return std::nullopt;
    // Inside an aggregate's callback, on the data thread: no lock may be taken there.
    // Its own proc stops at once; the rest waits for a call from outside.
    auto* self = static_cast<Aggregate*>(const_cast<void*>(processingAggregate));
    if (self->id != device || self->procID != procID)
        return kStatusIllegalOperation;
    self->gate.store(false, std::memory_order_seq_cst);
    // Its slot is freed by the next call from outside that needs it.
    if (destroy)
        self->released.store(true, std::memory_order_release);
    return kStatusOK;
}

OSStatus PipeWireTaps::destroyIOProc(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, true))
        return *inside;
    const auto status = stopIOProc(device, procID);
    if (status != kStatusOK)
        return status;
    PipeWireLoopLock lock(loop_);
    auto* aggregate = aggregateLocked(device);
    if (aggregate == nullptr)
        return kStatusBadObject;
    aggregate->proc = nullptr;
    aggregate->clientData = nullptr;
    aggregate->procID = 0;
    return kStatusOK;
}

OSStatus PipeWireTaps::startIOProc(AudioObjectID device, IOProcID procID) {
    if (abandonedWithItsDaemon())
        return kStatusBadObject;
    {
        PipeWireLoopLock lock(loop_);
        auto* aggregate = aggregateLocked(device);
        if (aggregate == nullptr)
            return kStatusBadObject;
        if (procID == 0 || aggregate->procID != procID)
            return kStatusIllegalOperation;
        aggregate->reading = true;
        aggregate->readingSince = std::chrono::steady_clock::now();
        aggregate->gate.store(true, std::memory_order_seq_cst);
    }
    relink();
    if (readersChanged_)
        readersChanged_();
    return kStatusOK;
}

OSStatus PipeWireTaps::stopIOProc(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, false))
        return *inside;
    if (abandonedWithItsDaemon())
        return kStatusBadObject;
    {
        PipeWireLoopLock lock(loop_);
        auto* aggregate = aggregateLocked(device);
        if (aggregate == nullptr)
            return kStatusBadObject;
        if (procID == 0 || aggregate->procID != procID)
            return kStatusIllegalOperation;
        aggregate->reading = false;
    }
    // Unlinked before it stops reading: the daemon has let go of every link into it when
    // the gate closes.
    relink();
    settleLinks();
    {
        PipeWireLoopLock lock(loop_);
        auto* aggregate = aggregateLocked(device);
        if (aggregate == nullptr)
            return kStatusBadObject;
        aggregate->gate.store(false, std::memory_order_seq_cst);
        aggregate->waitUntilOutOfProcess();
    }
    if (readersChanged_)
        readersChanged_();
    return kStatusOK;
}

// --- Links -------------------------------------------------------------------------------

void PipeWireTaps::settleLinks() {
    // Waiting for the daemon needs the loop to answer: never on its own thread.
    if (!pw_thread_loop_in_thread(loop_))
        server_.connection().roundTrip(1.0);
}

void PipeWireTaps::relink() {
    if (beforeRelink_)
        beforeRelink_();
    // The view is read under the loop's lock, not before it: the loop may link what
    // appeared meanwhile (an aggregate's ports, a stream that started), and a view read
    // earlier would then unmake those links with nothing left in the graph to change
    // and make them again, while the applications stay moved into the silent sink.
    PipeWireLoopLock lock(loop_);
    updateLocked(server_.graph().snapshot());
}

void PipeWireTaps::setDeafenedForTest(AudioObjectID device, bool deafened, bool untilNodeRemade) {
    PipeWireLoopLock lock(loop_);
    if (auto* aggregate = aggregateLocked(device))
        (untilNodeRemade ? aggregate->nodeDeafenedForTest : aggregate->deafenedForTest)
            .store(deafened, std::memory_order_relaxed);
}

void PipeWireTaps::setPortsDeafenedForTest(AudioObjectID device, std::uint64_t ports) {
    PipeWireLoopLock lock(loop_);
    if (auto* aggregate = aggregateLocked(device))
        aggregate->deafPortsForTest.store(ports, std::memory_order_relaxed);
}

void PipeWireTaps::setRefuseLinksForTest(
    std::function<bool(const PipeWirePortLinks::Ends&)> refuse) {
    PipeWireLoopLock lock(loop_);
    refuseLinks_ = std::move(refuse);
    for (auto& [id, aggregate] : aggregates_)
        if (aggregate->links)
            aggregate->links->setRefuseForTest(refuseLinks_);
}

void PipeWireTaps::graphChanged(const GraphSnapshot& snapshot) {
    updateLocked(snapshot);
}

void PipeWireTaps::retireUnusedSilenceLocked() {
    const bool used = std::any_of(taps_.begin(), taps_.end(), [](const auto& entry) {
        return entry.second.description.muteBehavior !=
               ProcessTapDescription::MuteBehavior::unmuted;
    });
    const auto now = std::chrono::steady_clock::now();
    if (used || !silence_) {
        silenceUnusedSince_.reset();
        return;
    }
    if (!silenceUnusedSince_)
        silenceUnusedSince_ = now;
    if (now - *silenceUnusedSince_ < kSilenceLinger)
        return;
    retireLocked(silence_->proxy);
    silence_.reset();
    silenceUnusedSince_.reset();
}

bool PipeWireTaps::ensureSilentSinkLocked(const GraphClock& clock) {
    silenceUnusedSince_.reset();
    if (silence_)
        return true;
    if (stale())
        return false;
    // Not in Tavrin's node group: a node of the group is started with it at once, while
    // the group runs, before the session manager has configured it, and PipeWire 0.3.65
    // then crashed. Once streams are moved to it, it runs with what they are linked to.
    Silence silence;
    silence.nodeName = std::string(kTapSilenceNodePrefix) + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(++silencesMade_);
    pw_properties* props = pw_properties_new(
        "factory.name", "support.null-audio-sink", PW_KEY_MEDIA_CLASS, kInternalSinkClass,
        PW_KEY_NODE_NAME, silence.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        "Tavrin (applications it captures)", PW_KEY_NODE_VIRTUAL, "true", PW_KEY_OBJECT_LINGER,
        "false", PW_KEY_PRIORITY_DRIVER, "1", PW_KEY_PRIORITY_SESSION, kOwnSessionPriority,
        PW_KEY_AUDIO_CHANNELS, "2", SPA_KEY_AUDIO_POSITION, "FL,FR", nullptr);
    // WirePlumber 0.4 saves the volume of every audio node no card route holds, by its
    // name: one entry per silent sink ever made. Saying a route holds it keeps it out.
    pw_properties_set(props, "device.routes", "1");
    const auto rate = std::uint32_t(std::lround(clock.effectiveRate()));
    pw_properties_setf(props, PW_KEY_AUDIO_RATE, "%u", rate);
    setOwnSinkQuantum(props, std::uint32_t(std::lround(clock.effectiveQuantum())), rate);
    silence.proxy = static_cast<pw_proxy*>(pw_core_create_object(
        core_, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    if (silence.proxy == nullptr)
        return false;
    silence_ = std::move(silence);
    return true;
}

void PipeWireTaps::updateLocked(const GraphSnapshot& snapshot) {
    if (stale() || !snapshot.connected || snapshot.generation != generation_)
        return;
    const auto processes = server_.processes();
    // The playback streams each tap hears.
    const auto streamsOf = [&](const Tap& tap) {
        std::set<std::uint32_t> excluded;
        std::set<std::uint32_t> listed;
        for (const auto& [id, process] : processes) {
            const bool named =
                std::find(tap.description.processes.begin(), tap.description.processes.end(), id) !=
                tap.description.processes.end();
            if (named)
                for (const auto stream : process.outputStreams)
                    (tap.description.global ? excluded : listed).insert(stream);
        }
        if (!tap.description.global)
            return listed;
        std::set<std::uint32_t> all;
        for (const auto& [id, stream] : snapshot.streams)
            if (stream.output() && excluded.count(id) == 0)
                all.insert(id);
        return all;
    };
    const auto tapByUID = [&](const std::string& uid) -> const Tap* {
        for (const auto& [id, tap] : taps_)
            if (tap.uid == uid)
                return &tap;
        return nullptr;
    };
    // Output ports of a node in port order, with their channels.
    std::map<std::uint32_t, std::vector<const GraphPort*>> outputs;
    for (const auto& [id, port] : snapshot.ports)
        if (port.output)
            outputs[port.node].push_back(&port);

    // The streams each tap's reading aggregates hold a link from, by the tap's UID: asked
    // for and not refused or dropped, and of those the ones the daemon has had active for
    // kCyclesBeforeMove cycles of the aggregate (`settled`).
    std::map<std::string, std::set<std::uint32_t>> linkedStreams, settledStreams;
    // Some link is active and has not been for long enough yet, or waits for its
    // aggregate's link from the sink: looked at again soon.
    bool settling = false;
    answering_ = false;
    // The streams a reading aggregate that hears nothing holds links from: no tap muted
    // while tapped keeps them silenced, whichever aggregate reads it (the engine's capture
    // deaf beside the muting holder's, which hears, left every application silent).
    std::set<std::uint32_t> unheardStreams;
    // The streams an aggregate of the outputs' cycle is to hear (its taps name them), and of
    // those the ones a link into it has carried sound from since it was active (or has been
    // active kCyclesBeforeSilentMove of its cycles).
    std::set<std::uint32_t> cycleNamed, cycleSounded;
    const std::vector<Aggregate::Member> noMembers;
    const auto now = std::chrono::steady_clock::now();
    // A stream on a sink Tavrin's cycle plays into moves once that playback is linked there:
    // moved first, it was heard from neither for as long as the daemon took to link the
    // playback (two cycles, when its driver stalled). Where that playback is held and lets go
    // as its sense ports carry the stream, once they are linked too: moved before, its sound
    // came to the silent sink with nothing of Tavrin's to hear it, and the playback let go
    // only as the loop thread came to link them (19.5 ms, beside a build).
    const auto playbacks = cyclePlaybacks_ ? cyclePlaybacks_(snapshot) : CyclePlaybacks{};
    const auto awaitsPlayback = [&](std::uint32_t stream) {
        const auto home = homeSinkOf(snapshot, stream);
        if (!home)
            return false;
        const auto& sink = snapshot.nodes.at(*home);
        return (playbacks.sinks.count(sink.property(PW_KEY_NODE_NAME)) != 0 &&
                playbacks.linked.count(*home) == 0) ||
               playbacks.unsensed.count(*home) != 0;
    };
    const auto heldOn = [&](std::uint32_t stream) {
        const auto home = homeSinkOf(snapshot, stream);
        return home && playbacks.held.count(*home) != 0;
    };
    for (auto& [id, aggregate] : aggregates_) {
        const auto node = aggregate->filter != nullptr ? pw_filter_get_node_id(aggregate->filter)
                                                       : SPA_ID_INVALID;
        std::map<std::string, std::uint32_t> inputs;
        for (const auto& [portID, port] : snapshot.ports)
            if (node != SPA_ID_INVALID && port.node == node && !port.output)
                inputs[port.name] = portID;
        const auto inputPort = [&](std::uint32_t channel) -> std::uint32_t {
            const auto it = inputs.find("in_" + std::to_string(channel));
            return it == inputs.end() ? SPA_ID_INVALID : it->second;
        };
        std::set<PipeWirePortLinks::Ends> wanted;
        const auto want = [&](std::uint32_t out, std::uint32_t channel) {
            const auto in = inputPort(channel);
            if (in != SPA_ID_INVALID)
                wanted.insert({snapshot.ports.at(out).node, out, node, in});
        };
        // Linked only while its proc reads, and an application only once its node runs:
        // pw-play's stream, linked into a node not running yet or no longer read, stopped
        // for good (its file position froze), whatever it was linked to afterwards. Linked
        // as the filter streamed, before the graph first ran it, a pw-play at 128 frames on
        // one core played three cycles of silence about then, so an application waits for
        // the node's first cycle. A node that has not run half a second after its proc
        // started (no output of Tavrin's cycle to run it with) is linked all the same.
        const bool ranSinceRunning =
            aggregate->nodeRunning &&
            aggregate->cycles.load(std::memory_order_relaxed) > aggregate->cyclesWhenRunning;
        const bool appsLinked = aggregate->reading &&
                                (ranSinceRunning || now - aggregate->readingSince >= kRunningWait);
        if (aggregate->reading && aggregate->nodeRunning && !appsLinked)
            settling = true;
        const auto& members = aggregate->reading ? aggregate->members : noMembers;
        // One lane per stream: each port of an application is linked into one input of the
        // node at most (a stream two of its taps list is heard by the first).
        std::set<std::uint32_t> lanedStreams;
        for (const auto& member : members) {
            if (!member.tap) {
                const auto* source = nodeOfDevice(snapshot, member.uid);
                if (source == nullptr)
                    continue;
                // Its capture ports; a null source has only its monitor ports, which
                // are its capture.
                const auto& ports = outputs[source->id];
                const bool monitorsOnly = std::all_of(ports.begin(), ports.end(),
                                                      [](const auto* p) { return p->monitor; });
                std::uint32_t channel = 0;
                for (const auto* port : ports)
                    if (port->monitor == monitorsOnly && channel < member.channels)
                        want(port->id, member.first + channel++);
                continue;
            }
            const auto* tap = tapByUID(member.uid);
            if (tap == nullptr || !appsLinked)
                continue;
            for (const auto stream : streamsOf(*tap)) {
                if (!lanedStreams.insert(stream).second)
                    continue;
                std::size_t index = 0;
                for (const auto* port : outputs[stream]) {
                    const auto route = tapRouteOf(port->channel, index++);
                    for (std::uint8_t i = 0; i < route.count; ++i)
                        want(port->id, member.first + std::uint32_t(route.inputs[i]));
                }
            }
        }
        // Out of the outputs' cycle, an aggregate that mutes while tapped what plays on one
        // sink reads that sink's monitor too: it runs on that sink's driver, and so do the
        // streams it moves into the silent sink. Each keeps the sink it was found playing
        // on while it is moved.
        std::map<std::uint32_t, std::uint32_t> homes;
        if (!aggregate->inOutputCycle && appsLinked)
            for (const auto& member : members)
                if (const auto* tap = member.tap ? tapByUID(member.uid) : nullptr;
                    tap != nullptr && tap->description.muteBehavior ==
                                          ProcessTapDescription::MuteBehavior::mutedWhenTapped)
                    for (const auto stream : streamsOf(*tap)) {
                        const auto kept = aggregate->homes.find(stream);
                        if (moved_.count(stream) != 0 && kept != aggregate->homes.end())
                            homes[stream] = kept->second;
                        else if (const auto sink = homeSinkOf(snapshot, stream))
                            homes[stream] = *sink;
                    }
        aggregate->homes = std::move(homes);
        aggregate->anchorLink.reset();
        if (const auto sink = oneSinkOf(aggregate->homes)) {
            const auto monitor = firstMonitorPort(snapshot, *sink);
            const auto anchor = inputs.find(kAnchorPortName);
            if (monitor && anchor != inputs.end()) {
                aggregate->anchorLink =
                    PipeWirePortLinks::Ends{*sink, *monitor, node, anchor->second};
                wanted.insert(*aggregate->anchorLink);
            }
        }
        // A link no longer wanted goes; one the daemon refused or dropped is made again.
        if (!aggregate->links)
            continue;
        if (const auto until = aggregate->lateUntilForTest;
            until != 0 && std::int64_t(hostTimeNow()) < until) {
            aggregate->links->retryAt(until);
            continue;
        }
        settling = probePulseStreamsLocked(*aggregate, snapshot, node, inputs, outputs,
                                           lanedStreams, wanted) ||
                   settling;
        // A link into a running node's inputs counts from the next cycle on (0.3.65): in
        // the cycle it takes effect the node may run once all but one of its inputs
        // finished. Made as a player started, a lane's link let the App Mixer's aggregate
        // run before another player wrote, and read a cycle of silence from it (every node
        // on time). So an aggregate that hears already changes its inputs only in the quiet
        // part of its cycle, as an order link into a playback changes. One whose proc stops
        // is unlinked at once: nothing reads what it hears, and its proc stops once the
        // daemon is done with its links.
        if (const auto made = aggregate->links->made();
            aggregate->reading && aggregate->nodeRunning && !made.empty()) {
            const auto start = aggregate->cycleStart.load(std::memory_order_relaxed);
            const auto period = aggregate->cyclePeriod.load(std::memory_order_relaxed);
            const auto at = std::int64_t(hostTimeNow());
            if (const auto until =
                    holdLinksUntilQuiet(wanted, made,
                                        [&](const PipeWirePortLinks::Ends& ends) {
                                            return ends.inputNode == node
                                                       ? nanosecondsToOrderChange(start, period, at)
                                                       : std::int64_t(0);
                                        });
                until != 0)
                aggregate->links->retryAt(at + until);
        }
        aggregate->links->reconcile(wanted);
        if (aggregate->reading && aggregate->deaf)
            for (const auto& ends : aggregate->links->made())
                unheardStreams.insert(ends.outputNode);
        if (!aggregate->reading || aggregate->deaf)
            continue;
        std::map<std::uint32_t, const Aggregate::Member*> memberOfPort;
        for (const auto& member : aggregate->members)
            for (std::uint32_t p = 0; p < member.portCount(); ++p)
                if (const auto in = inputPort(member.first + p); in != SPA_ID_INVALID)
                    memberOfPort[in] = &member;
        const auto active = aggregate->links->active();
        const auto cycles = aggregate->cycles.load(std::memory_order_relaxed);
        const auto soundedAt = [&](std::uint32_t port) -> std::uint64_t {
            for (const auto& [name, id] : inputs)
                if (const auto index = id == port ? aggregateInputOf(name) : std::nullopt;
                    index && *index < aggregate->ports.size())
                    return aggregate->portSoundedAt[*index].load(std::memory_order_relaxed);
            return 0;
        };
        std::erase_if(aggregate->activeSince,
                      [&](const auto& entry) { return active.count(entry.first) == 0; });
        if (aggregate->inOutputCycle)
            for (const auto& member : aggregate->members)
                if (const auto* tap = member.tap ? tapByUID(member.uid) : nullptr)
                    for (const auto stream : streamsOf(*tap))
                        cycleNamed.insert(stream);
        for (const auto& ends : aggregate->links->made())
            if (const auto it = memberOfPort.find(ends.inputPort);
                it != memberOfPort.end() && it->second->tap) {
                const auto& uid = it->second->uid;
                linkedStreams[uid].insert(ends.outputNode);
                if (active.count(ends) == 0)
                    continue;
                // In the outputs' cycle the move changes no driver: the stream moves as soon
                // as it is heard, not played straight on its sink beside Tavrin's copy.
                const auto since = aggregate->activeSince.emplace(ends, cycles).first->second;
                if (aggregate->inOutputCycle && (soundedAt(ends.inputPort) > since ||
                                                 cycles - since >= kCyclesBeforeSilentMove))
                    cycleSounded.insert(ends.outputNode);
                if (!aggregate->inOutputCycle && cycles - since < kCyclesBeforeMove) {
                    settling = true;
                    continue;
                }
                // Where it reads the sink the stream plays on, once that link is active too.
                if (aggregate->anchorLink && active.count(*aggregate->anchorLink) == 0) {
                    settling = true;
                    continue;
                }
                if (awaitsPlayback(ends.outputNode)) {
                    settling = true;
                    continue;
                }
                // PipeWire's PulseAudio server answers a client's new stream only once it
                // sees it linked to a sink: moved to the silent sink before the session
                // manager linked it to one, it was never answered, and its program ended
                // with "Stream error: Timeout".
                if (moved_.count(ends.outputNode) == 0 &&
                    pulseStreamOnNoSink(snapshot, ends.outputNode)) {
                    settling = true;
                    continue;
                }
                settledStreams[uid].insert(ends.outputNode);
            }
    }

    // Muted taps: their streams play into the silent sink while one mutes them. One muted
    // while tapped moves a stream once a link from it into its reader is active (out of
    // the outputs' cycle, for a few of the reader's cycles, and, where the reader reads
    // the sink the stream plays on, that link too), and keeps it moved while such a link is held or
    // asked for again (made afresh after a silence): an application is never silenced for a tap
    // that cannot hear it (its links not made yet, refused, or gone with a port); meanwhile it is
    // heard where it plays. Moved so, the stream stays on the driver it played on (applications.md
    // says what PipeWire 0.3.65 did to pw-play otherwise).
    const auto gone = [&](std::uint32_t stream) {
        return snapshot.streams.count(stream) == 0;
    };
    std::erase_if(answered_, gone);
    std::erase_if(answerLinked_, gone);
    std::set<std::uint32_t> mute;
    std::set<std::uint32_t> waiting;
    muting_.clear();
    for (const auto& [id, tap] : taps_) {
        if (mutesNow(tap))
            for (const auto stream : streamsOf(tap))
                muting_.insert(stream);
        if (!mutesNow(tap) || !ensureSilentSinkLocked(snapshot.clock))
            continue;
        const bool always =
            tap.description.muteBehavior == ProcessTapDescription::MuteBehavior::muted;
        const auto& linked = linkedStreams[tap.uid];
        const auto& settled = settledStreams[tap.uid];
        for (const auto stream : streamsOf(tap)) {
            const bool moved = moved_.count(stream) != 0;
            // Where Tavrin's playback on its sink is held silent while it plays straight there
            // (processing starts), it moves once what the playback plays has carried its sound:
            // moved as the engine's aggregate was linked to it, or as that link was said active,
            // it was heard from neither for two or three cycles at 128 frames on one core (the
            // link carried silence or nothing yet), the playback let go in time.
            // Before the engine's capture names it too: moved as the tap that mutes had
            // heard it, with the capture's aggregate made 16 ms later on a starved core, the
            // playback let go and played six cycles of silence until that capture heard it.
            if (!moved && !always && heldOn(stream) && cycleSounded.count(stream) == 0 &&
                (cycleNamed.count(stream) != 0 ||
                 now - heldWaits_.emplace(stream, now).first->second < kHeldWaitForCapture)) {
                waiting.insert(stream);
                settling = true;
                continue;
            }
            if (always || (unheardStreams.count(stream) == 0 &&
                           (settled.count(stream) != 0 || (moved && linked.count(stream) != 0))))
                mute.insert(stream);
        }
    }
    std::erase_if(heldWaits_, [&](const auto& entry) { return waiting.count(entry.first) == 0; });
    if (settling && settle_ != nullptr) {
        timespec soon{0, answering_ ? kAnswerLookNanos : kSettleLookNanos};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), settle_, &soon, nullptr, false);
    }
    for (auto it = moved_.begin(); it != moved_.end();) {
        if (mute.count(*it) != 0) {
            ++it;
            continue;
        }
        if (snapshot.streams.count(*it) != 0)
            server_.graph().setStreamTarget(*it, {});
        it = moved_.erase(it);
    }
    for (const auto stream : mute) {
        if (moved_.count(stream) != 0)
            continue;
        // Only once the session manager has configured the sink (its input ports show
        // it): a stream moved to a sink without a format fails to start it, and PipeWire
        // 0.3.65 then crashed. The graph's next change moves it.
        const auto* sink = snapshot.ownNodeNamed(silence_->nodeName);
        const auto configured = [&] {
            return std::any_of(snapshot.ports.begin(), snapshot.ports.end(), [&](const auto& p) {
                return p.second.node == sink->id && !p.second.output;
            });
        };
        if (sink != nullptr && configured() &&
            server_.graph().setStreamTarget(stream, sink->property(PW_KEY_NODE_NAME)))
            moved_.insert(stream);
    }
}

bool PipeWireTaps::mutedStreamPlaysIntoLocked(std::uint32_t sinkNode,
                                              const GraphSnapshot& snapshot) const {
    return !mutedStreamsIntoLocked(sinkNode, snapshot).empty();
}

std::set<std::uint32_t> PipeWireTaps::mutedStreamsIntoLocked(std::uint32_t sinkNode,
                                                             const GraphSnapshot& snapshot) const {
    std::set<std::uint32_t> streams;
    if (abandoned_)
        return streams;
    for (const auto& [id, link] : snapshot.links)
        if (link.inputNode == sinkNode && muting_.count(link.outputNode) != 0)
            streams.insert(link.outputNode);
    return streams;
}

std::set<std::uint32_t> PipeWireTaps::stopMutingLocked(const std::vector<AudioObjectID>& taps,
                                                       const GraphSnapshot& snapshot) {
    bool any = false;
    for (const auto tap : taps)
        if (const auto it = taps_.find(tap); it != taps_.end() && !it->second.givenBack) {
            it->second.givenBack = true;
            any = true;
        }
    if (!any || stale())
        return {};
    auto before = moved_;
    updateLocked(snapshot);
    for (const auto stream : moved_)
        before.erase(stream);
    return before;
}

bool PipeWireTaps::othersMuteLocked(const std::vector<AudioObjectID>& taps) const {
    return std::any_of(taps_.begin(), taps_.end(), [&](const auto& entry) {
        return std::find(taps.begin(), taps.end(), entry.first) == taps.end() &&
               mutesNow(entry.second);
    });
}

std::uint32_t PipeWireTaps::silentSinkNodeLocked(const GraphSnapshot& snapshot) const {
    if (!silence_)
        return 0;
    const auto* sink = snapshot.ownNodeNamed(silence_->nodeName);
    return sink != nullptr ? sink->id : 0;
}

std::uint32_t PipeWireTaps::readingCycleNode(const Aggregate& aggregate) {
    // One out of the outputs' cycle is not ordered into it: ordered, it would run on the
    // cycle's driver after all.
    if (!aggregate.reading || !aggregate.inOutputCycle || aggregate.filter == nullptr)
        return SPA_ID_INVALID;
    return pw_filter_get_node_id(aggregate.filter);
}

std::vector<std::uint32_t> PipeWireTaps::readingNodes() const {
    std::vector<std::uint32_t> nodes;
    if (abandoned_)
        return nodes;
    // Oldest first: ids grow as aggregates are made.
    for (const auto& [id, aggregate] : aggregates_)
        if (const auto node = readingCycleNode(*aggregate); node != SPA_ID_INVALID)
            nodes.push_back(node);
    return nodes;
}

std::map<std::uint32_t, std::uint32_t> PipeWireTaps::successions() const {
    std::map<std::string, std::uint32_t> reading;
    for (const auto& [id, aggregate] : aggregates_)
        if (const auto node = readingCycleNode(*aggregate); node != SPA_ID_INVALID)
            reading[aggregate->uid] = node;
    std::map<std::uint32_t, std::uint32_t> older;
    for (const auto& [id, aggregate] : aggregates_)
        if (const auto newer = reading.find(aggregate->uid); newer != reading.end())
            if (const auto it = reading.find(aggregate->succeeds); it != reading.end())
                older[newer->second] = it->second;
    return older;
}

std::map<std::uint32_t, std::set<std::string>> PipeWireTaps::feeds() const {
    std::map<std::uint32_t, std::set<std::string>> fed;
    for (const auto& [id, aggregate] : aggregates_)
        if (const auto node = readingCycleNode(*aggregate);
            node != SPA_ID_INVALID && !aggregate->feeds.empty())
            fed[node] = aggregate->feeds;
    return fed;
}

void PipeWireTaps::setLeadingAloneLocked(std::set<std::uint32_t> nodes) {
    leadingAlone_ = std::move(nodes);
}

bool PipeWireTaps::leadsAlone(AudioObjectID device) const {
    PipeWireLoopLock lock(loop_);
    const auto* aggregate = aggregateLocked(device);
    if (aggregate == nullptr || aggregate->filter == nullptr)
        return false;
    return leadingAlone_.count(pw_filter_get_node_id(aggregate->filter)) != 0;
}

std::optional<std::uint32_t> PipeWireTaps::orderedNodeLocked(AudioObjectID device) const {
    const auto* aggregate = aggregateLocked(device);
    if (aggregate == nullptr)
        return std::nullopt;
    if (!aggregate->inOutputCycle)
        return 0;
    return readingCycleNode(*aggregate);
}

std::size_t PipeWireTaps::linkCount(AudioObjectID device) const {
    PipeWireLoopLock lock(loop_);
    const auto* aggregate = aggregateLocked(device);
    return aggregate == nullptr || !aggregate->links ? 0 : aggregate->links->count();
}

std::size_t PipeWireTaps::movedStreamCount() const {
    PipeWireLoopLock lock(loop_);
    return moved_.size();
}

} // namespace tavrin::platform::audio::pipewire
