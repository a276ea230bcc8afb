/*
 * Passes interleaved float frames from one producer thread to one consumer thread without locks.
 * Both positions are running frame counts that are masked only to find a slot, so equal positions
 * mean empty and a distance of the full capacity means full, with no slot given up. Each side
 * stores only its own position, with release, after it is done with the samples; the other side
 * loads it with acquire before touching them.
 */
#include "engine/realtime/FrameRing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavrin {

namespace {

// Rounds up to a power of two, which masking needs, by copying the top bit of `requested - 1` into
// every lower bit: 1000 gives 999, then 1023, then 1024. An exact 1024 stays 1024.
std::uint32_t roundCapacity(std::uint32_t requested) {
    if (requested < 2)
        return 2;
    std::uint32_t v = requested - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

// Copies `frames` frames between the ring's slots starting at `slot` and a linear
// buffer, in at most two contiguous runs.
template <bool ToRing>
void copySlots(FrameRing* ring, std::uint32_t slot, float* linear, std::uint32_t frames) {
    const std::uint32_t ch = ring->channels;
    // Frames that fit before the end of the storage; the rest continues at slot 0. With 8 slots, 5
    // frames from slot 6 split into 2 and 3. Without a wrap the second copy has length zero.
    const std::uint32_t first =
        frames < ring->capacityFrames - slot ? frames : ring->capacityFrames - slot;
    float* slots = ring->samples + std::size_t(slot) * ch;
    if constexpr (ToRing) {
        std::memcpy(slots, linear, std::size_t(first) * ch * sizeof(float));
        std::memcpy(ring->samples, linear + std::size_t(first) * ch,
                    std::size_t(frames - first) * ch * sizeof(float));
    } else {
        std::memcpy(linear, slots, std::size_t(first) * ch * sizeof(float));
        std::memcpy(linear + std::size_t(first) * ch, ring->samples,
                    std::size_t(frames - first) * ch * sizeof(float));
    }
}

} // namespace

FrameRing* ringBufferCreate(std::uint32_t capacityFrames, std::uint32_t channels) {
    if (channels == 0)
        return nullptr;
    const std::uint32_t capacity = roundCapacity(capacityFrames);
    auto* ring = new (std::nothrow) FrameRing;
    if (!ring)
        return nullptr;
    ring->samples =
        static_cast<float*>(std::calloc(std::size_t(capacity) * channels, sizeof(float)));
    if (!ring->samples) {
        delete ring;
        return nullptr;
    }
    ring->capacityFrames = capacity;
    ring->mask = capacity - 1;
    ring->channels = channels;
    return ring;
}

void ringBufferDestroy(FrameRing* ring) {
    if (!ring)
        return;
    std::free(ring->samples);
    delete ring;
}

// Clears samples and both positions without any ordering between threads, so neither side may be
// using the ring meanwhile.
void ringBufferReset(FrameRing* ring) {
    if (!ring)
        return;
    std::memset(ring->samples, 0,
                std::size_t(ring->capacityFrames) * ring->channels * sizeof(float));
    ring->writePosition.store(0, std::memory_order_relaxed);
    ring->readPosition.store(0, std::memory_order_relaxed);
    ring->overrunFrames.store(0, std::memory_order_relaxed);
    ring->underrunFrames.store(0, std::memory_order_relaxed);
}

std::uint32_t ringBufferDiscardAvailable(FrameRing* ring) noexcept {
    if (!ring)
        return 0;
    const std::uint64_t r = ring->readPosition.load(std::memory_order_relaxed);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    // Only the consumer moves the read position, and only up to what was written: the
    // producer's view of the free space stays valid whatever it is doing.
    ring->readPosition.store(w, std::memory_order_release);
    return std::uint32_t(w - r);
}

std::uint32_t ringBufferSkip(FrameRing* ring, std::uint32_t frames) noexcept {
    if (!ring)
        return 0;
    const std::uint64_t r = ring->readPosition.load(std::memory_order_relaxed);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    // Limited to what is written, so the read position cannot overtake the write position.
    const auto n = std::uint32_t(std::min<std::uint64_t>(frames, w - r));
    ring->readPosition.store(r + n, std::memory_order_release);
    return n;
}

// Keeps what is already queued and drops the end of `src` when space runs out; the result tells
// how many frames went in.
std::uint32_t ringBufferWrite(FrameRing* ring, const float* src, std::uint32_t frames) noexcept {
    if (!ring || !src || frames == 0)
        return 0;
    const std::uint64_t w = ring->writePosition.load(std::memory_order_relaxed);
    const std::uint64_t r = ring->readPosition.load(std::memory_order_acquire);
    // With 1024 slots, w = 1500 and r = 1000, 500 frames are queued and 524 free: a write of 600
    // stores 524 and counts 76 as overrun.
    const std::uint32_t free = ring->capacityFrames - std::uint32_t(w - r);
    const std::uint32_t n = frames < free ? frames : free;
    // The cast only serves the shared signature; in this direction copySlots() just reads the
    // linear buffer.
    if (n > 0)
        copySlots<true>(ring, std::uint32_t(w) & ring->mask, const_cast<float*>(src), n);
    if (frames > free)
        ring->overrunFrames.store(ring->overrunFrames.load(std::memory_order_relaxed) +
                                      (frames - n),
                                  std::memory_order_relaxed);
    // Published after the copy, so a consumer that sees the new position also sees the samples.
    ring->writePosition.store(w + n, std::memory_order_release);
    return n;
}

std::uint32_t ringBufferRead(FrameRing* ring, float* dst, std::uint32_t frames) noexcept {
    if (!ring || !dst || frames == 0)
        return 0;
    const std::uint64_t r = ring->readPosition.load(std::memory_order_relaxed);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    const std::uint32_t available = std::uint32_t(w - r);
    const std::uint32_t n = frames < available ? frames : available;
    if (n > 0)
        copySlots<false>(ring, std::uint32_t(r) & ring->mask, dst, n);
    // A short read still fills all of `dst`: with 100 frames available and 256 asked for, 156 are
    // silence and count as underrun. The read position advances by the 100 alone, so late frames
    // are not skipped.
    if (frames > available) {
        std::memset(dst + std::size_t(n) * ring->channels, 0,
                    std::size_t(frames - n) * ring->channels * sizeof(float));
        ring->underrunFrames.store(ring->underrunFrames.load(std::memory_order_relaxed) +
                                       (frames - n),
                                   std::memory_order_relaxed);
    }
    // Released after the copy, because the producer may overwrite these slots as soon as it sees
    // the new position.
    ring->readPosition.store(r + n, std::memory_order_release);
    return n;
}

// Looks only at frames not yet read and consumes none. An empty ring, a null ring or a count of 0
// is silent; a fill shorter than `frames` is judged by what there is. Negative zero counts as
// silence, NaN does not.
bool ringBufferNewestSilent(const FrameRing* ring, std::uint32_t frames) noexcept {
    if (!ring)
        return true;
    const std::uint64_t r = ring->readPosition.load(std::memory_order_relaxed);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    const std::uint64_t fill = std::min<std::uint64_t>(w - r, ring->capacityFrames);
    const std::uint64_t n = std::min<std::uint64_t>(frames, fill);
    for (std::uint64_t p = w - n; p < w; ++p) {
        const float* frame = ring->samples + std::size_t(p & ring->mask) * ring->channels;
        for (std::uint32_t c = 0; c < ring->channels; ++c)
            if (frame[c] != 0.0f)
                return false;
    }
    return true;
}

std::uint32_t ringBufferPeekNewest(const FrameRing* ring, std::uint32_t back, float* dst,
                                   std::uint32_t frames) noexcept {
    if (!ring || !dst)
        return 0;
    const std::uint64_t r = ring->readPosition.load(std::memory_order_relaxed);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    const std::uint64_t fill = std::min<std::uint64_t>(w - r, ring->capacityFrames);
    // `back` counts from the write position and stops at the oldest unread frame. With 1000 frames
    // queued, back 300 and 100 frames copy the span from 300 to 200 before the end; back 50 yields
    // only 50. Nothing is consumed, and the rest of `dst` is left as it was.
    const std::uint64_t from = w - std::min<std::uint64_t>(back, fill);
    const std::uint64_t n = std::min<std::uint64_t>(frames, w - from);
    for (std::uint64_t p = from; p < from + n; ++p) {
        const float* frame = ring->samples + std::size_t(p & ring->mask) * ring->channels;
        std::copy(frame, frame + ring->channels, dst + std::size_t(p - from) * ring->channels);
    }
    return std::uint32_t(n);
}

std::uint32_t ringBufferAvailableFrames(const FrameRing* ring) noexcept {
    if (!ring)
        return 0;
    // Read position first: it never passes the write position read after it.
    const std::uint64_t r = ring->readPosition.load(std::memory_order_acquire);
    const std::uint64_t w = ring->writePosition.load(std::memory_order_acquire);
    // With 1024 slots, a read position seen as 0 and a write position of 1100 would give 1100; the
    // limit reports 1024.
    const std::uint64_t fill = w - r;
    // A third thread may see the producer run ahead of a stale read position.
    return std::uint32_t(fill < ring->capacityFrames ? fill : ring->capacityFrames);
}

std::uint32_t ringBufferCapacityFrames(const FrameRing* ring) noexcept {
    return ring ? ring->capacityFrames : 0;
}

std::uint32_t ringBufferChannelCount(const FrameRing* ring) noexcept {
    return ring ? ring->channels : 0;
}

std::uint64_t ringBufferReadPosition(const FrameRing* ring) noexcept {
    return ring ? ring->readPosition.load(std::memory_order_acquire) : 0;
}

std::uint64_t ringBufferWritePosition(const FrameRing* ring) noexcept {
    return ring ? ring->writePosition.load(std::memory_order_acquire) : 0;
}

// The counters are relaxed: they are statistics and say nothing about which samples are visible.
std::uint64_t ringBufferUnderrunFrames(const FrameRing* ring) noexcept {
    return ring ? ring->underrunFrames.load(std::memory_order_relaxed) : 0;
}

std::uint64_t ringBufferOverrunFrames(const FrameRing* ring) noexcept {
    return ring ? ring->overrunFrames.load(std::memory_order_relaxed) : 0;
}

} // namespace tavrin
