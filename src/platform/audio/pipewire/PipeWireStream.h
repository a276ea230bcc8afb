#pragma once

#include "platform/audio/AudioBuffers.h"
#include "platform/audio/AudioServer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct pw_thread_loop;
struct pw_core;
struct pw_stream;
struct pw_filter;
struct pw_properties;
struct spa_source;
struct spa_io_position;

namespace tavrin::platform::audio::pipewire {

class MonitorRing;

/// Where a stream goes: the node it links to and the format it speaks there (32-bit
/// float, interleaved, at the node's own rate and channel count so PipeWire converts
/// nothing it need not).
struct StreamTarget {
    enum class Kind {
        playback,       ///< into a sink
        capture,        ///< from a source
        captureMonitor, ///< what a sink plays (its monitor ports)
    };
    Kind kind = Kind::playback;
    /// node.name of the node to link to; empty lets the session manager choose (the
    /// default output or input).
    std::string nodeName;
    /// object.serial of that node: when set, the stream links to that node only, not to
    /// whichever node of another client wears the same name.
    std::uint64_t serial = 0;
    std::uint32_t channels = 2;
    std::uint32_t rate = 48000;
    /// Frames per cycle asked of the graph (node.latency); 0 leaves it to the graph.
    std::uint32_t quantum = 0;
    /// The session manager may move the stream when its node goes away (test players
    /// that follow the default); IO procs stay where they were put.
    bool followsDefault = false;
    /// node.group: nodes of one group run under one driver (one clock). Empty: none.
    std::string group;
    /// For captureMonitor: what the proc writes to its output is played into the same
    /// sink (by a second, playback stream, one cycle later), so a proc on one of Tavrin's
    /// own sinks both plays into it and hears it back, as on a loopback device.
    bool playsIntoSink = false;
    /// Nothing links a playback stream made so (no session manager links a player into
    /// a source): whoever made it links its ports.
    bool linkedByHand = false;
    /// A proc of Tavrin's cycle (a playback or a monitor capture in Tavrin's node group):
    /// a pw_filter node of its own instead of a pw_stream, whose ports the server links
    /// (portName()), and which has an "order" port besides: an input on a playback node,
    /// an output on a capture node. A link from a capture's order port to a playback's
    /// makes the graph run the capture first in every cycle, so what it captures can be
    /// played in the same cycle; nothing passes over it.
    bool inTavrinCycle = false;
    /// A pw_filter node the server links, like a node of Tavrin's cycle, but outside it: no
    /// node group, no order port, never ordered against the cycle's captures and playbacks
    /// and never carried by a playback's node. It carries no media.class, so no session
    /// manager links it or keeps anything of it (WirePlumber 0.4.13 saves every `Stream/*`
    /// node's volume for good). A capture of a mix device's monitor, and what a proc on one of
    /// Tavrin's own sinks plays into it. Ignored when inTavrinCycle.
    bool linkedByServer = false;

