// The stream side of PipeWireAudioServer (see the top of PipeWireAudioServer.h): IO procs
// as pw_streams, Tavrin's own null-sink nodes and machine control.
#include "platform/UserFacingError.h"
#include "platform/audio/AudioBuffers.h"
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireDefaultOutputGuard.h"
#include "platform/audio/pipewire/PipeWireIOProcs.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireMixSlots.h"
#include "platform/audio/pipewire/PipeWireOwnSinks.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/audio/pipewire/PipeWireTaps.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <pipewire/keys.h>
#include <pipewire/version.h>
#include <set>
#include <spa/support/loop.h>
#include <thread>
#include <utility>

namespace tavrin::platform::audio::pipewire {

namespace {

/// A fade of 5 ms ends within the cycle after it was asked for, at the longest quantum.
constexpr auto kHandBackFadeLimit = std::chrono::milliseconds(200);
/// The session manager links a stream given back in milliseconds; one it leaves where it
/// is must not hold processing's end up for long.
constexpr auto kHandBackLimit = std::chrono::milliseconds(500);
/// A playback started is linked within a few cycles; one that is not must not hold the
/// start up for long.
constexpr auto kDeliveringLimit = std::chrono::milliseconds(500);
/// A playback to run beside another: half a second of its own cycles, and a bound on the
/// clock for one that stops running.
constexpr std::int64_t kBesideCyclesNs = 500'000'000;
constexpr auto kBesideLimit = std::chrono::seconds(3);

const auto& ioLog() {
    static const auto logger = log::makeLogger("pipewire-io");
    return logger;
}

/// Two of the graph's cycles, in seconds: what a change of links takes to be active.
double twoCycles(const GraphSnapshot& snapshot) {
    const double quantum = std::max(snapshot.clock.effectiveQuantum(), 256.0);
    return 2.0 * quantum / std::max(snapshot.clock.effectiveRate(), 8000.0);
}

/// Of `links`, those the daemon has said active for two of `snapshot`'s cycles: said active
/// is not yet taken in by the cycles. [loop thread, or with the loop's lock held]
std::set<PipeWirePortLinks::Ends> activeTwoCycles(PipeWirePortLinks& links,
                                                  const GraphSnapshot& snapshot) {
    return links.activeFor(std::int64_t(twoCycles(snapshot) * 1e9), std::int64_t(hostTimeNow()));
}

/// The player's output ports and the source's input ports in the mirror, each in its
/// node's order; none while the mirror shows another core's graph than `generation`'s.
PlayerPorts playerPorts(const GraphSnapshot& snapshot, std::uint64_t generation,
                        const std::string& playerName, std::uint32_t source) {
    PlayerPorts found;
    if (!snapshot.connected || snapshot.generation != generation)
        return found;
    for (const auto& [id, stream] : snapshot.streams)
        if (stream.property(PW_KEY_NODE_NAME) == playerName)
            found.playerNode = id;
    if (found.playerNode == 0)
        return found;
    std::map<std::uint32_t, std::uint32_t> outputs, inputs;
    for (const auto& [id, port] : snapshot.ports) {
        if (port.node == found.playerNode && port.output)
            outputs[port.index] = id;
        else if (port.node == source && !port.output)
            inputs[port.index] = id;
    }
    for (const auto& [index, id] : outputs)
        found.outputs.push_back(id);
    for (const auto& [index, id] : inputs)
        found.inputs.push_back(id);
    return found;
}

/// Whether each of `streams` (given back) plays elsewhere now: linked to a node not of this
/// client and no more to any of `sinks`, or gone.
bool playsElsewhere(const GraphSnapshot& snapshot, const std::set<std::uint32_t>& streams,
                    const std::set<std::uint32_t>& sinks) {
    return std::all_of(streams.begin(), streams.end(), [&](std::uint32_t stream) {
        if (snapshot.streams.count(stream) == 0)
            return true;
        bool in = false, out = false;
        for (const auto& [id, link] : snapshot.links) {
            if (link.outputNode != stream)
                continue;
            if (sinks.count(link.inputNode) != 0)
                in = true;
            else if (const auto node = snapshot.nodes.find(link.inputNode);
                     node != snapshot.nodes.end() && !snapshot.ownedByThisClient(node->second))
                out = true;
        }
        return out && !in;
    });
}

/// A timer on the loop thread, made and destroyed under the loop's lock.
class LoopTimer {
public:
    LoopTimer(pw_thread_loop* loop, std::function<void()> fire)
        : loop_(loop)
        , fire_(std::move(fire)) {
        PipeWireLoopLock lock(loop_);
        source_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &LoopTimer::onTimer, this);
    }
    ~LoopTimer() {
        PipeWireLoopLock lock(loop_);
        if (source_ != nullptr)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), source_);
    }
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    /// Fires at `at` (CLOCK_MONOTONIC ns), or sooner where an earlier time is due.
    /// [loop lock]
    void at(std::int64_t at) {
        if (source_ == nullptr || (due_ != 0 && due_ <= at))
            return;
        at = std::max<std::int64_t>(at, 1);
        timespec due{std::time_t(at / 1'000'000'000), long(at % 1'000'000'000)};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), source_, &due, nullptr, true);
        due_ = at;
    }

private:
    static void onTimer(void* data, std::uint64_t) {
        auto& self = *static_cast<LoopTimer*>(data);
        self.due_ = 0;
        if (self.fire_)
            self.fire_();
    }
    pw_thread_loop* loop_;
    std::function<void()> fire_;
    spa_source* source_ = nullptr;
    std::int64_t due_ = 0;
};

/// What a hand-back must do at a moment of the graph's cycle, taken on the loop thread (a
/// timer, and each change of links) rather than from the main queue: a main thread that
/// runs late makes a hand-back end later, and never changes its order against the cycle.
/// [loop lock]
struct HandBackCue {
    enum class Order {
        /// The output fades out first; the applications are given back once a cycle of it
        /// was silent.
        fadeFirst,
        /// The output fades over the last 5 ms of its next cycle; in the quiet part of
        /// that cycle, its graph run, the applications are given back and the sinks they
        /// leave are bridged into `output`.
        bridge,
        /// The sinks the applications leave are linked into the output's sense ports; the
        /// output crosses to what they carry in the first cycle they carry it
        /// (PipeWireStream::carrySensed()), and the applications are given back once it has.
        carry,
    };
    Order order = Order::fadeFirst;
    std::weak_ptr<PipeWireStream> stream;
    std::vector<AudioObjectID> taps;
    /// The node of the sink of Tavrin's the applications leave (0: none), and the output
    /// the bridge carries into.
    std::uint32_t leaving = 0;
    std::uint32_t output = 0;
    /// Makes the default output the one the applications go back to (none: nothing to
    /// change), in the give-back itself: from a main-queue step, a late main thread left
    /// them playing into a device no one heard (12-17 ms at 256 frames, 15 ms late).
    std::function<void()> defaultOutputBack;
    /// The taps stopped muting: `streams` leave `sinks`, and `bridged` carries them.
    bool givenBack = false;
    std::set<std::uint32_t> streams;
    std::set<std::uint32_t> sinks;
    std::set<PipeWirePortLinks::Ends> bridged;
    /// The quiet moment of the faded cycle was waited for (bridge).
    bool quietWaited = false;
    /// carry: when it gives up for a fade (CLOCK_MONOTONIC ns): the sense ports never carried
    /// sound (applications that play only silence).
    std::int64_t carryUntil = 0;
};

/// Test only: how much later than asked each main-queue step of a hand-back runs
/// (nanoseconds).
std::atomic<std::int64_t> handBackStepsLateNs{0};

double handBackStepLate() {
    return double(handBackStepsLateNs.load(std::memory_order_relaxed)) / 1e9;
}

} // namespace

void setHandBackStepsLateForTesting(std::chrono::milliseconds late) {
    handBackStepsLateNs.store(std::chrono::nanoseconds(late).count(), std::memory_order_relaxed);
}

namespace {
/// Test only: how long after the loop thread heard the links a hold waited for go it lets
/// go (nanoseconds).
std::atomic<std::int64_t> holdReleasedLateNs{0};
} // namespace

void setHoldReleasedLateForTesting(std::chrono::milliseconds late) {
    holdReleasedLateNs.store(std::chrono::nanoseconds(late).count(), std::memory_order_relaxed);
}

namespace {
/// Test only: how long an engine's capture aggregate in the outputs' cycle stays unlinked
/// and names no application after it is made (nanoseconds).
std::atomic<std::int64_t> cycleCaptureLateNs{0};
} // namespace

void setCycleCaptureMadeLateForTesting(std::chrono::milliseconds late) {
    cycleCaptureLateNs.store(std::chrono::nanoseconds(late).count(), std::memory_order_relaxed);
}

struct PipeWireAudioServer::IO {
    std::unique_ptr<PipeWireIOProcs> procs;
    std::unique_ptr<PipeWireVirtualDevices> sinks;
    std::unique_ptr<PipeWireMixSlots> mixSlots;
    /// The virtual device and the mix slots as the server's devices; goes before both.
    std::unique_ptr<PipeWireOwnSinks> ownSinks;
    /// Taps and private aggregates; null while never connected.
    std::unique_ptr<PipeWireTaps> taps;
    /// The links of Tavrin's cycle: each proc node with its sink, every capture's order
    /// port to every playback's.
    std::unique_ptr<PipeWirePortLinks> cycleLinks;
    /// The connection's generation these were made on.
    std::uint64_t generation = 0;
    const PipeWireConnection* connection = nullptr;

