#include "platform/audio/pipewire/PipeWireStream.h"

#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireLoopLock.h"
#include "platform/audio/pipewire/PipeWireSessionManagerKeys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <thread>
#include <utility>

namespace tavrin::platform::audio::pipewire {

namespace {

thread_local const PipeWireStream* processingStream = nullptr;

/// Every stream that has a pw_stream, so that those of a core that goes away can be torn
/// down before it does. Entries change only under their loop's lock; the mutex is
/// innermost (nothing else is taken while it is held), as streams of several loops
/// share it.
struct LiveStreams {
    std::mutex mutex;
    std::vector<PipeWireStream*> streams;
};
LiveStreams& liveStreams() {
    static LiveStreams live;
    return live;
}
void forget(PipeWireStream* stream) {
    auto& live = liveStreams();
    std::lock_guard lock(live.mutex);
    std::erase(live.streams, stream);
}

/// The largest cycle a proc's output is kept for (PipeWire's largest quantum).
constexpr std::uint32_t kMaxCycleFrames = 8192;

/// Plays what a duplex proc wrote into its sink: the newest cycle of it. The proc and this
/// feed run on the sink's clock, a cycle each: what stands in the ring beyond one cycle
/// is older than it need be (written before the feed started, or while a cycle of it was
/// missed) and would delay the rest for good. Dropped, the feed stays one cycle behind.
OSStatus playFeed(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                  const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                  void* data) {
    auto& ring = *static_cast<MonitorRing*>(data);
    const std::size_t frames = output->buffers[0].dataByteSize / (ring.channels() * sizeof(float));
    ring.keepNewest(frames);
    ring.takeInto(static_cast<float*>(output->buffers[0].data), frames);
    return 0;
}

void setPositions(spa_audio_info_raw& info) {
    if (info.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        return;
    }
    if (info.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        return;
    }
    for (std::uint32_t c = 0; c < info.channels && c < SPA_AUDIO_MAX_CHANNELS; ++c)
        info.position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
}

/// One port's mono buffer into its channel of the interleaved block (silence for a port
/// without one): the port is looked at once per cycle, not once per sample.
void interleaveChannel(const float* in, float* block, std::uint32_t frames, std::uint32_t channels,
                       std::uint32_t channel) noexcept {
    if (in == nullptr) {
        for (std::uint32_t f = 0; f < frames; ++f)
            block[std::size_t(f) * channels + channel] = 0.0f;
    } else if (channels == 1) {
        std::memcpy(block, in, std::size_t(frames) * sizeof(float));
    } else {
        for (std::uint32_t f = 0; f < frames; ++f)
            block[std::size_t(f) * channels + channel] = in[f];
    }
}

/// A channel of the interleaved block out to its port's mono buffer.
void deinterleaveChannel(const float* block, float* out, std::uint32_t frames,
                         std::uint32_t channels, std::uint32_t channel) noexcept {
    if (channels == 1) {
        std::memcpy(out, block, std::size_t(frames) * sizeof(float));
        return;
    }
    for (std::uint32_t f = 0; f < frames; ++f)
        out[f] = block[std::size_t(f) * channels + channel];
}

/// A mono float port on a filter; null when PipeWire refuses it. [loop lock]
void* addDSPPort(pw_filter* filter, pw_direction direction, const std::string& portName,
                 const std::string& channel) {
    pw_properties* p = pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                         PW_KEY_PORT_NAME, portName.c_str(), nullptr);
    if (!channel.empty())
        pw_properties_set(p, PW_KEY_AUDIO_CHANNEL, channel.c_str());
    return pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, p, nullptr, 0);
}

} // namespace

struct PipeWireStream::Listener {
    spa_hook hook{};
    pw_stream_events events{};
    pw_filter_events filterEvents{};
};

std::string PipeWireStream::portName(std::uint32_t channel, std::uint32_t channels) {
    if (channels == 1)
        return "MONO";
    if (channels == 2)
        return channel == 0 ? "FL" : "FR";
    return "AUX" + std::to_string(channel);
}

bool PipeWireStream::isChannelPort(const std::string& portName) {
    return portName != kOrderPortName && portName.rfind(kSensePortPrefix, 0) != 0;
}

