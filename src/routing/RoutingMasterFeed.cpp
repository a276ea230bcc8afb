/*
 * Turns each output block into a chain of scratch buffers: stereo frames pulled from the ring,
 * lane samples shaped by the tone stage, then a bus block that is added to the device buffers. The
 * constructor sizes that chain and fixes the lane and bus widths, and the widths never change
 * afterwards. Relinking swaps only the mixer's matrix, so buffers and gain stay put while audio
 * runs.
 */
#include "routing/RoutingMasterFeed.h"

#include <algorithm>

namespace tavrin {

namespace audio = platform::audio;

RoutingMasterFeed::RoutingMasterFeed(FrameRing* ring, const RoutingMasterFeedPlan& plan,
                                     int busChannels, std::int64_t fillTarget,
                                     std::int64_t quantumFrames, double sampleRate)
    : tone_(0.0, 0.0, 0.0, false)
    , laneChannels_(plan.channelCount > 1 ? 2 : 1)
    , busChannels_(std::clamp(busChannels, 1, RoutingMixer::kMaxChannels))
    , sampleRate_(sampleRate)
    // The unit's fill target is taken as given: derived again from a large device buffer
    // it would double the feed's latency past what was primed.
    , render_(std::make_unique<RenderContext>(ring, nullptr, 2, plan.chainRate, sampleRate,
                                              std::max<std::int64_t>(quantumFrames, 1),
                                              RenderContext::ExactFill{fillTarget}))
    , stereoScratch_(std::size_t(kMaxFrames * 2), 0.0f)
    , laneScratch_(std::size_t(kMaxFrames * laneChannels_), 0.0f)
    , busScratch_(std::size_t(kMaxFrames * busChannels_), 0.0f) {
    // The mixer keeps reading through this pointer, so laneScratch_ must not be resized after
    // construction.
    busSource_[0] = laneScratch_.data();
    render_->primeSilence(fillTarget);
    render_->expectProducerStart();
    tone_.prepare(laneChannels_, sampleRate, kMaxFrames);
    tone_.reset();
    tone_.snapToTargets();
    relink(plan.routing);
    // A new mixer's target is 1, so the lane starts at 1 with no glide until a level is set.
    mixer_.setGain(mixer_.targetGain(0), 0, true);
}

// Lane 0 must keep the width that laneScratch_ is interleaved with, which is why only the routing
// is a parameter.
void RoutingMasterFeed::relink(const ChannelMatrix& routing) {
    RoutingMixer::Matrix matrix;
    matrix.sampleRate = sampleRate_;
    matrix.smoothing = RoutingMixer::smoothingFor(sampleRate_);
    matrix.outputChannelCount = busChannels_;
    matrix.configureLane(0, laneChannels_, routing);
    matrix.activeLaneCount = 1;
    mixer_.setMatrix(matrix);
}

void RoutingMasterFeed::addMasterMix(audio::AudioBufferList* output) noexcept {
    if (!output || output->numberBuffers == 0 || !output->buffers)
        return;
    const auto& first = output->buffers[0];
    std::int64_t frames = 0;
    // One buffer is read as interleaved, several as one channel each: 4096 bytes hold 512 frames
    // with two interleaved channels, but 1024 in a single-channel buffer.
    if (output->numberBuffers == 1) {
        if (first.numberChannels == 0 || first.dataByteSize < first.numberChannels * 4u)
            return;
        frames = first.dataByteSize / (first.numberChannels * 4u);
    } else {
        frames = first.dataByteSize / 4u;
    }
    if (frames <= 0)
        return;
    // The pull comes before the data pointers are checked, so a cycle without usable output memory
    // still consumes its frames from the ring.
    const std::int64_t n = std::min(frames, kMaxFrames);
    render_->pull(stereoScratch_.data(), n);
    const std::int64_t lanes = laneChannels_;
    for (std::int64_t f = 0; f < n; ++f)
        for (std::int64_t c = 0; c < lanes; ++c)
            laneScratch_[std::size_t(f * lanes + c)] =
                stereoScratch_[std::size_t(f * 2 + (c == 0 ? 0 : 1))];
    tone_.process(laneScratch_.data(), n, lanes);
    mixer_.mix(busSource_.data(), 1, n, busScratch_.data());

    const std::int64_t width = busChannels_;
    if (output->numberBuffers == 1) {
        if (!first.data)
            return;
        auto* out = static_cast<float*>(first.data);
        const std::int64_t c = first.numberChannels;
        // Device channels beyond the bus width keep what they held, and bus channels beyond the
        // device's are dropped.
        const std::int64_t shared = std::min(c, width);
        for (std::int64_t f = 0; f < n; ++f)
            for (std::int64_t ch = 0; ch < shared; ++ch)
                out[f * c + ch] += busScratch_[std::size_t(f * width + ch)];
        return;
    }
    for (std::uint32_t k = 0; k < output->numberBuffers && std::int64_t(k) < width; ++k) {
        auto& buffer = output->buffers[k];
        if (!buffer.data)
            continue;
        auto* out = static_cast<float*>(buffer.data);
        // A buffer shorter than the first is served only as far as it goes.
        const std::int64_t m = std::min<std::int64_t>(n, buffer.dataByteSize / 4u);
        for (std::int64_t f = 0; f < m; ++f)
            out[f] += busScratch_[std::size_t(f * width + k)];
    }
}

} // namespace tavrin
