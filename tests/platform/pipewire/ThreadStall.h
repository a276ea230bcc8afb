#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/pipewire/ClickListener.h"
#include "support/WaitFor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace tavrin::test {

/// Stalls the thread that runs Tavrin's IO procs, once, when asked: a proc of Tavrin's
/// server on the microphone (another driver's cycle, the same thread as the engine's
/// procs) that sleeps in its cycle, as a busy machine keeps a real-time thread from
/// running.
class Stall {
public:
    explicit Stall(platform::audio::AudioObjectID microphone)
        : device_(microphone) {
        auto& server = platform::audio::AudioServer::current();
        EXPECT_EQ(server.createIOProc(device_, &Stall::proc, this, procID_),
                  platform::audio::kStatusOK);
        EXPECT_EQ(server.startIOProc(device_, procID_), platform::audio::kStatusOK);
    }
    ~Stall() {
        auto& server = platform::audio::AudioServer::current();
        server.stopIOProc(device_, procID_);
        server.destroyIOProc(device_, procID_);
    }
    /// Stalls for `span` at the next cycle; true once it has, with the graph time it ended.
    std::optional<std::int64_t> stall(std::chrono::milliseconds span) {
        span_ = span;
        ended_ = 0;
        requested_ = true;
        if (!waitFor([&] { return ended_.load() != 0; }, std::chrono::seconds(5)))
            return std::nullopt;
        return ended_.load();
    }

private:
    static platform::audio::OSStatus
    proc(platform::audio::AudioObjectID, const platform::audio::AudioTimeStamp*,
         const platform::audio::AudioBufferList*, const platform::audio::AudioTimeStamp*,
         platform::audio::AudioBufferList*, const platform::audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<Stall*>(data);
        if (self.requested_.exchange(false)) {
            std::this_thread::sleep_for(self.span_.load());
            self.ended_ = graphNow();
        }
        return 0;
    }

    platform::audio::AudioObjectID device_;
    platform::audio::IOProcID procID_ = 0;
    std::atomic<bool> requested_{false};
    std::atomic<std::chrono::milliseconds> span_{std::chrono::milliseconds(0)};
    std::atomic<std::int64_t> ended_{0};
};

} // namespace tavrin::test
