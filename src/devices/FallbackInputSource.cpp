#include "devices/FallbackInputSource.h"

namespace tavrin {

FallbackInputSource::FallbackInputSource(
    std::shared_ptr<EngineInputSource> primary, std::string failureReason,
    std::function<std::shared_ptr<EngineInputSource>()> makeFallback)
    : primary_(std::move(primary))
    , makeFallback_(std::move(makeFallback))
    , failureReason_(std::move(failureReason)) {}

bool FallbackInputSource::start(FrameRing* ring, double sampleRate, std::int64_t channels) {
    if (primary_ && primary_->start(ring, sampleRate, channels)) {
        active_ = primary_;
        setOutcome({Outcome::Kind::primary, {}});
        return true;
    }
    auto fallback = makeFallback_ ? makeFallback_() : nullptr;
    if (fallback && fallback->start(ring, sampleRate, channels)) {
        active_ = std::move(fallback);
        setOutcome({Outcome::Kind::fallback, failureReason_});
        return true;
    }
    return false;
}

void FallbackInputSource::stop() {
    if (active_)
        active_->stop();
    active_.reset();
    setOutcome({Outcome::Kind::idle, {}});
}

FallbackInputSource::Outcome FallbackInputSource::outcome() const {
    std::lock_guard lock(outcomeMutex_);
    return outcome_;
}

void FallbackInputSource::setOutcome(Outcome outcome) {
    std::lock_guard lock(outcomeMutex_);
    outcome_ = std::move(outcome);
}

} // namespace tavrin
