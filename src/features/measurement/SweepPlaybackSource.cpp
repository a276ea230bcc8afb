#include "features/measurement/SweepPlaybackSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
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
    rate_ = sweep_.sampleRate;
    leadFrames_ = static_cast<std::uint32_t>(std::min<double>(
        kLeadSeconds * rate_, static_cast<double>(capacity_) / 2.0));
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

std::uint32_t SweepPlaybackSource::refill(double elapsedSeconds) {
    if (ring_ == nullptr || scratch_.empty())
        return 0;
    const std::int64_t position = position_.load(std::memory_order_relaxed);
    const double dueFrames = std::floor(std::max(0.0, elapsedSeconds) * rate_) + leadFrames_;
    const double wanted = dueFrames - double(position);
    if (!(wanted > 0))
        return 0;
    const std::uint32_t space = capacity_ - std::min(capacity_, ringBufferAvailableFrames(ring_));
    const auto n = static_cast<std::uint32_t>(std::min(wanted, double(space)));
    if (n == 0)
        return 0;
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
    const auto begin = Clock::now();
    const auto tick = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kTickSeconds));
    auto next = begin;
    std::unique_lock lock(wakeLock_);
    while (!stopRequested_) {
        lock.unlock();
        refill(std::chrono::duration<double>(Clock::now() - begin).count());
        lock.lock();
        next += tick;
        wake_.wait_until(lock, next, [this] { return stopRequested_; });
    }
}

} // namespace tavrin