    /// Playbacks held silent from their start while the applications a tap mutes still
    /// play straight into their sink (the sink's node id); each is released in the cycle
    /// after the last such link goes. [loop lock]
    std::vector<std::pair<std::weak_ptr<PipeWireStream>, std::uint32_t>> held;
    /// When the first of them began holding (CLOCK_MONOTONIC ns). [loop lock]
    std::int64_t heldSince = 0;
    /// A sink of Tavrin's whose monitor no proc of the cycle reads any more while a
    /// hand-back lets it go (its node id; 0: none), so it leaves the driver's group before
    /// the output does. [loop lock]
    std::uint32_t letGo = 0;
    /// The captures asked to lead a playback alone (capture node, playback node), a leg
    /// the render is to take over (captureLeads(), pipewire::cycleLinks()), and since when
    /// (CLOCK_MONOTONIC ns) each link that gave way to one is gone from the graph. [loop
    /// lock]
    std::set<std::pair<std::uint32_t, std::uint32_t>> leaders;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> gaveWaySince;
    /// When the loop thread last heard of a link made or gone (CLOCK_MONOTONIC ns).
    std::atomic<std::int64_t> linksChangedAt{0};
    /// The links a hand-back makes from the monitor of each sink of Tavrin's the
    /// applications leave to the sink they go to, and those it wants. [loop lock]
    std::unique_ptr<PipeWirePortLinks> bridgeLinks;
    std::set<PipeWirePortLinks::Ends> bridgeWanted;
    /// The links from the silent sink's monitor into a held playback's sense ports: its own
    /// cycle hears the stream it waits for come there (linkSenseLocked()). [loop lock]
    std::unique_ptr<PipeWirePortLinks> senseLinks;
    /// Tests: lets the holds go late (setHoldReleasedLateForTesting()). [loop lock]
    std::unique_ptr<LoopTimer> heldTimer;
    /// The hand-backs under way, and the timer that takes their steps. [loop lock]
    std::vector<std::shared_ptr<HandBackCue>> cues;
    std::unique_ptr<LoopTimer> cueTimer;

    /// [loop thread, or with the loop's lock held]
    void releaseHeldLocked(const GraphSnapshot& snapshot) {
        const auto before = held.size();
        std::erase_if(held, [&](const auto& entry) {
            const auto stream = entry.first.lock();
            if (!stream || !stream->held())
                return true;
            if (taps && taps->mutedStreamPlaysIntoLocked(entry.second, snapshot)) {
                stream->releaseWhenSensed(senseDecidesHoldLocked(snapshot, entry.second));
                return false;
            }
            if (const auto late = holdReleasedLateNs.load(std::memory_order_relaxed); late > 0) {
                const auto due = linksChangedAt.load(std::memory_order_acquire) + late;
                if (std::int64_t(hostTimeNow()) < due) {
                    if (heldTimer)
                        heldTimer->at(due);
                    return false;
                }
            }
            stream->release();
            return true;
        });
        if (held.size() != before && procs)
            linkSenseLocked(snapshot, procs->cycleNodes());
    }

    /// Whether a playback on `sinkNode` held for the streams still heard straight there may
    /// let go as its sense ports first hear sound: only where one stream is in play, the one
    /// that moves into the silent sink (another's sound there would let go early).
    /// [loop lock]
    bool senseDecidesHoldLocked(const GraphSnapshot& snapshot, std::uint32_t sinkNode) const {
        const auto silent = taps ? taps->silentSinkNodeLocked(snapshot) : 0;
        if (silent == 0)
            return false;
        auto streams = taps->mutedStreamsIntoLocked(sinkNode, snapshot);
        for (const auto& [id, link] : snapshot.links)
            if (link.inputNode == silent)
                streams.insert(link.outputNode);
        return streams.size() == 1;
    }

    /// Links the silent sink's monitor into the sense ports of each playback still held, and
    /// of no other: linked to the output, the sink left the driver's group with it as
    /// processing stopped, in the same cycle as the output, and a pw-play lost two 2048-frame
    /// cycles there (85 ms). Held, the sink stays in the group through the moved streams.
    /// [loop lock]
    void linkSenseLocked(const GraphSnapshot& snapshot, const std::vector<CycleProcNode>& nodes) {
        if (!senseLinks || !taps)
            return;
        std::vector<CycleProcNode> holding;
        for (const auto& [weak, sink] : held)
            if (const auto stream = weak.lock(); stream && stream->held())
                std::copy_if(
                    nodes.begin(), nodes.end(), std::back_inserter(holding),
                    [&](const CycleProcNode& node) { return node.node == stream->nodeID(); });
        // Tests: a starved loop thread links them late too.
        if (const auto late = holdReleasedLateNs.load(std::memory_order_relaxed);
            late > 0 && !holding.empty())
            if (const auto due = heldSince + late; std::int64_t(hostTimeNow()) < due) {
                holding.clear();
                if (heldTimer)
                    heldTimer->at(due);
            }
        senseLinks->reconcile(
            pipewire::senseLinks(snapshot, holding, taps->silentSinkNodeLocked(snapshot)));
    }

    /// While a player that plays through Tavrin's cycle asks for a smaller quantum than
    /// Tavrin's (a low-latency program), the cycle's nodes ask for it too. A switch moves the
    /// players between sinks, each linked nowhere for a cycle or two: with that player among
    /// them the graph ran those cycles at Tavrin's quantum, so the others changed driver and
    /// quantum at once, and PipeWire 0.3.65 stops a pw-play for good at that
    /// (applications.md). 1.4 keeps it playing. [loop thread, or with the loop's lock held]
    void followPlayersQuantumLocked(const GraphSnapshot& snapshot) {
#if PW_CHECK_VERSION(1, 4, 0)
        (void)snapshot;
#else
        if (procs && snapshot.connected && snapshot.generation == generation)
            procs->askCycleQuantumLocked(pipewire::playersQuantum(snapshot, procs->cycleNodes()));
#endif
    }

    /// An order link into a running playback, from a capture or an aggregate, is made or
    /// removed only in a quiet moment of that playback's cycle: until then one wanted no more
    /// stays in `wanted` and a new one stays out, and the links are reconciled again then.
    /// Removed just before a cycle began (0.1 and 0.5 ms), an older aggregate's order link
    /// left a playback of PipeWire 1.4 run ahead of every aggregate in that cycle, the newer
    /// one's link active for two cycles already, and the ring ran short a cycle. Made 0.7 ms
    /// before one, a new capture's left the playback untriggered in that cycle: a silent
    /// cycle, unfaded, at per-app off. [loop thread, or with the loop's lock held]
    void changeOrderLinksWhenQuietLocked(std::set<PipeWirePortLinks::Ends>& wanted,
                                         const std::vector<CycleProcNode>& nodes,
                                         const std::vector<std::uint32_t>& reading) {
        const auto isPlayback = [&](std::uint32_t node) {
            return std::any_of(nodes.begin(), nodes.end(), [&](const CycleProcNode& n) {
                return n.node == node && n.playback && n.ordered;
            });
        };
        const auto isCapture = [&](std::uint32_t node) {
            return std::find(reading.begin(), reading.end(), node) != reading.end() ||
                   std::any_of(nodes.begin(), nodes.end(), [&](const CycleProcNode& n) {
                       return n.node == node && !n.playback && n.ordered;
                   });
        };
        const auto now = std::int64_t(hostTimeNow());
        const auto until = holdLinksUntilQuiet(
            wanted, cycleLinks->made(), [&](const PipeWirePortLinks::Ends& ends) {
                if (!isPlayback(ends.inputNode) || !isCapture(ends.outputNode))
                    return std::int64_t(0);
                const auto [start, period] = procs->lastCycleOf(ends.inputNode);
                return nanosecondsToOrderChange(start, period, now);
            });
        if (until != 0)
            cycleLinks->retryAt(now + until);
    }

    /// [loop thread, or with the loop's lock held]
    void linkCycleLocked(const GraphSnapshot& snapshot) {
        // The snapshot may be older than the connection: the connection's own check
        // decides whether the core still takes links.
        if (!cycleLinks || !procs || !taps || !snapshot.connected ||
            snapshot.generation != generation || connection == nullptr ||
            !connection->holds(generation))
            return;
        const auto nodes = procs->cycleNodes();
        const auto reading = taps->readingNodes();
        const auto successions = taps->successions();
        const auto feeds = taps->feeds();
        // A leader or a playback that left the cycle leads nothing.
        std::erase_if(leaders, [&](const auto& lead) {
            const bool capture =
                std::find(reading.begin(), reading.end(), lead.first) != reading.end() ||
                std::any_of(nodes.begin(), nodes.end(), [&](const CycleProcNode& n) {
                    return n.node == lead.first && !n.playback;
                });
            const bool playback =
                std::any_of(nodes.begin(), nodes.end(), [&](const CycleProcNode& n) {
                    return n.node == lead.second && n.playback;
                });
            return !capture || !playback;
        });
        std::erase_if(gaveWaySince, [&](const auto& entry) {
            return std::none_of(leaders.begin(), leaders.end(), [&](const auto& lead) {
                return lead.second == entry.first.second;
            });
        });
        // Active two cycles: the daemon says a link is active before its cycles take it in.
        // An older aggregate's order link removed as the newer one's was said active (4.6 ms
        // after it was made) left a playback of PipeWire 1.4 ordered after neither for a
        // cycle, and the ring ran short a cycle.
        const auto active = activeTwoCycles(*cycleLinks, snapshot);
        auto wanted =
            pipewire::cycleLinks(snapshot, nodes, reading, active, successions, feeds, leaders);
        if (letGo != 0)
            std::erase_if(wanted, [&](const auto& ends) { return ends.outputNode == letGo; });
        changeOrderLinksWhenQuietLocked(wanted, nodes, reading);
        cycleLinks->reconcile(wanted);
        linkSenseLocked(snapshot, nodes);
        // After the reconcile: an older aggregate's link it removed is no longer held.
        taps->setLeadingAloneLocked(pipewire::aggregatesLeadingAlone(
            snapshot, nodes, reading, active, cycleLinks->made(), successions, feeds));
    }
};

