#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireGraph.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_core;
struct pw_proxy;
struct spa_source;

namespace tavrin::platform::audio::pipewire {

class PipeWireAudioServer;

/// The node name every silent sink of muted taps starts with; the server lists no such
/// node as a device.
inline constexpr const char* kTapSilenceNodePrefix = "tavrin-tap-silence";

/// Process taps and private aggregate devices on PipeWire (applications.md says why they
/// are built so):
///
/// - A tap is a description and a UID, an object of the server with no node of its own.
/// - An aggregate is one pw_filter of Tavrin's with input ports in the contract's order:
///   one per input channel of each sub-device, then five per tap (TapDownmix), which its
///   process mixes into the tap's two channels. It is in Tavrin's node group. Tavrin
///   links the ports itself (link-factory, not lingering, so the links die with Tavrin's
///   connection): a sub-device's capture ports to its channels; each channel of every
///   playback stream of a tapped process (or, for a global tap, of every process but the
///   excluded ones) to the tap input its position calls for. The links
///   follow the graph: a stream that starts is linked at once, one that ends takes its
///   links along.
/// - Muted taps (muted, or mutedWhenTapped while a proc runs on an aggregate that reads
///   them) move the tapped streams to a silent null sink of the tap's own (their
///   "target.object" in the default metadata); the tap still hears them through its own
///   links. One muted while tapped moves a stream only once the daemon made a link from
///   it into a reading aggregate that hears, and gives it back while it has none (an
///   aggregate that hears nothing through its links for a second mutes nothing). The sink vanishes
///   with Tavrin's connection, and the session manager then moves those streams to the default
///   output: no application stays silent after a crash. Ending the tap gives each stream back to
///   the session manager.
///
/// One IO proc per aggregate; it receives one interleaved buffer per stream. An
/// aggregate also has an output port named as a cycle node's order port
/// (PipeWireStream::kOrderPortName): while its proc runs, the server links it to every
/// playback proc of Tavrin's cycle (or those of the outputs it feeds), so the graph runs
/// the aggregate first.
///
/// Threading: the public calls from any thread but a real-time one, never with the
/// thread loop's lock held; graphChanged() on the loop thread. State is guarded by the
/// thread loop's lock. The filter's process callback takes no lock, allocates nothing
/// and makes no system call.
class PipeWireTaps {
public:
    /// `generation`: the connection's generation `core` belongs to; a graph of another
    /// one is never acted on (that core is gone).
    PipeWireTaps(PipeWireAudioServer& server, pw_thread_loop* loop, pw_core* core,
                 std::uint64_t generation);
    ~PipeWireTaps();
    PipeWireTaps(const PipeWireTaps&) = delete;
    PipeWireTaps& operator=(const PipeWireTaps&) = delete;

    OSStatus createTap(const ProcessTapDescription& description, AudioObjectID& tap);
    OSStatus destroyTap(AudioObjectID tap);
    /// AudioServer::setProcessTapDescription(): the tap's streams are linked and unlinked
    /// as the graph changes anyway, so only the list changes.
    OSStatus setTapDescription(AudioObjectID tap, const ProcessTapDescription& description);
    OSStatus createAggregate(const AggregateDeviceDescription& description, AudioObjectID& device);
    OSStatus destroyAggregate(AudioObjectID device);
    bool isAggregate(AudioObjectID device) const;

    OSStatus createIOProc(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                          IOProcID& procID);
    OSStatus destroyIOProc(AudioObjectID device, IOProcID procID);
    OSStatus startIOProc(AudioObjectID device, IOProcID procID);
    OSStatus stopIOProc(AudioObjectID device, IOProcID procID);
    /// Inside an aggregate's proc, ends that proc when `device` and `procID` name it, else
    /// 'nope'; lock-free. Nothing outside an aggregate's call.
    static std::optional<OSStatus> endFromInsideProc(AudioObjectID device, IOProcID procID,
                                                     bool destroy);

