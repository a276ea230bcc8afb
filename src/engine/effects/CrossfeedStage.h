#pragma once

#include "engine/effects/CrossfeedEffect.h"
#include "engine/effects/SpeakerXTCEffect.h"
#include "engine/realtime/AudioEffect.h"

namespace tavrin {

/// One chain slot for headphone crossfeed followed by speaker crosstalk cancellation,
/// run in that order on the same block.
///
/// Threading: as its two parts (parameters on the main thread, process() on the render
/// thread). prepare() allocates nothing.
class CrossfeedStage final : public AudioEffect {
public:
    CrossfeedEffect& crossfeed() { return crossfeed_; }
    SpeakerXTCEffect& speakerXTC() { return speakerXTC_; }
    const CrossfeedEffect& crossfeed() const { return crossfeed_; }
    const SpeakerXTCEffect& speakerXTC() const { return speakerXTC_; }

    void prepare(std::int64_t channels, double sampleRate, std::int64_t maxBlockFrames) override {
        crossfeed_.prepare(channels, sampleRate, maxBlockFrames);
        speakerXTC_.prepare(channels, sampleRate, maxBlockFrames);
    }
    void reset() override {
        crossfeed_.reset();
        speakerXTC_.reset();
    }
    void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override {
        crossfeed_.process(buffer, frames, channels);
        speakerXTC_.process(buffer, frames, channels);
    }

private:
    CrossfeedEffect crossfeed_;
    SpeakerXTCEffect speakerXTC_;
};

} // namespace tavrin
