#include "features/measurement/SweepPlaybackSource.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace tavrin {

SweepPlaybackSource::SweepPlaybackSource(RoomMeasurement::SweepSignal sweep)
    : sweep_(std::move(sweep)) {}

SweepPlaybackSource::~SweepPlaybackSource() {
    stop();
}

bool SweepPlaybackSource::attach(FrameRing* ring) {
    stop();
    if (ring == nullptr || ringBufferChannelCount(ring) != 2)
        return false;
    ring_ = ring;
    capacity_ = ringBufferCapacityFrames(ring);
    // Only the engine's priming wrote into the ring so far: that is the render's target.
    const auto primed = ringBufferWritePosition(ring);
    const auto least = static_cast<std::uint64_t>(kMinHoldSeconds * sweep_.sampleRate);
    holdFrames_ =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(primed, least), capacity_ / 2));
    position_.store(0, std::memory_order_relaxed);
    scratch_.assign(2 * std::size_t(capacity_), 0.0f);
    return true;
}

bool SweepPlaybackSource::start(FrameRing* ring, double, std::int64_t channels) {
    if (channels != 2 || !attach(ring))
        return false;
    {
        std::lock_guard guard(wakeLock_);
        stopRequested_ = false;
    }
    feeder_ = std::thread([this] { feed(); });
    return true;
}

void SweepPlaybackSource::stop() {
    if (feeder_.joinable()) {
        {
            std::lock_guard guard(wakeLock_);
            stopRequested_ = true;
        }
        wake_.notify_all();
        feeder_.join();
    }
    ring_ = nullptr;
    capacity_ = 0;
    scratch_ = {};
}

std::uint32_t SweepPlaybackSource::refill() {
    if (ring_ == nullptr || scratch_.empty())
        return 0;
    const std::uint32_t fill = ringBufferAvailableFrames(ring_);
    if (fill >= holdFrames_)
        return 0;
    const std::uint32_t n = holdFrames_ - fill;
    const std::int64_t position = position_.load(std::memory_order_relaxed);
    const auto count = static_cast<std::int64_t>(sweep_.samples.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int64_t index = position + i;
        const float sample = index < count ? sweep_.samples[std::size_t(index)] : 0.0f;
        scratch_[2 * std::size_t(i)] = sample;
        scratch_[2 * std::size_t(i) + 1] = sample;
    }
    position_.store(position + n, std::memory_order_relaxed);
    return ringBufferWrite(ring_, scratch_.data(), n);
}

void SweepPlaybackSource::feed() {
    pthread_setname_np(pthread_self(), "measure-sweep");
    using Clock = std::chrono::steady_clock;
    const auto tick =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTickSeconds));
    auto next = Clock::now();
    std::unique_lock lock(wakeLock_);
    while (!stopRequested_) {
        lock.unlock();
        refill();
        lock.lock();
        next += tick;
        wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
}

} // namespace tavrin