    /// [loop thread] Links and moves what the graph now holds.
    void graphChanged(const GraphSnapshot& snapshot);
    /// The nodes of the aggregates of the outputs' cycle whose proc runs, oldest first.
    /// [loop thread, or the loop's lock held]
    std::vector<std::uint32_t> readingNodes() const;
    /// Of those, each one that takes over another one's reading, with that one's node.
    /// [loop thread, or the loop's lock held]
    std::map<std::uint32_t, std::uint32_t> successions() const;
    /// Of those, each one that goes ahead of some playbacks alone, with the node names of
    /// their sinks (AggregateDeviceDescription::feeds). [loop thread, or the loop's lock held]
    std::map<std::uint32_t, std::set<std::string>> feeds() const;
    /// The nodes of the reading aggregates that go ahead of the cycle's playbacks alone now
    /// (aggregatesLeadingAlone()). [loop thread, or the loop's lock held]
    void setLeadingAloneLocked(std::set<std::uint32_t> nodes);
    /// Whether `device`'s node is that aggregate. [any thread but the loop's]
    bool leadsAlone(AudioObjectID device) const;
    /// Of `device`, an aggregate, the node the cycle orders (readingNodes()): 0 for one out
    /// of the outputs' cycle, which is never ordered, SPA_ID_INVALID while its proc does not
    /// read; nothing where `device` is no aggregate. [loop thread, or the loop's lock held]
    std::optional<std::uint32_t> orderedNodeLocked(AudioObjectID device) const;
    /// Whether a stream that a tap mutes now (moved away, or about to be) still has a link
    /// into `sinkNode` in `snapshot`: what Tavrin plays there of it is heard twice.
    /// [loop thread, or the loop's lock held]
    bool mutedStreamPlaysIntoLocked(std::uint32_t sinkNode, const GraphSnapshot& snapshot) const;
    /// Those streams. [loop thread, or the loop's lock held]
    std::set<std::uint32_t> mutedStreamsIntoLocked(std::uint32_t sinkNode,
                                                   const GraphSnapshot& snapshot) const;
    /// The taps stop muting for good while their readers read on: each stream they moved
    /// away is given back to the session manager, heard by the taps' links until it plays
    /// where it belongs, so it never leaves the driver it runs on. Returns those streams.
    /// [loop thread, or the loop's lock held]
    std::set<std::uint32_t> stopMutingLocked(const std::vector<AudioObjectID>& taps,
                                             const GraphSnapshot& snapshot);
    /// Whether a tap other than `taps` mutes now: what it moved stays in the silent sink
    /// when `taps` give theirs back. [loop thread, or the loop's lock held]
    bool othersMuteLocked(const std::vector<AudioObjectID>& taps) const;
    /// The silent sink's node in `snapshot`, 0 when there is none.
    /// [loop thread, or the loop's lock held]
    std::uint32_t silentSinkNodeLocked(const GraphSnapshot& snapshot) const;
    /// Called after a proc started or stopped reading an aggregate, from the caller's
    /// thread, without the loop's lock. Set before the first proc.
    void setReadersChanged(std::function<void()> changed) { readersChanged_ = std::move(changed); }
    /// The node names of the sinks a node of Tavrin's cycle plays into or reads now: what
    /// plays on them runs on the cycle's driver. [asked with the loop's lock held]
    void setCycleSinks(std::function<std::set<std::string>()> sinks) {
        cycleSinks_ = std::move(sinks);
    }
    /// The sinks an ordered playback of Tavrin's cycle plays into (node names), and of those
    /// the nodes its links reach, every one of them active for two of the graph's cycles.
    struct CyclePlaybacks {
        std::set<std::string> sinks;
        std::set<std::uint32_t> linked;
        /// The sinks (node ids) where a playback of the cycle is held silent while an
        /// application a tap mutes still plays straight there.
        std::set<std::uint32_t> held;
        /// Of those, the ones whose playback lets go as its sense ports first carry the
        /// stream in the silent sink, where those ports' links are not active yet.
        std::set<std::uint32_t> unsensed;
    };
    /// What plays them now, in `snapshot`'s graph. [asked with the loop's lock held]
    void setCyclePlaybacks(std::function<CyclePlaybacks(const GraphSnapshot& snapshot)> playbacks) {
        cyclePlaybacks_ = std::move(playbacks);
    }
    /// The connection these were made on is gone: what was made on its core is torn
    /// down through it while it is still there (else the core took it), and the taps
    /// and aggregates leave the server's objects. Once.
    void abandon();
    /// The core is about to be dropped: every filter and proxy made on it is destroyed
    /// through it now; abandon() then takes the objects out of the server. [loop thread,
    /// with the lock held, as the connection's drop handler runs]
    void dropLocked();

