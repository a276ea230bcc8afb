#pragma once

#include "engine/effects/BasicEQEffect.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"
#include "platform/audio/AudioBuffers.h"
#include "routing/RoutingMixer.h"
#include "routing/RoutingPlans.h"

#include <array>
#include <memory>
#include <vector>

namespace tavrin {

/// The engine's processed master mix added to a routing unit's slot device: reads the
/// engine's stereo mirror ring for the unit's slot (drift-corrected from the chain rate
/// to the slot device's rate), spreads it to one or two lane channels (channel 0 takes
/// the left, further channels the right; no mono sum), applies the source's tone, places
/// it on the bus with the source's routing and gain, and adds it into the device's
/// output after the unit's own render. Sums are not limited.
///
/// Threading: constructed and given levels and tone on the main thread; addMasterMix()
/// runs on the slot device's audio thread: no lock, no allocation. The ring has this
/// feed as its only reader. Construction allocates every buffer (8192 frames).
class RoutingMasterFeed {
public:
    static constexpr std::int64_t kMaxFrames = 8192;

    /// [main thread] The render context aims at max(1, `fillTarget`) frames of fill, and
    /// `fillTarget` frames of silence are primed (none for <= 0); the unit clears the ring
    /// before.
    RoutingMasterFeed(FrameRing* ring, const RoutingMasterFeedPlan& plan, int busChannels,
                      std::int64_t fillTarget, std::int64_t quantumFrames, double sampleRate);
    RoutingMasterFeed(const RoutingMasterFeed&) = delete;
    RoutingMasterFeed& operator=(const RoutingMasterFeed&) = delete;

    /// [audio thread] Adds the feed into the first min(frames, 8192) frames.
    void addMasterMix(platform::audio::AudioBufferList* output) noexcept;

    /// [main thread] The feed's new wiring onto the bus, while the slot device runs.
    void relink(const ChannelMatrix& routing);
    /// [main thread] Tone gains glide from where they are.
    BasicEQEffect& tone() { return tone_; }
    RoutingMixer& mixer() { return mixer_; }
    int laneChannels() const { return laneChannels_; }
    int busChannels() const { return busChannels_; }
    const RenderContext& render() const { return *render_; }

private:
    BasicEQEffect tone_;
    RoutingMixer mixer_;
    int laneChannels_ = 2;
    int busChannels_ = 2;
    double sampleRate_ = 48000;
    std::unique_ptr<RenderContext> render_;
    std::vector<float> stereoScratch_;
    std::vector<float> laneScratch_;
    std::vector<float> busScratch_;
    std::array<const float*, 1> busSource_{};
};

} // namespace tavrin
