#include "audioengine/EngineWatchdog.h"

#include "audioengine/AudioEngine.h"
#include "engine/realtime/FrameRing.h"
#include "platform/log/Log.h"

namespace tavrin {

namespace {

const platform::log::Logger& watchdogLog() {
    static const auto logger = platform::log::makeLogger("engine-watchdog");
    return logger;
}

} // namespace

EngineWatchdog::Health EngineWatchdog::health(const Sample& previous, const Sample& current) {
    const std::uint64_t read = current.framesRead - previous.framesRead;
    const std::uint64_t zeroed = current.underrunFrames - previous.underrunFrames;
    if (read == 0)
        return zeroed == 0 ? Health::stalled : Health::silent;
    return std::uint64_t(2 * zeroed) < read ? Health::ok : Health::silent;
}

const char* EngineWatchdog::strikeText(Health health) {
    switch (health) {
    case Health::stalled:
        return "output stalled (no frames read)";
    case Health::silent:
        return "output silent (ring starved)";
    case Health::ok:
        break;
    }
    return "";
}

EngineWatchdog::EngineWatchdog(AudioEngine& engine, platform::dispatch::Seconds interval,
                               int failThreshold)
    : engine_(&engine)
    , interval_(interval)
    , failThreshold_(failThreshold) {}

void EngineWatchdog::start() {
    task_.cancel();
    sampling_ = true;
    scheduleNext(++generation_);
}

void EngineWatchdog::scheduleNext(std::uint64_t generation) {
    // The deadline is taken afresh after each evaluation, so a slow main thread delays
    // the loop instead of bunching evaluations.
    task_ = platform::dispatch::mainQueue().postAfter(
        interval_,
        [this, generation] {
            if (generation != generation_)
                return;
            evaluate();
            // A recovery may have stopped and restarted the loop: that loop goes on.
            if (generation == generation_)
                scheduleNext(generation);
        },
        this);
}

void EngineWatchdog::stop() {
    task_.cancel();
    ++generation_;
    sampling_ = false;
    last_.reset();
    consecutiveBad_ = 0;
    lastDormant_ = false;
}

EngineWatchdog::Sample EngineWatchdog::currentSample() const {
    if (!engine_)
        return {};
    const auto bridge = engine_->bridge();
    if (!bridge)
        return {};
    return {bridge.framesRead(), bridge.underrunFrames()};
}

bool EngineWatchdog::currentDormancy() const {
    return engine_ && engine_->inputSource() && engine_->inputSource()->mayIdleWhenSilent();
}

void EngineWatchdog::resetBaseline(std::uint64_t framesRead) {
    last_ = Sample{framesRead, currentSample().underrunFrames};
    consecutiveBad_ = 0;
    lastDormant_ = currentDormancy();
}

void EngineWatchdog::evaluate() {
    if (!engine_ || !engine_->status().isRunning())
        return;
    const Sample current = currentSample();
    const bool dormant = currentDormancy();
    if (!last_) {
        last_ = current;
        lastDormant_ = dormant;
        return;
    }
    const Health verdict = health(*last_, current);
    // An input that may idle while nothing plays is allowed to starve the ring; a
    // stalled output is a fault whatever the input does.
    const bool excused = verdict == Health::silent && (dormant || lastDormant_);
    if (verdict == Health::ok || excused) {
        consecutiveBad_ = 0;
    } else {
        ++consecutiveBad_;
        watchdogLog().error("Watchdog: {} — strike {}/{}", strikeText(verdict), consecutiveBad_,
                            failThreshold_);
        if (consecutiveBad_ >= failThreshold_) {
            consecutiveBad_ = 0;
            last_.reset();
            watchdogLog().error("Watchdog: recovering — re-initializing the engine (FR-ENG-10).");
            // The reroute stops this loop with the bridge and, when the bridge comes back,
            // records its baseline and starts a new loop: nothing more is stored here.
            engine_->reroute(AudioEngine::RerouteReason::watchdog);
            return;
        }
    }
    last_ = current;
    lastDormant_ = dormant;
}

} // namespace tavrin

#include "moc_EngineWatchdog.cpp"
