#pragma once

#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/AudioFormat.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tavrin {

/// The ordered container of effect stages that a render callback walks.
///
/// Eleven slots, each empty or owning one stage; the render thread walks `rtNodes`, a
/// non-owning list of the occupied slots in slot order without gaps, so empty slots cost
/// nothing. The stages stay alive because `slots` holds them. A stage is never taken
/// out to bypass it: switching off happens inside the stage.
///
/// Threading: the structure (slots, rtNodes, format) belongs to the main thread, and
/// setSlot(), prepare() and rebuildRealtimeNodes() run only while no render callback
/// walks this chain. The render thread only calls rtNodes() / processNodes(). The node
/// list lives in two fixed arrays: a rebuild fills the idle one and publishes it with
/// one atomic store, so a reader never sees a half-built list and nothing is ever
/// reallocated under it. Nothing here allocates after construction except what the
/// stages' own prepare() does.
class EffectChain {
public:
    static constexpr std::size_t kSlotCount = 11;

    /// [main thread] 11 empty slots, no nodes, format 48000 Hz / 2 channels.
    EffectChain() = default;
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    /// [main thread] The stages in processing order.
    const std::array<std::shared_ptr<AudioEffect>, kSlotCount>& slots() const { return slots_; }
    /// [main thread] The format the stages were last prepared at.
    const AudioFormat& format() const { return format_; }

    /// [main thread] Places `effect` (or nothing) in slot `index`: a stage is prepared at
    /// the chain's format and reset before it can be processed; the stage the slot held
    /// is released after the node list no longer names it. An index of 11 or more is
    /// ignored.
    void setSlot(std::shared_ptr<AudioEffect> effect, std::uint8_t index);
    /// [main thread] Stores the format and prepares every stage in slot order for blocks
    /// of up to `maxBlockFrames` (at least 1); a render context splits longer device
    /// requests into such blocks. Stages are not reset, so their signal state survives.
    void prepare(std::int64_t channels, double sampleRate,
                 std::int64_t maxBlockFrames = AudioFormat::kDefaultMaxBlockFrames);
    /// [main thread] Rebuilds the node list from the slots.
    void rebuildRealtimeNodes();

    /// Any thread that may walk the chain (the render thread): the occupied slots'
    /// stages, in slot order.
    std::span<AudioEffect* const> rtNodes() const noexcept;
    /// [audio thread] The render walk: process() on every node in order, in place.
    void processNodes(float* buffer, std::int64_t frames, std::int64_t channels) const noexcept;

private:
    struct NodeList {
        std::array<AudioEffect*, kSlotCount> nodes{};
        std::size_t count = 0;
    };

    std::array<std::shared_ptr<AudioEffect>, kSlotCount> slots_{};
    std::array<NodeList, 2> nodeLists_{};
    std::atomic<int> publishedList_{0};
    AudioFormat format_{};
};

} // namespace tavrin