namespace {
void stepHandBackCuesLocked(PipeWireAudioServer::IO& io, const GraphSnapshot& snapshot);
} // namespace

void PipeWireAudioServer::beginIO() {
    auto& c = connection();
    machine_ = std::make_unique<PipeWireMachineControl>(
        c.threadLoop(), nullptr,
        [this](AudioObjectID device) -> std::optional<MonitoredNode> {
            const auto node = deviceNode(device);
            if (!node)
                return std::nullopt;
            return MonitoredNode{node->nodeName,
                                 node->outputChannels,
                                 std::uint32_t(std::lround(node->sampleRate)),
                                 node->outputChannels > 0,
                                 node->globalID,
                                 node->inputChannels,
                                 node->globalID != 0 ? graph().subjectMetadata(
                                                           node->globalID, kAcousticPathMetadataKey)
                                                     : std::string(),
                                 node->heldName};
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
        },
        [this](pid_t pid) {
            PropertyValue value = PropertyValue::i32(pid);
            getProperty(kSystemObject, globalAddress(kPropertyTranslatePIDToProcessObject), value);
            return value.asU32().value_or(kUnknownObject);
        },
        [this](const std::string& nodeName) {
            if (isTavrinSink(nodeName))
                makeOwnSink(nodeName);
        },
        [this](const std::string& playerName, std::uint32_t source) {
            return playerPorts(graph().snapshot(), connection().generation(), playerName, source);
        });
    // What is made on a core must go before the core does: when the daemon goes away,
    // every stream and node of ours is torn down through the dying core, on the loop.
    c.setDropHandler([this](pw_core* dying) {
        PipeWireStream::abandonAllOn(dying);
        std::shared_ptr<IO> io;
        {
            std::lock_guard lock(ioMutex_);
            io = io_;
        }
        if (io && io->sinks)
            io->sinks->abandonLocked();
        // The core still exists: the links, filters and proxies go through it before it
        // does (the core would destroy the filters itself, under our feet).
        if (io && io->cycleLinks)
            io->cycleLinks->clear();
        if (io && io->bridgeLinks) {
            io->bridgeWanted.clear();
            io->bridgeLinks->clear();
        }
        if (io && io->senseLinks)
            io->senseLinks->clear();
        if (io && io->taps)
            io->taps->dropLocked();
    });
    // From processing on, Tavrin may hold the default output: the guard gives it back
    // should this process die without a word. It starts with the server, not as processing
    // does: its start (a process, a few ms of CPU) never lies beside a switch the players
    // hear.
    startGuard();
    startIO();
    restarter_ = std::thread([this] { restartIOWhenReconnected(); });
}

std::shared_ptr<PipeWireAudioServer::IO> PipeWireAudioServer::currentIO() {
    {
        std::lock_guard lock(ioMutex_);
        if (io_ && (io_->generation == connection().generation() || !connection().isConnected()))
            return io_;
    }
    startIO();
    std::lock_guard lock(ioMutex_);
    if (!io_)
        io_ = std::make_shared<IO>(); // never connected: no procs, no devices
    return io_;
}

void PipeWireAudioServer::startIO() {
    std::lock_guard start(startMutex_);
    auto& c = connection();
    pw_core* core = nullptr;
    std::uint64_t generation = 0;
    {
        PipeWireConnection::Lock lock(c);
        core = c.core();
        generation = c.generation();
    }
    if (startingIOHook_ && core != nullptr)
        startingIOHook_(generation);
    bool restart = false;
    // The mix slots keep their names, widths and publication across a daemon restart.
    std::vector<PipeWireMixSlots::Slot> slots;
    {
        std::lock_guard lock(ioMutex_);
        if (core == nullptr || (io_ && io_->generation == generation))
            return; // gone again, or another caller started it meanwhile
        restart = io_ != nullptr;
        if (io_ && io_->mixSlots)
            slots = io_->mixSlots->slots();
    }
    auto io = std::make_shared<IO>();
    io->generation = generation;
    io->connection = &c;
    // The daemon may go again while this side is made or used. One check decides for
    // every object made on the core, asked under the loop's lock (which the drop handler
    // holds while it tears down what was made on the dying core): something is made only
    // while the connection holds this generation, so it is either torn down with the core
    // or never made on it.
    const auto coreAlive = [&c, generation] {
        return c.holds(generation);
    };
    // Whether the core is still there to destroy through (its daemon may be gone).
    const auto coreExists = [&c, generation] {
        return c.stillHas(generation);
    };
    io->procs = std::make_unique<PipeWireIOProcs>(c.threadLoop(), core, coreAlive);
    io->taps = std::make_unique<PipeWireTaps>(*this, c.threadLoop(), core, generation);
    {
        // A link the daemon refused or dropped is made again from a fresh view, on the
        // loop; so is every link when an aggregate starts or stops reading.
        const auto relink = [this, io = io.get()] {
            // Read under the lock: a view read before it may be older than the one the
            // loop linked from meanwhile.
            PipeWireLoopLock lock(connection().threadLoop());
            io->linkCycleLocked(graph().snapshot());
        };
        PipeWireLoopLock lock(c.threadLoop());
        io->cycleLinks =
            std::make_unique<PipeWirePortLinks>(c.threadLoop(), core, coreAlive, relink);
        io->bridgeLinks = std::make_unique<PipeWirePortLinks>(
            c.threadLoop(), core, coreAlive, [this, io = io.get()] {
                PipeWireLoopLock lock(connection().threadLoop());
                io->bridgeLinks->reconcile(io->bridgeWanted);
            });
        io->senseLinks =
            std::make_unique<PipeWirePortLinks>(c.threadLoop(), core, coreAlive, relink);
        io->cueTimer = std::make_unique<LoopTimer>(c.threadLoop(), [this, io = io.get()] {
            stepHandBackCuesLocked(*io, graph().snapshot());
        });
        io->heldTimer = std::make_unique<LoopTimer>(c.threadLoop(), [this, io = io.get()] {
            const auto snapshot = graph().snapshot();
            io->releaseHeldLocked(snapshot);
            if (io->procs)
                io->linkSenseLocked(snapshot, io->procs->cycleNodes());
        });
        io->taps->setReadersChanged(relink);
        io->taps->setCycleSinks([io = io.get()] {
            std::set<std::string> sinks;
            if (io->procs)
                for (const auto& node : io->procs->cycleNodes())
                    if (node.ordered)
                        sinks.insert(node.sink);
            return sinks;
        });
        io->taps->setCyclePlaybacks([io = io.get()](const GraphSnapshot& snapshot) {
            PipeWireTaps::CyclePlaybacks playbacks;
            if (!io->procs || !io->cycleLinks)
                return playbacks;
            const auto made = io->cycleLinks->made();
            // Said active is not yet mixed: on 1.4 beside a busy machine the speakers first
            // mixed a playback's new links three cycles after they were made, and a player
            // moved off them a cycle after the links were made was heard from neither for
            // two cycles at power on. Active for two cycles, as the order links must be.
            const auto active = activeTwoCycles(*io->cycleLinks, snapshot);
            // Each sink a playback's links reach, and whether every one of them is active.
            std::map<std::uint32_t, bool> reached;
            for (const auto& node : io->procs->cycleNodes()) {
                if (!node.playback || !node.ordered)
                    continue;
                playbacks.sinks.insert(node.sink);
                for (const auto& ends : made)
                    if (ends.outputNode == node.node) {
                        auto& all = reached.emplace(ends.inputNode, true).first->second;
                        all = all && active.count(ends) != 0;
                    }
            }
            for (const auto& [sink, all] : reached)
                if (all)
                    playbacks.linked.insert(sink);
            const auto silent = io->taps->silentSinkNodeLocked(snapshot);
            const auto sensing = io->senseLinks ? activeTwoCycles(*io->senseLinks, snapshot)
                                                : std::set<PipeWirePortLinks::Ends>{};
            for (const auto& [held, sink] : io->held) {
                const auto stream = held.lock();
                if (!stream || !stream->held())
                    continue;
                playbacks.held.insert(sink);
                if (!stream->releasesWhenSensed())
                    continue;
                std::vector<CycleProcNode> playback;
                for (const auto& node : io->procs->cycleNodes())
                    if (node.node == stream->nodeID())
                        playback.push_back(node);
                const auto wanted = pipewire::senseLinks(snapshot, playback, silent);
                if (std::any_of(wanted.begin(), wanted.end(),
                                [&](const auto& ends) { return sensing.count(ends) == 0; }))
                    playbacks.unsensed.insert(sink);
            }
            return playbacks;
        });
    }
    // Where the user's default output is remembered across a crash. This also runs on the
    // restarter thread, where a throw would end the program: a data folder that cannot be
    // made costs that memory only.
    std::string stateFile;
    try {
        stateFile =
            (paths::applicationSupportDirectory() + QStringLiteral("/pipewire-default-output"))
                .toStdString();
    } catch (const UserFacingError& error) {
        ioLog().error("The default output is not remembered: {}", error.what());
    }
    // What the virtual devices made on a core that went is forgotten, not destroyed twice.
    // They read and write the default through the graph's proxy of the metadata.
    io->sinks = std::make_unique<PipeWireVirtualDevices>(c.threadLoop(), core, graph(), stateFile,
                                                         coreAlive, coreExists);
    io->sinks->setQuantumSource([this] {
        const auto clock = graph().snapshot().clock;
        return PipeWireVirtualDevices::Quantum{std::uint32_t(std::lround(clock.effectiveQuantum())),
                                               std::uint32_t(std::lround(clock.effectiveRate()))};
    });
    if (restart) {
        // The daemon restarted under a running Tavrin: the old side's streams and nodes
        // were torn down before its core went (see the drop handler), and the default
        // output the session manager restores may name our device, as it did.
        ioLog().notice("PipeWire reconnected: the stream side starts again.");
    } else if (io->sinks->recoverDefaultOutput()) {
        // A run that crashed left the default output naming our device: the user's
        // choice comes back before the device does.
        ioLog().info("Default output given back to the user's choice after an unclean exit.");
    }
    io->mixSlots = std::make_unique<PipeWireMixSlots>(
        *io->sinks, 48000, std::move(slots),
        [procs = io->procs.get()](AudioObjectID device) { procs->deviceRemade(device); },
        [procs = io->procs.get()](AudioObjectID device) { return procs->count(device) != 0; });
    io->ownSinks = std::make_unique<PipeWireOwnSinks>(*io->sinks, *io->mixSlots);
    // Nothing of Tavrin's is a node until something of Tavrin's needs it (the desktop's
    // sound settings list every node); the slots routing published, and whatever was
    // made before the daemon restarted, come back now.
    io->mixSlots->publish(false);
    for (const auto& name : ownSinksMade_)
        io->ownSinks->make(name);
    std::shared_ptr<IO> old;
    {
        std::lock_guard lock(ioMutex_);
        old = std::exchange(io_, io);
    }
    setDeviceExtension(io->ownSinks.get());
    setGraphObserver([io = io.get()](const GraphSnapshot& snapshot) {
        io->taps->graphChanged(snapshot);
        io->linkCycleLocked(snapshot);
        io->releaseHeldLocked(snapshot);
        io->followPlayersQuantumLocked(snapshot);
    });
    // The old taps were made on a core that is gone (their links and filters went with
    // it): let go without touching it. Not from the drop handler: that runs on the loop.
    if (old && old->taps)
        old->taps->abandon();
    machine_->rebind(core, coreAlive);
    for (const auto& name : ownSinksMade_)
        if (!waitUntilNode(name, generation)) {
            ioLog().notice("PipeWire went again while the stream side started: it starts again "
                           "on the next connection.");
            break;
        }
}