    /// A pw_filter node whose ports the server links (either of the two above).
    bool filterNode() const { return inTavrinCycle || linkedByServer; }
};

/// A cycle of `frames` at the graph's rate (a tick of `rateNum`/`rateDenom` seconds), in
/// ns; 0 where the rate is unset.
constexpr std::int64_t cycleNanoseconds(std::uint32_t frames, std::uint32_t rateNum,
                                        std::uint32_t rateDenom) noexcept {
    if (rateNum == 0 || rateDenom == 0)
        return 0;
    return std::int64_t(frames) * std::int64_t(rateNum) * 1'000'000'000 / std::int64_t(rateDenom);
}

/// Nanoseconds from `now` to the next moment `offset` ns into a cycle (of `period` ns, one of
/// which began at `start`; all CLOCK_MONOTONIC); an offset outside [0, period) is taken
/// modulo the period. 0 when no cycle is known.
constexpr std::int64_t nanosecondsToPhase(std::int64_t start, std::int64_t period,
                                          std::int64_t offset, std::int64_t now) {
    if (start <= 0 || period <= 0)
        return 0;
    const std::int64_t at = start + ((offset % period) + period) % period;
    if (at >= now)
        return at - now;
    const std::int64_t past = (now - at) % period;
    return past == 0 ? 0 : period - past;
}

/// Nanoseconds from `now` until a quiet moment of the cycle (of `period` ns, one of which
/// began at `start`) to change a running node's order: from an eighth to half into a
/// cycle, long after the graph ran its start and long before the next one; 0 when `now`
/// is such a moment or no cycle is known. Otherwise it waits for a quarter into the next.
constexpr std::int64_t nanosecondsToQuietPhase(std::int64_t start, std::int64_t period,
                                               std::int64_t now) {
    if (start <= 0 || period <= 0)
        return 0;
    const std::int64_t phase = ((now - start) % period + period) % period;
    if (phase >= period / 8 && phase <= period / 2)
        return 0;
    return nanosecondsToPhase(start, period, period / 4, now);
}

/// The shortest cycle in which an order link into a running playback waits for a quiet
/// part: a shorter one (256 frames at 48 kHz and less) has none, as a busy daemon takes as
/// long to make a link asked of it (links asked for a quarter into cycles of 128 frames
/// landed at the next one's start: several players, Debian 13).
inline constexpr std::int64_t kShortestQuietCycleNs = 8'000'000;

/// Nanoseconds from `now` until an order link into a running playback (its cycles of
/// `period` ns, one begun at `start`) may be made or removed: nanosecondsToQuietPhase()
/// where its cycle has a quiet part, else 0 (it changes when it is wanted).
constexpr std::int64_t nanosecondsToOrderChange(std::int64_t start, std::int64_t period,
                                                std::int64_t now) {
    return period < kShortestQuietCycleNs ? 0 : nanosecondsToQuietPhase(start, period, now);
}

/// What a playback that fades out after `linked` does with the cycle begun at `cycleStart`,
/// the one before having begun at `before` (0: not known): fadeOutAfter().
enum class LinkedFade {
    /// Not yet.
    notYet,
    /// The last 5 ms fade.
    fadeEnd,
    /// Silent from its start.
    silent,
};
/// A fade asked for the first cycle begun after `linked` takes that cycle's last 5 ms; asked
/// a cycle late, that cycle is silent.
constexpr LinkedFade linkedFade(std::int64_t before, std::int64_t cycleStart, std::int64_t linked) {
    if (linked == 0 || cycleStart <= linked)
        return LinkedFade::notYet;
    if (before > linked)
        return LinkedFade::silent;
    return LinkedFade::fadeEnd;
}

/// One pw_stream that carries one callback in the form of an IO proc: a playback stream
/// hands the proc a pre-zeroed output list of one interleaved buffer, a capture stream
/// an input list of one interleaved buffer; the other list is empty. Time stamps are
/// the graph cycle's CLOCK_MONOTONIC time, the input's shifted back and the output's
/// forward by the stream's delay. A proc of Tavrin's cycle (StreamTarget::inTavrinCycle)
/// is a pw_filter instead, with one mono float port per channel that the server links
/// (nothing else does): the proc gets the same one interleaved buffer, what a playback
/// proc writes leaves its ports in the same cycle, and all three time stamps are the
/// cycle's own; a playback's node also has two sense inputs (releaseWhenSensed()). So is a
/// node the server links outside the cycle (StreamTarget::linkedByServer: a mix device's
/// capture, and the feed that plays a proc's output into one of Tavrin's sinks), without an
/// order port.
///
/// Start connects the stream, stop disconnects it. Once stop() or the destructor
/// returns, the proc is not running and never runs again: the process callback checks
/// an atomic gate and counts itself in and out, and stop closes the gate and waits for
/// the count to drain. Called from inside the proc, stop() only closes the gate (the
/// callback cannot wait for itself); the disconnect is left to the next start, stop
/// from outside, or the destructor.
///
/// Threading: every method from any thread but the stream's own real-time thread
/// (stop() excepted); none may be called with the thread loop's lock held. The process
/// callback (on PipeWire's data thread) takes no lock, allocates nothing, makes no
/// system call and does not log.
class PipeWireStream {
public:
    /// `coreAlive` (optional, called with the loop's lock held) says whether `core` is
    /// still connected: a daemon that went while the caller held on to its core leaves a
    /// stream that is never made (made() false) instead of one made on a freed core.
    PipeWireStream(pw_thread_loop* loop, pw_core* core, AudioObjectID device, StreamTarget target,
                   AudioDeviceIOProc proc, void* clientData,
                   std::map<std::string, std::string> properties = {},
                   std::function<bool()> coreAlive = {});
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    /// Whether a pw_stream exists: false when the core was gone at construction or has
    /// gone since (then start() answers false). Any thread.
    bool made() const;
    /// False when PipeWire refused the stream (no core, bad format).
    bool start();
    void stop();
    bool started() const { return gate_.load(std::memory_order_acquire); }
    /// Connects a started stream again to its target, by name: the node behind it was
    /// made anew (a renamed mix device). A stream not started stays as it is (false). A
    /// filter node the server links needs nothing: its links follow the graph.
    /// Not from inside a proc.
    bool reconnect();

