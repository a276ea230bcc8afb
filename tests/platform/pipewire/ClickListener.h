#pragma once

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/pipewire/PipeWireTestSession.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace tavrin::test {

/// A click is a sample above this on the left channel, over a tone well below it.
inline constexpr float kClickThreshold = 0.3f;

inline std::int64_t framesToNs(std::size_t frames) {
    return std::int64_t(frames) * 1'000'000'000 / std::int64_t(kSessionRate);
}

/// The graph's time now, as the streams' time stamps state it (CLOCK_MONOTONIC, ns).
inline std::int64_t graphNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// Graph times (ns) of events, written by one real-time thread, read behind the count's
/// release.
struct EventTimes {
    static constexpr std::size_t kMax = 4096;
    std::vector<std::int64_t> at = std::vector<std::int64_t>(kMax);
    std::atomic<std::size_t> count{0};
    void add(std::int64_t t) noexcept {
        const auto n = count.load(std::memory_order_relaxed);
        if (n < kMax) {
            at[n] = t;
            count.store(n + 1, std::memory_order_release);
        }
    }
};

/// What a sink plays, heard on its monitor by a stream of the test's own: the frames (the
/// last 15 s), the graph time of every click's onset, and the longest run of exact silence
/// with the graph time it ended.
class ClickListener {
public:
    ClickListener(pw_thread_loop* loop, pw_core* core, const char* sink)
        : stream_(loop, core, 0, target(sink), &ClickListener::proc, this) {
        EXPECT_TRUE(stream_.start());
    }
    platform::audio::pipewire::MonitorRing& ring() { return ring_; }
    const EventTimes& clicks() const { return arrived_; }
    /// Frames in the longest run of silence since the last call, and when it ended.
    std::pair<std::size_t, std::int64_t> takeLongestSilence() {
        const auto longest = std::pair{longestSilence_.load(), longestSilenceEnd_.load()};
        longestSilence_ = 0;
        return longest;
    }

private:
    static platform::audio::pipewire::StreamTarget target(const char* sink) {
        platform::audio::pipewire::StreamTarget t;
        t.kind = platform::audio::pipewire::StreamTarget::Kind::captureMonitor;
        t.nodeName = sink;
        t.rate = std::uint32_t(kSessionRate);
        return t;
    }
    static platform::audio::OSStatus
    proc(platform::audio::AudioObjectID, const platform::audio::AudioTimeStamp* now,
         const platform::audio::AudioBufferList* in, const platform::audio::AudioTimeStamp*,
         platform::audio::AudioBufferList*, const platform::audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<ClickListener*>(data);
        const auto* samples = static_cast<const float*>(in->buffers[0].data);
        const std::size_t frames = in->buffers[0].dataByteSize / (2 * sizeof(float));
        self.ring_.push(samples, frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const bool loud = samples[2 * f] > kClickThreshold;
            if (loud && !self.inClick_)
                self.arrived_.add(std::int64_t(now->hostTime) + framesToNs(f));
            self.inClick_ = loud;
            const bool silent = samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f;
            self.silence_ = silent ? self.silence_ + 1 : 0;
            if (self.silence_ > self.longestSilence_.load(std::memory_order_relaxed)) {
                self.longestSilence_.store(self.silence_, std::memory_order_relaxed);
                self.longestSilenceEnd_.store(std::int64_t(now->hostTime) + framesToNs(f),
                                              std::memory_order_relaxed);
            }
        }
        return 0;
    }

    platform::audio::pipewire::MonitorRing ring_{2, std::size_t(kSessionRate) * 15};
    EventTimes arrived_;
    bool inClick_ = false;
    std::size_t silence_ = 0;
    std::atomic<std::size_t> longestSilence_{0};
    std::atomic<std::int64_t> longestSilenceEnd_{0};
    platform::audio::pipewire::PipeWireStream stream_;
};

/// The lateness (ms) of every click heard after `from` (graph time): each arrival against
/// the latest click of `earlier` (played, or heard on a reference path) at or before it.
inline std::vector<double> lateness(const EventTimes& earlier, const EventTimes& heard,
                                    std::int64_t from) {
    std::vector<double> late;
    const auto before = earlier.count.load(std::memory_order_acquire);
    const auto arrived = heard.count.load(std::memory_order_acquire);
    for (std::size_t a = 0; a < arrived; ++a) {
        const auto t = heard.at[a];
        if (t < from)
            continue;
        std::int64_t best = -1;
        for (std::size_t e = 0; e < before && earlier.at[e] <= t; ++e)
            best = earlier.at[e];
        if (best >= 0)
            late.push_back(double(t - best) / 1e6);
    }
    return late;
}

inline double median(std::vector<double> v) {
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

} // namespace tavrin::test