void PipeWireAudioServer::setBeforeTapRelinkForTest(std::function<void()> hook) {
    const auto io = currentIO();
    if (io->taps)
        io->taps->setBeforeRelinkForTest(std::move(hook));
}

void PipeWireAudioServer::setRefuseTapLinksForTest(bool refuse) {
    const auto io = currentIO();
    if (io->taps)
        io->taps->setRefuseLinksForTest(
            refuse ? [](const PipeWirePortLinks::Ends&) { return true; }
                   : std::function<bool(const PipeWirePortLinks::Ends&)>{});
}

void PipeWireAudioServer::setRefuseCycleLinksForTest(bool refuse) {
    const auto io = currentIO();
    if (!io->cycleLinks)
        return;
    PipeWireLoopLock lock(connection().threadLoop());
    io->cycleLinks->setRefuseForTest(
        refuse ? [](const PipeWirePortLinks::Ends&) { return true; }
               : std::function<bool(const PipeWirePortLinks::Ends&)>{});
    io->linkCycleLocked(graph().snapshot());
}

void PipeWireAudioServer::setTapAggregateDeafenedForTest(AudioObjectID aggregate, bool deafened,
                                                         bool untilNodeRemade) {
    const auto io = currentIO();
    if (io->taps)
        io->taps->setDeafenedForTest(aggregate, deafened, untilNodeRemade);
}

void PipeWireAudioServer::setTapAggregatePortsDeafenedForTest(AudioObjectID aggregate,
                                                              std::uint64_t ports) {
    const auto io = currentIO();
    if (io->taps)
        io->taps->setPortsDeafenedForTest(aggregate, ports);
}

void PipeWireAudioServer::setNextTapAggregatePortsDeafenedForTest(std::uint64_t ports) {
    const auto io = currentIO();
    if (io->taps)
        io->taps->setNextPortsDeafenedForTest(ports);
}

void PipeWireAudioServer::setStartingIOHook(std::function<void(std::uint64_t)> hook) {
    std::lock_guard start(startMutex_);
    startingIOHook_ = std::move(hook);
}

bool PipeWireAudioServer::makeOwnSink(const std::string& nodeName) {
    if (!isTavrinSink(nodeName) || !connection().isConnected())
        return false;
    const auto io = currentIO();
    {
        // One maker at a time with a start after a restart, which makes them again.
        std::lock_guard start(startMutex_);
        // Made before and its node in the mirror: nothing to make or wait for.
        if (ownSinksMade_.count(nodeName) != 0)
            if (const auto node = deviceNode(deviceForNodeName(nodeName));
                node && node->serial != 0)
                return true;
        if (!io->ownSinks || !io->ownSinks->make(nodeName))
            return false;
        ownSinksMade_.insert(nodeName);
    }
    // The stand-in becomes its node.
    refresh();
    waitUntilNode(nodeName, io->generation);
    return true;
}

bool PipeWireAudioServer::makeOwnSinkOf(AudioObjectID device) {
    const auto node = deviceNode(device);
    if (!node || !isTavrinSink(node->nodeName) || node->serial != 0)
        return true;
    return makeOwnSink(node->nodeName);
}

void PipeWireAudioServer::startGuard() {
    std::lock_guard start(startMutex_);
    if (!guard_)
        guard_ = std::make_unique<PipeWireDefaultOutputGuard>();
}

void PipeWireAudioServer::makeOwnDevices() {
    if (!connection().isConnected())
        return;
    // Processing is what brings the virtual device into the desktop's sound settings.
    // Routing's slots are nodes only while routing uses them (a proc on one, a name it
    // gives one), never because the power is on.
    makeOwnSink(kPluginDeviceUID);
}

void PipeWireAudioServer::releaseOwnDevices() {
    if (!connection().isConnected())
        return;
    const auto io = currentIO();
    const auto device = deviceForNodeName(kPluginDeviceUID);
    {
        std::lock_guard start(startMutex_);
        if (ownSinksMade_.count(kPluginDeviceUID) == 0 || !io->ownSinks)
            return;
        // A proc of Tavrin's still on it (the setup's check, a test client's monitor)
        // keeps it: it goes with processing only.
        if (device != kUnknownObject && io->procs && io->procs->count(device) != 0)
            return;
        if (!io->ownSinks->release(kPluginDeviceUID))
            return;
        ownSinksMade_.erase(kPluginDeviceUID);
    }
    // The stand-in takes the node's place under the same id.
    refresh();
}

void PipeWireAudioServer::restartIOWhenReconnected() {
    std::unique_lock lock(ioMutex_);
    while (!stopping_) {
        // Woken by the graph's changes; the timeout covers a wake that came too early.
        restartWake_.wait_for(lock, std::chrono::milliseconds(500));
        if (stopping_)
            break;
        if (!io_ || io_->generation == connection().generation() || !connection().isConnected())
            continue;
        // A daemon that is going away may still accept a connection: start once the new
        // one has held for a moment.
        const auto generation = connection().generation();
        restartWake_.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping_; });
        if (stopping_ || generation != connection().generation() || !connection().isConnected())
            continue;
        lock.unlock();
        startIO();
        lock.lock();
    }
}

void PipeWireAudioServer::stopIO() {
    if (io_ && io_->ownSinks)
        setDeviceExtension(nullptr);
    setGraphObserver(nullptr);
    std::shared_ptr<IO> stale;
    {
        std::lock_guard lock(ioMutex_);
        stopping_ = true;
        if (io_ && io_->taps && io_->generation != connection().generation())
            stale = io_;
    }
    // Outside the mutex: the drop handler takes it under the loop's lock.
    if (stale)
        stale->taps->abandon();
    restartWake_.notify_all();
    if (restarter_.joinable())
        restarter_.join();
    connection().setDropHandler(nullptr);
    machine_.reset();
    std::shared_ptr<IO> io;
    {
        std::lock_guard lock(ioMutex_);
        io = std::move(io_);
    }
    // Every caller has left the server by now: nothing else holds the stream side.
    io.reset();
    // The default output went back with the stream side: the guard may go.
    guard_.reset();
}