    /// Links made for the aggregate now (tests).
    std::size_t linkCount(AudioObjectID device) const;
    /// Runs as a caller's relink begins, before it takes the loop's lock (tests: the
    /// graph changes there as it may when the caller's thread is held up).
    void setBeforeRelinkForTest(std::function<void()> hook) { beforeRelink_ = std::move(hook); }
    /// Tests: the daemon refuses the aggregates' links `refuse` answers true for
    /// (PipeWirePortLinks::setRefuseForTest), now and in aggregates made later.
    void setRefuseLinksForTest(std::function<bool(const PipeWirePortLinks::Ends&)> refuse);
    /// Tests: the aggregate reads its ports as if none had a buffer, as one PipeWire left
    /// hearing nothing through the links it holds; with `untilNodeRemade`, only its node
    /// now, as one PipeWire left deaf whatever links it is given (a new node hears).
    void setDeafenedForTest(AudioObjectID device, bool deafened, bool untilNodeRemade = false);
    /// Tests: the aggregate's input ports whose bits are set in `ports` (by index) read as
    /// if they had no buffer, as links the daemon confirmed and left without one.
    void setPortsDeafenedForTest(AudioObjectID device, std::uint64_t ports);
    /// Tests: the next aggregate made reads those ports so from its first cycle on, before
    /// anyone knows its id (setPortsDeafenedForTest() lifts it).
    void setNextPortsDeafenedForTest(std::uint64_t ports) {
        nextDeafPortsForTest_.store(ports, std::memory_order_relaxed);
    }
    /// Tests: the next aggregate made links nothing and names no application to the
    /// outputs' cycle for `nanoseconds`, as one a starved main thread made that much later.
    void setNextAggregateLateForTest(std::int64_t nanoseconds) {
        nextAggregateLateForTestNs_.store(nanoseconds, std::memory_order_relaxed);
    }
    /// Streams moved to the silent sink now (tests).
    std::size_t movedStreamCount() const;

    struct Aggregate;

private:
    struct Tap {
        ProcessTapDescription description;
        std::string uid;
        /// Mutes no more: processing handed its applications back (stopMutingLocked).
        bool givenBack = false;
    };
    /// Nothing may be made on the core these were made on: its daemon is gone, it was
    /// replaced, or these were let go. [the loop's lock held]
    bool stale() const;
    /// When stale(), lets everything go (abandon()) and answers true.
    bool abandonedWithItsDaemon();
    Aggregate* aggregateLocked(AudioObjectID device) const;
    /// The node of an aggregate of the outputs' cycle whose proc reads it, else
    /// SPA_ID_INVALID. [loop thread, or the loop's lock held]
    static std::uint32_t readingCycleNode(const Aggregate& aggregate);
    void updateLocked(const GraphSnapshot& snapshot);
    void relink();
    /// Waits until the daemon has handled the links asked for or destroyed so far (not on
    /// the loop thread, not with its lock held).
    void settleLinks();
    /// The silent sink, made at the graph's rate, asking for its quantum.
    bool ensureSilentSinkLocked(const GraphClock& clock);
    void teardownLocked(Aggregate& aggregate);
    /// Makes the aggregate's filter, its ports and its links' keeper. [the loop's lock held]
    bool makeNodeLocked(Aggregate& aggregate);
    /// Destroys its links and its filter. [the loop's lock held]
    void releaseNodeLocked(Aggregate& aggregate);
    /// Replaces its node with a new one, its proc kept. [the loop's lock held]
    bool remakeNodeLocked(Aggregate& aggregate);
    bool mutesNow(const Tap& tap) const;
    /// Whether every playback stream of the taps' processes runs on the cycle's driver now:
    /// it plays on a sink of the cycle, or is heard by an aggregate of the cycle. None
    /// playing: no. [the loop's lock held]
    bool tappedRunInCycleLocked(const std::vector<AggregateDeviceDescription::Member>& taps,
                                const GraphSnapshot& snapshot) const;
    /// [loop thread] Makes again the links of an aggregate that reads and has heard no
    /// port for a quarter second; the node of a mute holder once its links made again
    /// twice brought nothing.
    void relinkUnheardLocked();
    void makeUnheardAgainLocked(AudioObjectID id, Aggregate& aggregate);
    /// Whether every input port a delivering link the daemon made reaches had a buffer
    /// since the watch last looked (the flags are taken).
    static bool
    everyLinkedPortHeard(Aggregate& aggregate, const GraphSnapshot& snapshot,
                         const std::function<bool(const PipeWirePortLinks::Ends&)>& delivers);
    /// PipeWire's PulseAudio server answers a program's new stream only once it sees it
    /// linked to a sink; moved into the silent sink before, it is never answered, and its
    /// program ends with "Stream error: Timeout". Each stream of a PulseAudio program in
    /// `laned` (those `aggregate`, node `node`, links) that a tap mutes is linked alone into
    /// one of its probe ports (added to `wanted`) until a buffer there shows it answered
    /// (answered_). One moved that stays unanswered is linked to the default output as well
    /// (answerLinked_, answerLinks()) until it is. True while a probe waits. [the loop's lock
    /// held]
    bool
    probePulseStreamsLocked(Aggregate& aggregate, const GraphSnapshot& snapshot, std::uint32_t node,
                            const std::map<std::string, std::uint32_t>& inputs,
                            const std::map<std::uint32_t, std::vector<const GraphPort*>>& outputs,
                            const std::set<std::uint32_t>& laned,
                            std::set<PipeWirePortLinks::Ends>& wanted);
    /// The links from `stream`'s output ports (`outputs`) to the default output's inputs,
    /// channel to channel: what PipeWire's PulseAudio server must see to answer the stream.
    static std::vector<PipeWirePortLinks::Ends>
    answerLinks(const GraphSnapshot& snapshot, std::uint32_t stream,
                const std::map<std::uint32_t, std::vector<const GraphPort*>>& outputs);
    /// Whether the next remake of the unheard aggregate is of its node, not its links.
    static bool remakesNode(const Aggregate& aggregate);
    /// How long after its last remake an unheard aggregate is made again.
    static std::chrono::milliseconds remakeSpacing(const Aggregate& aggregate);

