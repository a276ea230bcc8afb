#pragma once

#include "engine/realtime/EngineInputSource.h"
#include "engine/realtime/FrameRing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::selfcheck {

/// A synthetic capture leg: keeps the engine's ring half full with a steady stereo
/// sine (left = right), so the engine's real output path plays a known tone without a
/// capture device. A producer thread of its own ticks every 5 ms; a tick writes only
/// what the half-capacity target lacks, so the first tick on an empty ring writes half
/// the ring at once and later ticks about one period of audio. The first frame a new
/// source writes is exactly 0.0; stop() then start() continues the same waveform.
///
/// `suspend()` makes it write nothing more, for good (the ring then drains and the
/// output starves); a rebuilt bridge asks its factory for a fresh source.
///
/// Threading: start() and stop() on the main thread (the engine's calls); tick() on the
/// producer thread only, and it takes no lock, allocates nothing, makes no system call
/// and does not log: the scratch buffer is sized once at start for the whole ring.
/// stop() ends and joins the producer before it frees the scratch buffer or forgets
/// the ring, so a tick never runs on freed memory. suspend() from any thread.
class ToneInputSource final : public ImmediateInputSource {
public:
    static constexpr double kTickSeconds = 0.005;

    ToneInputSource(double frequency, float amplitude);
    ~ToneInputSource() override;

    /// [main thread] Always true (a non-stereo ring is written as stereo frames only
    /// when it is stereo; otherwise the source stays silent).
    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    /// [main thread] Idempotent; a source never started is left unchanged.
    void stop() override;
    bool runsAhead() const override { return true; }

    /// Any thread: from the next tick on, nothing more is written.
    void suspend() noexcept { suspended_.store(true, std::memory_order_relaxed); }
    bool isSuspended() const noexcept { return suspended_.load(std::memory_order_relaxed); }

    /// [producer thread, or tests while not started] One tick; returns frames written.
    std::uint32_t tick() noexcept;

    double frequency() const { return frequency_; }
    float amplitude() const { return amplitude_; }
    /// Read while the producer is stopped (tests, diagnostics).
    double phase() const { return phase_; }
    std::uint32_t capacity() const { return capacity_; }
    double sampleRate() const { return sampleRate_; }
    bool isProducing() const { return producer_.joinable(); }

    /// [main thread, tests] Holds the ring without the producer thread, so ticks can be
    /// driven by hand.
    void attachForTest(FrameRing* ring, double sampleRate);

private:
    void produce();
    void attach(FrameRing* ring, double sampleRate);

    const double frequency_;
    const float amplitude_;
    FrameRing* ring_ = nullptr;
    std::uint32_t capacity_ = 0;
    double sampleRate_ = 48000.0;
    double phase_ = 0.0;
    std::vector<float> scratch_;
    std::atomic<bool> suspended_{false};

    std::thread producer_;
    std::mutex wakeMutex_; ///< only the producer's sleep between ticks uses it
    std::condition_variable wake_;
    bool quit_ = false;
};

/// Holds the tone source an engine built from a suite's factory, so the suite can reach
/// it (to suspend it) while the engine owns it. Any thread, briefly locked.
class ProducerHandle {
public:
    void replace(std::shared_ptr<ToneInputSource> source) {
        const std::lock_guard lock(mutex_);
        source_ = std::move(source);
    }
    std::shared_ptr<ToneInputSource> current() const {
        const std::lock_guard lock(mutex_);
        return source_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ToneInputSource> source_;
};

} // namespace tavrin::selfcheck