OSStatus PipeWireAudioServer::createIOProc(AudioObjectID device, AudioDeviceIOProc proc,
                                           void* clientData, IOProcID& procID) {
    procID = 0;
    if (!connection().isConnected())
        return kStatusNotRunning;
    const auto io = currentIO();
    if (io->taps && io->taps->isAggregate(device))
        return io->taps->createIOProc(device, proc, clientData, procID);
    if (!deviceNode(device))
        return kStatusBadObject;
    if (proc == nullptr)
        return kStatusIllegalOperation;
    // One of Tavrin's own sinks a proc needs first is made now. A withdrawn mix slot:
    // nothing plays into it until it is published.
    const bool made = makeOwnSinkOf(device);
    const auto node = deviceNode(device);
    if (!node)
        return kStatusBadObject;
    if (!made || node->globalID == 0)
        return kStatusNotRunning;
    const bool tavrinSink = isTavrinSink(node->nodeName);
    IOProcNode target;
    target.nodeName = node->pipewireName();
    target.serial = node->serial;
    // The mirror tells the direction by channels: both is a duplex node.
    target.mediaClass = node->outputChannels > 0
                            ? (node->inputChannels > 0 ? "Audio/Duplex" : "Audio/Sink")
                            : "Audio/Source";
    target.channels = node->outputChannels > 0 ? node->outputChannels : node->inputChannels;
    target.rate = std::uint32_t(std::lround(node->sampleRate));
    target.quantum = node->bufferFrames;
    target.tavrinSink = tavrinSink;
    target.mixDevice = isMixDevice(node->nodeName);
    const auto stream = ioProcTarget(target);
    if (!stream) {
        ioLog().error("No IO proc on {}: {} channels at {} Hz is not a format Tavrin speaks.",
                      node->nodeName, target.channels, target.rate);
        return kStatusUnsupportedFormat;
    }
    return io->procs->create(
        device, *stream, proc, clientData, procID,
        {{"node.name", "tavrin-io-" + node->nodeName}, {"node.description", "Tavrin"}});
}

/// A proc that ends itself from inside its own call, on the data thread: no mutex, no
/// loop lock, no stream side fetched (whose last owner could then go there). Nothing when
/// not inside a proc.
static std::optional<OSStatus> endFromInsideProc(AudioObjectID device, IOProcID procID,
                                                 bool destroy) {
    if (auto status = PipeWireTaps::endFromInsideProc(device, procID, destroy))
        return status;
    return PipeWireIOProcs::endFromInsideProc(device, procID, destroy);
}

// A proc made on a core that is gone was in the old stream side: it has stopped for
// good, and its id is unknown now ('!obj' / 'nope').
OSStatus PipeWireAudioServer::destroyIOProc(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, true))
        return *inside;
    const auto io = currentIO();
    if (io->taps && io->taps->isAggregate(device))
        return io->taps->destroyIOProc(device, procID);
    // A proc on a device that went away is still let go; the device answers '!obj'.
    const OSStatus status = io->procs->destroy(device, procID);
    return status != kStatusOK && !deviceNode(device) ? kStatusBadObject : status;
}

OSStatus PipeWireAudioServer::startIOProc(AudioObjectID device, IOProcID procID) {
    const auto io = currentIO();
    if (io->taps && io->taps->isAggregate(device))
        return io->taps->startIOProc(device, procID);
    const auto node = deviceNode(device);
    if (!node)
        return kStatusBadObject;
    holdWhileHeardStraight(*io, device, procID, node->globalID);
    return io->procs->start(device, procID);
}

void PipeWireAudioServer::holdWhileHeardStraight(IO& io, AudioObjectID device, IOProcID procID,
                                                 std::uint32_t sinkNode) {
    const auto stream = io.procs->stream(device, procID);
    if (!stream || !io.taps || sinkNode == 0 || stream->started() ||
        stream->target().kind != StreamTarget::Kind::playback || !stream->target().inTavrinCycle)
        return;
    PipeWireLoopLock lock(connection().threadLoop());
    if (!io.taps->mutedStreamPlaysIntoLocked(sinkNode, graph().snapshot()))
        return;
    stream->holdUntilReleased();
    stream->releaseWhenSensed(io.senseDecidesHoldLocked(graph().snapshot(), sinkNode));
    if (io.held.empty())
        io.heldSince = std::int64_t(hostTimeNow());
    io.held.emplace_back(stream, sinkNode);
}

void PipeWireAudioServer::linksChanged() {
    // On the loop thread: the side as it is, never one started from here.
    std::shared_ptr<IO> io;
    {
        std::lock_guard lock(ioMutex_);
        io = io_;
    }
    if (!io)
        return;
    io->linksChangedAt.store(std::int64_t(hostTimeNow()), std::memory_order_release);
    if (!io->cues.empty())
        stepHandBackCuesLocked(*io, graph().snapshot());
    if (io->held.empty())
        return;
    io->releaseHeldLocked(graph().snapshot());
}

void PipeWireAudioServer::postStep(double delay, QObject* context, std::function<void()> step) {
    dispatch::mainQueue().postAfter(
        dispatch::Seconds(delay),
        [alive = std::weak_ptr<int>(alive_), step = std::move(step)] {
            if (alive.lock())
                step();
        },
        context);
}

namespace {

/// A playback of Tavrin's cycle that runs: the one a hand-back fades and a start waits
/// for.
std::shared_ptr<PipeWireStream> tavrinPlayback(PipeWireIOProcs* procs, AudioObjectID device,
                                               IOProcID proc) {
    auto stream = procs != nullptr ? procs->stream(device, proc) : nullptr;
    if (!stream || !stream->started() || stream->target().kind != StreamTarget::Kind::playback ||
        !stream->target().inTavrinCycle)
        return nullptr;
    return stream;
}

/// The main queue's steps while the server watches the graph: short enough that a cycle
/// of 5 ms is seen within one, long enough not to keep the main thread busy.
constexpr double kWatchStepSeconds = 0.001;
constexpr double kRelinkStepSeconds = 0.002;
/// Closer than this to a moment of the cycle is at it.
constexpr std::int64_t kPhaseSlackNanoseconds = 500'000;

/// How long WirePlumber takes to relink the applications to a new default output: the
/// middle of what 0.5 took here on PipeWire 1.4, with a spread of several milliseconds.
constexpr std::int64_t kRelinkingNanoseconds = 13'500'000;

/// Nanoseconds from now until a new default output has the session manager's links come a
/// quarter into a cycle of the graph whose last cycle is `cycle` (start, length). Told as a
/// cycle began, its links came in the last 1-3 ms before the next one at 1024 frames (21.3
/// ms a cycle); the daemon then left an asynchronous player (PipeWire 1.4's pw-play) out of
/// that cycle, which played no sound, and the speakers lost two cycles, not one.
std::int64_t untilRelinkingLandsEarly(std::pair<std::int64_t, std::int64_t> cycle) {
    const auto [start, period] = cycle;
    return nanosecondsToPhase(start, period, period / 4 - kRelinkingNanoseconds,
                              std::int64_t(hostTimeNow()));
}

/// The applications' streams that play into `sinks` (nodes of Tavrin's).
std::set<std::uint32_t> playingInto(const GraphSnapshot& snapshot,
                                    const std::set<std::uint32_t>& sinks) {
    std::set<std::uint32_t> playing;
    for (const auto& [id, link] : snapshot.links)
        if (const auto stream = snapshot.streams.find(link.outputNode);
            sinks.count(link.inputNode) != 0 && stream != snapshot.streams.end() &&
            stream->second.client() != snapshot.ownClient)
            playing.insert(link.outputNode);
    return playing;
}

/// How long a carrying hand-back waits for its sense ports to carry sound, in ns, the
/// playback's cycle being `period` ns: new links carried three cycles late on a busy machine
/// (1.4, 128 frames), so eight cycles, and no less than 150 ms.
std::int64_t carryLimit(std::int64_t period) {
    return std::max<std::int64_t>(150'000'000, 8 * period);
}

/// Whether there are `streams` and each has a node scheduled asynchronously (PipeWire 1.2
/// on: `node.async`, which pw-play's stream asks for): a new link of such a stream carries
/// sound a cycle after it is made, or in that cycle where the player runs after it.
bool allAsynchronous(const GraphSnapshot& snapshot, const std::set<std::uint32_t>& streams) {
    return !streams.empty() && std::all_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
        const auto stream = snapshot.streams.find(id);
        return stream != snapshot.streams.end() && stream->second.property("node.async") == "true";
    });
}

/// The taps stop muting, and the streams leaving the sinks of Tavrin's are noted; where
/// the cue bridges and `faded`, each sink that plays only what leaves is bridged into the
/// output (one that also plays what stays muted would be heard twice). [loop lock]
void giveBackLocked(PipeWireAudioServer::IO& io, HandBackCue& cue, const GraphSnapshot& snapshot,
                    bool faded) {
    cue.givenBack = true;
    if (auto back = std::exchange(cue.defaultOutputBack, nullptr))
        back();
    if (io.taps) {
        cue.streams = io.taps->stopMutingLocked(cue.taps, snapshot);
        if (const auto silent = io.taps->silentSinkNodeLocked(snapshot))
            cue.sinks.insert(silent);
    }
    if (cue.leaving != 0) {
        cue.sinks.insert(cue.leaving);
        cue.streams.merge(playingInto(snapshot, {cue.leaving}));
    }
    if (cue.order != HandBackCue::Order::bridge || !faded || !io.bridgeLinks)
        return;
    for (const auto sink : cue.sinks)
        if (const auto playing = playingInto(snapshot, {sink});
            !playing.empty() &&
            std::includes(cue.streams.begin(), cue.streams.end(), playing.begin(), playing.end()))
            for (const auto& ends : monitorBridge(snapshot, sink, cue.output))
                if (io.bridgeWanted.insert(ends).second)
                    cue.bridged.insert(ends);
    if (!cue.bridged.empty())
        io.bridgeLinks->reconcile(io.bridgeWanted);
}

