/*
 * Keeps a sliding window of interleaved samples: append() adds at the back and trims the front,
 * take() drains from the front. One mutex covers the window and the running totals.
 */
#include "platform/audio/OutputMonitor.h"

#include <algorithm>
#include <cmath>

namespace tavrin::platform::audio {

OutputMonitor::OutputMonitor(std::size_t maxFrames)
    : maxFrames_(maxFrames) {}

void OutputMonitor::append(const float* interleaved, std::uint32_t frames, std::uint32_t channels) {
    std::lock_guard lock(mutex_);
    // Frames of different widths cannot share one interleaved buffer, so a new channel count
    // discards what was kept; the frame total and peak carry on.
    if (channels != channels_) {
        samples_.clear();
        channels_ = channels;
    }
    if (channels == 0)
        return;
    const std::size_t count = std::size_t(frames) * channels;
    for (std::size_t i = 0; i < count; ++i) {
        const float s = interleaved[i];
        samples_.push_back(s);
        const float a = std::fabs(s);
        // A NaN sample fails this comparison and leaves the peak unchanged.
        if (a > peak_)
            peak_ = a;
    }
    totalFrames_ += frames;
    // The cap is in samples: 480000 frames of 2 channels allow 960000. Being a multiple of the
    // channel count, it makes trimming remove whole frames.
    const std::size_t cap = maxFrames_ * channels;
    if (samples_.size() > cap)
        samples_.erase(samples_.begin(), samples_.begin() + std::ptrdiff_t(samples_.size() - cap));
}

std::vector<float> OutputMonitor::take(std::size_t maxFrames) {
    std::lock_guard lock(mutex_);
    // Also guards the division below.
    if (channels_ == 0)
        return {};
    const std::size_t frames = std::min(maxFrames, samples_.size() / channels_);
    const auto end = samples_.begin() + std::ptrdiff_t(frames * channels_);
    std::vector<float> out(samples_.begin(), end);
    samples_.erase(samples_.begin(), end);
    return out;
}

std::uint32_t OutputMonitor::channels() const {
    std::lock_guard lock(mutex_);
    return channels_;
}

std::uint64_t OutputMonitor::totalFrames() const {
    std::lock_guard lock(mutex_);
    return totalFrames_;
}

float OutputMonitor::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

} // namespace tavrin::platform::audio
