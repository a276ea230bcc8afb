#pragma once

#include "platform/audio/AudioBuffers.h"

#include <atomic>
#include <cstdint>

namespace tavrin {

/// How old captured buffers are when their callback runs, from the input time stamps'
/// host times: the latest age and an exponential average (factor 0.05 per callback).
///
/// Threading: record() runs on one capture thread (the only writer); the queries on
/// any thread, seeing a value from the latest or an earlier callback. The fields are
/// relaxed atomics so readers never race the writer.
class CaptureAgeMeter {
public:
    /// [audio thread] Updates the ages from one callback's input time stamp, or counts
    /// a callback without valid host time.
    void record(const platform::audio::AudioTimeStamp& inputTime) noexcept;

    /// Smoothed age in host-clock ticks; 0 until the first valid time stamp.
    double smoothedTicks() const noexcept { return smoothedTicks_.load(std::memory_order_relaxed); }
    std::uint64_t lastTicks() const noexcept { return lastTicks_.load(std::memory_order_relaxed); }
    std::int64_t timestamplessCallbacks() const noexcept {
        return timestamplessCallbacks_.load(std::memory_order_relaxed);
    }
    /// The smoothed age in seconds (host ticks are nanoseconds); 0 when not measured.
    double seconds() const noexcept;

private:
    std::atomic<double> smoothedTicks_{0};
    std::atomic<std::uint64_t> lastTicks_{0};
    std::atomic<std::int64_t> timestamplessCallbacks_{0};
};

} // namespace tavrin