/// Links the monitor of each sink the applications leave into the sense ports of the
/// playback `node`, kept as the cue's bridge (they go as it does). Only where every tap that
/// mutes is the cue's: the silent sink then plays nothing that stays muted. False, nothing
/// linked, where it cannot (then bridged or faded as before). [loop lock]
bool carryLinksLocked(PipeWireAudioServer::IO& io, HandBackCue& cue, const GraphSnapshot& snapshot,
                      std::uint32_t node) {
    if (!io.bridgeLinks || node == 0 || (io.taps && io.taps->othersMuteLocked(cue.taps)))
        return false;
    std::set<std::uint32_t> sinks;
    if (io.taps)
        if (const auto silent = io.taps->silentSinkNodeLocked(snapshot);
            silent != 0 && !playingInto(snapshot, {silent}).empty())
            sinks.insert(silent);
    if (cue.leaving != 0)
        sinks.insert(cue.leaving);
    const std::vector<CycleProcNode> playback{{node, true, {}, 0, true}};
    std::set<PipeWirePortLinks::Ends> links;
    for (const auto sink : sinks) {
        auto into = senseLinks(snapshot, playback, sink);
        if (into.empty())
            return false;
        links.merge(into);
    }
    if (links.empty())
        return false;
    for (const auto& ends : links)
        if (io.bridgeWanted.insert(ends).second)
            cue.bridged.insert(ends);
    io.bridgeLinks->reconcile(io.bridgeWanted);
    return true;
}

/// Takes each hand-back's step whose moment in the cycle has come, and sets the timer for
/// the next: the give-back once the output's faded cycle was played (in its quiet part,
/// where bridged), or once it crossed to what the sense ports carry. The playback says what
/// it did in which cycle (fadedOut(), carriesSensed(), lastDeliveredCycle()). [loop thread, or the
/// loop's lock held]
void stepHandBackCuesLocked(PipeWireAudioServer::IO& io, const GraphSnapshot& snapshot) {
    using Order = HandBackCue::Order;
    const auto now = std::int64_t(hostTimeNow());
    std::int64_t next = 0;
    const auto wakeAt = [&](std::int64_t at) {
        next = next == 0 ? at : std::min(next, at);
    };
    for (const auto& cue : io.cues) {
        const auto stream = cue->stream.lock();
        const bool sounding = stream && stream->started();
        if (!cue->givenBack) {
            const auto [start, period] =
                sounding ? stream->lastDeliveredCycle() : std::pair<std::int64_t, std::int64_t>{};
            // Looked at often enough to find a short cycle's quiet part.
            const std::int64_t poll =
                period > 0 ? std::clamp<std::int64_t>(period / 8, 200'000, 1'000'000) : 1'000'000;
            if (cue->order == Order::carry && sounding && !stream->carriesSensed()) {
                if (now < cue->carryUntil) {
                    wakeAt(now + poll);
                    continue;
                }
                // Nothing sounded there: faded first instead, the sense ports' links gone.
                stream->carrySensed(false);
                for (const auto& ends : cue->bridged)
                    io.bridgeWanted.erase(ends);
                cue->bridged.clear();
                io.bridgeLinks->reconcile(io.bridgeWanted);
                cue->order = Order::fadeFirst;
                stream->fadeOut();
            }
            if (cue->order != Order::carry && sounding && !stream->fadedOut()) {
                wakeAt(now + poll);
                continue;
            }
            // Made before the faded cycle's graph has run, the bridge would carry that
            // cycle too, with the fade's own sound in it.
            if (cue->order == Order::bridge && sounding && !cue->quietWaited) {
                cue->quietWaited = true;
                if (const auto wait = nanosecondsToQuietPhase(start, period, now);
                    wait > kPhaseSlackNanoseconds) {
                    wakeAt(now + wait);
                    continue;
                }
            }
            giveBackLocked(io, *cue, snapshot, sounding && stream->fadedOut());
        }
    }
    if (next != 0 && io.cueTimer)
        io.cueTimer->at(next);
}

} // namespace

bool PipeWireAudioServer::aggregateLeadsAlone(AudioObjectID device) {
    const auto io = currentIO();
    return io && io->taps && io->taps->leadsAlone(device);
}

bool PipeWireAudioServer::captureLeads(AudioObjectID captureDevice, IOProcID captureProc,
                                       AudioObjectID outputDevice, IOProcID outputProc) {
    const auto io = currentIO();
    if (!io || !io->procs || !io->taps || !io->cycleLinks)
        return true;
    const auto playback = tavrinPlayback(io->procs.get(), outputDevice, outputProc);
    if (!playback)
        return true;
    PipeWireLoopLock lock(connection().threadLoop());
    const auto into = playback->nodeID();
    std::uint32_t from = SPA_ID_INVALID;
    if (const auto aggregate = io->taps->orderedNodeLocked(captureDevice)) {
        if (*aggregate == 0)
            return true;
        from = *aggregate;
    } else {
        const auto capture = io->procs->stream(captureDevice, captureProc);
        if (!capture || capture->target().kind == StreamTarget::Kind::playback ||
            !capture->target().inTavrinCycle)
            return true;
        if (!capture->started())
            return false;
        from = capture->nodeID();
        // Carried in the playback's own node, it runs first there.
        if (from == into)
            return true;
    }
    if (from == SPA_ID_INVALID || into == SPA_ID_INVALID)
        return false;
    // Its order link into the playback, active two cycles: said active is not yet taken in.
    const auto snapshot = graph().snapshot();
    if (io->leaders.insert({from, into}).second)
        io->linkCycleLocked(snapshot);
    const auto active = activeTwoCycles(*io->cycleLinks, snapshot);
    const auto made = io->cycleLinks->made();
    bool ordered = false;
    for (const auto& ends : made)
        if (ends.outputNode == from && ends.inputNode == into) {
            if (active.count(ends) == 0)
                return false;
            ordered = true;
        }
    if (!ordered)
        return false;
    // The captures it runs after give their links into the playback up (cycleLinks()); it
    // leads once each is gone from the graph two cycles: the daemon takes a link out of the
    // cycle before the client that triggered through it hears of that.
    std::uint32_t orderIn = SPA_ID_INVALID;
    for (const auto& [id, port] : snapshot.ports)
        if (port.node == from && !port.output && port.name == PipeWireStream::kOrderPortName)
            orderIn = id;
    const auto now = std::int64_t(hostTimeNow());
    const auto settled = std::int64_t(twoCycles(snapshot) * 1e9);
    bool leads = true;
    for (const auto& ends : made) {
        if (ends.inputNode != from || ends.inputPort != orderIn)
            continue;
        const std::pair way{ends.outputNode, into};
        const bool linked =
            std::any_of(
                made.begin(), made.end(),
                [&](const auto& e) { return e.outputNode == way.first && e.inputNode == into; }) ||
            std::any_of(snapshot.links.begin(), snapshot.links.end(), [&](const auto& entry) {
                return entry.second.outputNode == way.first && entry.second.inputNode == into;
            });
        if (linked) {
            io->gaveWaySince.erase(way);
            leads = false;
            continue;
        }
        const auto since = io->gaveWaySince.emplace(way, now).first->second;
        leads = leads && now - since >= settled;
    }
    return leads;
}

void PipeWireAudioServer::whenDelivering(AudioObjectID device, IOProcID proc, QObject* context,
                                         std::function<void()> done, DeliveringPhase phase) {
    watchDelivering(
        device, proc, 0, 0, context,
        [done = std::move(done)](bool) {
            if (done)
                done();
        },
        phase);
}

void PipeWireAudioServer::whenDeliveringBeside(AudioObjectID device, IOProcID proc,
                                               AudioObjectID runningDevice, IOProcID running,
                                               QObject* context, std::function<void(bool)> done) {
    watchDelivering(device, proc, runningDevice, running, context, std::move(done),
                    DeliveringPhase::atOnce);
}

