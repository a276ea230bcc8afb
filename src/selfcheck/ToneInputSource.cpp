#include "selfcheck/ToneInputSource.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace tavrin::selfcheck {

ToneInputSource::ToneInputSource(double frequency, float amplitude)
    : frequency_(frequency)
    , amplitude_(amplitude) {}

ToneInputSource::~ToneInputSource() {
    stop();
}

void ToneInputSource::attach(FrameRing* ring, double sampleRate) {
    ring_ = ring;
    sampleRate_ = sampleRate;
    capacity_ = ringBufferCapacityFrames(ring);
    // A stereo work buffer for the whole ring: no tick ever needs more.
    scratch_.assign(std::size_t(capacity_) * 2, 0.0f);
}

void ToneInputSource::attachForTest(FrameRing* ring, double sampleRate) {
    stop();
    attach(ring, sampleRate);
}

bool ToneInputSource::start(FrameRing* ring, double sampleRate, std::int64_t /*channels*/) {
    stop();
    attach(ring, sampleRate);
    quit_ = false;
    producer_ = std::thread([this] { produce(); });
    return true;
}

void ToneInputSource::stop() {
    if (producer_.joinable()) {
        {
            const std::lock_guard lock(wakeMutex_);
            quit_ = true;
        }
        wake_.notify_all();
        producer_.join();
    }
    // The producer is gone: nothing can be inside a tick any more.
    scratch_.clear();
    scratch_.shrink_to_fit();
    ring_ = nullptr;
}

void ToneInputSource::produce() {
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTickSeconds));
    auto deadline = Clock::now();
    std::unique_lock lock(wakeMutex_);
    while (!quit_) {
        lock.unlock();
        tick();
        lock.lock();
        deadline += period;
        // A producer that fell far behind starts afresh rather than ticking in a burst.
        const auto now = Clock::now();
        if (deadline + 10 * period < now)
            deadline = now;
        wake_.wait_until(lock, deadline, [this] { return quit_; });
    }
}

std::uint32_t ToneInputSource::tick() noexcept {
    if (ring_ == nullptr || scratch_.empty())
        return 0;
    if (suspended_.load(std::memory_order_relaxed))
        return 0;
    // Only a stereo ring is written: frames of another width would be misread.
    if (ringBufferChannelCount(ring_) != 2)
        return 0;
    const auto target = std::int64_t(capacity_ / 2);
    const std::int64_t need = target - std::int64_t(ringBufferAvailableFrames(ring_));
    if (need <= 0)
        return 0;
    const auto n = std::uint32_t(std::min<std::int64_t>(need, capacity_));
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double increment = frequency_ * twoPi / sampleRate_;
    double phase = phase_;
    float* out = scratch_.data();
    for (std::uint32_t i = 0; i < n; ++i) {
        const float v = float(std::sin(phase)) * amplitude_;
        out[2 * i] = v;
        out[2 * i + 1] = v;
        phase += increment;
        if (phase > twoPi)
            phase -= twoPi;
    }
    phase_ = phase;
    return ringBufferWrite(ring_, out, n);
}

} // namespace tavrin::selfcheck
