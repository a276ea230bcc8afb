/*
 * Keeps the stages in slots on the main thread and hands the render thread a compact pointer list
 * through an atomic index. A slot change retires the old stage, fills the list not in use, flips
 * the index and notes the render epoch. That epoch decides when the other list may be rewritten
 * and when a retired stage may go; until then a main-queue timer retries.
 */
#include "engine/realtime/EffectChain.h"

#include "platform/dispatch/Dispatch.h"

#include <QObject>
#include <algorithm>
#include <utility>

namespace tavrin {

namespace {
/// Long enough that a render block (a few ms) ends in between, short enough that a
/// replaced stage does not linger.
constexpr platform::dispatch::Seconds kPurgeRetry{0.005};
} // namespace

EffectChain::EffectChain()
    : guard_(std::make_unique<QObject>()) {}

EffectChain::~EffectChain() = default;

void EffectChain::setSlot(std::shared_ptr<AudioEffect> effect, std::uint8_t index) {
    if (index >= kSlotCount)
        return;
    if (effect) {
        effect->prepare(format_.channels, format_.sampleRate, format_.maxBlockFrames);
        effect->reset();
    }
    // The old stage stays alive until the render thread can no longer reach it.
    if (auto previous = std::exchange(slots_[index], std::move(effect)))
        retired_.push_back({std::move(previous), std::nullopt});
    // The rebuild comes first: publishing stamps the retired stage with an epoch, and without that
    // stamp the purge would keep it.
    rebuildRealtimeNodes();
    purgeRetired();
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
    // A walk that began before the last publication may still read the idle list.
    if (!renderEpoch_.leftSince(flipEpoch_)) {
        rebuildPending_ = true;
        schedulePurge();
        return;
    }
    publish();
}

void EffectChain::publish() {
    const int idle = 1 - publishedList_.load(std::memory_order_relaxed);
    NodeList& list = nodeLists_[std::size_t(idle)];
    list.count = 0;
    for (const auto& stage : slots_) {
        if (stage)
            list.nodes[list.count++] = stage.get();
    }
    // Clears leftovers from this list's previous use, which could point at stages freed since.
    for (std::size_t i = list.count; i < kSlotCount; ++i)
        list.nodes[i] = nullptr;
    publishedList_.store(idle);
    // Taken after the store: a walk that began before it may hold the old list, so an earlier mark
    // could count that walk as finished too soon.
    flipEpoch_ = renderEpoch_.mark();
    rebuildPending_ = false;
    for (auto& r : retired_)
        if (!r.epochAtPublish)
            r.epochAtPublish = flipEpoch_;
}

void EffectChain::purgeRetired() {
    // Publishing before erasing lets stages that waited for this rebuild go in the same pass if no
    // walk is under way.
    if (rebuildPending_ && renderEpoch_.leftSince(flipEpoch_))
        publish();
    std::erase_if(retired_, [this](const Retired& r) {
        return r.epochAtPublish && renderEpoch_.leftSince(*r.epochAtPublish);
    });
    if (rebuildPending_ || !retired_.empty())
        schedulePurge();
}

void EffectChain::schedulePurge() {
    if (purgeScheduled_)
        return;
    purgeScheduled_ = true;
    platform::dispatch::mainQueue().postAfter(
        kPurgeRetry,
        [this] {
            // Cleared before the purge, which could not schedule the next retry otherwise.
            purgeScheduled_ = false;
            purgeRetired();
        },
        guard_.get());
}

std::span<AudioEffect* const> EffectChain::rtNodes() const noexcept {
    const NodeList& list = nodeLists_[std::size_t(publishedList_.load())];
    return {list.nodes.data(), list.count};
}

void EffectChain::processNodes(float* buffer, std::int64_t frames,
                               std::int64_t channels) const noexcept {
    // Must be entered before rtNodes() loads the index. The other way round, the main thread could
    // see no walk under way and rewrite the list or free a stage just picked up here.
    const RenderEpoch::Scope inside(renderEpoch_);
    for (AudioEffect* node : rtNodes())
        node->process(buffer, frames, channels);
}

} // namespace tavrin
