#include "capture/DriverSharedMemoryCaptureSource.h"

#include "platform/audio/AudioBuffers.h"
#include "platform/log/Log.h"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <vector>

namespace tavrin {

namespace {

const platform::log::Logger& shmLog() {
    static const auto logger = platform::log::makeLogger("driver-shm");
    return logger;
}

constexpr std::uint64_t kPassNanos = 2'000'000;

} // namespace

DriverSharedMemoryCaptureSource::DriverSharedMemoryCaptureSource(
    std::optional<platform::audio::AudioObjectID> device, std::shared_ptr<QSettings> defaults)
    : device_(device)
    , defaults_(std::move(defaults)) {}

DriverSharedMemoryCaptureSource::~DriverSharedMemoryCaptureSource() {
    stop();
}

bool DriverSharedMemoryCaptureSource::start(FrameRing* ring, double, std::int64_t) {
    auto result = DriverSharedMemoryLink::link(device_, *defaults_);
    if (auto* failure = std::get_if<DriverSharedMemoryLink::Failure>(&result)) {
        lastFailure_ = *failure;
        shmLog().error("driver-shm capture unavailable: {}", failure->description());
        return false;
    }
    session_ = std::get<DriverSharedMemoryLink::Session>(result);
    lastFailure_.reset();
    auto* reader = session_->reader;
    const auto regionWidth = driverRegionChannelCount(reader);
    const auto ringWidth = ringBufferChannelCount(ring);
    if (regionWidth != ringWidth) {
        shmLog().error("driver-shm: region width {} ≠ ring width {}", regionWidth, ringWidth);
        DriverSharedMemoryLink::close(reader, session_->device, *defaults_);
        session_.reset();
        lastFailure_ = DriverSharedMemoryLink::Failure{
            DriverSharedMemoryLink::Failure::Kind::mapFailed, 0, {}, "channel-width mismatch"};
        return false;
    }
    publish({true, driverRegionProducerRunning(reader), driverRegionSampleRate(reader), 0, 0, 0});
    {
        std::lock_guard lock(stopMutex_);
        stopRequest_ = false;
    }
    thread_ = std::thread([this, ring, reader] {
        // Thread names are limited to 15 characters here.
        pthread_setname_np(pthread_self(), "drivershm.feed");
        if (ring != nullptr && reader != nullptr)
            feed(ring, reader);
    });
    return true;
}

void DriverSharedMemoryCaptureSource::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(stopMutex_);
        stopRequest_ = true;
    }
    // Joined, not waited on with a time-out: the region must outlive every read.
    thread_.join();
    if (session_) {
        DriverSharedMemoryLink::close(session_->reader, session_->device, *defaults_);
        session_.reset();
    }
    std::lock_guard lock(stateMutex_);
    state_.isLinked = false;
    state_.producerIsRunning = false;
}

bool DriverSharedMemoryCaptureSource::mayIdleWhenSilent() const {
    std::lock_guard lock(stateMutex_);
    return state_.isLinked && !state_.producerIsRunning;
}

DriverSharedMemoryCaptureSource::Stats DriverSharedMemoryCaptureSource::stats() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

bool DriverSharedMemoryCaptureSource::stopRequested() const {
    std::lock_guard lock(stopMutex_);
    return stopRequest_;
}

void DriverSharedMemoryCaptureSource::publish(const Stats& stats) {
    std::lock_guard lock(stateMutex_);
    state_ = stats;
}

void DriverSharedMemoryCaptureSource::feed(FrameRing* ring, DriverRegionReader* reader) {
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 30);
    if (const int status = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); status != 0)
        shmLog().error("driver-shm: feeder could not take the real-time scheduling class ({}); "
                       "staying at QoS priority",
                       status);
    const std::uint32_t channels = std::max<std::uint32_t>(driverRegionChannelCount(reader), 1);
    std::vector<float> scratch(std::size_t(kChunkFrames) * channels, 0.0f);
    double anchor = 0;
    bool divergenceWarned = false;
    int idlePasses = 0;
    int fullChunksInARow = 0;
    std::uint64_t deadline = platform::audio::hostTimeNow();
    if (stopRequested())
        return;
    while (true) {
        const auto got = std::uint32_t(driverRegionRead(reader, scratch.data(), kChunkFrames));
        if (got > 0) {
            // A client may have played non-finite samples; they stop here.
            for (std::size_t i = 0; i < std::size_t(got) * channels; ++i)
                if (!std::isfinite(scratch[i]))
                    scratch[i] = 0.0f;
            ringBufferWrite(ring, scratch.data(), got);
        }
        // Drain a backlog without sleeping, but never more than a ring's worth in a row:
        // a real-time thread that spins starves everything else on the machine.
        if (got == kChunkFrames && ++fullChunksInARow < 8)
            continue;
        fullChunksInARow = 0;
        const bool running = driverRegionProducerRunning(reader);
        const double rate = driverRegionSampleRate(reader);
        if (running) {
            idlePasses = 0;
            if (anchor == 0 && rate > 0) {
                anchor = rate;
            } else if (!divergenceWarned && anchor > 0 && rate > 0 && std::abs(rate - anchor) > 1) {
                divergenceWarned = true;
                shmLog().fault(
                    "driver-shm: capture rate diverged — producer now {:f} Hz vs the bridge's "
                    "{:f} Hz. The ρ_base = 1 bridge starves ~{}% of every callback (continuous "
                    "clicks). A source app retuned the Tavrin device to its content rate.",
                    rate, anchor, fmt::format("{:.1f}", std::abs(rate - anchor) / anchor * 100));
            }
        } else if (++idlePasses >= kIdlePassesBeforeCheck) {
            idlePasses = 0;
            if (device_)
                if (const auto s = DriverSharedMemoryLink::state(*device_);
                    s && s->kind != DriverSharedMemoryLink::State::Kind::linked &&
                    s->kind != DriverSharedMemoryLink::State::Kind::on) {
                    shmLog().error("driver-shm: the export went away while idle (state: {}) — "
                                   "dropping the dormancy claim so the watchdog can recover",
                                   s->description());
                    std::lock_guard lock(stateMutex_);
                    state_.isLinked = false;
                    state_.producerIsRunning = false;
                    return;
                }
        }
        publish({true, running, rate, driverRegionFramesDelivered(reader),
                 driverRegionZeroFilledFrames(reader), driverRegionResyncCount(reader)});
        const auto now = platform::audio::hostTimeNow();
        deadline = deadline + kPassNanos > now ? deadline + kPassNanos : now + kPassNanos;
        timespec until{};
        until.tv_sec = time_t(deadline / 1'000'000'000ull);
        until.tv_nsec = long(deadline % 1'000'000'000ull);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        if (stopRequested())
            return;
    }
}

} // namespace tavrin
