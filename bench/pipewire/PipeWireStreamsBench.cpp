// What the streams layer costs a user on PipeWire: the latency it adds between a player
// and the speakers, this process's CPU while audio passes through it, the cycles the
// speakers' monitor missed (xruns: a cycle that starts more than half a quantum late) and
// the gaps it heard (runs of silence in the player's tone), at quantum 1024 to 64. "Off": the
// player plays to the speakers. "On": the player plays to Tavrin's virtual device, and a bridge
// (capture from its monitor, a ring, playback to the speakers; the engine's path without its chain)
// carries it on. "Filter": the same path through one pw_filter node instead (input ports linked
// from the virtual device's monitor, output ports to the speakers, one process call per cycle), the
// shape a single-node bridge would have. "Ordered": two filter nodes, the capture's
// and the output's, that a link between two ports of their own makes the graph run in
// that order in every cycle. "Engine": Tavrin's own AudioEngine (flat chain,
// on the leg through the virtual device) carries it, as the program does. "Tapped": the engine
// with per-app volume on, six player processes (the click among them) captured by the app
// mixer's taps on the system tap's posture. Latency is read from
// clicks: the graph time a click was played against the graph time it reached the
// speakers' monitor; for the tapped players, whose clicks another process plays, against
// the graph time the same stream's click reached the reference sink, linked by hand beside
// Tavrin. Pitch: the 1 kHz tone under the clicks, per 100 ms block of the last ten seconds
// the speakers played, from the slope of its phase.
//   cmake/tests/run-on-private-pipewire build/dev/bench/pipewire/tavrin_pipewire_bench
//       [seconds] [quantum] [off|on|filter|ordered|engine|bare|tapped|tappedbare]
// Refuses to run outside a private session.
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/ProfilerWatch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <iterator>
#include <memory>
#include <optional>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavrin::platform::audio;
using namespace tavrin::platform::audio::pipewire;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kClickPeriod = kRate / 4;
constexpr std::size_t kMaxClicks = 4096;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// This process's threads by id.
std::vector<int> threadIDs() {
    std::vector<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// Seconds a thread of this process has run (its scheduler's count, in nanoseconds);
/// 0 for one that has ended.
double threadCPUSeconds(int tid) {
    std::FILE* file =
        std::fopen(("/proc/self/task/" + std::to_string(tid) + "/schedstat").c_str(), "r");
    if (file == nullptr)
        return 0;
    unsigned long long ns = 0;
    const bool read = std::fscanf(file, "%llu", &ns) == 1;
    std::fclose(file);
    return read ? double(ns) / 1e9 : 0;
}

/// The CPU of the threads Tavrin's engine started (its connection's loop and data thread,
/// its timers): what it costs beyond the main thread it shares with the bench, measured
/// directly instead of as the difference of two noisy process totals.
struct EngineThreads {
    std::vector<int> ids;
    double total() const {
        double sum = 0;
        for (const int id : ids)
            sum += threadCPUSeconds(id);
        return sum;
    }
};

/// Graph times (ns) of events, written by one real-time thread.
struct Times {
    std::vector<std::int64_t> at = std::vector<std::int64_t>(kMaxClicks);
    std::atomic<std::size_t> count{0};
    void add(std::int64_t t) noexcept {
        const auto n = count.load(std::memory_order_relaxed);
        if (n < kMaxClicks) {
            at[n] = t;
            count.store(n + 1, std::memory_order_release);
        }
    }
};

/// One click every quarter second on both channels over a quiet 1 kHz tone, which has no
/// run of silence: a run the listener hears is a gap.
struct Player {
    std::uint64_t frame = 0;
    Times emitted;
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Player*>(data);
        auto* samples = static_cast<float*>(out->buffers[0].data);
        const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        for (std::size_t f = 0; f < frames; ++f, ++self.frame) {
            auto s = float(0.1 * std::sin(2 * M_PI * 1000 * double(self.frame) / kRate));
            if (self.frame % kClickPeriod == 0) {
                s = 0.5f;
                self.emitted.add(std::int64_t(now->hostTime) +
                                 std::int64_t(f) * 1'000'000'000 / kRate);
            }
            samples[2 * f] = samples[2 * f + 1] = s;
        }
        return 0;
    }
};

/// Finds the clicks on the speakers' monitor, and the gaps: runs of at least 16 frames of
/// exact silence once the tone was heard.
struct Listener {
    /// The last twelve seconds heard, for the pitch.
    MonitorRing frames{2, 12 * kRate};
    Times arrived;
    bool inClick = false;
    bool heard = false;
    std::size_t silent = 0;
    std::int64_t nextCycle = 0;
    std::atomic<std::size_t> xruns{0};
    std::atomic<std::size_t> gaps{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Listener*>(data);
        const auto* samples = static_cast<const float*>(in->buffers[0].data);
        const std::size_t frames = in->buffers[0].dataByteSize / (2 * sizeof(float));
        const auto cycle = std::int64_t(frames) * 1'000'000'000 / kRate;
        const auto at = std::int64_t(now->hostTime);
        if (self.nextCycle != 0 && at > self.nextCycle + cycle / 2)
            self.xruns.fetch_add(1, std::memory_order_relaxed);
        self.nextCycle = at + cycle;
        self.frames.push(samples, frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const bool loud = samples[2 * f] > 0.25f;
            if (loud && !self.inClick)
                self.arrived.add(std::int64_t(now->hostTime) +
                                 std::int64_t(f) * 1'000'000'000 / kRate);
            self.inClick = loud;
            const bool silence = samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f;
            self.heard = self.heard || !silence;
            self.silent = silence ? self.silent + 1 : 0;
            if (self.heard && self.silent == 16)
                self.gaps.fetch_add(1, std::memory_order_relaxed);
        }
        return 0;
    }
};

/// The 1 kHz tone's frequency in one 100 ms block of the left channel, from the slope of
/// its phase over 10 ms windows (whole periods of it and of every tone on a 100 Hz grid);
/// nothing for a block a gap or a jump of phase broke.
std::optional<double> blockFrequency(const float* stereo) {
    constexpr std::size_t kWindow = 480, kWindows = 10;
    double phase[kWindows];
    for (std::size_t w = 0; w < kWindows; ++w) {
        double re = 0, im = 0;
        std::size_t silent = 0;
        for (std::size_t n = 0; n < kWindow; ++n) {
            const double x = stereo[2 * (w * kWindow + n)];
            silent = x == 0.0 ? silent + 1 : 0;
            if (silent >= 16)
                return std::nullopt;
            const double a = 2 * M_PI * 1000 * double(w * kWindow + n) / kRate;
            re += x * std::cos(a);
            im -= x * std::sin(a);
        }
        phase[w] = std::atan2(im, re);
        if (w > 0)
            phase[w] += 2 * M_PI * std::round((phase[w - 1] - phase[w]) / (2 * M_PI));
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t w = 0; w < kWindows; ++w) {
        sx += double(w);
        sy += phase[w];
        sxx += double(w) * double(w);
        sxy += double(w) * phase[w];
    }
    const double n = double(kWindows);
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    for (std::size_t w = 0; w < kWindows; ++w)
        if (std::abs(phase[w] - (intercept + slope * double(w))) > 0.05)
            return std::nullopt;
    return 1000 + slope / (2 * M_PI) * kRate / double(kWindow);
}

/// The worst and the median error of the tone's pitch over whole blocks (parts of one),
/// and the blocks a gap or a glitch broke.
struct PitchError {
    double worst = -1;
    double median = -1;
    std::size_t broken = 0;
};
PitchError pitchError(const std::vector<float>& stereo) {
    std::vector<double> errors;
    PitchError p;
    for (std::size_t b = 0; (b + 1) * 4800 * 2 <= stereo.size(); ++b) {
        if (const auto f = blockFrequency(stereo.data() + b * 4800 * 2))
            errors.push_back(std::abs(*f - 1000) / 1000);
        else
            ++p.broken;
    }
    if (!errors.empty()) {
        p.worst = *std::max_element(errors.begin(), errors.end());
        std::nth_element(errors.begin(), errors.begin() + std::ptrdiff_t(errors.size() / 2),
                         errors.end());
        p.median = errors[errors.size() / 2];
    }
    return p;
}

struct Bridge {
    MonitorRing ring{2, kRate};
    static OSStatus capture(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                            const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                            void* data) {
        static_cast<Bridge*>(data)->ring.push(static_cast<const float*>(in->buffers[0].data),
                                              in->buffers[0].dataByteSize / (2 * sizeof(float)));
        return 0;
    }
    static OSStatus play(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        static_cast<Bridge*>(data)->ring.takeInto(static_cast<float*>(out->buffers[0].data),
                                                  out->buffers[0].dataByteSize /
                                                      (2 * sizeof(float)));
        return 0;
    }
};

/// A pw_filter of the bench's own with mono float ports, linked by name with pw-link;
/// its process callback is given the ports' buffers for the cycle.
class BenchFilter {
public:
    using Process = void (*)(BenchFilter& self, std::uint32_t frames);
    BenchFilter(pw_thread_loop* loop, pw_core* core, std::string name, std::uint32_t quantum,
                const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                Process process, void* data)
        : data(data)
        , loop_(loop)
        , name_(std::move(name))
        , process_(process) {
        static const pw_filter_events events = [] {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.process = [](void* self, spa_io_position* position) {
                if (position != nullptr)
                    static_cast<BenchFilter*>(self)->process_(
                        *static_cast<BenchFilter*>(self), std::uint32_t(position->clock.duration));
            };
            return e;
        }();
        pw_thread_loop_lock(loop_);
        filter_ = pw_filter_new(core, name_.c_str(),
                                pw_properties_new(PW_KEY_NODE_NAME, name_.c_str(),
                                                  PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                  "Filter", PW_KEY_MEDIA_ROLE, "DSP",
                                                  PW_KEY_NODE_GROUP, "tavrin", PW_KEY_NODE_LATENCY,
                                                  (std::to_string(quantum) + "/48000").c_str(),
                                                  PW_KEY_NODE_ALWAYS_PROCESS, "true", nullptr));
        pw_filter_add_listener(filter_, &hook_, &events, this);
        for (const auto& [names, direction, ports] :
             {std::tuple{&inputs, PW_DIRECTION_INPUT, &in},
              std::tuple{&outputs, PW_DIRECTION_OUTPUT, &out}})
            for (const auto& port : *names)
                ports->push_back(pw_filter_add_port(
                    filter_, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                    pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                      PW_KEY_PORT_NAME, port.c_str(), nullptr),
                    nullptr, 0));
        connected_ = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
        pw_thread_loop_unlock(loop_);
    }
    ~BenchFilter() {
        pw_thread_loop_lock(loop_);
        spa_hook_remove(&hook_);
        pw_filter_destroy(filter_);
        pw_thread_loop_unlock(loop_);
    }
    const std::string& name() const { return name_; }
    bool connected() const { return connected_; }

    std::vector<void*> in, out;
    void* data;

private:
    pw_thread_loop* loop_;
    std::string name_;
    Process process_;
    pw_filter* filter_ = nullptr;
    spa_hook hook_{};
    bool connected_ = false;
};

/// pw-link of this session, once the ports are there.
bool link(const std::string& from, const std::string& to) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        const std::string command = "pw-link '" + from + "' '" + to + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "could not link %s to %s\n", from.c_str(), to.c_str());
    return false;
}