void PipeWireAudioServer::watchDelivering(AudioObjectID device, IOProcID proc,
                                          AudioObjectID runningDevice, IOProcID running,
                                          QObject* context, std::function<void(bool)> done,
                                          DeliveringPhase phase) {
    using Clock = std::chrono::steady_clock;
    const auto io = currentIO();
    const auto stream = tavrinPlayback(io->procs.get(), device, proc);
    if (!stream) {
        if (done)
            done(true);
        return;
    }
    // Its node runs before Tavrin links it: on PipeWire 1.4 a playback ran three cycles
    // with no buffer on its ports. Buffers on its ports are not yet its sink's: once, the
    // speakers mixed in a playback's links 87 ms after they were made, and a paplay moved
    // to Tavrin's device meanwhile lost two cycles. So its links to the sink must be
    // active two cycles too, as the daemon says it before its cycles take a link in.
    // Watched in steps, never waited for.
    struct Watch {
        std::weak_ptr<PipeWireStream> stream;
        std::weak_ptr<IO> io;
        Clock::time_point until;
        QObject* context;
        DeliveringPhase phase;
        std::function<void(bool)> done;
        std::function<void()> step;
        /// The playback to run beside (none: null), the cycle the two were last seen played
        /// in together, and the cycles the new one had run as it was watched first.
        std::weak_ptr<PipeWireStream> running;
        bool besideOne = false;
        std::uint64_t togetherIn = 0;
        std::uint64_t cyclesAtStart = 0;
    };
    auto watch = std::make_shared<Watch>(
        Watch{stream,
              io,
              Clock::now() + kDeliveringLimit,
              context,
              phase,
              std::move(done),
              {},
              running != 0 ? tavrinPlayback(io->procs.get(), runningDevice, running) : nullptr,
              running != 0,
              0,
              stream->cycles()});
    if (running != 0)
        // Counted in the new playback's own cycles (half a second of them), so a late main
        // thread never takes it for one that does not run beside the other; the clock's
        // bound stays for one that stopped running.
        watch->until = Clock::now() + kBesideLimit;
    const auto heard = [this](const Watch& w, PipeWireStream& playing) {
        const auto side = w.io.lock();
        if (!side || !side->cycleLinks)
            return true;
        const auto node = playing.nodeID();
        PipeWireLoopLock lock(connection().threadLoop());
        const auto active = activeTwoCycles(*side->cycleLinks, graph().snapshot());
        // Its links into its sink, and the captures' order links into it: an order link
        // into a running playback waits for a quiet part of its cycle, and a render taken
        // over in the cycle before the leg runs ahead of it reads nothing in some cycles.
        bool linked = false;
        for (const auto& ends : side->cycleLinks->made()) {
            if (ends.outputNode != node && ends.inputNode != node)
                continue;
            linked = linked || ends.outputNode == node;
            if (active.count(ends) == 0)
                return false;
        }
        return linked;
    };
    // Taken over in the cycle, the new render reads what the leg wrote in that cycle, and
    // plays the old one's last block where the leg wrote nothing more: so both playbacks
    // must run in the same cycles of one driver, as the real-time side says, twice (a node
    // made beside Tavrin's cycle can run a few cycles on its own sink's driver before the
    // daemon joins it to the group: taken then, it read a leg of another clock and played
    // two silent cycles before the tone came).
    const auto together = [](Watch& w, const PipeWireStream& playing) {
        const auto other = w.running.lock();
        if (!other || !other->started())
            return true;
        const auto key = playing.lastDeliveredCycleKey();
        if (key == 0 || key != other->lastDeliveredCycleKey())
            return false;
        if (w.togetherIn == 0 || w.togetherIn == key) {
            w.togetherIn = key;
            return false;
        }
        return true;
    };
    const auto beyondBound = [](const Watch& w, const PipeWireStream& playing) {
        if (!w.besideOne)
            return Clock::now() >= w.until;
        const auto [at, period] = playing.lastDeliveredCycle();
        const auto ran = playing.cycles() - w.cyclesAtStart;
        return Clock::now() >= w.until ||
               (at != 0 && period > 0 && double(ran) * double(period) >= double(kBesideCyclesNs));
    };
    watch->step = [this, heard, together, beyondBound, weak = std::weak_ptr<Watch>(watch)] {
        const auto w = weak.lock();
        if (!w)
            return;
        const auto playing = w->stream.lock();
        bool ready = !playing || !playing->started();
        if (!ready)
            ready = playing->delivered() && heard(*w, *playing) && together(*w, *playing);
        if (!ready && !beyondBound(*w, *playing)) {
            postStep(kWatchStepSeconds + (w->besideOne ? handBackStepLate() : 0.0), w->context,
                     [w] { w->step(); });
            return;
        }
        if (playing && playing->delivered() && w->phase == DeliveringPhase::beforeRelinking) {
            w->phase = DeliveringPhase::atOnce;
            if (const auto wait = untilRelinkingLandsEarly(playing->lastDeliveredCycle());
                wait > kPhaseSlackNanoseconds)
                return postStep(double(wait) / 1e9, w->context, [w] { w->step(); });
        }
        if (auto finished = std::exchange(w->done, nullptr))
            finished(ready || !w->besideOne);
    };
    postStep(kWatchStepSeconds, context, [watch] { watch->step(); });
}

void PipeWireAudioServer::stopEarlyInCycle(AudioObjectID device, IOProcID proc, QObject* context,
                                           std::function<void()> done) {
    const auto io = currentIO();
    const auto stream = tavrinPlayback(io->procs.get(), device, proc);
    if (!stream) {
        stopIOProc(device, proc);
        if (done)
            done();
        return;
    }
    // Where in its cycle the node goes is the loop thread's to choose: the main thread's
    // timer is a millisecond coarse and may run late. Taken out 7-9 ms into a cycle, the
    // sink left alone began its own driver's first cycle about 19 ms after (a null sink's
    // driver starts a quantum on), so the tone was off it for the rest of the cycle it left
    // as well; taken out just after the graph ran a cycle, that driver begins about where
    // the cycle ends. The main thread only follows, in steps.
    struct Leave {
        std::weak_ptr<PipeWireStream> stream;
        std::int64_t calledAt = 0;
        std::atomic<bool> left{false};
        std::unique_ptr<LoopTimer> timer;
        std::function<void()> done;
        std::function<void()> step;
        QObject* context = nullptr;
    };
    auto leave = std::make_shared<Leave>();
    leave->stream = stream;
    leave->calledAt = std::int64_t(hostTimeNow());
    leave->done = std::move(done);
    leave->context = context;
    // Owned by `leave`, fired with the loop's lock held; it holds `leave` by a plain pointer.
    leave->timer = std::make_unique<LoopTimer>(connection().threadLoop(), [l = leave.get()] {
        constexpr std::int64_t kEarliest = 300'000, kLatest = 1'300'000, kAimed = 500'000;
        constexpr std::int64_t kBound = 1'000'000'000;
        const auto playing = l->stream.lock();
        const auto now = std::int64_t(hostTimeNow());
        const auto [start, period] =
            playing ? playing->lastDeliveredCycle() : std::pair<std::int64_t, std::int64_t>{};
        if (l->left.load(std::memory_order_relaxed))
            return;
        const bool timed =
            playing && playing->started() && start != 0 && period > 0 && now - l->calledAt < kBound;
        if (timed) {
            const auto into = now - start;
            // A cycle begun a whole cycle after the call (the sink has played the render's
            // last one), its graph run, and early in it still.
            if (start < l->calledAt + period / 2 || into > kLatest) {
                l->timer->at(start + (into / period + 1) * period + kAimed);
                return;
            }
            if (into < kEarliest) {
                l->timer->at(start + kAimed);
                return;
            }
        }
        if (playing)
            playing->leaveGraphLocked();
        l->left.store(true, std::memory_order_release);
    });
    {
        PipeWireLoopLock lock(connection().threadLoop());
        leave->timer->at(leave->calledAt + 1);
    }
    leave->step = [this, device, proc, weak = std::weak_ptr<Leave>(leave)] {
        const auto l = weak.lock();
        if (!l)
            return;
        if (!l->left.load(std::memory_order_acquire))
            return postStep(kWatchStepSeconds + handBackStepLate(), l->context, [l] { l->step(); });
        stopIOProc(device, proc);
        if (auto finished = std::exchange(l->done, nullptr); finished)
            finished();
    };
    postStep(kWatchStepSeconds + handBackStepLate(), context, [leave] { leave->step(); });
}

struct PipeWireAudioServer::HandBack {
    enum class Phase { fading, relinking, settling, lettingGo };
    Phase phase = Phase::fading;
    std::weak_ptr<IO> io;
    std::weak_ptr<PipeWireStream> stream;
    AudioObjectID leaving = 0;
    QObject* context = nullptr;
    std::function<void()> giveBack;
    std::function<void()> done;
    std::chrono::steady_clock::time_point until;
    /// What the loop thread does in the graph's cycle; the steps here follow it.
    std::shared_ptr<HandBackCue> cue;
    /// What leaves, as the cue gave it back: the streams the taps moved away and those
    /// that played into `leaving`, and the sinks of Tavrin's they leave.
    std::set<std::uint32_t> streams;
    std::set<std::uint32_t> sinks;
    /// The node of `leaving` while its readers' links are held off (lettingGo).
    std::uint32_t letGo = 0;
    PipeWireAudioServer* server = nullptr;
    std::weak_ptr<int> serverAlive;

    ~HandBack() {
        // However it ends (done, or dropped with its context), the cue goes and the next
        // proc on the sink is linked again. On the main thread, as the server's end.
        const auto alive = serverAlive.lock();
        const auto side = io.lock();
        if (!alive || !side)
            return;
        PipeWireLoopLock lock(server->connection().threadLoop());
        std::erase(side->cues, cue);
        if (letGo != 0 && side->letGo == letGo) {
            side->letGo = 0;
            side->linkCycleLocked(server->graph().snapshot());
        }
        unbridgeLocked(*side);
    }

    /// The bridge's links go. [loop lock]
    void unbridgeLocked(IO& side) {
        if (!cue || cue->bridged.empty() || !side.bridgeLinks)
            return;
        for (const auto& ends : cue->bridged)
            side.bridgeWanted.erase(ends);
        cue->bridged.clear();
        side.bridgeLinks->reconcile(side.bridgeWanted);
    }
};