PipeWireStream::PipeWireStream(pw_thread_loop* loop, pw_core* core, AudioObjectID device,
                               StreamTarget target, AudioDeviceIOProc proc, void* clientData,
                               std::map<std::string, std::string> properties,
                               std::function<bool()> coreAlive)
    : loop_(loop)
    , core_(core)
    , device_(device)
    , target_(std::move(target))
    , proc_(proc)
    , clientData_(clientData)
    , listener_(new Listener) {
    target_.channels = std::clamp<std::uint32_t>(target_.channels, 1, SPA_AUDIO_MAX_CHANNELS);
    listener_->events.version = PW_VERSION_STREAM_EVENTS;
    listener_->events.process = &PipeWireStream::onProcess;
    listener_->events.state_changed = [](void* data, pw_stream_state, pw_stream_state state,
                                         const char*) {
        onStateChanged(data, int(state));
    };
    listener_->filterEvents.version = PW_VERSION_FILTER_EVENTS;
    listener_->filterEvents.process = &PipeWireStream::onFilterProcess;
    listener_->filterEvents.state_changed = [](void* data, pw_filter_state, pw_filter_state state,
                                               const char*) {
        // The filter's states name the stream's, one for one.
        const int asStream = state == PW_FILTER_STATE_ERROR        ? PW_STREAM_STATE_ERROR
                             : state == PW_FILTER_STATE_STREAMING  ? PW_STREAM_STATE_STREAMING
                             : state == PW_FILTER_STATE_PAUSED     ? PW_STREAM_STATE_PAUSED
                             : state == PW_FILTER_STATE_CONNECTING ? PW_STREAM_STATE_CONNECTING
                                                                   : PW_STREAM_STATE_UNCONNECTED;
        onStateChanged(data, asStream);
    };

    const bool playback = target_.kind == StreamTarget::Kind::playback;
    // Only a playback or a monitor's capture is a node the server links.
    if (target_.kind == StreamTarget::Kind::capture)
        target_.inTavrinCycle = target_.linkedByServer = false;
    if (target_.inTavrinCycle)
        target_.linkedByServer = false;
    // Outside the cycle: no group, so it follows the driver of the sink it is linked to.
    if (target_.linkedByServer)
        target_.group.clear();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                             playback ? "Playback" : "Capture", nullptr);
    setInternalStreamProperties(props);
    if (target_.filterNode()) {
        // A node of the cycle is scheduled with the group's driver whether or not its links
        // deliver yet. One outside it runs only while linked: its sink's driver schedules it
        // then, and a proc on a sink that is being made again does not run meanwhile.
        if (target_.inTavrinCycle)
            pw_properties_set(props, PW_KEY_NODE_ALWAYS_PROCESS, "true");
        // A filter's ports run at the graph's rate, with no converter. A capture outside the
        // cycle reads a sink on a driver of its own (a mix device), which a player that came
        // first can have switched to its own rate: while it reads, that graph runs at the
        // rate the proc is told, as a stream's converter gave it.
        if (target_.linkedByServer && target_.kind == StreamTarget::Kind::captureMonitor)
            pw_properties_setf(props, PW_KEY_NODE_FORCE_RATE, "%u", target_.rate);
        interleaved_.assign(std::size_t(kMaxCycleFrames) * target_.channels, 0.0f);
    } else {
        if (target_.serial != 0)
            pw_properties_setf(props, PW_KEY_TARGET_OBJECT, "%llu",
                               static_cast<unsigned long long>(target_.serial));
        else if (!target_.nodeName.empty())
            pw_properties_set(props, PW_KEY_TARGET_OBJECT, target_.nodeName.c_str());
        if (target_.kind == StreamTarget::Kind::captureMonitor)
            pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
        if (!target_.followsDefault)
            pw_properties_set(props, PW_KEY_NODE_DONT_RECONNECT, "true");
        if (target_.linkedByHand)
            pw_properties_set(props, PW_KEY_NODE_AUTOCONNECT, "false");
    }
    if (target_.quantum > 0)
        pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", target_.quantum, target_.rate);
    if (!target_.group.empty())
        pw_properties_set(props, PW_KEY_NODE_GROUP, target_.group.c_str());
    for (const auto& [key, value] : properties)
        pw_properties_set(props, key.c_str(), value.c_str());
    const char* name = pw_properties_get(props, PW_KEY_NODE_NAME);

    if (target_.kind == StreamTarget::Kind::captureMonitor && target_.playsIntoSink) {
        feedRing_ = std::make_unique<MonitorRing>(target_.channels, 2 * kMaxCycleFrames);
        scratch_.assign(std::size_t(kMaxCycleFrames) * target_.channels, 0.0f);
        StreamTarget feedTarget = target_;
        feedTarget.kind = StreamTarget::Kind::playback;
        feedTarget.playsIntoSink = false;
        // Played into one of Tavrin's own sinks, read by this proc: never ordered, and
        // linked by the server, so the session manager keeps nothing of it.
        feedTarget.inTavrinCycle = false;
        feedTarget.linkedByServer = true;
        feed_ = std::make_unique<PipeWireStream>(loop_, core_, device_, feedTarget, &playFeed,
                                                 feedRing_.get(),
                                                 std::map<std::string, std::string>{}, coreAlive);
        PipeWireLoopLock lock(loop_);
        auto* pwLoop = pw_thread_loop_get_loop(loop_);
        feedTimer_ = pw_loop_add_timer(pwLoop, &PipeWireStream::onFeedTimer, this);
        if (feedTimer_ != nullptr) {
            timespec period{0, 50 * 1000 * 1000};
            pw_loop_update_timer(pwLoop, feedTimer_, &period, &period, false);
        }
    }

    PipeWireLoopLock lock(loop_);
    // Checked under the lock that the drop handler holds while it tears down what was
    // made on a dying core: a stream is either made before and torn down with the rest,
    // or not made at all.
    if (core_ == nullptr || (coreAlive && !coreAlive())) {
        pw_properties_free(props);
        return;
    }
    if (target_.filterNode()) {
        if (!makeFilterLocked(props, name))
            return;
    } else {
        // pw_stream_new takes the properties whether it succeeds or not.
        stream_ = pw_stream_new(core_, name != nullptr ? name : "Tavrin", props);
        if (stream_ == nullptr)
            return;
        pw_stream_add_listener(stream_, &listener_->hook, &listener_->events, this);
    }
    auto& live = liveStreams();
    std::lock_guard liveLock(live.mutex);
    live.streams.push_back(this);
}