    PipeWireAudioServer& server_;
    pw_thread_loop* loop_;
    pw_core* core_;
    std::uint64_t generation_;
    bool abandoned_ = false;
    /// Objects of the server left by dropLocked(), taken out by abandon().
    std::vector<AudioObjectID> leftObjects_;
    // Guarded by the thread loop's lock.
    std::map<AudioObjectID, Tap> taps_;
    std::map<AudioObjectID, std::unique_ptr<Aggregate>> aggregates_;
    std::set<std::uint32_t> leadingAlone_; // guarded by the loop's lock
    /// The silent sink muted streams play into, one for every muting tap. A sink made
    /// afresh for each tap, while a stream was moved off one and onto the next, left the
    /// new sink driving a graph in which PipeWire 0.3.65 no longer ran the stream: the
    /// tap heard digital silence for good. It outlives the last muting tap by
    /// kSilenceLinger, so taps rebuilt in a row (a reroute) find it there, and each one
    /// made has a name of its own: a target the session manager remembers for an
    /// application names a sink that is gone once this one is.
    struct Silence {
        pw_proxy* proxy = nullptr;
        std::string nodeName;
    };
    std::optional<Silence> silence_;
    std::uint32_t silencesMade_ = 0;
    /// Since when no tap mutes; unset while one does.
    std::optional<std::chrono::steady_clock::time_point> silenceUnusedSince_;
    void retireUnusedSilenceLocked();
    /// Sinks no tap needs any more, with the time they went, destroyed two seconds later.
    /// A silent sink drives what plays into it, Tavrin's aggregate among them; destroyed
    /// at once, its node id went to the next node Tavrin made, and PipeWire 0.3.65 gave
    /// that node's first buffers on memory it had already given to another object: the
    /// process died of SIGBUS in its converter (a routed application whose output went).
    std::vector<std::pair<pw_proxy*, std::chrono::steady_clock::time_point>> retired_;
    void retireLocked(pw_proxy* sink);
    void destroyRetiredLocked(bool all);
    /// Stream nodes moved to the silent sink.
    std::set<std::uint32_t> moved_;
    /// Streams on a held playback's sink not moved yet for want of the engine's capture, and
    /// since when. [loop lock]
    std::map<std::uint32_t, std::chrono::steady_clock::time_point> heldWaits_;
    /// Stream nodes of the taps that mute now, moved or not yet.
    std::set<std::uint32_t> muting_;
    /// PulseAudio programs' streams their server is seen to have answered, and those linked
    /// to the default output until it does (probePulseStreamsLocked()).
    std::set<std::uint32_t> answered_;
    std::set<std::uint32_t> answerLinked_;
    /// The last update wanted such a link: it looks again soon.
    bool answering_ = false;
    /// Looks again soon at streams waiting for their links to settle before they move.
    spa_source* settle_ = nullptr;
    IOProcID nextProc_ = 1;
    std::function<void()> readersChanged_;
    std::function<std::set<std::string>()> cycleSinks_;
    std::function<CyclePlaybacks(const GraphSnapshot&)> cyclePlaybacks_;
    std::function<void()> beforeRelink_;
    std::function<bool(const PipeWirePortLinks::Ends&)> refuseLinks_;
    std::atomic<std::uint64_t> nextDeafPortsForTest_{0};
    std::atomic<std::int64_t> nextAggregateLateForTestNs_{0};
    /// Looks for aggregates whose links deliver nothing, four times a second.
    spa_source* watch_ = nullptr;
};

} // namespace tavrin::platform::audio::pipewire
