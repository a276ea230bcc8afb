#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace tavrin::detail {

/// A single-producer, single-consumer queue of small messages in fixed slots, for the
/// plug-in worker's requests and responses. push() and pop() take no lock, allocate
/// nothing and make no call: safe on the render thread.
///
/// Threading: one producer thread and one consumer thread at a time.
template <std::size_t Slots, std::size_t SlotBytes>
class MessageRing {
public:
    /// False when the message is too large or the ring is full (nothing is queued).
    bool push(const void* data, std::uint32_t size) noexcept {
        if (size > SlotBytes)
            return false;
        const std::size_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= Slots)
            return false;
        Slot& s = slots_[w % Slots];
        s.size = size;
        if (size > 0)
            std::memcpy(s.bytes.data(), data, size);
        write_.store(w + 1, std::memory_order_release);
        return true;
    }

    /// Calls fn(data, size) for the oldest message and removes it; false when empty.
    template <class Fn>
    bool pop(Fn&& fn) noexcept {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        const Slot& s = slots_[r % Slots];
        fn(static_cast<const void*>(s.bytes.data()), s.size);
        read_.store(r + 1, std::memory_order_release);
        return true;
    }

private:
    struct Slot {
        std::uint32_t size = 0;
        std::array<unsigned char, SlotBytes> bytes{};
    };
    std::array<Slot, Slots> slots_{};
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

} // namespace tavrin::detail
