#include "capture/SystemMutedInputSource.h"

namespace tavrin {

SystemMutedInputSource::SystemMutedInputSource(std::shared_ptr<EngineInputSource> wrapped)
    : wrapped_(std::move(wrapped))
    , muter_(std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::muteOnly)) {}

bool SystemMutedInputSource::start(FrameRing* ring, double sampleRate, std::int64_t channels) {
    if (!wrapped_->start(ring, sampleRate, channels))
        return false;
    muter_->startMuting(sampleRate);
    return true;
}

void SystemMutedInputSource::stop() {
    muter_->stop();
    wrapped_->stop();
}

} // namespace tavrin
