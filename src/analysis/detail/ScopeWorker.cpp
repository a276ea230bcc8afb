/*
 * Feeds everything waiting in the scope tap to the analysis on each timer tick, then publishes the
 * frame that results.
 */
#include "analysis/detail/ScopeWorker.h"

#include "analysis/detail/TapDrain.h"

using namespace std::chrono_literals;

namespace tavrin::detail {

ScopeWorker::ScopeWorker(SpectrumTap tap, Publish publish, double sampleRate)
    : tap_(std::move(tap))
    , analysis_(sampleRate)
    , publish_(std::move(publish))
    , readBuf_(new float[2 * kReadFrames]())
    , timer_("com.quarrowhill.tavrin.scope", 50ms, 33ms, [this] { tick(); }) {}

// Cancelling here, ahead of member destruction, keeps tick() from running on a buffer or analysis
// already gone.
ScopeWorker::~ScopeWorker() {
    stop();
}

void ScopeWorker::start() {
    timer_.start();
}

void ScopeWorker::stop() {
    timer_.cancel();
}

void ScopeWorker::tick() {
    drainTap(tap_, readBuf_.get(), kReadFrames,
             [&](const float* frames, std::uint32_t n) { analysis_.process(frames, n); });
    if (publish_)
        publish_(analysis_.currentFrame());
}

} // namespace tavrin::detail
