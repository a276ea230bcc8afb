// TavrinDefaultOutputGuard: started by Tavrin's PipeWire server once its devices exist
// (see PipeWireDefaultOutputGuard.h). Waits on its end of the pipe; a goodbye means Tavrin
// gives the default back itself, end of file means Tavrin died: the user's choice is
// written back as the configured default, then the guard exits. No arguments.
#include "platform/audio/pipewire/PipeWireDefaultOutputGuard.h"
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"
#include "platform/paths/Paths.h"

#include <QString>
#include <cerrno>
#include <csignal>
#include <exception>
#include <pipewire/pipewire.h>
#include <unistd.h>

namespace {

using tavrin::platform::audio::pipewire::PipeWireDefaultOutputGuard;
using tavrin::platform::audio::pipewire::PipeWireVirtualDevices;

/// Tavrin's own start finds the same file (the stream side keeps the user's choice there).
std::string stateFile() {
    namespace paths = tavrin::platform::paths;
    return (paths::applicationSupportDirectory() + QStringLiteral("/pipewire-default-output"))
        .toStdString();
}

int recover() {
    // Never outlives Tavrin by more than the recovery, even against a daemon that hangs.
    ::alarm(10);
    pw_init(nullptr, nullptr);
    pw_thread_loop* loop = pw_thread_loop_new("tavrin-guard", nullptr);
    if (loop == nullptr)
        return 1;
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
    pw_core* core = nullptr;
    if (context != nullptr && pw_thread_loop_start(loop) == 0) {
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        pw_thread_loop_unlock(loop);
    }
    int result = 1;
    if (core != nullptr) {
        try {
            PipeWireVirtualDevices devices(loop, core, stateFile());
            devices.recoverDefaultOutput(PipeWireVirtualDevices::Recovery::RightAfterACrash);
            result = 0;
        } catch (const std::exception&) {
            // No data folder: nothing kept to give back.
        }
        pw_thread_loop_lock(loop);
        pw_core_disconnect(core);
        pw_thread_loop_unlock(loop);
    }
    pw_thread_loop_stop(loop);
    if (context != nullptr)
        pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    pw_deinit();
    return result;
}

} // namespace

int main() {
    // The terminal's hang-up is Tavrin's to handle; the guard waits for the pipe.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    char said = 0;
    ssize_t n;
    do
        n = ::read(PipeWireDefaultOutputGuard::kPipeDescriptor, &said, 1);
    while (n < 0 && errno == EINTR);
    // Only end of file says Tavrin died; anything else (a goodbye, no pipe at all) is no
    // reason to touch the default.
    return n == 0 ? recover() : 0;
}
