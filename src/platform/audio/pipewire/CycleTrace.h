#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace tavrin::platform::audio::pipewire {

/// What one of Tavrin's nodes saw on its ports in one graph cycle.
struct TracedCycle {
    enum class Kind : std::uint8_t {
        aggregateInputs, ///< an aggregate's input ports (taps and devices)
        playbackOutputs, ///< a playback of Tavrin's cycle: its output ports
        captureInputs,   ///< a capture of Tavrin's cycle (or one a playback carries): its inputs
        heldSense,       ///< a cycle a playback played held: its sense ports (the silent sink)
        carriedSense,    ///< a cycle a playback handing back carried its sense ports
    };
    /// The cycle's graph time (CLOCK_MONOTONIC ns) and position, in frames.
    std::int64_t nsec = 0;
    std::uint64_t position = 0;
    std::uint32_t frames = 0;
    Kind kind = Kind::aggregateInputs;
    /// The device or aggregate the node serves.
    std::uint32_t object = 0;
    std::uint32_t ports = 0;
    /// Bit p: port p had a buffer (ports past 64 are not told).
    std::uint64_t buffers = 0;
    /// Bit p: port p's buffer held exact silence throughout (a gap that left or reached
    /// Tavrin's node, as against one the daemon made after it).
    std::uint64_t silent = 0;

    bool operator==(const TracedCycle&) const = default;
};

/// Whether a port's buffer of `count` samples is exact silence throughout (no early exit:
/// one pass the compiler can widen). [data thread]
bool silentThroughout(const float* samples, std::size_t count) noexcept;

/// The last cycles of Tavrin's nodes, port by port, for a live test that must say what
/// a cycle that broke its sound saw (which port had no buffer, how many frames). Always on:
/// a record costs a few relaxed stores a cycle.
///
/// Threading: note() on any data thread (lock-free, no allocation, no system call);
/// between() on any other thread. A record overwritten while it is read is left out.
class CycleTrace {
public:
    static constexpr std::size_t kRecords = 8192;

    static CycleTrace& shared();

    /// [data thread]
    void note(const TracedCycle& cycle) noexcept;
    /// The records of cycles whose graph time is in [from, to), oldest first.
    std::vector<TracedCycle> between(std::int64_t from, std::int64_t to) const;

private:
    struct Slot {
        /// Odd while the slot is written; the record's index + 1, doubled, once written.
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::int64_t> nsec{0};
        std::atomic<std::uint64_t> position{0};
        std::atomic<std::uint32_t> frames{0};
        std::atomic<std::uint32_t> kindAndPorts{0};
        std::atomic<std::uint32_t> object{0};
        std::atomic<std::uint64_t> buffers{0};
        std::atomic<std::uint64_t> silent{0};
    };
    std::atomic<std::uint64_t> next_{0};
    std::array<Slot, kRecords> slots_{};
};

} // namespace tavrin::platform::audio::pipewire
