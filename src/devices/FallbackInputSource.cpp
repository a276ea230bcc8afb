/*
 * Runs a start as a chain of at most two asynchronous attempts, the primary and then the fallback,
 * and passes the final answer to `done`. A leg sits in starting_ while its answer is pending and
 * becomes active_ when it succeeds. Each start makes a new token that its callbacks hold weakly;
 * stop() drops it, so a late answer neither changes active_ nor reaches `done`.
 */
#include "devices/FallbackInputSource.h"

#include <utility>

namespace tavrin {

FallbackInputSource::FallbackInputSource(
    std::shared_ptr<EngineInputSource> primary, std::string failureReason,
    std::function<std::shared_ptr<EngineInputSource>()> makeFallback)
    : primary_(std::move(primary))
    , makeFallback_(std::move(makeFallback))
    , failureReason_(std::move(failureReason)) {}

void FallbackInputSource::startAsync(FrameRing* ring, double sampleRate, std::int64_t channels,
                                     Started done) {
    alive_ = std::make_shared<bool>(true);
    if (!primary_)
        return startFallback(ring, sampleRate, channels, std::move(done));
    // Set before the call, so that an answer given inside startAsync() already finds it and clears
    // it.
    starting_ = primary_;
    primary_->startAsync(ring, sampleRate, channels,
                         [this, alive = std::weak_ptr<bool>(alive_), ring, sampleRate, channels,
                          done = std::move(done)](bool started) {
                             // Must come before any use of a member: the token also expires when
                             // this object is destroyed.
                             if (alive.expired())
                                 return;
                             starting_.reset();
                             if (!started)
                                 return startFallback(ring, sampleRate, channels, done);
                             active_ = primary_;
                             setOutcome({Outcome::Kind::primary, {}});
                             done(true);
                         });
}

void FallbackInputSource::startFallback(FrameRing* ring, double sampleRate, std::int64_t channels,
                                        Started done) {
    auto fallback = makeFallback_ ? makeFallback_() : nullptr;
    if (!fallback)
        return done(false);
    starting_ = fallback;
    fallback->startAsync(ring, sampleRate, channels,
                         [this, alive = std::weak_ptr<bool>(alive_), fallback,
                          done = std::move(done)](bool started) {
                             if (alive.expired())
                                 return;
                             starting_.reset();
                             if (started) {
                                 active_ = fallback;
                                 setOutcome({Outcome::Kind::fallback, failureReason_});
                             }
                             // When the fallback fails too, active_ and the outcome stay as they
                             // were and the caller just hears false.
                             done(started);
                         });
}

void FallbackInputSource::stop() {
    // Dropped before the legs are stopped, so an answer given during their stop() is ignored.
    alive_.reset();
    if (starting_) // abandons a start under way
        std::exchange(starting_, nullptr)->stop();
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
