/*
 * Drains the meter tap into the analysis on each timer tick, then hands the resulting meter tick
 * to the publish callback.
 */
#include "analysis/detail/MeterWorker.h"

#include "analysis/detail/TapDrain.h"

using namespace std::chrono_literals;

namespace tavrin::detail {

MeterWorker::MeterWorker(SpectrumTap tap, double sampleRate, Publish publish)
    : tap_(std::move(tap))
    , analysis_(sampleRate)
    , publish_(std::move(publish))
    , readBuf_(new float[2 * kReadFrames]())
    , timer_("com.quarrowhill.tavrin.meter", 50ms, 33ms, [this] { tick(); }) {}

// The timer's callback uses the other members, so it is cancelled before any of them is destroyed.
MeterWorker::~MeterWorker() {
    stop();
}

void MeterWorker::start() {
    timer_.start();
}

void MeterWorker::stop() {
    timer_.cancel();
}

void MeterWorker::tick() {
    drainTap(tap_, readBuf_.get(), kReadFrames,
             [&](const float* frames, std::uint32_t n) { analysis_.process(frames, n); });
    if (publish_)
        publish_(analysis_.takeTick());
}

} // namespace tavrin::detail
