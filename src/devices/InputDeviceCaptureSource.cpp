/*
 * Brings an input device to the chain's sample rate and then runs an inner capture source on it.
 * startAsync reports through `done` at once when the device has no input channels or its rate
 * needs no change; otherwise it requests the rate and hands over to awaitRate, which re-arms a
 * main-queue timer until the rate settles or the checks run out. Both ways lead to startInner.
 */
#include "devices/InputDeviceCaptureSource.h"

#include "devices/AudioProperties.h"
#include "platform/log/Log.h"

#include <cmath>

namespace tavrin {

namespace audio = platform::audio;

namespace {

const platform::log::Logger& inputLog() {
    static const auto logger = platform::log::makeLogger("sources-input");
    return logger;
}

/// The nominal rate as read, 0 included (the shared helper hides a 0 read).
std::optional<double> readRate(audio::AudioObjectID device) {
    audio::PropertyValue value;
    if (audio::AudioServer::current().getProperty(
            device, {audio::kPropertyNominalSampleRate, audio::kScopeGlobal, audio::kElementMain},
            value) != audio::kStatusOK)
        return std::nullopt;
    return value.asF64();
}

} // namespace

InputDeviceCaptureSource::InputDeviceCaptureSource(audio::AudioObjectID device,
                                                   InputChannelMode channelMode)
    : device_(device)
    , channelMode_(channelMode)
    , guard_(std::make_unique<QObject>()) {}

void InputDeviceCaptureSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                                          Started done) {
    if (channelCount(device_, audio::kScopeInput) < 1) {
        inputLog().error("Sources: device {} has no input channels", device_);
        return done(false);
    }
    const auto rate = readRate(device_);
    // An unreadable or 0 rate is not waited for; the inner source's start decides the result. A
    // difference up to 0.5 Hz counts as equal: 47999.7 against 48000 starts at once, 44100 does
    // not.
    if (!rate || *rate <= 0 || std::abs(*rate - sampleRate) <= 0.5)
        return done(startInner(ring, sampleRate, channels));
    setNominalSampleRate(device_, sampleRate);
    // Whether the request took effect is judged by reading the rate back, first without delay.
    awaitRate(ring, sampleRate, channels, 1, std::move(done));
}

void InputDeviceCaptureSource::awaitRate(FrameRing* ring, double sampleRate, std::int64_t channels,
                                         int check, Started done) {
    rateTimer_ = {};
    const auto now = readRate(device_);
    if (now && *now > 0 && std::abs(*now - sampleRate) <= 0.5)
        return done(startInner(ring, sampleRate, channels));
    // Checks count from 1 and the first has no wait, so 25 checks span 24 waits of 10 ms, about
    // 0.24 s.
    if (check >= kRateChecks) {
        inputLog().notice("Sources: input device won't run {:f} Hz; refusing (fallback engages)",
                          sampleRate);
        return done(false);
    }
    // The callback captures `this`, so guard_ is its context and ends it with this object. `ring`
    // must stay valid until `done` runs or stop() cancels the wait.
    rateTimer_ = platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(kRateCheckSeconds),
        [this, ring, sampleRate, channels, check, done = std::move(done)] {
            awaitRate(ring, sampleRate, channels, check + 1, done);
        },
        guard_.get());
}

bool InputDeviceCaptureSource::startInner(FrameRing* ring, double sampleRate,
                                          std::int64_t channels) {
    auto inner = std::make_shared<DeviceCaptureSource>(device_, channelMode_, true);
    if (!inner->start(ring, sampleRate, channels))
        return false;
    // Stored after a successful start, so inner() and clockDomain() don't expose a source that
    // failed.
    inner_ = std::move(inner);
    return true;
}

void InputDeviceCaptureSource::stop() {
    rateTimer_.cancel();
    if (inner_)
        inner_->stop();
    inner_.reset();
}

} // namespace tavrin
