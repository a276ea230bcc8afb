/*
 * Builds complete layouts on the control thread and publishes them, and the audio thread reads one
 * layout per split to mix the bus into each monitor's stereo ring. Wiring arrives per monitor
 * output and is inverted, because the mixer wants a set of outputs per bus channel. Index i ties
 * together a ring, a matrix and a mixer. The mixers are created once and outlive every layout, so
 * their gains can be set whether or not a layout is published.
 */
#include "routing/RoutingMonitorSplitter.h"

#include <algorithm>

namespace tavrin {

RoutingMonitorSplitter::RoutingMonitorSplitter()
    : layout_(idleLayout()) {
    for (auto& m : mixers_)
        m = std::make_unique<RoutingMixer>();
}

const RoutingMonitorSplitter::Layout& RoutingMonitorSplitter::idleLayout() {
    static const Layout idle;
    return idle;
}

// For a bus of 3 channels, the rows {0, 2} and {2} become {0}, {} and {0, 1}: bus channel 2
// reaches both outputs.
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

std::unique_ptr<RoutingMonitorSplitter::Layout>
RoutingMonitorSplitter::makeLayout(int busChannels, double sampleRate) const {
    auto layout = std::make_unique<Layout>();
    layout->busChannels = busChannels;
    // Each layout brings its own scratch block, so a split still using the old layout never shares
    // memory with the new one.
    layout->scratch.assign(std::size_t(kMaxFrames * 2), 0.0f);
    for (auto& m : layout->matrices) {
        m.sampleRate = sampleRate;
        m.smoothing = RoutingMixer::smoothingFor(sampleRate);
        m.outputChannelCount = 2;
    }
    return layout;
}

void RoutingMonitorSplitter::configure(int busChannels, const std::vector<Monitor>& monitors,
                                       double sampleRate) {
    const int width = std::clamp(busChannels, 1, RoutingMixer::kMaxChannels);
    const int count = std::min(int(monitors.size()), kMaxMonitors);
    sampleRate_ = sampleRate;
    // Without monitors there is nothing to publish, and reset() also returns the mixer gains to 1.
    if (count == 0) {
        reset();
        return;
    }
    auto layout = makeLayout(width, sampleRate);
    for (int i = 0; i < count; ++i) {
        layout->rings[std::size_t(i)] = monitors[std::size_t(i)].first;
        auto& m = layout->matrices[std::size_t(i)];
        m.configureLane(0, width, invertRouting(monitors[std::size_t(i)].second, width));
        m.activeLaneCount = 1;
        // The gain is zeroed before the layout is published, so the first split cannot play a
        // monitor at a level left from earlier.
        mixers_[std::size_t(i)]->setGain(0.0f, 0, true);
    }
    layout->monitorCount = count;
    layout_.publish(std::move(layout));
}

void RoutingMonitorSplitter::rewire(const std::vector<ChannelMatrix>& routings) {
    // This reference is used only up to the publish below, which may free the layout it points to.
    const Layout& now = layout_.current();
    if (now.monitorCount == 0)
        return;
    auto layout = makeLayout(now.busChannels, sampleRate_);
    layout->monitorCount = now.monitorCount;
    layout->rings = now.rings;
    for (int i = 0; i < now.monitorCount; ++i) {
        const ChannelMatrix none;
        const auto& routing = std::size_t(i) < routings.size() ? routings[std::size_t(i)] : none;
        auto& m = layout->matrices[std::size_t(i)];
        m.configureLane(0, now.busChannels, invertRouting(routing, now.busChannels));
        m.activeLaneCount = 1;
    }
    layout_.publish(std::move(layout));
}

void RoutingMonitorSplitter::reset() {
    layout_.publish(nullptr);
    for (auto& m : mixers_)
        m->reset();
}

void RoutingMonitorSplitter::split(const platform::audio::AudioBufferList* input) noexcept {
    const RealtimeSwap<Layout>::Reader layout(layout_);
    const int count = layout->monitorCount;
    if (count <= 0 || layout->scratch.empty())
        return;
    if (!input || input->numberBuffers < 1 || !input->buffers)
        return;
    const auto& first = input->buffers[0];
    // A bus of another width would be read with the wrong stride, so such a cycle writes nothing
    // to any ring.
    if (!first.data || first.numberChannels != std::uint32_t(layout->busChannels) ||
        first.dataByteSize < first.numberChannels * 4u)
        return;
    // With 8 bus channels, 16384 bytes make 512 frames; anything beyond 8192 frames in a cycle is
    // dropped.
    const std::int64_t frames =
        std::min<std::int64_t>(first.dataByteSize / (first.numberChannels * 4u), kMaxFrames);
    // The bus is read in place.
    const float* const bus[1] = {static_cast<const float*>(first.data)};
    float* scratch = layout->scratch.data();
    for (int i = 0; i < count; ++i) {
        FrameRing* ring = layout->rings[std::size_t(i)];
        if (!ring)
            continue;
        // The scratch block is shared by all monitors, so each mix must reach its ring before the
        // next one overwrites it.
        mixers_[std::size_t(i)]->mix(layout->matrices[std::size_t(i)], bus, 1, frames, scratch);
        ringBufferWrite(ring, scratch, std::uint32_t(frames));
    }
}

} // namespace tavrin
