#pragma once

#include "engine/realtime/AudioEffect.h"
#include "engine/realtime/AudioFormat.h"
#include "engine/realtime/RenderEpoch.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace tavrin {

/// The ordered container of effect stages that a render callback walks.
///
/// Eleven slots, each empty or owning one stage; the render thread walks `rtNodes`, a
/// non-owning list of the occupied slots in slot order without gaps, so empty slots cost
/// nothing. The stages stay alive because `slots` holds them. A stage is never taken
/// out to bypass it: switching off happens inside the stage.
///
/// Threading: the structure (slots, rtNodes, format) belongs to the main thread; the
/// render thread only calls processNodes(). prepare() runs only while no render
/// callback walks this chain; setSlot() may run while one does. The node list lives in
/// two fixed arrays: a rebuild fills the idle one and publishes it with one atomic
/// store, so a reader never sees a half-built list and nothing is reallocated under it.
///
/// Replacing a stage while rendering is safe by observation: processNodes() bumps an
/// epoch on entry and on exit (odd = inside). A stage that leaves the list is retired,
/// not freed, until the render thread has been seen outside processNodes() since the
/// list without it was published; the idle list is rewritten only under the same
/// condition, otherwise the rebuild waits for a later main-queue turn (the newest
/// rebuild wins). Retired stages are freed on the main thread, never on the render
/// thread. Without a render running, both happen at once.
class EffectChain {
public:
    static constexpr std::size_t kSlotCount = 11;

    /// [main thread] 11 empty slots, no nodes, format 48000 Hz / 2 channels.
    EffectChain();
    ~EffectChain();
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    /// [main thread] The stages in processing order.
    const std::array<std::shared_ptr<AudioEffect>, kSlotCount>& slots() const { return slots_; }
    /// [main thread] The format the stages were last prepared at.
    const AudioFormat& format() const { return format_; }

    /// [main thread] Places `effect` (or nothing) in slot `index`: a stage is prepared at
    /// the chain's format and reset before it can be processed; the stage the slot held
    /// is released once the render thread can no longer reach it (at once when no render
    /// runs, else on a later main-queue turn). An index of 11 or more is ignored.
    void setSlot(std::shared_ptr<AudioEffect> effect, std::uint8_t index);
    /// [main thread] Stores the format and prepares every stage in slot order for blocks
    /// of up to `maxBlockFrames` (at least 1); a render context splits longer device
    /// requests into such blocks. Stages are not reset, so their signal state survives.
    void prepare(std::int64_t channels, double sampleRate,
                 std::int64_t maxBlockFrames = AudioFormat::kDefaultMaxBlockFrames);
    /// [main thread] Rebuilds the node list from the slots (or, while the render thread
    /// may still read the idle list, schedules the rebuild).
    void rebuildRealtimeNodes();
    /// [main thread] Publishes a waiting rebuild and frees retired stages the render
    /// thread has left. Runs by itself on the main queue while work waits.
    void purgeRetired();
    /// [main thread] Stages replaced but not yet freed.
    std::size_t retiredCount() const { return retired_.size(); }
    /// [main thread] Whether a rebuild waits for the render thread to leave a list.
    bool hasPendingRebuild() const { return rebuildPending_; }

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

    struct Retired {
        std::shared_ptr<AudioEffect> stage;
        std::optional<std::uint64_t> epochAtPublish; ///< set once a list without it is live
    };

    void publish();
    void schedulePurge();

    std::array<std::shared_ptr<AudioEffect>, kSlotCount> slots_{};
    std::array<NodeList, 2> nodeLists_{};
    std::atomic<int> publishedList_{0};
    /// Entered and left by the render thread around processNodes().
    mutable RenderEpoch renderEpoch_;
    std::uint64_t flipEpoch_ = 0; ///< epoch read right after the last publication
    std::vector<Retired> retired_;
    bool rebuildPending_ = false;
    bool purgeScheduled_ = false;
    std::unique_ptr<QObject> guard_; ///< context of the deferred purge: dies with the chain
    AudioFormat format_{};
};

} // namespace tavrin