bool PipeWireStream::makeFilterLocked(pw_properties* props, const char* name) {
    // pw_filter_new takes the properties whether it succeeds or not.
    filter_ = pw_filter_new(core_, name != nullptr ? name : "Tavrin", props);
    if (filter_ == nullptr)
        return false;
    pw_filter_add_listener(filter_, &listener_->hook, &listener_->filterEvents, this);
    askedQuantum_ = target_.quantum;
    const bool playback = target_.kind == StreamTarget::Kind::playback;
    const auto direction = playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT;
    const auto addPort = [this](pw_direction d, const std::string& portName,
                                const std::string& channel) {
        return addDSPPort(filter_, d, portName, channel);
    };
    bool complete = true;
    for (std::uint32_t c = 0; c < target_.channels; ++c) {
        const auto channel = portName(c, target_.channels);
        ports_.push_back(addPort(direction, channel, channel));
        complete = complete && ports_.back() != nullptr;
    }
    // Only a node of the cycle is ordered against the others. A capture has an order input
    // too: joining a running playback, it first runs after the nodes already ahead of it
    // (cycleLinks()).
    if (target_.inTavrinCycle) {
        orderPort_ =
            addPort(playback ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, kOrderPortName, "");
        complete = complete && orderPort_ != nullptr;
        if (!playback) {
            orderInPort_ = addPort(PW_DIRECTION_INPUT, kOrderPortName, "");
            complete = complete && orderInPort_ != nullptr;
        }
        // No audio.channel: nothing pairs them by channel with a sink the applications hear.
        if (playback)
            for (std::uint32_t i = 0; i < kSensePorts; ++i) {
                sensePorts_[i] = addPort(PW_DIRECTION_INPUT,
                                         std::string(kSensePortPrefix) + std::to_string(i), "");
                complete = complete && sensePorts_[i] != nullptr;
            }
    }
    if (complete)
        return true;
    spa_hook_remove(&listener_->hook);
    pw_filter_destroy(filter_);
    filter_ = nullptr;
    ports_.clear();
    orderPort_ = nullptr;
    orderInPort_ = nullptr;
    sensePorts_ = {};
    return false;
}

void PipeWireStream::askQuantumLocked(std::uint32_t frames) {
    if (filter_ == nullptr || !target_.inTavrinCycle || target_.quantum == 0)
        return;
    const std::uint32_t ask = frames > 0 ? std::min(frames, target_.quantum) : target_.quantum;
    if (ask == askedQuantum_)
        return;
    askedQuantum_ = ask;
    char latency[32];
    std::snprintf(latency, sizeof latency, "%u/%u", ask, target_.rate);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency);
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_filter_update_properties(filter_, nullptr, &dict);
}

PipeWireStream::~PipeWireStream() {
    gate_.store(false, std::memory_order_seq_cst);
    waitUntilOutOfProcess();
    if (feedTimer_ != nullptr) {
        PipeWireLoopLock lock(loop_);
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), feedTimer_);
        feedTimer_ = nullptr;
    }
    feed_.reset();
    {
        PipeWireLoopLock lock(loop_);
        forget(this);
        leaveHostLocked(false);
        if (auto* guest = guest_.load(std::memory_order_acquire))
            guest->leaveHostLocked(true);
        parkedPorts_.clear(); // destroyed with the filter
        if (stream_ != nullptr) {
            spa_hook_remove(&listener_->hook);
            pw_stream_destroy(stream_);
            stream_ = nullptr;
        }
        if (filter_ != nullptr) {
            spa_hook_remove(&listener_->hook);
            pw_filter_destroy(filter_);
            filter_ = nullptr;
        }
    }
    delete listener_;
}

bool PipeWireStream::made() const {
    PipeWireLoopLock lock(loop_);
    return stream_ != nullptr || filter_ != nullptr;
}

bool PipeWireStream::start() {
    if (proc_ == nullptr)
        return false;
    if (feed_ && feedWanted_.load(std::memory_order_acquire) && !feed_->start())
        return false;
    PipeWireLoopLock lock(loop_);
    if (stream_ == nullptr && filter_ == nullptr)
        return false;
    // Carried by a playback's node: that node runs it.
    if (host_ == nullptr) {
        if (connected_ && state_.load() == kFailed)
            disconnectLocked();
        if (!connected_ && !connectLocked())
            return false;
    }
    fadingOut_.store(false, std::memory_order_seq_cst);
    fadedOut_.store(false, std::memory_order_seq_cst);
    carryGain_ = 0.0f;
    carry_.store(false, std::memory_order_seq_cst);
    carried_.store(false, std::memory_order_seq_cst);
    fadeAfter_.store(0, std::memory_order_seq_cst);
    delivered_.store(false, std::memory_order_seq_cst);
    deliveredAt_.store(0, std::memory_order_seq_cst);
    deliveredKey_.store(0, std::memory_order_seq_cst);
    gate_.store(true, std::memory_order_seq_cst);
    return true;
}