const char* const kChannels[2] = {"FL", "FR"};

/// Links the virtual device's monitor to `capture`'s inputs and `output`'s outputs to the
/// speakers.
bool linkBridge(const BenchFilter& capture, const BenchFilter& output) {
    for (int c = 0; c < 2; ++c)
        if (!link(std::string(kPluginDeviceUID) + ":monitor_" + kChannels[c],
                  capture.name() + ":input_" + kChannels[c]) ||
            !link(output.name() + ":output_" + kChannels[c],
                  std::string("tavrin-test-speakers:playback_") + kChannels[c]))
            return false;
    return true;
}

/// The bridge as one node: what arrives on the input ports leaves by the output ports
/// in the same cycle.
void copyThrough(BenchFilter& self, std::uint32_t frames) {
    for (int c = 0; c < 2; ++c) {
        auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(self.out[c], frames));
        const auto* in = static_cast<const float*>(pw_filter_get_dsp_buffer(self.in[c], frames));
        if (out == nullptr)
            continue;
        if (in != nullptr)
            std::memcpy(out, in, frames * sizeof(float));
        else
            std::memset(out, 0, frames * sizeof(float));
    }
}

/// The bridge as two nodes run in a fixed order: the capture node's "order" output is
/// linked to the output node's "order" input, so the graph runs the capture first in
/// every cycle and the output plays what it captured in the same cycle.
struct OrderedBridge {
    MonitorRing ring{2, kRate};
    std::vector<float> block = std::vector<float>(2 * 8192);
    static void capture(BenchFilter& self, std::uint32_t frames) {
        auto& bridge = *static_cast<OrderedBridge*>(self.data);
        frames = std::min<std::uint32_t>(frames, 8192);
        for (int c = 0; c < 2; ++c) {
            const auto* in =
                static_cast<const float*>(pw_filter_get_dsp_buffer(self.in[c], frames));
            for (std::uint32_t f = 0; f < frames; ++f)
                bridge.block[2 * f + c] = in != nullptr ? in[f] : 0.0f;
        }
        bridge.ring.push(bridge.block.data(), frames);
    }
    static void play(BenchFilter& self, std::uint32_t frames) {
        auto& bridge = *static_cast<OrderedBridge*>(self.data);
        frames = std::min<std::uint32_t>(frames, 8192);
        std::fill_n(bridge.block.begin(), 2 * frames, 0.0f);
        // What a cycle before the order held stays behind: only this cycle's is played.
        for (auto standing = bridge.ring.available(); standing > frames;
             standing = bridge.ring.available())
            bridge.ring.takeInto(bridge.block.data(),
                                 std::min<std::size_t>(standing - frames, 8192));
        std::fill_n(bridge.block.begin(), 2 * frames, 0.0f);
        bridge.ring.takeInto(bridge.block.data(), frames);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(self.out[c], frames));
            if (out != nullptr)
                for (std::uint32_t f = 0; f < frames; ++f)
                    out[f] = bridge.block[2 * f + c];
        }
    }
};

