#pragma once

#include <string>
#include <sys/types.h>

namespace tavrin::platform::audio::pipewire {

/// A small process of Tavrin's own (TavrinDefaultOutputGuard) that outlives a Tavrin
/// killed without a word just long enough to give the user's default output back.
///
/// While Tavrin processes, the `default` metadata's configured sink names Tavrin's
/// device, and the session manager saves that: after a crash it would stay the saved
/// choice until Tavrin starts again. The guard holds the read end of a pipe whose only
/// writer is this object. A goodbye (this object's end) lets it exit at once; end of
/// file (Tavrin died) makes it connect to the same daemon and do what the next start
/// would (PipeWireVirtualDevices::recoverDefaultOutput()), then exit. It takes no
/// arguments: the daemon and the kept choice come from the environment it inherits.
///
/// Threading: any thread but a real-time one.
class PipeWireDefaultOutputGuard {
public:
    /// Starts the guard; `running()` is false when its program is not found or could not
    /// be started (the next start of Tavrin still recovers).
    PipeWireDefaultOutputGuard();
    /// Says goodbye and waits for the guard to exit.
    ~PipeWireDefaultOutputGuard();
    PipeWireDefaultOutputGuard(const PipeWireDefaultOutputGuard&) = delete;
    PipeWireDefaultOutputGuard& operator=(const PipeWireDefaultOutputGuard&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    /// Where the guard program is: beside an installed Tavrin (its libexec folder,
    /// found from the running program's own path), else the one of the build tree.
    /// Empty when neither is there.
    static std::string program();

    /// The guard's end of the pipe, in the guard.
    static constexpr int kPipeDescriptor = 3;
    /// What a clean exit writes before closing its end.
    static constexpr char kGoodbye = 'q';

private:
    pid_t pid_ = -1;
    int pipe_ = -1; ///< the write end, close-on-exec
};

} // namespace tavrin::platform::audio::pipewire