void PipeWireStream::holdUntilReleased() {
    if (started())
        return;
    holdGain_ = 0.0f;
    heldFrames_ = 0;
    releaseOnSense_.store(false, std::memory_order_seq_cst);
    held_.store(true, std::memory_order_seq_cst);
}

PipeWireStream::Sensed PipeWireStream::sense(std::uint32_t frames, bool look) const noexcept {
    // Taken every cycle, looked at or not: what a later look finds is this cycle's.
    Sensed sensed;
    for (std::uint32_t i = 0; i < kSensePorts; ++i) {
        const auto* in =
            sensePorts_[i] != nullptr
                ? static_cast<const float*>(pw_filter_get_dsp_buffer(sensePorts_[i], frames))
                : nullptr;
        sensed.in[i] = in;
        if (in != nullptr && look) {
            sensed.buffers |= std::uint64_t(1) << i;
            if (silentThroughout(in, frames))
                sensed.silent |= std::uint64_t(1) << i;
        }
    }
    return sensed;
}

void PipeWireStream::applyHold(float* block, std::uint32_t frames, std::int64_t nsec,
                               std::uint64_t position, const Sensed& sensed) noexcept {
    const std::uint32_t rate = std::max<std::uint32_t>(target_.rate, 8000);
    bool held = held_.load(std::memory_order_acquire);
    // The stream still heard straight sounds in the sink it moves to: it left this one.
    if (held && releaseOnSense_.load(std::memory_order_acquire) &&
        sensed.silent != sensed.buffers) {
        held = false;
        held_.store(false, std::memory_order_release);
    }
    if (held) {
        heldFrames_ += frames;
        // Never longer than a second: a stream the taps cannot move stays where it plays.
        if (heldFrames_ >= rate) {
            held = false;
            held_.store(false, std::memory_order_release);
        }
    }
    // A cycle played held, and what the sink the held-back streams move to carried in it: a
    // test tells from it the cycles a stream's sound was on no sink at all, and a hold kept
    // while that sink carried it.
    if (held && target_.inTavrinCycle)
        CycleTrace::shared().note({nsec, position, frames, TracedCycle::Kind::heldSense, device_,
                                   kSensePorts, sensed.buffers, sensed.silent});
    // Fading out for good: no second ends it.
    const bool out = fadingOut_.load(std::memory_order_acquire);
    held = held || out;
    const float target = held ? 0.0f : 1.0f;
    if (holdGain_ == target && !held)
        return;
    const std::uint32_t channels = target_.channels;
    const float step = 1.0f / (0.005f * float(rate));
    for (std::uint32_t f = 0; f < frames; ++f) {
        holdGain_ = held ? std::max(0.0f, holdGain_ - step) : std::min(1.0f, holdGain_ + step);
        for (std::uint32_t c = 0; c < channels; ++c)
            block[std::size_t(f) * channels + c] *= holdGain_;
    }
    if (out && holdGain_ == 0.0f)
        fadedOut_.store(true, std::memory_order_release);
}

void PipeWireStream::applyCarry(float* block, std::uint32_t frames, std::int64_t nsec,
                                std::uint64_t position, const Sensed& sensed) noexcept {
    // Given up before it crossed (the hand-back fades instead): nothing of the sense ports
    // comes in after the fade.
    if (!carry_.load(std::memory_order_acquire) && carryGain_ == 0.0f)
        return;
    const std::uint32_t rate = std::max<std::uint32_t>(target_.rate, 8000);
    const std::uint32_t channels = target_.channels;
    // Each channel takes the sense port of its index, as the sink's monitors pair with them;
    // a channel past them, none (a stereo application's own links reach no more).
    const auto input = [&](std::uint32_t c) {
        return c < kSensePorts ? sensed.in[c] : nullptr;
    };
    const auto buffers = sensed.buffers, silent = sensed.silent;
    // What the applications leave: a test tells from it the cycles their sound was on no
    // sink as they moved.
    if (target_.inTavrinCycle)
        CycleTrace::shared().note({nsec, position, frames, TracedCycle::Kind::carriedSense, device_,
                                   kSensePorts, buffers, silent});
    const std::uint64_t used = (std::uint64_t(1) << std::min(channels, kSensePorts)) - 1;
    const bool linked = channels > 0 && (buffers & used) == used,
               sound = ((buffers & ~silent) & used) != 0;
    // Not before the links carry: a new link brings nothing, or silence, for a cycle or
    // more (three at 128 frames on a busy machine). Applications that play only silence are
    // faded instead (the hand-back gives up carrying).
    if (carryGain_ == 0.0f && !(linked && sound))
        return;
    const float step = 1.0f / (0.005f * float(rate));
    for (std::uint32_t f = 0; f < frames; ++f) {
        carryGain_ = std::min(1.0f, carryGain_ + step);
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* in = input(c);
            const float sensedSample = in != nullptr ? in[f] : 0.0f;
            float& out = block[std::size_t(f) * channels + c];
            out = out * (1.0f - carryGain_) + sensedSample * carryGain_;
        }
    }
    if (carryGain_ == 1.0f && !carried_.load(std::memory_order_relaxed))
        carried_.store(true, std::memory_order_release);
}

