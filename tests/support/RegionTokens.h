#pragma once

// Shared-memory region tokens of this process alone: the simulated plug-in makes its
// region by name, exclusively, and ctest runs the test programs side by side, so a fixed
// token made by two of them at once was refused to one.
#include <cstdio>
#include <string>
#include <unistd.h>

namespace tavrin::test {

/// A valid token (16 lowercase hex digits) that no other process makes; `n` tells this
/// process's own apart.
inline std::string processRegionToken(unsigned n) {
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", unsigned(::getpid()), n);
    return text;
}

} // namespace tavrin::test
