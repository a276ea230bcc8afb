#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavrin::test {

/// Polls a condition from a test's thread (no event loop) until it holds or a generous
/// deadline passes; true when it held.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tavrin::test
