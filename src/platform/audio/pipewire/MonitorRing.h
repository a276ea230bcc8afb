#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::platform::audio::pipewire {

/// A bounded ring of interleaved frames written by one real-time thread and read by
/// any other: when full, the writer drops the oldest frames, as a monitor that keeps
/// the last seconds should. Positions count frames from the start and only grow.
///
/// The writer moves the read position past what it is about to overwrite before it
/// writes; a reader copies and then claims what it copied with a compare-exchange, so
/// a copy the writer overran is thrown away and taken again.
///
/// Threading: push() from one thread (lock-free, no allocation, no system call);
/// take() and the counters from any thread, one reader at a time.
class MonitorRing {
public:
    MonitorRing(std::uint32_t channels, std::size_t capacityFrames)
        : channels_(std::max<std::uint32_t>(channels, 1))
        , capacity_(std::max<std::size_t>(capacityFrames, 1))
        , samples_(capacity_ * channels_) {}

    std::uint32_t channels() const { return channels_; }

    /// [writer thread]
    void push(const float* interleaved, std::size_t frames) noexcept {
        if (frames > capacity_) {
            interleaved += (frames - capacity_) * channels_;
            written_.fetch_add(frames - capacity_, std::memory_order_relaxed);
            frames = capacity_;
        }
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        std::uint64_t r = read_.load(std::memory_order_acquire);
        // Drop the oldest frames this write would overwrite.
        while (w + frames - r > capacity_) {
            if (read_.compare_exchange_weak(r, w + frames - capacity_, std::memory_order_acq_rel))
                break;
        }
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t slot = std::size_t((w + f) % capacity_) * channels_;
            std::copy_n(interleaved + f * channels_, channels_, samples_.begin() + slot);
        }
        written_.store(w + frames, std::memory_order_release);
    }

    /// Removes and returns up to maxFrames of the oldest frames, interleaved. [reader]
    std::vector<float> take(std::size_t maxFrames = SIZE_MAX) {
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        std::vector<float> out(std::size_t(std::min<std::uint64_t>(w - std::min(r, w), maxFrames)) *
                               channels_);
        out.resize(takeInto(out.data(), out.size() / channels_) * channels_);
        return out;
    }

    /// Moves up to maxFrames of the oldest frames into `out`; the frames moved. Lock-free
    /// and without allocation, so a real-time reader may use it. [reader]
    std::size_t takeInto(float* out, std::size_t maxFrames) noexcept {
        for (;;) {
            std::uint64_t r = read_.load(std::memory_order_acquire);
            const std::uint64_t w = written_.load(std::memory_order_acquire);
            if (r > w)
                r = w;
            const std::size_t n = std::size_t(std::min<std::uint64_t>(w - r, maxFrames));
            for (std::size_t f = 0; f < n; ++f) {
                const std::size_t slot = std::size_t((r + f) % capacity_) * channels_;
                std::copy_n(samples_.begin() + slot, channels_, out + f * channels_);
            }
            if (read_.compare_exchange_strong(r, r + n, std::memory_order_acq_rel))
                return n;
        }
    }

    /// Drops all but the newest `frames` kept (the oldest first); the frames dropped.
    /// Lock-free, as takeInto(). [reader]
    std::size_t keepNewest(std::size_t frames) noexcept {
        for (;;) {
            std::uint64_t r = read_.load(std::memory_order_acquire);
            const std::uint64_t w = written_.load(std::memory_order_acquire);
            if (r >= w || w - r <= frames)
                return 0;
            if (read_.compare_exchange_strong(r, w - frames, std::memory_order_acq_rel))
                return std::size_t(w - frames - r);
        }
    }

    /// Frames kept now. [reader]
    std::size_t available() const noexcept {
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        return std::size_t(w - std::min(r, w));
    }

    /// Frames pushed since creation, kept or not.
    std::uint64_t totalFrames() const { return written_.load(std::memory_order_acquire); }

private:
    const std::uint32_t channels_;
    const std::size_t capacity_;
    std::vector<float> samples_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
};

} // namespace tavrin::platform::audio::pipewire