    /// The stream's node id once PipeWire assigned one, else 0xFFFFFFFF. Any thread.
    std::uint32_t nodeID() const;
    /// The node that plays what the proc writes into the sink it hears (playsIntoSink),
    /// while it plays and once PipeWire numbered it, else 0xFFFFFFFF. Any thread.
    std::uint32_t feedNodeID() const;
    /// Linked and running (PipeWire's streaming state). Any thread.
    bool streaming() const { return state_.load(std::memory_order_acquire) == kStreaming; }
    /// Connected with its ports in place (paused or streaming): it can be linked. Any thread.
    bool ready() const {
        const int state = state_.load(std::memory_order_acquire);
        return state == kStreaming || state == kPaused;
    }
    /// PipeWire ended the stream (its node went away, or the format failed): it stays
    /// silent until started again. Any thread.
    bool failed() const { return state_.load(std::memory_order_acquire) == kFailed; }

    /// Cycles the proc ran. Any thread.
    std::uint64_t cycles() const { return cycles_.load(std::memory_order_relaxed); }
    AudioObjectID device() const { return device_; }
    /// The IO proc id this stream carries (0: none), set by its registry before it starts,
    /// so a proc that ends itself is known without a lookup. Any thread, lock-free.
    void setProcID(IOProcID id) { procID_.store(id, std::memory_order_release); }
    IOProcID procID() const { return procID_.load(std::memory_order_acquire); }
    /// Destroyed from inside its own proc: the gate is closed and its registry lets it go
    /// on the next call from outside a proc. Lock-free, allocates nothing.
    void markDestroyed() {
        gate_.store(false, std::memory_order_seq_cst);
        destroyed_.store(true, std::memory_order_release);
    }
    bool destroyed() const { return destroyed_.load(std::memory_order_acquire); }
    const StreamTarget& target() const { return target_; }

