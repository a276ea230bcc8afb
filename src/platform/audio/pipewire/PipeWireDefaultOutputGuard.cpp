#include "platform/audio/pipewire/PipeWireDefaultOutputGuard.h"

#include "platform/log/Log.h"
#include "platform/process/SpawnAttributes.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace tavrin::platform::audio::pipewire {

namespace {

const auto& guardLog() {
    static const auto logger = log::makeLogger("pipewire-guard");
    return logger;
}

} // namespace

std::string PipeWireDefaultOutputGuard::program() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = self.parent_path() / TAVRIN_GUARD_FROM_BINDIR;
        if (::access(installed.c_str(), X_OK) == 0)
            return installed.lexically_normal().string();
    }
    if (::access(TAVRIN_GUARD_BUILD_PATH, X_OK) == 0)
        return TAVRIN_GUARD_BUILD_PATH;
    return {};
}

PipeWireDefaultOutputGuard::PipeWireDefaultOutputGuard() {
    const std::string path = program();
    if (path.empty()) {
        guardLog().notice("The default-output guard is missing: after a crash the user's default "
                          "output comes back only when Tavrin starts again.");
        return;
    }
    std::array<int, 2> ends{};
    // Close-on-exec: no other program Tavrin starts may hold the write end, or the guard
    // would not see Tavrin go.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        guardLog().error("No pipe for the default-output guard: {}", std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copy without close-on-exec; everything above it is closed.
    posix_spawn_file_actions_adddup2(&actions, ends[0], kPipeDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kPipeDescriptor + 1);
    // Default signals; a group of its own: Ctrl+C in Tavrin's terminal reaches Tavrin, not
    // its guard.
    const process::SpawnAttributes attributes;
    std::array<char*, 2> args{const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (spawned != 0) {
        ::close(ends[1]);
        guardLog().error("The default-output guard could not start: {}", std::strerror(spawned));
        return;
    }
    pid_ = pid;
    pipe_ = ends[1];
}

PipeWireDefaultOutputGuard::~PipeWireDefaultOutputGuard() {
    if (pid_ <= 0)
        return;
    // A write to a guard that already went must not raise SIGPIPE.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char goodbye = kGoodbye;
    ssize_t written;
    do
        written = ::write(pipe_, &goodbye, 1);
    while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE) {
        // Drop the pending SIGPIPE before the mask goes back.
        const timespec zero{};
        sigtimedwait(&pipeSignal, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(pipe_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace tavrin::platform::audio::pipewire
