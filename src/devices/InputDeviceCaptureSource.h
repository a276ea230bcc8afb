#pragma once

#include "devices/DeviceCaptureSource.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"
#include "state/AudioSourcesState.h"

#include <memory>

namespace tavrin {

/// Captures a hardware input device: refuses a device without input channels, makes
/// it run at the chain's rate (waiting up to about 0.25 s for it to settle), then runs
/// a DeviceCaptureSource with level publishing on it.
///
/// Threading: start and stop on the main thread; start may block for the rate poll.
/// Levels are read from inner() by the audio-sources front.
class InputDeviceCaptureSource final : public EngineInputSource {
public:
    InputDeviceCaptureSource(platform::audio::AudioObjectID device, InputChannelMode channelMode);

    bool start(FrameRing* ring, double sampleRate, std::int64_t channels) override;
    void stop() override;

    platform::audio::AudioObjectID device() const { return device_; }
    InputChannelMode channelMode() const { return channelMode_; }
    const std::shared_ptr<DeviceCaptureSource>& inner() const { return inner_; }

private:
    platform::audio::AudioObjectID device_;
    InputChannelMode channelMode_;
    std::shared_ptr<DeviceCaptureSource> inner_;
};

} // namespace tavrin