    /// A playback of Tavrin's cycle that starts while what it plays is still heard
    /// straight from the applications on its sink (their streams not yet moved away by the
    /// tap that mutes them): it plays silence from its start until release(), then fades
    /// in over 5 ms, so the applications are never heard twice. Released by itself after
    /// a second. [any thread, before start()]
    void holdUntilReleased();
    /// [any thread] Lock-free.
    void release() { held_.store(false, std::memory_order_release); }
    /// The hold lets go, too, in the first cycle in which its sense ports carry sound: linked
    /// from the monitor of the sink the one stream still heard straight moves into, that is
    /// the cycle it left the playback's sink, whenever the loop thread hears of it. Only
    /// where that stream is the only one the sink can carry: another's sound would let go
    /// early. [any thread] Lock-free.
    void releaseWhenSensed(bool sensed) {
        releaseOnSense_.store(sensed, std::memory_order_release);
    }
    bool releasesWhenSensed() const { return releaseOnSense_.load(std::memory_order_acquire); }
    bool held() const { return held_.load(std::memory_order_acquire); }
    /// A playback of Tavrin's cycle handing what it plays back to the applications' own
    /// path: it fades out over 5 ms and plays silence from then on, so that path may come
    /// in the next cycle without the sound twice. fadedOut() once a cycle ended silent.
    /// [any thread] Lock-free.
    void fadeOut() { fadingOut_.store(true, std::memory_order_seq_cst); }
    /// Fades out over the last 5 ms of the first cycle begun after `nsec` (CLOCK_MONOTONIC),
    /// and plays silence from then on; asked a cycle late, that cycle is silent. fadedOut()
    /// as for fadeOut(). [any thread] Lock-free.
    void fadeOutAfter(std::int64_t nsec) { fadeAfter_.store(nsec, std::memory_order_seq_cst); }
    bool fadedOut() const { return fadedOut_.load(std::memory_order_acquire); }
    /// A playback of Tavrin's cycle handing back through its sense ports, linked from the
    /// monitor of each sink the applications leave: in the first cycle they carry sound, it
    /// crosses over 5 ms from what it plays to what they carry, and plays that alone from
    /// then on, so the applications' own sound goes on in the playback's own cycle however
    /// late the loop thread gives them back. carriesSensed() once crossed. [any thread]
    /// Lock-free. carrySensed(false) before it crossed gives it up (then fadeOut()).
    void carrySensed(bool carry = true) { carry_.store(carry, std::memory_order_seq_cst); }
    bool carriesSensed() const { return carried_.load(std::memory_order_acquire); }
    /// A node of Tavrin's cycle asks the graph for `frames` where that is less than its own
    /// quantum, and for its own again where it is not (0: nothing less is asked). Its node's
    /// properties change only when what it asks does. [loop lock]
    void askQuantumLocked(std::uint32_t frames);
    /// A playback of Tavrin's cycle has played a cycle into its links since it started:
    /// what it plays is heard. [any thread] Lock-free.
    bool delivered() const { return delivered_.load(std::memory_order_acquire); }
    /// The start (CLOCK_MONOTONIC ns) and length (ns) of the last cycle the playback played
    /// into its links; a start of 0 before it played one. [any thread] Lock-free.
    std::pair<std::int64_t, std::int64_t> lastDeliveredCycle() const {
        return {deliveredAt_.load(std::memory_order_acquire),
                deliveredPeriod_.load(std::memory_order_acquire)};
    }
    /// The graph cycle the playback last played into its links in, as one key of its
    /// driver's clock (0 before it played one): two playbacks with the same key played in
    /// one cycle of one driver, so in one graph. [any thread] Lock-free.
    std::uint64_t lastDeliveredCycleKey() const {
        return deliveredKey_.load(std::memory_order_acquire);
    }
    /// The key of the cycle that began at `nsec` at the driver's graph `position`: every
    /// node of a cycle sees both alike, two drivers never; never 0.
    static constexpr std::uint64_t cycleKey(std::uint64_t nsec, std::uint64_t position) {
        return (nsec ^ (position * 0x9E3779B97F4A7C15ULL)) | (std::uint64_t(1) << 63);
    }

    /// The stream's node leaves the graph now, with its links, as stop() would take it out;
    /// stop() after finds it gone. [loop thread, or with the loop's lock held; not from
    /// inside a proc]
    void leaveGraphLocked();

