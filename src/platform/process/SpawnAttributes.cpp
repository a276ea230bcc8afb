/*
 * Fills one attribute object at construction and releases it at destruction, for posix_spawn calls
 * to borrow in between.
 */
#include "platform/process/SpawnAttributes.h"

#include <csignal>

namespace tavrin::platform::process {

SpawnAttributes::SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // Group 0 makes the child lead a new group numbered by its own process ID.
    posix_spawnattr_setpgroup(&attributes_, 0);
    // The setters only store values; posix_spawn ignores each one whose flag is absent here.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                               POSIX_SPAWN_SETPGROUP);
}

SpawnAttributes::~SpawnAttributes() {
    posix_spawnattr_destroy(&attributes_);
}

} // namespace tavrin::platform::process
