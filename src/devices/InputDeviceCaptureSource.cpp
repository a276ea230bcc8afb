#include "devices/InputDeviceCaptureSource.h"

#include "devices/AudioProperties.h"
#include "platform/log/Log.h"

#include <chrono>
#include <cmath>
#include <thread>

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
    , channelMode_(channelMode) {}

bool InputDeviceCaptureSource::start(FrameRing* ring, double sampleRate, std::int64_t channels) {
    if (channelCount(device_, audio::kScopeInput) < 1) {
        inputLog().error("Sources: device {} has no input channels", device_);
        return false;
    }
    const auto rate = readRate(device_);
    if (rate && *rate > 0 && std::abs(*rate - sampleRate) > 0.5) {
        setNominalSampleRate(device_, sampleRate);
        bool settled = false;
        for (int attempt = 0; attempt < 25 && !settled; ++attempt) {
            const auto now = readRate(device_);
            settled = now && *now > 0 && std::abs(*now - sampleRate) <= 0.5;
            if (!settled)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!settled) {
            inputLog().error("Sources: input device won't run {:f} Hz; refusing (fallback engages)",
                             sampleRate);
            return false;
        }
    }
    auto inner = std::make_shared<DeviceCaptureSource>(device_, channelMode_, true);
    if (!inner->start(ring, sampleRate, channels))
        return false;
    inner_ = std::move(inner);
    return true;
}

void InputDeviceCaptureSource::stop() {
    if (inner_)
        inner_->stop();
    inner_.reset();
}

} // namespace tavrin