    /// Carrying a capture in a playback's node (Tavrin's cycle): a started capture on a
    /// sink's monitor and a started playback of the same group run as ONE node, the
    /// playback's, whose process callback runs the capture on its input ports first, then
    /// the playback, in the same cycle (no order link, no second wake-up). The capture's
    /// own node leaves the graph meanwhile; it comes back, and the capture runs on there,
    /// when its host stops, goes or disconnects. A host carries one capture.
    /// [loop thread, or with the loop's lock held; not from inside a proc]
    bool canHostLocked(const PipeWireStream& capture) const;
    bool moveIntoLocked(PipeWireStream& host);
    bool hostedLocked() const { return host_ != nullptr; }

    /// The port.name of a Tavrin's-cycle node's port for `channel` of `channels` (its
    /// audio.channel: MONO, FL and FR, or AUXn), and of its order port.
    static std::string portName(std::uint32_t channel, std::uint32_t channels);
    static constexpr const char* kOrderPortName = "order";
    /// The port.name prefix of the input ports a playback's node adds for the capture it
    /// carries.
    static constexpr const char* kCarriedPortPrefix = "capture_";
    /// The port.name prefix of a playback's sense ports: its cycle's inputs from the monitor
    /// of the sink the applications a tap mutes play into (releaseWhenSensed()).
    static constexpr const char* kSensePortPrefix = "sense_";
    static constexpr std::uint32_t kSensePorts = 2;
    /// Whether a port of a node of Tavrin's cycle carries one of its channels (not its
    /// order or sense port).
    static bool isChannelPort(const std::string& portName);

    /// The stream whose process callback runs on this thread now, or null.
    static const PipeWireStream* current();

    /// The core is about to be disconnected (the daemon went away): every stream made
    /// on it is torn down now, while the core still exists, and stays an empty shell
    /// that never runs again (start() answers false; stop and the destructor are
    /// harmless). [loop thread, or with the loop's lock held]
    static void abandonAllOn(pw_core* core);

private:
    static void onProcess(void* data);
    static void onFilterProcess(void* data, spa_io_position* position);
    static void onStateChanged(void* data, int state);
    void process();
    void filterProcess(spa_io_position* position);
    /// The capture's cycle on `ports` (its own node's, or those its host carries for it).
    /// [data thread]
    void captureCycle(const std::vector<void*>& ports, std::uint32_t frames,
                      const AudioTimeStamp& now);
    /// The capture leaves its host (its ports stay on the host's filter, parked and
    /// unlinked, for the next capture it carries) and, when `runOn` and still started, runs
    /// on in its own node. [loop lock]
    void leaveHostLocked(bool runOn);
    /// Runs the proc on one interleaved buffer of `frames`. [data thread, counted in]
    void runProc(void* data, std::uint32_t frames, const AudioTimeStamp& now,
                 const AudioTimeStamp& inputTime, const AudioTimeStamp& outputTime);
    /// Bit p: sense port p had a buffer; and held exact silence throughout. The buffers
    /// themselves (null: none), taken once a cycle.
    struct Sensed {
        std::uint64_t buffers = 0;
        std::uint64_t silent = 0;
        std::array<const float*, kSensePorts> in{};
    };
    /// The hold's gain over a playback's interleaved block of the cycle at graph time
    /// `nsec` and `position`. [data thread]
    void applyHold(float* block, std::uint32_t frames, std::int64_t nsec, std::uint64_t position,
                   const Sensed& sensed) noexcept;
    /// fadeOutAfter() over a playback's interleaved block of the cycle begun at
    /// `cycleStart`. [data thread]
    void applyFadeAfter(float* block, std::uint32_t frames, std::int64_t cycleStart) noexcept;
    /// Takes this cycle's buffers of the sense ports and, with `look`, says what they
    /// carried (nothing looked at: no bits). [data thread]
    Sensed sense(std::uint32_t frames, bool look) const noexcept;
    /// carrySensed() over a playback's interleaved block. [data thread]
    void applyCarry(float* block, std::uint32_t frames, std::int64_t nsec, std::uint64_t position,
                    const Sensed& sensed) noexcept;
    bool makeFilterLocked(pw_properties* props, const char* name);
    bool connectLocked();
    void disconnectLocked();
    void waitUntilOutOfProcess() const;
    void abandonLocked();

