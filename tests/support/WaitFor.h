#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace tavrin::test {

/// Polls a condition from a test's thread (no event loop) until it holds or a generous
/// deadline passes; true when it held. The polls thin out to one every 20 ms, so a
/// condition that runs a tool does not load a busy machine further while it waits.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

/// waitFor() that names what it waited for when the deadline passes: "waited 60 s for
/// <what>".
inline ::testing::AssertionResult waitFor(const std::string& what,
                                          const std::function<bool()>& condition,
                                          std::chrono::seconds timeout) {
    if (waitFor(condition, timeout))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << timeout.count() << " s for " << what;
}

} // namespace tavrin::test
