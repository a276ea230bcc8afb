#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tavrin::platform::audio {

/// What reached a physical output's "speakers": the interleaved frames of every cycle,
/// after the device's volume and mute, kept up to a bound (the oldest are dropped).
///
/// Threading: append() runs on the device's cycle (the simulated server's IO thread);
/// readers on any thread. Internally locked: only the simulation's own threads use it.
class OutputMonitor {
public:
    explicit OutputMonitor(std::size_t maxFrames = 48000 * 10);

    void append(const float* interleaved, std::uint32_t frames, std::uint32_t channels);
    /// Removes and returns up to maxFrames of the oldest kept frames (interleaved).
    std::vector<float> take(std::size_t maxFrames = SIZE_MAX);
    std::uint32_t channels() const;
    /// Frames appended since creation, kept or not.
    std::uint64_t totalFrames() const;
    /// Largest absolute sample appended since creation.
    float peak() const;

private:
    mutable std::mutex mutex_;
    std::deque<float> samples_;
    std::size_t maxFrames_;
    std::uint32_t channels_ = 0;
    std::uint64_t totalFrames_ = 0;
    float peak_ = 0;
};

} // namespace tavrin::platform::audio
