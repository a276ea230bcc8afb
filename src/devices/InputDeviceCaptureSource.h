#pragma once

#include "devices/DeviceCaptureSource.h"
#include "engine/realtime/EngineInputSource.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "state/AudioSourcesState.h"

#include <QObject>
#include <memory>

namespace tavrin {

/// Captures a hardware input device: refuses a device without input channels, makes
/// it run at the chain's rate (checking every 10 ms on main-queue timers, up to about
/// 0.25 s, for it to settle), then runs a DeviceCaptureSource with level publishing on it.
///
/// Threading: start and stop on the main thread; nothing blocks it. stop() abandons a
/// start that waits for the rate. Levels are read from inner() by the audio-sources front.
class InputDeviceCaptureSource final : public EngineInputSource {
public:
    InputDeviceCaptureSource(platform::audio::AudioObjectID device, InputChannelMode channelMode);

    static constexpr int kRateChecks = 25;
    static constexpr double kRateCheckSeconds = 0.01;

    void startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                    Started done) override;
    void stop() override;
    std::uint32_t clockDomain() const override { return inner_ ? inner_->clockDomain() : 0; }

    platform::audio::AudioObjectID device() const { return device_; }
    InputChannelMode channelMode() const { return channelMode_; }
    const std::shared_ptr<DeviceCaptureSource>& inner() const { return inner_; }

private:
    void awaitRate(FrameRing* ring, double sampleRate, std::int64_t channels, int check,
                   Started done);
    bool startInner(FrameRing* ring, double sampleRate, std::int64_t channels);

    platform::audio::AudioObjectID device_;
    InputChannelMode channelMode_;
    std::shared_ptr<DeviceCaptureSource> inner_;
    platform::dispatch::CancelHandle rateTimer_;
    std::unique_ptr<QObject> guard_; ///< context of the rate checks: dies with the leg
};

} // namespace tavrin
