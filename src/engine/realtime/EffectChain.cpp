#include "engine/realtime/EffectChain.h"

#include <algorithm>
#include <utility>

namespace tavrin {

void EffectChain::setSlot(std::shared_ptr<AudioEffect> effect, std::uint8_t index) {
    if (index >= kSlotCount)
        return;
    if (effect) {
        effect->prepare(format_.channels, format_.sampleRate, format_.maxBlockFrames);
        effect->reset();
    }
    // Keep the old stage alive until the node list stops naming it.
    std::shared_ptr<AudioEffect> previous = std::exchange(slots_[index], std::move(effect));
    rebuildRealtimeNodes();
    previous.reset();
}

void EffectChain::prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) {
    format_.sampleRate = sampleRate;
    format_.channels = channels;
    format_.maxBlockFrames = std::max<std::int64_t>(maxBlockFrames, 1);
    for (const auto& stage : slots_) {
        if (stage)
            stage->prepare(channels, sampleRate, format_.maxBlockFrames);
    }
}

void EffectChain::rebuildRealtimeNodes() {
    const int idle = 1 - publishedList_.load(std::memory_order_relaxed);
    NodeList& list = nodeLists_[std::size_t(idle)];
    list.count = 0;
    for (const auto& stage : slots_) {
        if (stage)
            list.nodes[list.count++] = stage.get();
    }
    for (std::size_t i = list.count; i < kSlotCount; ++i)
        list.nodes[i] = nullptr;
    publishedList_.store(idle, std::memory_order_release);
}

std::span<AudioEffect* const> EffectChain::rtNodes() const noexcept {
    const NodeList& list = nodeLists_[std::size_t(publishedList_.load(std::memory_order_acquire))];
    return {list.nodes.data(), list.count};
}

void EffectChain::processNodes(float* buffer, std::int64_t frames,
                               std::int64_t channels) const noexcept {
    for (AudioEffect* node : rtNodes())
        node->process(buffer, frames, channels);
}

} // namespace tavrin
