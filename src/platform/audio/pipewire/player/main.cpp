// TavrinTestPlayer: a test client of machine control on PipeWire, in a process of its own,
// so the daemon sees an application of its own (its own pipewire.sec.pid, hence its own
// process object, heard by a tap that leaves Tavrin out). Started only by
// PipeWireMachineControl (see PipeWireTestPlayer.h for its arguments); it dies with the
// process that started it.
#include "platform/audio/pipewire/PipeWireTestPlayer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

namespace protocol = tavrin::platform::audio::pipewire::testplayer;

struct Player {
    std::vector<float> frames; ///< interleaved stereo, never resized once playing
    std::uint32_t channels = 2;
    bool loops = false;
    std::size_t position = 0; ///< touched only by the process callback
    std::atomic<bool> finished{false};
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
};

void onProcess(void* data) {
    auto& self = *static_cast<Player*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self.stream);
    if (buffer == nullptr)
        return;
    spa_data& d = buffer->buffer->datas[0];
    auto* out = static_cast<float*>(d.data);
    const std::uint32_t stride = self.channels * sizeof(float);
    std::size_t wanted = out == nullptr ? 0 : d.maxsize / stride;
    if (buffer->requested > 0)
        wanted = std::min<std::size_t>(wanted, buffer->requested);
    const std::size_t total = self.frames.size() / 2;
    for (std::size_t f = 0; f < wanted; ++f) {
        float left = 0, right = 0;
        if (self.position >= total && self.loops)
            self.position = 0;
        if (self.position < total) {
            left = self.frames[self.position * 2];
            right = self.frames[self.position * 2 + 1];
            ++self.position;
        }
        float* frame = out + f * self.channels;
        if (self.channels == 1) {
            frame[0] = 0.5f * (left + right);
        } else {
            frame[0] = left;
            frame[1] = right;
            std::fill(frame + 2, frame + self.channels, 0.0f);
        }
    }
    if (!self.loops && self.position >= total)
        self.finished.store(true, std::memory_order_release);
    d.chunk->offset = 0;
    d.chunk->stride = int32_t(stride);
    d.chunk->size = std::uint32_t(wanted * stride);
    pw_stream_queue_buffer(self.stream, buffer);
}

/// Reads every byte of `fd` as floats (the frames machine control handed over).
bool readFrames(int fd, std::vector<float>& frames) {
    std::vector<char> bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    frames.resize(bytes.size() / sizeof(float));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(float));
    frames.resize(frames.size() / 2 * 2);
    return !frames.empty();
}

int usage(const char* why) {
    std::fprintf(stderr, "TavrinTestPlayer: %s (it is started by Tavrin, not by hand)\n", why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    protocol::Arguments arguments;
    if (!protocol::parse(argc, argv, arguments))
        return usage("unusable arguments");
    // Never outlive the process that started it, also when that one was killed before
    // this line ran.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != arguments.parent)
        return 1;

    Player player;
    player.channels = arguments.channels;
    player.loops = arguments.loops;
    if (!readFrames(protocol::kFramesDescriptor, player.frames))
        return usage("no frames on its descriptor");

    pw_init(nullptr, nullptr);
    player.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(player.loop);
    const auto quit = [](void* data, int) {
        pw_main_loop_quit(static_cast<Player*>(data)->loop);
    };
    pw_loop_add_signal(loop, SIGTERM, quit, &player);
    pw_loop_add_signal(loop, SIGINT, quit, &player);
    pw_loop_add_signal(
        loop, protocol::kPauseSignal,
        [](void* data, int) { pw_stream_set_active(static_cast<Player*>(data)->stream, false); },
        &player);
    pw_loop_add_signal(
        loop, protocol::kResumeSignal,
        [](void* data, int) { pw_stream_set_active(static_cast<Player*>(data)->stream, true); },
        &player);

    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_NODE_NAME, arguments.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        arguments.name.c_str(), PW_KEY_APP_NAME, arguments.name.c_str(), PW_KEY_APP_ID,
        arguments.bundleID.c_str(), nullptr);
    // As an application asks for an output: the session manager may still move it (a
    // muted tap does), so no node.dont-reconnect.
    if (!arguments.target.empty())
        pw_properties_set(props, PW_KEY_TARGET_OBJECT, arguments.target.c_str());
    if (arguments.linkedByHand)
        pw_properties_set(props, PW_KEY_NODE_AUTOCONNECT, "false");
    // The real-time configuration, as PipeWire's own players use: a data thread at normal
    // priority misses cycles on a busy machine.
    pw_context* context =
        pw_context_new(loop, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // The client carries the application's name and id: the server names a process
    // after its client, not after one of its streams.
    pw_core* core = context
                        ? pw_context_connect(
                              context,
                              pw_properties_new(PW_KEY_APP_NAME, arguments.name.c_str(),
                                                PW_KEY_APP_ID, arguments.bundleID.c_str(), nullptr),
                              0)
                        : nullptr;
    if (core == nullptr) {
        std::fprintf(stderr, "TavrinTestPlayer: no PipeWire daemon answers\n");
        return 1;
    }
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &onProcess;
        return e;
    }();
    spa_hook hook{};
    player.stream = pw_stream_new(core, arguments.nodeName.c_str(), props);
    pw_stream_add_listener(player.stream, &hook, &events, &player);

    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = arguments.rate;
    info.channels = arguments.channels;
    if (info.channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (info.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        for (std::uint32_t c = 0; c < info.channels; ++c)
            info.position[c] = SPA_AUDIO_CHANNEL_AUX0 + c;
    }
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags((arguments.linkedByHand ? 0 : PW_STREAM_FLAG_AUTOCONNECT) |
                                       PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(player.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "TavrinTestPlayer: the stream was refused\n");
        return 1;
    }

    // A one-shot sound that ran out ends the program: machine control sees it end. The
    // last cycle's buffer is still queued then; a tenth of a second lets it play.
    spa_source* watch = pw_loop_add_timer(
        loop,
        [](void* data, std::uint64_t) {
            auto& self = *static_cast<Player*>(data);
            if (self.finished.load(std::memory_order_acquire))
                pw_main_loop_quit(self.loop);
        },
        &player);
    timespec period{0, 100'000'000};
    pw_loop_update_timer(loop, watch, &period, &period, false);

    pw_main_loop_run(player.loop);

    pw_stream_destroy(player.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(player.loop);
    pw_deinit();
    return 0;
}