enum class Mode { off, streams, filter, ordered, engine, bare, tapped, tappedBare };

// The engine answers on the main queue: the pause runs the event loop. A timer ends
// it; a wait that polled a condition would wake the main thread every few milliseconds
// and add its own cost to every row.
void pause(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

/// Tavrin's engine on its own connection, processing on the leg through the virtual
/// device (a player in this process is left out of a system tap).
class Engine {
public:
    /// `perApp`: per-app volume on, the app mixer's taps the engine's leg (system-audio
    /// recording allowed, so other processes are captured by taps and muted on the
    /// speakers).
    /// `bare`: every stage of the chain taken out, so what is measured is Tavrin's cost
    /// beyond the chain's DSP.
    bool start(bool perApp = false, bool bare = false) {
        std::string error;
        server_ = PipeWireAudioServer::connect(error);
        if (!server_) {
            std::fprintf(stderr, "the engine's server did not connect: %s\n", error.c_str());
            return false;
        }
        previous_ = AudioServer::install(server_);
        namespace permissions = tavrin::platform::permissions;
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              perApp ? permissions::PermissionState::authorized
                                     : permissions::PermissionState::denied);
        engine_ = std::make_unique<tavrin::AudioEngine>();
        if (perApp) {
            levels_.isEnabled = true;
            capture_ = std::make_unique<tavrin::AppAudioCapture>();
            capture_->setLevelsProvider([this] { return levels_; });
            capture_->setFallbackFactory([](tavrin::CapturePosture posture) {
                return tavrin::AudioEngine::makeCaptureSource(posture);
            });
            engine_->setInputSourceOverride([this] {
                return capture_->setEngaged(levels_.isEnabled, engine_->capturePosture());
            });
        }
        engine_->enable();
        tavrin::platform::dispatch::waitUntil([this] { return !engine_->isEnabling(); },
                                              std::chrono::seconds(10));
        if (bare)
            for (std::uint8_t slot = 0; slot < tavrin::EffectChain::kSlotCount; ++slot)
                engine_->chain().setSlot(nullptr, slot);
        if (!engine_->isRunning()) {
            std::fprintf(stderr, "the engine does not run: %s\n",
                         engine_->status().message().c_str());
            return false;
        }
        if (capture_ && capture_->source().mode() != tavrin::AppMixerCaptureMode::capturing) {
            std::fprintf(stderr, "the app mixer does not capture on taps\n");
            return false;
        }
        return true;
    }
    /// Frames the engine's output found missing in its ring.
    std::uint64_t underrunFrames() const {
        return engine_ ? engine_->bridge().underrunFrames() : 0;
    }
    /// The ring's fill target, in frames.
    double ringTarget() const {
        if (!engine_)
            return 0;
        const auto bridge = engine_->bridge();
        return bridge ? bridge.stats().fillTarget : 0;
    }
    ~Engine() {
        if (engine_)
            engine_->disable();
        if (capture_)
            capture_->setEngaged(false, tavrin::CapturePosture::systemTap);
        engine_.reset();
        capture_.reset();
        if (server_)
            AudioServer::install(std::move(previous_));
    }

private:
    std::shared_ptr<PipeWireAudioServer> server_;
    std::shared_ptr<AudioServer> previous_;
    tavrin::AppMixerState levels_;
    std::unique_ptr<tavrin::AppAudioCapture> capture_;
    std::unique_ptr<tavrin::AudioEngine> engine_;
};