void PipeWireStream::applyFadeAfter(float* block, std::uint32_t frames,
                                    std::int64_t cycleStart) noexcept {
    const std::int64_t before = std::exchange(lastCycleStart_, cycleStart);
    const auto fade = linkedFade(before, cycleStart, fadeAfter_.load(std::memory_order_acquire));
    if (fade == LinkedFade::notYet || fadingOut_.load(std::memory_order_acquire))
        return;
    const std::uint32_t channels = target_.channels;
    if (fade == LinkedFade::silent) {
        std::fill_n(block, std::size_t(frames) * channels, 0.0f);
    } else {
        const auto rate = float(std::max<std::uint32_t>(target_.rate, 8000));
        const std::uint32_t ramp = std::min(frames, std::uint32_t(0.005f * rate));
        for (std::uint32_t f = frames - ramp; f < frames; ++f) {
            const float gain = float(frames - 1 - f) / float(std::max<std::uint32_t>(ramp, 1));
            for (std::uint32_t c = 0; c < channels; ++c)
                block[std::size_t(f) * channels + c] *= gain;
        }
    }
    // Silent from the next cycle on, as after fadeOut().
    holdGain_ = 0.0f;
    fadingOut_.store(true, std::memory_order_release);
    fadedOut_.store(true, std::memory_order_release);
}

bool PipeWireStream::reconnect() {
    if (!started())
        return false;
    if (feed_ && feed_->started())
        feed_->reconnect();
    PipeWireLoopLock lock(loop_);
    if (stream_ == nullptr && filter_ == nullptr)
        return false;
    // Carried by a host's node, or a filter the server links: the links follow the graph.
    if (host_ != nullptr || (filter_ != nullptr && state_.load() != kFailed))
        return true;
    // The gate stays open: the proc runs on as soon as the new links deliver.
    disconnectLocked();
    return connectLocked();
}

void PipeWireStream::stop() {
    gate_.store(false, std::memory_order_seq_cst);
    if (processingStream != nullptr)
        return; // inside a process callback: the gate is enough, the rest waits
    waitUntilOutOfProcess();
    if (feed_)
        feed_->stop();
    PipeWireLoopLock lock(loop_);
    leaveHostLocked(false);
    disconnectLocked();
}

void PipeWireStream::leaveGraphLocked() {
    gate_.store(false, std::memory_order_seq_cst);
    waitUntilOutOfProcess();
    leaveHostLocked(false);
    disconnectLocked();
}

std::uint32_t PipeWireStream::nodeID() const {
    PipeWireLoopLock lock(loop_);
    if (host_ != nullptr && host_->filter_ != nullptr)
        return pw_filter_get_node_id(host_->filter_);
    if (filter_ != nullptr)
        return pw_filter_get_node_id(filter_);
    if (stream_ == nullptr)
        return SPA_ID_INVALID;
    return pw_stream_get_node_id(stream_);
}

std::uint32_t PipeWireStream::feedNodeID() const {
    return feed_ && feed_->started() ? feed_->nodeID() : SPA_ID_INVALID;
}

void PipeWireStream::abandonAllOn(pw_core* core) {
    std::vector<PipeWireStream*> doomed;
    {
        auto& live = liveStreams();
        std::lock_guard lock(live.mutex);
        for (auto* stream : live.streams)
            if (stream->core_ == core)
                doomed.push_back(stream);
        std::erase_if(live.streams, [core](PipeWireStream* s) { return s->core_ == core; });
    }
    // None of them can finish its destructor meanwhile: that needs the loop's lock.
    for (auto* stream : doomed)
        stream->abandonLocked();
}

