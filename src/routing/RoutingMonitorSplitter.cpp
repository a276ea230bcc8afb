#include "routing/RoutingMonitorSplitter.h"

#include <algorithm>

namespace tavrin {

RoutingMonitorSplitter::RoutingMonitorSplitter() {
    for (auto& m : mixers_)
        m = std::make_unique<RoutingMixer>();
}

ChannelMatrix RoutingMonitorSplitter::invertRouting(const ChannelMatrix& routing, int busChannels) {
    if (busChannels <= 0)
        return {};
    ChannelMatrix inverted(static_cast<std::size_t>(busChannels));
    for (int c = 0; c < busChannels; ++c)
        for (std::size_t j = 0; j < routing.size(); ++j)
            if (std::find(routing[j].begin(), routing[j].end(), c) != routing[j].end())
                inverted[std::size_t(c)].push_back(int(j));
    return inverted;
}

void RoutingMonitorSplitter::allocateScratch() {
    scratch_.assign(std::size_t(kMaxFrames * 2), 0.0f);
    busSource_[0] = nullptr;
}

void RoutingMonitorSplitter::configure(int busChannels, const std::vector<Monitor>& monitors,
                                       double sampleRate) {
    reset();
    busChannels_ = std::clamp(busChannels, 1, RoutingMixer::kMaxChannels);
    const int count = std::min(int(monitors.size()), kMaxMonitors);
    if (count == 0)
        return;
    allocateScratch();
    const float smoothing = RoutingMixer::smoothingFor(sampleRate);
    for (int i = 0; i < count; ++i) {
        rings_[std::size_t(i)] = monitors[std::size_t(i)].first;
        auto& m = *mixers_[std::size_t(i)];
        m.sampleRate = sampleRate;
        m.smoothing = smoothing;
        m.outputChannelCount = 2;
        m.configureLane(0, busChannels_, invertRouting(monitors[std::size_t(i)].second, busChannels_));
        m.setGain(0.0f, 0, true);
        m.activeLaneCount = 1;
    }
    monitorCount_.store(count, std::memory_order_release);
}

void RoutingMonitorSplitter::reset() {
    monitorCount_.store(0, std::memory_order_release);
    for (int i = 0; i < kMaxMonitors; ++i) {
        rings_[std::size_t(i)] = nullptr;
        mixers_[std::size_t(i)]->reset();
    }
    std::vector<float>().swap(scratch_);
    busSource_[0] = nullptr;
}

void RoutingMonitorSplitter::split(const platform::audio::AudioBufferList* input) noexcept {
    const int count = monitorCount_.load(std::memory_order_acquire);
    if (count <= 0 || scratch_.empty())
        return;
    if (!input || input->numberBuffers < 1 || !input->buffers)
        return;
    const auto& first = input->buffers[0];
    if (!first.data || first.numberChannels != std::uint32_t(busChannels_) ||
        first.dataByteSize < first.numberChannels * 4u)
        return;
    const std::int64_t frames =
        std::min<std::int64_t>(first.dataByteSize / (first.numberChannels * 4u), kMaxFrames);
    busSource_[0] = static_cast<const float*>(first.data);
    for (int i = 0; i < count; ++i) {
        FrameRing* ring = rings_[std::size_t(i)];
        if (!ring)
            continue;
        mixers_[std::size_t(i)]->mix(busSource_.data(), 1, frames, scratch_.data());
        ringBufferWrite(ring, scratch_.data(), std::uint32_t(frames));
    }
}

} // namespace tavrin