/// Six player processes following the default output: the clicks over the 1 kHz tone,
/// and five quiet tones (their peaks with the tone's stay under a click's threshold). The
/// clicks' stream is linked by hand into the reference sink as well.
class TappedPlayers {
public:
    TappedPlayers(pw_thread_loop* loop, pw_core* core)
        : machine_(loop, core, {}, {}) {}
    bool start() {
        std::vector<float> clicks(2 * kClickPeriod);
        for (std::size_t f = 0; f < kClickPeriod; ++f)
            clicks[2 * f] = clicks[2 * f + 1] =
                float(0.1 * std::sin(2 * M_PI * 1000 * double(f) / kRate));
        clicks[0] = clicks[1] = 0.5f;
        clients_.push_back(play("tavrin-bench-clicks", std::move(clicks)));
        for (const int tone : {200, 300, 400, 500, 600}) {
            std::vector<float> frames(2 * kRate);
            for (std::size_t f = 0; f < kRate; ++f)
                frames[2 * f] = frames[2 * f + 1] =
                    float(0.02 * std::sin(2 * M_PI * tone * double(f) / kRate));
            clients_.push_back(play("tavrin-bench-tone-" + std::to_string(tone), frames));
        }
        if (std::find(clients_.begin(), clients_.end(), 0u) != clients_.end()) {
            std::fprintf(stderr, "a player was refused\n");
            return false;
        }
        const std::string node = "tavrin-test-client-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(clients_.front());
        for (int c = 0; c < 2; ++c)
            if (!link(node + ":output_" + kChannelNames[c],
                      std::string("tavrin-test-reference:playback_") + kChannelNames[c]))
                return false;
        return true;
    }
    ~TappedPlayers() {
        for (const auto client : clients_)
            if (client != 0)
                machine_.stopTestClient(client);
    }

private:
    static constexpr const char* kChannelNames[2] = {"FL", "FR"};
    TestClientID play(const std::string& name, std::vector<float> frames) {
        TestClientDescription description;
        description.name = name;
        description.bundleID = "bench." + name;
        description.frames = std::move(frames);
        description.sampleRate = kRate;
        description.loops = true;
        description.isApplication = true;
        return machine_.playTestClient(description);
    }