void PipeWireStream::abandonLocked() {
    gate_.store(false, std::memory_order_seq_cst);
    waitUntilOutOfProcess();
    // The core goes: neither side runs on, and the host's filter takes its ports with it.
    leaveHostLocked(false);
    if (auto* guest = guest_.load(std::memory_order_acquire))
        guest->leaveHostLocked(false);
    parkedPorts_.clear();
    if (stream_ != nullptr) {
        spa_hook_remove(&listener_->hook);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (filter_ != nullptr) {
        spa_hook_remove(&listener_->hook);
        pw_filter_destroy(filter_);
        filter_ = nullptr;
    }
    connected_ = false;
    state_.store(kFailed, std::memory_order_release);
}

const PipeWireStream* PipeWireStream::current() {
    return processingStream;
}

bool PipeWireStream::connectLocked() {
    if (filter_ != nullptr) {
        if (pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
            return false;
        connected_ = true;
        parkedWhileConnected_ = false;
        return true;
    }
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = target_.rate;
    info.channels = target_.channels;
    setPositions(info);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto direction =
        target_.kind == StreamTarget::Kind::playback ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT;
    const auto flags = pw_stream_flags(
        (target_.linkedByHand ? 0 : PW_STREAM_FLAG_AUTOCONNECT) | PW_STREAM_FLAG_MAP_BUFFERS |
        PW_STREAM_FLAG_RT_PROCESS | (target_.followsDefault ? 0 : PW_STREAM_FLAG_DONT_RECONNECT));
    if (pw_stream_connect(stream_, direction, PW_ID_ANY, flags, params, 1) < 0)
        return false;
    connected_ = true;
    return true;
}

void PipeWireStream::disconnectLocked() {
    // A capture this node carries runs on in a node of its own.
    if (auto* guest = guest_.load(std::memory_order_acquire))
        guest->leaveHostLocked(true);
    if (!connected_)
        return;
    connected_ = false; // first: the disconnect's own state change is no failure
    if (filter_ != nullptr)
        pw_filter_disconnect(filter_);
    else
        pw_stream_disconnect(stream_);
    state_.store(kIdle, std::memory_order_release);
}

bool PipeWireStream::canHostLocked(const PipeWireStream& capture) const {
    return target_.kind == StreamTarget::Kind::playback && target_.inTavrinCycle &&
           filter_ != nullptr && connected_ && state_.load() != kFailed &&
           gate_.load(std::memory_order_seq_cst) && !destroyed() &&
           guest_.load(std::memory_order_acquire) == nullptr && host_ == nullptr &&
           target_.group == capture.target_.group && core_ == capture.core_ &&
           capture.target_.kind == StreamTarget::Kind::captureMonitor &&
           capture.target_.inTavrinCycle && capture.filter_ != nullptr &&
           capture.host_ == nullptr && capture.gate_.load(std::memory_order_seq_cst) &&
           !capture.destroyed() &&
           (parkedPorts_.empty() ||
            (!parkedWhileConnected_ && parkedPorts_.size() == capture.target_.channels));
}

bool PipeWireStream::moveIntoLocked(PipeWireStream& host) {
    if (!host.canHostLocked(*this))
        return false;
    std::vector<void*> ports = std::move(host.parkedPorts_);
    host.parkedPorts_.clear();
    if (ports.empty()) {
        for (std::uint32_t c = 0; c < target_.channels; ++c) {
            const auto channel = portName(c, target_.channels);
            ports.push_back(addDSPPort(host.filter_, PW_DIRECTION_INPUT,
                                       std::string(kCarriedPortPrefix) + channel, channel));
        }
        if (std::find(ports.begin(), ports.end(), nullptr) != ports.end()) {
            std::erase(ports, nullptr);
            host.parkedPorts_ = std::move(ports); // a set it cannot carry a capture on
            return false;
        }
    }
    hostPorts_ = std::move(ports);
    host_ = &host;
    // Its own node leaves the graph first (the disconnect takes it off the data thread), so
    // no cycle runs the proc twice.
    hosted_.store(true, std::memory_order_seq_cst);
    if (connected_) {
        connected_ = false;
        pw_filter_disconnect(filter_);
    }
    state_.store(host.state_.load(std::memory_order_acquire), std::memory_order_release);
    host.guest_.store(this, std::memory_order_seq_cst);
    return true;
}

void PipeWireStream::leaveHostLocked(bool runOn) {
    auto* host = host_;
    if (host == nullptr)
        return;
    host->guest_.store(nullptr, std::memory_order_seq_cst);
    // The host's callback may have read this capture before: out of it, nothing does.
    host->waitUntilOutOfProcess();
    // The ports stay on the host's filter, unlinked (nothing names them to the links any
    // more), for the next capture it carries: libpipewire walks a running filter's ports on
    // the data thread without a lock, so removing one under it could free what that walk
    // reads, and removing one from a disconnected filter loses a port added after it
    // connects again. They go with the filter.
    host->parkedPorts_ = std::move(hostPorts_);
    host->parkedWhileConnected_ = host->connected_;
    hostPorts_.clear();
    host_ = nullptr;
    hosted_.store(false, std::memory_order_seq_cst);
    state_.store(kIdle, std::memory_order_release);
    // A filter still here was made on a core that still exists (abandonAllOn takes it
    // before the core goes, under this lock).
    if (runOn && gate_.load(std::memory_order_seq_cst) && filter_ != nullptr && !connected_)
        connectLocked();
}

void PipeWireStream::waitUntilOutOfProcess() const {
    // The callback is short (one cycle's work): a yield loop is enough.
    while (inProcess_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void PipeWireStream::onStateChanged(void* data, int state) {
    auto& self = *static_cast<PipeWireStream*>(data);
    // A carried capture's state is its host's; its own node is out of the graph.
    if (self.host_ != nullptr)
        return;
    // Unconnected while we meant to be connected: the node went away under the stream.
    const bool failed =
        state == PW_STREAM_STATE_ERROR || (state == PW_STREAM_STATE_UNCONNECTED && self.connected_);
    const int now = failed                               ? kFailed
                    : state == PW_STREAM_STATE_STREAMING ? kStreaming
                    : state == PW_STREAM_STATE_PAUSED    ? kPaused
                                                         : kIdle;
    self.state_.store(now, std::memory_order_release);
    if (auto* guest = self.guest_.load(std::memory_order_acquire))
        guest->state_.store(now, std::memory_order_release);
}

void PipeWireStream::onFeedTimer(void* data, std::uint64_t) {
    auto& self = *static_cast<PipeWireStream*>(data);
    if (self.feedWanted_.load(std::memory_order_acquire) &&
        self.gate_.load(std::memory_order_acquire) && !self.feed_->started())
        self.feed_->start();
}

void PipeWireStream::onProcess(void* data) {
    static_cast<PipeWireStream*>(data)->process();
}

void PipeWireStream::onFilterProcess(void* data, spa_io_position* position) {
    static_cast<PipeWireStream*>(data)->filterProcess(position);
}

void PipeWireStream::process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr)
        return;
    spa_data& d = b->buffer->datas[0];
    const std::uint32_t stride = target_.channels * sizeof(float);
    const bool playback = target_.kind == StreamTarget::Kind::playback;

    std::uint32_t frames = 0;
    if (d.data != nullptr) {
        if (playback) {
            frames = d.maxsize / stride;
            if (b->requested > 0)
                frames = std::min<std::uint32_t>(frames, std::uint32_t(b->requested));
            std::memset(d.data, 0, std::size_t(frames) * stride);
        } else if (d.chunk != nullptr) {
            const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
            frames = std::min(d.chunk->size, d.maxsize - offset) / stride;
        }
    }

    // Count in before looking at the gate: stop() closes the gate before it waits for
    // the count, so either it sees this call or this call sees the closed gate.
    inProcess_.fetch_add(1, std::memory_order_seq_cst);
    if (gate_.load(std::memory_order_seq_cst) && frames > 0) {
        pw_time time{};
        pw_stream_get_time_n(stream_, &time, sizeof(time));
        AudioTimeStamp now;
        now.sampleTime = double(time.ticks);
        now.hostTime = time.now > 0 ? std::uint64_t(time.now) : hostTimeNow();
        now.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
        // The stream's delay in nanoseconds: what lies between this buffer and the node.
        std::int64_t delayNs = 0;
        if (time.rate.denom > 0)
            delayNs = time.delay * std::int64_t(time.rate.num) * SPA_NSEC_PER_SEC /
                      std::int64_t(time.rate.denom);
        AudioTimeStamp inputTime = now;
        AudioTimeStamp outputTime = now;
        if (playback)
            outputTime.hostTime = now.hostTime + std::uint64_t(std::max<std::int64_t>(delayNs, 0));
        else
            inputTime.hostTime =
                now.hostTime -
                std::min<std::uint64_t>(now.hostTime, std::max<std::int64_t>(delayNs, 0));
        runProc(playback
                    ? d.data
                    : static_cast<std::uint8_t*>(d.data) + std::min(d.chunk->offset, d.maxsize),
                frames, now, inputTime, outputTime);
    }
    inProcess_.fetch_sub(1, std::memory_order_seq_cst);

    if (playback && d.chunk != nullptr) {
        d.chunk->offset = 0;
        d.chunk->stride = std::int32_t(stride);
        d.chunk->size = frames * stride;
    }
    pw_stream_queue_buffer(stream_, b);
}

void PipeWireStream::filterProcess(spa_io_position* position) {
    if (position == nullptr)
        return;
    const auto frames =
        std::min<std::uint32_t>(std::uint32_t(position->clock.duration), kMaxCycleFrames);
    const bool playback = target_.kind == StreamTarget::Kind::playback;
    const std::uint32_t channels = target_.channels;
    // Counted in for the whole callback: a capture leaving this node waits for it.
    inProcess_.fetch_add(1, std::memory_order_seq_cst);
    if (frames > 0) {
        // One node of the cycle: its input, its output and the cycle are one moment.
        AudioTimeStamp now;
        now.sampleTime = double(position->clock.position);
        now.hostTime = position->clock.nsec > 0 ? position->clock.nsec : hostTimeNow();
        now.flags = kTimeStampSampleTimeValid | kTimeStampHostTimeValid;
        if (!playback) {
            if (!hosted_.load(std::memory_order_seq_cst))
                captureCycle(ports_, frames, now);
        } else {
            // The capture this node carries runs first: what it hands on is played in
            // this very cycle.
            if (auto* guest = guest_.load(std::memory_order_seq_cst))
                guest->captureCycle(guest->hostPorts_, frames, now);
            if (gate_.load(std::memory_order_seq_cst)) {
                float* block = interleaved_.data();
                std::fill_n(block, std::size_t(frames) * channels, 0.0f);
                runProc(block, frames, now, now, now);
                // Looked at once a cycle, for the hold and for the carry alike.
                const auto sensed =
                    sense(frames, held_.load(std::memory_order_acquire) ||
                                      carry_.load(std::memory_order_acquire) || carryGain_ > 0.0f);
                applyHold(block, frames, std::int64_t(now.hostTime),
                          std::uint64_t(position->clock.position), sensed);
                applyFadeAfter(block, frames, std::int64_t(now.hostTime));
                applyCarry(block, frames, std::int64_t(now.hostTime),
                           std::uint64_t(position->clock.position), sensed);
                std::uint64_t buffered = 0, silent = 0;
                for (std::uint32_t c = 0; c < channels; ++c) {
                    auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(ports_[c], frames));
                    if (out != nullptr)
                        deinterleaveChannel(block, out, frames, channels, c);
                    if (out != nullptr && c < 64)
                        buffered |= std::uint64_t(1) << c;
                    if (out != nullptr && c < 64 && silentThroughout(out, frames))
                        silent |= std::uint64_t(1) << c;
                }
                if (buffered != 0) {
                    deliveredAt_.store(std::int64_t(now.hostTime), std::memory_order_relaxed);
                    deliveredPeriod_.store(cycleNanoseconds(frames, position->clock.rate.num,
                                                            position->clock.rate.denom),
                                           std::memory_order_relaxed);
                    deliveredKey_.store(cycleKey(position->clock.nsec, position->clock.position),
                                        std::memory_order_release);
                    if (!delivered_.load(std::memory_order_relaxed))
                        delivered_.store(true, std::memory_order_release);
                }
                if (target_.inTavrinCycle)
                    CycleTrace::shared().note({std::int64_t(now.hostTime),
                                               std::uint64_t(position->clock.position), frames,
                                               TracedCycle::Kind::playbackOutputs, device_,
                                               channels, buffered, silent});
            }
        }
    }
    inProcess_.fetch_sub(1, std::memory_order_seq_cst);
}

void PipeWireStream::captureCycle(const std::vector<void*>& ports, std::uint32_t frames,
                                  const AudioTimeStamp& now) {
    const std::uint32_t channels = target_.channels;
    // Count in before looking at the gate, as the stream's own callback does.
    inProcess_.fetch_add(1, std::memory_order_seq_cst);
    if (gate_.load(std::memory_order_seq_cst)) {
        float* block = interleaved_.data();
        std::uint64_t buffered = 0, silent = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto* in =
                c < ports.size()
                    ? static_cast<const float*>(pw_filter_get_dsp_buffer(ports[c], frames))
                    : nullptr;
            interleaveChannel(in, block, frames, channels, c);
            if (in != nullptr && c < 64)
                buffered |= std::uint64_t(1) << c;
            if (in != nullptr && c < 64 && silentThroughout(in, frames))
                silent |= std::uint64_t(1) << c;
        }
        if (target_.inTavrinCycle)
            CycleTrace::shared().note({std::int64_t(now.hostTime), std::uint64_t(now.sampleTime),
                                       frames, TracedCycle::Kind::captureInputs, device_, channels,
                                       buffered, silent});
        runProc(block, frames, now, now, now);
    }
    inProcess_.fetch_sub(1, std::memory_order_seq_cst);
}

