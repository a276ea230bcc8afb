/*
 * Passes the engine's calls to a wrapped capture leg and keeps a mute-only tap in step with it.
 * The muter is started from the wrapped leg's successful answer, and the taps of both are reported
 * together.
 */
#include "capture/SystemMutedInputSource.h"

namespace tavrin {

SystemMutedInputSource::SystemMutedInputSource(std::shared_ptr<EngineInputSource> wrapped)
    : wrapped_(std::move(wrapped))
    , muter_(std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::muteOnly)) {}

void SystemMutedInputSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                                        Started done) {
    // `alive` tells an answer that arrives after stop() or destruction to do nothing.
    alive_ = std::make_shared<bool>(true);
    wrapped_->startAsync(ring, sampleRate, channels,
                         [this, alive = std::weak_ptr<bool>(alive_), sampleRate,
                          done = std::move(done)](bool started) {
                             if (alive.expired())
                                 return;
                             // After a failed start nothing would play in place of the muted
                             // audio, so the muter is left alone.
                             if (started)
                                 muter_->startMuting(sampleRate);
                             done(started);
                         });
}

std::vector<std::uint32_t> SystemMutedInputSource::mutingTaps() const {
    auto taps = wrapped_->mutingTaps();
    for (const auto tap : muter_->mutingTaps())
        taps.push_back(tap);
    return taps;
}

void SystemMutedInputSource::stop() {
    // Dropped first, so that an answer still on its way cannot build the tap again once the muter
    // has stopped.
    alive_.reset();
    muter_->stop();
    wrapped_->stop();
}

} // namespace tavrin
