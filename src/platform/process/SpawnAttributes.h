#pragma once

#include <spawn.h>

namespace tavrin::platform::process {

/// The attributes Tavrin starts a helper program of its own with (posix_spawn, no shell):
/// no signal blocked and every signal at its default, whatever this process set up for
/// itself, and a process group of its own, so that Ctrl+C in Tavrin's terminal reaches
/// Tavrin and not the helper (which may have work to finish once Tavrin is gone).
///
/// Threading: one owner; any thread.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes();
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

} // namespace tavrin::platform::process
