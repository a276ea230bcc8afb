// What a busy desktop costs Tavrin's PipeWire server when no audio passes: a client of its
// own (a child process) makes and destroys nodes at a steady rate, each a small stereo
// null sink with its four ports, living a tenth of a second, while Tavrin mirrors the
// graph and rebuilds its devices. Reports this process's CPU (its every thread, from
// /proc/self/stat) as a share of one core, and its resident memory before and after each
// stretch of churn: memory must stay flat however long the churn goes on.
//   cmake/tests/run-on-private-pipewire build/dev/bench/pipewire/tavrin_pipewire_busy_bench
//       [seconds per stretch] [nodes per second] [stretches] [bare]
// With "bare", the same churn is measured on a client that only listens to the registry and
// does nothing with what it hears: what any client of the daemon pays, Tavrin or not.
// Refuses to run outside a private session.
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <pipewire/pipewire.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

/// This process's user and system time, every thread's, in seconds.
double cpuSeconds() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (f == nullptr)
        return 0;
    char line[2048];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read)
        return 0;
    // Fields 14 and 15 (utime, stime), counted after the command's closing parenthesis.
    const char* p = std::strrchr(line, ')');
    unsigned long utime = 0, stime = 0;
    if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                    &utime, &stime) != 2)
        return 0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double residentMB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// The churning client: waits for a byte on `go`, then makes `rate` nodes a second until
/// killed. Runs in a child forked before any thread of the parent exists.
[[noreturn]] void churn(int go, int rate) {
    char byte = 0;
    if (read(go, &byte, 1) != 1)
        _exit(1);
    pw_init(nullptr, nullptr);
    pw_main_loop* main = pw_main_loop_new(nullptr);
    pw_context* context = pw_context_new(pw_main_loop_get_loop(main), nullptr, 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr)
        _exit(1);
    std::deque<std::pair<Clock::time_point, pw_proxy*>> alive;
    const auto period = std::chrono::microseconds(1'000'000 / rate);
    auto next = Clock::now();
    pw_loop* loop = pw_main_loop_get_loop(main);
    for (unsigned n = 0;; ++n) {
        const auto name = "busy-desktop-" + std::to_string(n);
        pw_properties* props = pw_properties_new(
            "factory.name", "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Sink",
            PW_KEY_NODE_NAME, name.c_str(), PW_KEY_AUDIO_CHANNELS, "2", "audio.position", "FL,FR",
            PW_KEY_PRIORITY_SESSION, "0", PW_KEY_PRIORITY_DRIVER, "0", nullptr);
        auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(
            core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
        const auto now = Clock::now();
        alive.emplace_back(now, proxy);
        while (!alive.empty() && now - alive.front().first > std::chrono::milliseconds(100)) {
            if (alive.front().second != nullptr)
                pw_proxy_destroy(alive.front().second);
            alive.pop_front();
        }
        next += period;
        while (Clock::now() < next)
            pw_loop_iterate(loop, 1);
    }
}

/// A client that hears the registry and does nothing with it.
struct BareClient {
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook listener{};

    bool connect() {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("bare-client", nullptr);
        context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
        pw_thread_loop_start(loop);
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        if (core != nullptr) {
            static const pw_registry_events events = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                e.global = [](void*, std::uint32_t, std::uint32_t, const char*, std::uint32_t,
                              const spa_dict*) {
                };
                e.global_remove = [](void*, std::uint32_t) {
                };
                return e;
            }();
            registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(registry, &listener, &events, nullptr);
        }
        pw_thread_loop_unlock(loop);
        return core != nullptr;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("PIPEWIRE_RUNTIME_DIR") == nullptr) {
        std::fprintf(stderr, "run under cmake/tests/run-on-private-pipewire\n");
        return 2;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const int rate = argc > 2 ? std::atoi(argv[2]) : 200;
    const int stretches = argc > 3 ? std::atoi(argv[3]) : 3;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[1]);
        churn(pipeFds[0], rate);
    }
    close(pipeFds[0]);

    const bool bare = argc > 4 && std::strcmp(argv[4], "bare") == 0;
    setenv("TAVRIN_AUDIO_SERVER", "pipewire", 1);
    QCoreApplication app(argc, argv);
    std::string error;
    std::shared_ptr<tavrin::platform::audio::pipewire::PipeWireAudioServer> server;
    BareClient bareClient;
    if (bare ? !bareClient.connect()
             : !(server =
                     tavrin::platform::audio::pipewire::PipeWireAudioServer::connect(error, 5))) {
        std::fprintf(stderr, "%s\n", bare ? "no daemon answered" : error.c_str());
        kill(child, SIGKILL);
        return 1;
    }
    const auto measure = [&](const char* what) {
        const double cpu0 = cpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        std::printf("%-24s CPU %6.2f %% of a core   RSS %7.1f MB\n", what, 100.0 * cpu / wall,
                    residentMB());
        std::fflush(stdout);
    };
    std::printf("%s, %g s a stretch, %d nodes a second\n",
                bare ? "A client that only hears the registry" : "Tavrin's PipeWire server",
                seconds, rate);
    std::printf("%-24s                         RSS %7.1f MB\n", "connected", residentMB());
    measure("idle");
    if (write(pipeFds[1], "g", 1) != 1)
        return 1;
    for (int s = 1; s <= stretches; ++s)
        measure(("churn, stretch " + std::to_string(s)).c_str());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    measure("idle again");
    server.reset();
    return 0;
}
