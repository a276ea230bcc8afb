#pragma once

#include <atomic>
#include <cstdint>

namespace tavrin {

/// Single-producer single-consumer ring of interleaved 32-bit float frames.
///
/// A capture leg writes on its own thread; a render callback or worker reads on
/// another. Positions are running 64-bit counts that never wrap; only the slot index
/// wraps (by mask). Invariant: 0 <= write - read <= capacity.
///
/// Threading: exactly one thread calls ringBufferWrite, exactly one calls
/// ringBufferRead; the queries are safe from any thread (possibly slightly stale).
/// Create, reset and destroy only while neither side runs. Write, read and queries
/// are real-time safe. A null ring is accepted everywhere: mutators do nothing and
/// queries return 0.
struct FrameRing {
    std::uint32_t capacityFrames = 0;                        ///< power of two, >= 2
    std::uint32_t mask = 0;                                  ///< capacityFrames - 1
    std::uint32_t channels = 0;                              ///< samples per frame, >= 1
    alignas(64) std::atomic<std::uint64_t> writePosition{0}; ///< producer only
    std::atomic<std::uint64_t> overrunFrames{0};             ///< producer only (statistic)
    alignas(64) std::atomic<std::uint64_t> readPosition{0};  ///< consumer only
    std::atomic<std::uint64_t> underrunFrames{0};            ///< consumer only (statistic)
    alignas(64) float* samples = nullptr; ///< capacityFrames * channels, interleaved
};

/// Null when channels is 0 or allocation fails. Capacity rounds up to a power of two
/// (below 2 gives 2).
FrameRing* ringBufferCreate(std::uint32_t capacityFrames, std::uint32_t channels);
void ringBufferDestroy(FrameRing* ring);
/// Zeroes samples, positions and counters. Only while neither side runs.
void ringBufferReset(FrameRing* ring);
/// [consumer] Drops every frame the ring holds by moving the read position up to the
/// write position; the producer may keep writing meanwhile. Counters are kept. Returns
/// the frames dropped. The way to empty a ring whose producer may still run.
std::uint32_t ringBufferDiscardAvailable(FrameRing* ring) noexcept;
/// [consumer] Drops up to `frames` of the oldest frames, as a read that keeps nothing
/// and counts no underrun. Returns the frames dropped.
std::uint32_t ringBufferSkip(FrameRing* ring, std::uint32_t frames) noexcept;

/// [producer] Copies min(frames, free) frames; the newest frames that don't fit are
/// dropped and counted as overrun. Returns frames written.
std::uint32_t ringBufferWrite(FrameRing* ring, const float* src, std::uint32_t frames) noexcept;
/// [consumer] Copies min(frames, available) frames and zero-fills the rest of dst,
/// counting the shortfall as underrun. Returns frames taken from the ring. With a
/// null ring or dst, or frames == 0, dst is not written.
std::uint32_t ringBufferRead(FrameRing* ring, float* dst, std::uint32_t frames) noexcept;

/// [consumer] Whether the newest min(frames, available) frames the ring holds are all
/// exactly zero (true when it holds none); reads nothing out.
bool ringBufferNewestSilent(const FrameRing* ring, std::uint32_t frames) noexcept;
/// [consumer] Copies up to `frames` frames from `back` frames before the newest on (as far
/// as the ring holds them) into dst, reading nothing out. Returns the frames copied.
std::uint32_t ringBufferPeekNewest(const FrameRing* ring, std::uint32_t back, float* dst,
                                   std::uint32_t frames) noexcept;

std::uint32_t ringBufferAvailableFrames(const FrameRing* ring) noexcept;
std::uint32_t ringBufferCapacityFrames(const FrameRing* ring) noexcept;
std::uint32_t ringBufferChannelCount(const FrameRing* ring) noexcept;
std::uint64_t ringBufferReadPosition(const FrameRing* ring) noexcept;
std::uint64_t ringBufferWritePosition(const FrameRing* ring) noexcept;
std::uint64_t ringBufferUnderrunFrames(const FrameRing* ring) noexcept;
std::uint64_t ringBufferOverrunFrames(const FrameRing* ring) noexcept;

} // namespace tavrin
