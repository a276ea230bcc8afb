/*
 * Keeps recent cycle records in a fixed ring that several threads can write without locks while a
 * reader copies out a time range. note() claims a slot and brackets its field stores with two
 * sequence values, which between() checks before and after copying to reject a record that changed
 * meanwhile.
 */
#include "platform/audio/pipewire/CycleTrace.h"

#include <algorithm>

namespace tavrin::platform::audio::pipewire {

CycleTrace& CycleTrace::shared() {
    static CycleTrace trace;
    return trace;
}

void CycleTrace::note(const TracedCycle& cycle) noexcept {
    // Each call gets its own index, and the remainder picks the slot: index 8192 reuses slot 0,
    // with sequence 16385 during the write and 16386 after.
    const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = slots_[index % kRecords];
    slot.sequence.store(2 * index + 1, std::memory_order_relaxed);
    // Pairs with the acquire fence in between(): a reader that copied one of the new field values
    // then sees the sequence changed and drops the copy.
    std::atomic_thread_fence(std::memory_order_release);
    slot.nsec.store(cycle.nsec, std::memory_order_relaxed);
    slot.position.store(cycle.position, std::memory_order_relaxed);
    slot.frames.store(cycle.frames, std::memory_order_relaxed);
    // Kind 2 with 3 ports packs to 0x02000003.
    slot.kindAndPorts.store(std::uint32_t(cycle.kind) << 24 | (cycle.ports & 0xFFFFFFu),
                            std::memory_order_relaxed);
    slot.object.store(cycle.object, std::memory_order_relaxed);
    slot.buffers.store(cycle.buffers, std::memory_order_relaxed);
    slot.silent.store(cycle.silent, std::memory_order_relaxed);
    slot.sequence.store(2 * index + 2, std::memory_order_release);
}

// Negative zero counts as silence, NaN as sound, and an empty buffer is silent.
bool silentThroughout(const float* samples, std::size_t count) noexcept {
    bool sound = false;
    for (std::size_t i = 0; i < count; ++i)
        sound |= samples[i] != 0.0f;
    return !sound;
}

std::vector<TracedCycle> CycleTrace::between(std::int64_t from, std::int64_t to) const {
    std::vector<std::pair<std::uint64_t, TracedCycle>> kept;
    for (const Slot& slot : slots_) {
        const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before == 0 || before % 2 != 0)
            continue;
        TracedCycle cycle;
        cycle.nsec = slot.nsec.load(std::memory_order_relaxed);
        cycle.position = slot.position.load(std::memory_order_relaxed);
        cycle.frames = slot.frames.load(std::memory_order_relaxed);
        const std::uint32_t kindAndPorts = slot.kindAndPorts.load(std::memory_order_relaxed);
        cycle.kind = TracedCycle::Kind(kindAndPorts >> 24);
        cycle.ports = kindAndPorts & 0xFFFFFFu;
        cycle.object = slot.object.load(std::memory_order_relaxed);
        cycle.buffers = slot.buffers.load(std::memory_order_relaxed);
        cycle.silent = slot.silent.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        if (cycle.nsec >= from && cycle.nsec < to)
            kept.emplace_back(before, cycle);
    }
    // Slot order stops matching age once the ring wraps; the sequence gives the order in which
    // records were claimed.
    std::sort(kept.begin(), kept.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TracedCycle> out;
    out.reserve(kept.size());
    for (auto& [sequence, cycle] : kept)
        out.push_back(cycle);
    return out;
}

} // namespace tavrin::platform::audio::pipewire