void PipeWireStream::runProc(void* data, std::uint32_t frames, const AudioTimeStamp& now,
                             const AudioTimeStamp& inputTime, const AudioTimeStamp& outputTime) {
    const std::uint32_t stride = target_.channels * sizeof(float);
    const bool playback = target_.kind == StreamTarget::Kind::playback;
    AudioBuffer buffer;
    buffer.numberChannels = target_.channels;
    buffer.dataByteSize = frames * stride;
    buffer.data = data;
    AudioBufferList one{1, &buffer};
    AudioBufferList none{0, nullptr};
    // A duplex proc writes a scratch buffer the feed stream then plays.
    AudioBuffer scratch;
    AudioBufferList scratchList{1, &scratch};
    const std::uint32_t scratchFrames = std::min(frames, kMaxCycleFrames);
    if (feed_) {
        std::fill_n(scratch_.begin(), std::size_t(scratchFrames) * target_.channels, 0.0f);
        scratch.numberChannels = target_.channels;
        scratch.dataByteSize = scratchFrames * stride;
        scratch.data = scratch_.data();
    }
    AudioBufferList* output = playback ? &one : (feed_ ? &scratchList : &none);
    processingStream = this;
    proc_(device_, &now, playback ? &none : &one, &inputTime, output, &outputTime, clientData_);
    processingStream = nullptr;
    if (feed_) {
        // Until the proc first plays sound the feed is not in the graph, and once it is
        // it plays only the newest cycle: the silence before that cycle is never heard,
        // so it is neither kept nor copied (a proc that only listens, as the engine's
        // capture leg does, pays for one look at its block per cycle).
        if (!feedWanted_.load(std::memory_order_relaxed) &&
            !silentThroughout(scratch_.data(), std::size_t(scratchFrames) * target_.channels))
            feedWanted_.store(true, std::memory_order_release);
        if (feedWanted_.load(std::memory_order_relaxed))
            feedRing_->push(scratch_.data(), scratchFrames);
    }
    cycles_.fetch_add(1, std::memory_order_relaxed);
}

} // namespace tavrin::platform::audio::pipewire