    PipeWireMachineControl machine_;
    std::vector<TestClientID> clients_;
};

struct Result {
    double latencyMs = -1;
    double cpuPercent = 0;
    std::size_t clicks = 0;
    std::size_t xruns = 0;
    std::size_t gaps = 0;
    PitchError pitch;
    double engineCPUPercent = 0;      ///< the engine's own threads, in % of one core
    double ringFrames = 0;            ///< the engine's ring target
    std::uint64_t underrunFrames = 0; ///< what the engine's output found missing, measured
    /// With TAVRIN_BENCH_MISSES: the times the output found its ring short, and how many of
    /// them came where the machine did not run a node in time (the profiler's word).
    std::size_t misses = 0;
    std::size_t missesOfTheMachine = 0;
    std::string machineSaid;
};

Result measure(pw_thread_loop* loop, pw_core* core, Mode mode, std::uint32_t quantum,
               double seconds) {
    const bool processing = mode != Mode::off;
    const auto target = [&](StreamTarget::Kind kind, const char* node) {
        StreamTarget t;
        t.kind = kind;
        t.nodeName = node;
        t.rate = kRate;
        t.quantum = quantum;
        t.group = "tavrin";
        return t;
    };
    std::unique_ptr<PipeWireVirtualDevices> devices;
    Bridge bridge;
    std::unique_ptr<PipeWireStream> in, out;
    OrderedBridge ordered; // outlives the filters that use it
    std::unique_ptr<BenchFilter> filter, capture;
    std::unique_ptr<Engine> engine;
    EngineThreads engineThreads;
    const bool tapped = mode == Mode::tapped || mode == Mode::tappedBare;
    const bool withEngine = mode == Mode::engine || mode == Mode::bare || tapped;
    if (processing && !withEngine) {
        devices = std::make_unique<PipeWireVirtualDevices>(loop, core, "");
        if (!devices->create({kPluginDeviceUID, "Tavrin", 2, kRate, {}})) {
            std::fprintf(stderr, "the virtual device was not made\n");
            return {};
        }
    }
    if (mode == Mode::streams) {
        in = std::make_unique<PipeWireStream>(
            loop, core, 1, target(StreamTarget::Kind::captureMonitor, kPluginDeviceUID),
            &Bridge::capture, &bridge);
        out = std::make_unique<PipeWireStream>(
            loop, core, 2, target(StreamTarget::Kind::playback, "tavrin-test-speakers"),
            &Bridge::play, &bridge);
        in->start();
        out->start();
    } else if (mode == Mode::filter) {
        filter = std::make_unique<BenchFilter>(loop, core, "tavrin-bench-bridge", quantum,
                                               std::vector<std::string>{"input_FL", "input_FR"},
                                               std::vector<std::string>{"output_FL", "output_FR"},
                                               &copyThrough, nullptr);
        if (!filter->connected() || !linkBridge(*filter, *filter))
            return {};
    } else if (mode == Mode::ordered) {
        capture = std::make_unique<BenchFilter>(loop, core, "tavrin-bench-capture", quantum,
                                                std::vector<std::string>{"input_FL", "input_FR"},
                                                std::vector<std::string>{"order"},
                                                &OrderedBridge::capture, &ordered);
        filter = std::make_unique<BenchFilter>(
            loop, core, "tavrin-bench-output", quantum, std::vector<std::string>{"order"},
            std::vector<std::string>{"output_FL", "output_FR"}, &OrderedBridge::play, &ordered);
        if (!capture->connected() || !filter->connected() || !linkBridge(*capture, *filter) ||
            !link(capture->name() + ":order", filter->name() + ":order"))
            return {};
    } else if (withEngine) {
        const auto before = threadIDs();
        engine = std::make_unique<Engine>();
        if (!engine->start(tapped, mode == Mode::bare || mode == Mode::tappedBare))
            return {};
        const auto after = threadIDs();
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(engineThreads.ids));
    }
    Listener listener;
    PipeWireStream monitor(loop, core, 3,
                           target(StreamTarget::Kind::captureMonitor, "tavrin-test-speakers"),
                           &Listener::proc, &listener);
    monitor.start();
    pause(std::chrono::milliseconds(500));

    Player player;
    auto playerTarget = target(StreamTarget::Kind::playback,
                               processing ? kPluginDeviceUID : "tavrin-test-speakers");
    playerTarget.group.clear();
    // The tapped players' clicks heard on the reference sink, where their stream is linked
    // by hand: what the speakers hear later than that, Tavrin added.
    Listener beside;
    std::unique_ptr<PipeWireStream> besideStream;
    std::unique_ptr<PipeWireStream> play;
    std::unique_ptr<TappedPlayers> players;
    if (tapped) {
        besideStream = std::make_unique<PipeWireStream>(
            loop, core, 5, target(StreamTarget::Kind::captureMonitor, "tavrin-test-reference"),
            &Listener::proc, &beside);
        besideStream->start();
    } else {
        play =
            std::make_unique<PipeWireStream>(loop, core, 4, playerTarget, &Player::proc, &player);
    }
    const double cpu0 = cpuSeconds();
    double engineCPU0 = engineThreads.total();
    const auto wall0 = std::chrono::steady_clock::now();
    if (play) {
        play->start();
    } else {
        players = std::make_unique<TappedPlayers>(loop, core);
        if (!players->start())
            return {};
        // Until the taps hear the players: the click reaches the speakers.
        tavrin::platform::dispatch::waitUntil([&] { return listener.arrived.count.load() > 2; },
                                              std::chrono::seconds(10));
    }
    // What settling costs is not counted.
    pause(std::chrono::milliseconds(300));
    listener.xruns.store(0);
    listener.gaps.store(0);
    engineCPU0 = engineThreads.total();
    const auto engineWall0 = std::chrono::steady_clock::now();
    const auto underruns0 = engine ? engine->underrunFrames() : 0;
    // With TAVRIN_BENCH_MISSES=<file>: each time the engine's output found its ring short,
    // the cycles Tavrin's nodes saw in the 200 ms before, for the profiler's log beside it.
    std::unique_ptr<QTimer> missWatch;
    std::uint64_t missesSeen = underruns0;
    std::FILE* missLog = nullptr;
    std::vector<std::int64_t> missAt;
    if (const char* path = std::getenv("TAVRIN_BENCH_MISSES"); path != nullptr && engine) {
        (void)tavrin::test::sharedProfiler();
        missLog = std::fopen(path, "a");
        missWatch = std::make_unique<QTimer>();
        QObject::connect(missWatch.get(), &QTimer::timeout, [&] {
            const auto now = engine->underrunFrames();
            if (now == missesSeen || missLog == nullptr)
                return;
            timespec t{};
            clock_gettime(CLOCK_MONOTONIC, &t);
            const std::int64_t at = std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
            std::fprintf(missLog, "miss %llu frames, seen at %lld\n",
                         static_cast<unsigned long long>(now - missesSeen),
                         static_cast<long long>(at));
            for (const auto& c : CycleTrace::shared().between(at - 200'000'000, at))
                std::fprintf(missLog,
                             "  %lld pos %llu frames %u kind %d object %u ports %u "
                             "buffers %llx silent %llx\n",
                             static_cast<long long>(c.nsec),
                             static_cast<unsigned long long>(c.position), c.frames, int(c.kind),
                             c.object, c.ports, static_cast<unsigned long long>(c.buffers),
                             static_cast<unsigned long long>(c.silent));
            std::fflush(missLog);
            // The cycle the output played silence in: the newest such record.
            std::int64_t silentAt = 0;
            for (const auto& c : CycleTrace::shared().between(at - 200'000'000, at))
                if (c.kind == TracedCycle::Kind::playbackOutputs && c.silent != 0 &&
                    c.silent == c.buffers)
                    silentAt = c.nsec;
            missAt.push_back(silentAt != 0 ? silentAt : at);
            missesSeen = now;
        });
        missWatch->start(20);
    }
    pause(std::chrono::milliseconds(std::int64_t(seconds * 1000)));
    missWatch.reset();
    std::size_t missesOfTheMachine = 0;
    std::string machineSaid;
    if (missLog != nullptr) {
        // The profiler reports a cycle after it ended: read once the run is over.
        pause(std::chrono::milliseconds(300));
        // A miss in a cycle (or beside one) in which the machine did not run a node in time,
        // the test's own players among them, is the machine's; one in a cycle every node ran
        // in is Tavrin's own.
        const std::int64_t q = std::int64_t(quantum) * 1'000'000'000 / kRate;
        for (const auto at : missAt) {
            const auto delays = tavrin::test::machineDelays(
                tavrin::test::sharedProfiler().cycles(at - 4 * q, at + 4 * q), at - q, 1, 3 * q);
            if (!delays.blocks.empty() && delays.blocks[0]) {
                ++missesOfTheMachine;
                machineSaid = delays.said;
            }
        }
        for (const auto at : missAt) {
            std::fprintf(missLog, "profile before the miss seen at %lld\n",
                         static_cast<long long>(at));
            for (const auto& g : tavrin::test::sharedProfiler().changes(at - 400'000'000, at))
                std::fprintf(missLog, " change at %lld %s %s\n", static_cast<long long>(g.at),
                             g.added ? "added" : "removed", g.what.c_str());
            for (const auto& c : tavrin::test::sharedProfiler().cycles(at - 60'000'000, at)) {
                std::fprintf(missLog, " cycle %s start %lld q %lld pos %lld\n", c.driver.c_str(),
                             static_cast<long long>(c.start), static_cast<long long>(c.quantum),
                             static_cast<long long>(c.position));
                for (const auto& n : c.nodes)
                    std::fprintf(missLog, "   %-50s sig %+7lld awake %+7lld fin %+7lld st %d\n",
                                 n.name.c_str(), static_cast<long long>(n.signal - c.start),
                                 static_cast<long long>(n.awake - c.start),
                                 static_cast<long long>(n.finish - c.start), n.status);
            }
        }
        std::fclose(missLog);
    }
    const double cpu = cpuSeconds() - cpu0;
    const double engineCPU = engineThreads.total() - engineCPU0;
    const double engineWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - engineWall0).count();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // Before the players leave: their taps' last cycles find the ring short.
    const auto underruns = engine ? engine->underrunFrames() - underruns0 : 0;
    if (play)
        play->stop();
    const auto heard = listener.frames.take();
    players.reset();

    // Each arrival pairs with the latest click played (or heard beside Tavrin) before it.
    const Times& earlier = tapped ? beside.arrived : player.emitted;
    std::vector<double> latencies;
    const auto emitted = earlier.count.load();
    const auto arrived = listener.arrived.count.load();
    for (std::size_t a = 0; a < arrived; ++a) {
        const auto t = listener.arrived.at[a];
        std::int64_t best = -1;
        for (std::size_t e = 0; e < emitted; ++e)
            if (earlier.at[e] <= t)
                best = earlier.at[e];
        if (best >= 0)
            latencies.push_back(double(t - best) / 1e6);
    }
    Result r;
    r.pitch = pitchError(heard);
    r.cpuPercent = 100.0 * cpu / wall;
    r.engineCPUPercent = 100.0 * engineCPU / engineWall;
    r.clicks = latencies.size();
    r.xruns = listener.xruns.load();
    r.gaps = listener.gaps.load();
    r.ringFrames = engine ? engine->ringTarget() : 0;
    r.underrunFrames = underruns;
    r.misses = missAt.size();
    r.missesOfTheMachine = missesOfTheMachine;
    r.machineSaid = machineSaid;
    if (!latencies.empty()) {
        std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2,
                         latencies.end());
        r.latencyMs = latencies[latencies.size() / 2];
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("PIPEWIRE_RUNTIME_DIR") == nullptr) {
        std::fprintf(stderr, "run under cmake/tests/run-on-private-pipewire\n");
        return 2;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const std::uint32_t only = argc > 2 ? std::uint32_t(std::atoi(argv[2])) : 0;
    const std::string onlyMode = argc > 3 ? argv[3] : "";
    QCoreApplication app(argc, argv);
    pw_init(nullptr, nullptr);
    pw_thread_loop* loop = pw_thread_loop_new("tavrin-bench", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_thread_loop_start(loop);
    pw_thread_loop_lock(loop);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    pw_thread_loop_unlock(loop);
    if (core == nullptr) {
        std::fprintf(stderr, "no PipeWire answers\n");
        return 1;
    }
    std::printf("%-8s %-11s %12s %8s %10s %7s %6s %12s %12s %7s\n", "quantum", "processing",
                "latency ms", "clicks", "CPU %", "xruns", "gaps", "pitch worst%", "pitch med %",
                "broken");
    for (const std::uint32_t quantum : {1024u, 256u, 128u, 64u}) {
        if (only != 0 && quantum != only)
            continue;
        for (const auto& [mode, name] :
             {std::pair{Mode::off, "off"}, std::pair{Mode::streams, "on"},
              std::pair{Mode::filter, "filter"}, std::pair{Mode::ordered, "ordered"},
              std::pair{Mode::engine, "engine"}, std::pair{Mode::bare, "bare"},
              std::pair{Mode::tapped, "tapped"}, std::pair{Mode::tappedBare, "tappedbare"}}) {
            if (!onlyMode.empty() && onlyMode != name)
                continue;
            const auto r = measure(loop, core, mode, quantum, seconds);
            std::printf("%-8u %-11s %12.2f %8zu %10.2f %7zu %6zu %12.5f %12.5f %7zu", quantum, name,
                        r.latencyMs, r.clicks, r.cpuPercent, r.xruns, r.gaps, 100 * r.pitch.worst,
                        100 * r.pitch.median, r.pitch.broken);
            if (mode != Mode::off && mode != Mode::streams && mode != Mode::filter &&
                mode != Mode::ordered)
                std::printf(
                    "   engine's threads %.2f %%, ring target %.0f frames, %llu frames missed",
                    r.engineCPUPercent, r.ringFrames,
                    static_cast<unsigned long long>(r.underrunFrames));
            if (std::getenv("TAVRIN_BENCH_MISSES") != nullptr && r.misses > 0)
                std::printf(" (%zu times, %zu where the machine ran a node late: %s)", r.misses,
                            r.missesOfTheMachine, r.machineSaid.c_str());
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    pw_thread_loop_lock(loop);
    pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    return 0;
}