    pw_thread_loop* loop_;
    pw_core* core_;
    AudioObjectID device_;
    StreamTarget target_;
    AudioDeviceIOProc proc_;
    void* clientData_;
    pw_stream* stream_ = nullptr;
    pw_filter* filter_ = nullptr;
    /// The quantum the filter's node asks for now (node.latency). [loop lock]
    std::uint32_t askedQuantum_ = 0;
    /// A filter's channel ports, in channel order, its order port, and a capture's order
    /// input.
    std::vector<void*> ports_;
    void* orderPort_ = nullptr;
    void* orderInPort_ = nullptr;
    /// A playback's sense ports (none for any other node).
    std::array<void*, kSensePorts> sensePorts_{};
    /// A filter's one interleaved buffer for the proc.
    std::vector<float> interleaved_;
    struct Listener;
    Listener* listener_ = nullptr;
    bool connected_ = false;

    // playsIntoSink: the proc's output, carried to the sink by feed_. The feed joins the
    // graph only once the proc has written sound (a proc that only listens never adds a
    // node to the sink's cycle): the process callback raises feedWanted_, and a timer
    // on the loop starts the feed.
    static void onFeedTimer(void* data, std::uint64_t expirations);
    std::unique_ptr<MonitorRing> feedRing_;
    std::vector<float> scratch_;
    std::unique_ptr<PipeWireStream> feed_;
    spa_source* feedTimer_ = nullptr;
    std::atomic<bool> feedWanted_{false};

    // A capture carried by a playback's node: the host (loop lock), the ports it carries
    // for this capture (set before guest_ is published to the data thread), and whether its
    // own node is to leave it to the host.
    PipeWireStream* host_ = nullptr;
    std::vector<void*> hostPorts_;
    std::atomic<bool> hosted_{false};
    // A playback's node carrying a capture: the capture, read on the data thread, and the
    // input ports of a capture that left (loop lock), kept for the next one.
    std::atomic<PipeWireStream*> guest_{nullptr};
    std::vector<void*> parkedPorts_;
    // Parked while the filter stayed connected: linked again before the filter reconnects,
    // those ports got no buffer (0.3.65), so no capture takes them until it does.
    bool parkedWhileConnected_ = false;

    std::atomic<bool> gate_{false};
    std::atomic<bool> held_{false};
    std::atomic<bool> fadingOut_{false};
    std::atomic<bool> fadedOut_{false};
    std::atomic<std::int64_t> fadeAfter_{0};
    std::atomic<bool> releaseOnSense_{false};
    std::atomic<bool> carry_{false};
    std::atomic<bool> carried_{false};
    /// carrySensed(): the crossing's gain. [data thread]
    float carryGain_ = 0.0f;
    /// The start of the cycle before this one. [data thread]
    std::int64_t lastCycleStart_ = 0;
    std::atomic<bool> delivered_{false};
    /// The start (CLOCK_MONOTONIC ns) and length (ns) of the last cycle the playback played
    /// into its links.
    std::atomic<std::int64_t> deliveredAt_{0};
    std::atomic<std::int64_t> deliveredPeriod_{0};
    std::atomic<std::uint64_t> deliveredKey_{0};
    // The hold's gain and the frames played held: the data thread's, set before the gate
    // opens.
    float holdGain_ = 1.0f;
    std::uint64_t heldFrames_ = 0;
    std::atomic<IOProcID> procID_{0};
    std::atomic<bool> destroyed_{false};
    std::atomic<int> inProcess_{0};
    std::atomic<std::uint64_t> cycles_{0};
    static constexpr int kIdle = 0, kStreaming = 1, kFailed = 2, kPaused = 3;
    std::atomic<int> state_{kIdle};
};

} // namespace tavrin::platform::audio::pipewire