void PipeWireAudioServer::handBack(AudioObjectID device, IOProcID proc,
                                   const std::vector<AudioObjectID>& taps, AudioObjectID leaving,
                                   AudioObjectID defaultOutput, QObject* context,
                                   std::function<void()> giveBack, std::function<void()> done) {
    const auto io = currentIO();
    auto run = std::make_shared<HandBack>();
    run->io = io;
    run->server = this;
    run->serverAlive = alive_;
    run->leaving = leaving;
    run->context = context;
    run->giveBack = std::move(giveBack);
    run->done = std::move(done);
    run->cue = std::make_shared<HandBackCue>();
    auto& cue = *run->cue;
    cue.taps = taps;
    const auto leavingNode = leaving != 0 ? deviceNode(leaving) : std::nullopt;
    cue.leaving = leavingNode ? leavingNode->globalID : 0;
    if (const auto back = defaultOutput != 0 ? deviceNode(defaultOutput) : std::nullopt)
        cue.defaultOutputBack = [this, name = back->pipewireName()] {
            if (!writeDefaultNode(false, name))
                ioLog().notice("Hand-back: the default output could not be given back to {}.",
                               name);
        };
    // The speakers must hear the applications in the cycle after Tavrin's fade, never
    // with it (applications.md, "Given back in a cycle"), whenever the main thread runs:
    // the order is the cue's, taken on the loop thread against the playback's cycles.
    const auto stream = tavrinPlayback(io->procs.get(), device, proc);
    const auto output = stream ? deviceNode(device) : std::nullopt;
    {
        PipeWireLoopLock lock(connection().threadLoop());
        const auto snapshot = graph().snapshot();
        if (stream) {
            run->stream = cue.stream = stream;
            bool asynchronous = false;
            if (io->taps) {
                std::set<std::uint32_t> sinks;
                if (const auto silent = io->taps->silentSinkNodeLocked(snapshot))
                    sinks.insert(silent);
                if (cue.leaving != 0)
                    sinks.insert(cue.leaving);
                asynchronous = allAsynchronous(snapshot, playingInto(snapshot, sinks));
            }
            // Carried, an asynchronous player is never on both paths, whenever the loop
            // thread runs: the sink it leaves carries nothing of it from the cycle its link
            // there went, which the daemon takes away before it makes the new one. Given back
            // first, one that ran after its new link in that link's cycle was mixed there
            // beside the output (+6.02 dB at 128 and 256 frames on a busy core); faded first,
            // its new links came 5-16 ms after the faded cycle (four cycles silent).
            if (carryLinksLocked(*io, cue, snapshot, stream->nodeID())) {
                cue.order = HandBackCue::Order::carry;
                cue.carryUntil =
                    std::int64_t(hostTimeNow()) + carryLimit(stream->lastDeliveredCycle().second);
                stream->carrySensed();
            } else if (PW_CHECK_VERSION(1, 4, 0) && !asynchronous && io->bridgeLinks && output &&
                       output->globalID != 0) {
                // PipeWire 0.3.65 ran the bridged cycles at a new quantum, and lost one or two
                // of them (42-85 ms): faded first there, its session manager's links come
                // within the cycle after the fade. Not an asynchronous player's sink: made
                // when the loop thread runs, the bridge may carry the cycle its new link does.
                cue.order = HandBackCue::Order::bridge;
                cue.output = output->globalID;
                stream->fadeOutAfter(std::int64_t(hostTimeNow()));
            } else {
                if (asynchronous)
                    stream->fadeOutAfter(std::int64_t(hostTimeNow()));
                else
                    stream->fadeOut();
            }
        }
        // With nothing to fade, or fading at the links, given back at once.
        io->cues.push_back(run->cue);
        stepHandBackCuesLocked(*io, snapshot);
    }
    run->until = std::chrono::steady_clock::now() + kHandBackFadeLimit +
                 std::chrono::nanoseconds(cue.order == HandBackCue::Order::carry
                                              ? cue.carryUntil - std::int64_t(hostTimeNow())
                                              : 0);
    // Even with nothing to fade, the callbacks run from the main queue, never inside.
    postStep((run->stream.expired() ? 0.0 : kWatchStepSeconds) + handBackStepLate(), context,
             [this, run] { handBackStep(run); });
}

void PipeWireAudioServer::handBackStep(const std::shared_ptr<HandBack>& run) {
    using Clock = std::chrono::steady_clock;
    const auto again = [&](double delay) {
        postStep(delay + handBackStepLate(), run->context, [this, run] { handBackStep(run); });
    };
    const auto finish = [&] {
        if (auto done = std::exchange(run->done, nullptr))
            done();
    };
    const auto io = run->io.lock();
    if (!io)
        return finish();
    switch (run->phase) {
    case HandBack::Phase::fading: {
        {
            PipeWireLoopLock lock(connection().threadLoop());
            // The cue's steps depend on the playback's cycles alone, whichever thread takes
            // them.
            stepHandBackCuesLocked(*io, graph().snapshot());
            if (!run->cue->givenBack) {
                if (Clock::now() < run->until)
                    return again(kWatchStepSeconds);
                // The fade never ended (a playback that stopped running): given back all
                // the same, with no bridge.
                giveBackLocked(*io, *run->cue, graph().snapshot(), false);
            }
            run->streams = run->cue->streams;
            run->sinks = run->cue->sinks;
        }
        // The cue gave the default output back with the applications; the caller's
        // give-back follows.
        if (auto giveBack = std::exchange(run->giveBack, nullptr))
            giveBack();
        if (run->streams.empty())
            return finish();
        run->phase = HandBack::Phase::relinking;
        run->until = Clock::now() + kHandBackLimit;
        return again(kRelinkStepSeconds);
    }
    case HandBack::Phase::relinking: {
        // Until each plays elsewhere: the readers keep it on its driver meanwhile. A stream
        // the session manager leaves where it is (a target of its own) waits out the bound.
        const auto snapshot = graph().snapshot();
        const bool elsewhere = playsElsewhere(snapshot, run->streams, run->sinks);
        if (!elsewhere) {
            if (Clock::now() < run->until)
                return again(kRelinkStepSeconds);
            return finish();
        }
        // Linked is not yet active: two cycles more on the readers' driver.
        run->phase = HandBack::Phase::settling;
        return again(twoCycles(snapshot));
    }
    case HandBack::Phase::settling: {
        // The device the applications left goes out of the driver's group first, while
        // the output still holds the graph's quantum: leaving with the output, it made
        // the change of group and the change of quantum one, and a pw-play beside it
        // played two silent cycles at the new quantum where one changes it alone.
        // The bridge carries nothing now, and would hold that device in the group.
        {
            PipeWireLoopLock lock(connection().threadLoop());
            run->unbridgeLocked(*io);
        }
        const auto leavingNode = run->leaving != 0 ? deviceNode(run->leaving) : std::nullopt;
        if (!leavingNode || leavingNode->globalID == 0)
            return finish();
        PipeWireLoopLock lock(connection().threadLoop());
        const auto snapshot = graph().snapshot();
        run->letGo = io->letGo = leavingNode->globalID;
        io->linkCycleLocked(snapshot);
        run->phase = HandBack::Phase::lettingGo;
        return again(twoCycles(snapshot));
    }
    case HandBack::Phase::lettingGo:
        return finish();
    }
}

OSStatus PipeWireAudioServer::stopIOProc(AudioObjectID device, IOProcID procID) {
    if (const auto inside = endFromInsideProc(device, procID, false))
        return *inside;
    const auto io = currentIO();
    if (io->taps && io->taps->isAggregate(device))
        return io->taps->stopIOProc(device, procID);
    // A proc on a device that went away is still let go; the device answers '!obj'.
    const OSStatus status = io->procs->stop(device, procID);
    return status != kStatusOK && !deviceNode(device) ? kStatusBadObject : status;
}

// --- Taps and aggregates (PipeWireTaps) -------------------------------------------------

OSStatus PipeWireAudioServer::createProcessTap(const ProcessTapDescription& description,
                                               AudioObjectID& tap) {
    tap = kUnknownObject;
    if (!connection().isConnected())
        return kStatusNotRunning;
    const auto io = currentIO();
    return io->taps ? io->taps->createTap(description, tap) : kStatusNotRunning;
}

OSStatus PipeWireAudioServer::destroyProcessTap(AudioObjectID tap) {
    const auto io = currentIO();
    return io->taps ? io->taps->destroyTap(tap) : kStatusBadObject;
}

OSStatus PipeWireAudioServer::setProcessTapDescription(AudioObjectID tap,
                                                       const ProcessTapDescription& description) {
    const auto io = currentIO();
    return io->taps ? io->taps->setTapDescription(tap, description) : kStatusBadObject;
}

OSStatus PipeWireAudioServer::createAggregateDevice(const AggregateDeviceDescription& description,
                                                    AudioObjectID& device) {
    device = kUnknownObject;
    if (!connection().isConnected())
        return kStatusNotRunning;
    // A member that is one of Tavrin's own sinks is read through its node.
    for (const auto& member : description.subdevices)
        if (isTavrinSink(member.uid))
            makeOwnSink(member.uid);
    const auto io = currentIO();
    if (!io->taps)
        return kStatusNotRunning;
    if (const auto late = cycleCaptureLateNs.load(std::memory_order_relaxed);
        late > 0 && description.inOutputCycle && !description.followsItsApplications &&
        !description.taps.empty())
        io->taps->setNextAggregateLateForTest(late);
    return io->taps->createAggregate(description, device);
}

OSStatus PipeWireAudioServer::destroyAggregateDevice(AudioObjectID device) {
    const auto io = currentIO();
    return io->taps ? io->taps->destroyAggregate(device) : kStatusBadObject;
}

MachineControl& PipeWireAudioServer::machineControl() {
    // The same object across daemon restarts, rebound to each new core.
    currentIO();
    return *machine_;
}

} // namespace tavrin::platform::audio::pipewire
