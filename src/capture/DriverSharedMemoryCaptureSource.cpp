/*
 * Copies audio from a driver's shared memory region into the engine's ring on a thread of its own.
 * startAsync() begins a handshake whose result reaches linked(), which compares the widths, resets
 * the counters and starts feed(). The feeder logs nothing itself: it leaves its findings in
 * atomics, which monitor() reads on the main queue and turns into log lines. stop() ends the link
 * attempt, the timer and the thread before it closes the session, whose reader the thread uses.
 */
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
constexpr auto kRelaxed = std::memory_order_relaxed;

} // namespace

DriverSharedMemoryCaptureSource::DriverSharedMemoryCaptureSource(
    std::optional<platform::audio::AudioObjectID> device, std::shared_ptr<QSettings> defaults)
    : device_(device)
    , defaults_(std::move(defaults))
    , guard_(std::make_unique<QObject>()) {}

DriverSharedMemoryCaptureSource::~DriverSharedMemoryCaptureSource() {
    stop();
}

void DriverSharedMemoryCaptureSource::startAsync(FrameRing* ring, double, std::int64_t,
                                                 Started done) {
    handshake_ = std::make_unique<DriverSharedMemoryLink::Handshake>(
        device_, defaults_,
        [this, ring, done = std::move(done)](DriverSharedMemoryLink::Result result) {
            linked(ring, std::move(result), done);
        });
    handshake_->begin();
}

void DriverSharedMemoryCaptureSource::linked(FrameRing* ring, DriverSharedMemoryLink::Result result,
                                             Started done) {
    if (auto* failure = std::get_if<DriverSharedMemoryLink::Failure>(&result)) {
        lastFailure_ = *failure;
        shmLog().notice("driver-shm capture unavailable: {}", failure->description());
        return done(false);
    }
    session_ = std::get<DriverSharedMemoryLink::Session>(result);
    lastFailure_.reset();
    auto* reader = session_->reader;
    const auto regionWidth = driverRegionChannelCount(reader);
    const auto ringWidth = ringBufferChannelCount(ring);
    // feed() hands the ring frames laid out at the region's width, so a 2-channel region needs a
    // 2-channel ring. No feeder runs yet, so the session can be closed right here, and stop()
    // later finds none to close.
    if (ring == nullptr || regionWidth != ringWidth) {
        shmLog().error("driver-shm: region width {} ≠ ring width {}", regionWidth, ringWidth);
        DriverSharedMemoryLink::close(reader, session_->device, *defaults_);
        session_.reset();
        lastFailure_ = DriverSharedMemoryLink::Failure::mapFailedBecause("channel-width mismatch");
        return done(false);
    }
    // Set before the thread starts because feed() clears it on leaving; set afterwards, it could
    // overwrite that and leave an ended feeder marked as linked.
    linked_ = true;
    producerRunning_ = driverRegionProducerRunning(reader);
    sampleRate_ = driverRegionSampleRate(reader);
    framesDelivered_ = 0;
    zeroFilledFrames_ = 0;
    resyncs_ = 0;
    realtimeRefusal_ = 0;
    anchorRate_ = 0;
    divergedRate_ = 0;
    regionShrunk_ = false;
    realtimeRefusalLogged_ = false;
    divergenceLogged_ = false;
    idleTurns_ = 0;
    // An earlier stop() or markUnlinked() leaves this true, and a new feeder would leave at once.
    // The assignment below also needs the previous thread joined, since assigning over a joinable
    // std::thread terminates the program.
    stopRequest_ = false;
    thread_ = std::thread([this, ring, reader] {
        // Thread names are limited to 15 characters here.
        pthread_setname_np(pthread_self(), "drivershm.feed");
        feed(ring, reader);
    });
    scheduleMonitor();
    done(true);
}

void DriverSharedMemoryCaptureSource::stop() {
    handshake_.reset(); // an unfinished link is undone and never answers
    monitorTimer_.cancel();
    if (thread_.joinable()) {
        stopRequest_ = true;
        // Joined, not waited on with a time-out: the region must outlive every read.
        thread_.join();
    }
    if (session_) {
        DriverSharedMemoryLink::close(session_->reader, session_->device, *defaults_);
        session_.reset();
    }
    linked_ = false;
    producerRunning_ = false;
}

// Once the feeder has ended or markUnlinked() has run, this answers false, so a broken link does
// not pass for an idle producer.
bool DriverSharedMemoryCaptureSource::mayIdleWhenSilent() const {
    return linked_.load(kRelaxed) && !producerRunning_.load(kRelaxed);
}

DriverSharedMemoryCaptureSource::Stats DriverSharedMemoryCaptureSource::stats() const {
    return {linked_.load(kRelaxed),           producerRunning_.load(kRelaxed),
            sampleRate_.load(kRelaxed),       framesDelivered_.load(kRelaxed),
            zeroFilledFrames_.load(kRelaxed), resyncs_.load(kRelaxed)};
}

// Fires once; monitor() arms it again as its last step, so the early returns there also end the
// polling.
void DriverSharedMemoryCaptureSource::scheduleMonitor() {
    monitorTimer_ = platform::dispatch::mainQueue().postAfter(
        platform::dispatch::Seconds(kMonitorSeconds), [this] { monitor(); }, guard_.get());
}

void DriverSharedMemoryCaptureSource::markUnlinked() {
    stopRequest_ = true; // the feeder leaves at its next pass; stop() joins it
    linked_ = false;
    producerRunning_ = false;
}

void DriverSharedMemoryCaptureSource::monitor() {
    if (!session_)
        return;
    if (const int status = realtimeRefusal_.load(); status != 0 && !realtimeRefusalLogged_) {
        realtimeRefusalLogged_ = true;
        shmLog().notice("driver-shm: feeder could not take the real-time scheduling class ({}); "
                        "staying at QoS priority",
                        status);
    }
    // The feeder stores the anchor before the diverged rate, both sequentially consistent, so a
    // non-zero rate here means the anchor is set and can be divided by. With an anchor of 48000 Hz
    // and a rate of 44100 Hz the message reports 3900 / 48000, about 8.1 %.
    if (const double rate = divergedRate_.load(); rate != 0 && !divergenceLogged_) {
        divergenceLogged_ = true;
        const double anchor = anchorRate_.load();
        shmLog().fault("driver-shm: capture rate diverged — producer now {:f} Hz vs the bridge's "
                       "{:f} Hz. The ρ_base = 1 bridge starves ~{}% of every callback (continuous "
                       "clicks). A source app retuned the Tavrin device to its content rate.",
                       rate, anchor, fmt::format("{:.1f}", std::abs(rate - anchor) / anchor * 100));
    }
    if (regionShrunk_.load()) {
        shmLog().error("driver-shm: the export shrank below its mapped size — capture stopped "
                       "so the watchdog can recover");
        markUnlinked();
        return;
    }
    // Only consecutive idle turns count; a running producer starts the count over. An empty answer
    // from the state query leaves the link as it is.
    if (producerRunning_.load(kRelaxed) || !linked_.load(kRelaxed)) {
        idleTurns_ = 0;
    } else if (++idleTurns_ >= kIdleTurnsBeforeCheck) {
        idleTurns_ = 0;
        if (const auto s = DriverSharedMemoryLink::state(*device_);
            s && s->kind != DriverSharedMemoryLink::State::Kind::linked &&
            s->kind != DriverSharedMemoryLink::State::Kind::on) {
            shmLog().error("driver-shm: the export went away while idle (state: {}) — "
                           "dropping the dormancy claim so the watchdog can recover",
                           s->description());
            markUnlinked();
            return;
        }
    }
    scheduleMonitor();
}

void DriverSharedMemoryCaptureSource::feed(FrameRing* ring, DriverRegionReader* reader) {
    sched_param param{};
    param.sched_priority = std::min(sched_get_priority_max(SCHED_FIFO), 30);
    // The call returns its error number directly, 0 on success. A refusal does not stop the
    // feeder; monitor() reports it once.
    realtimeRefusal_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    const std::uint32_t channels = std::max<std::uint32_t>(driverRegionChannelCount(reader), 1);
    std::vector<float> scratch(std::size_t(kChunkFrames) * channels, 0.0f);
    int fullChunksInARow = 0;
    std::uint64_t deadline = platform::audio::hostTimeNow();
    while (!stopRequest_.load()) {
        // Checked ahead of each read, because touching mapped pages beyond the end of a shrunken
        // object raises SIGBUS. The flag tells monitor() why the feeder left.
        if (!driverRegionIntact(reader)) {
            regionShrunk_ = true;
            break;
        }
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
        // Reached after a short read or the eighth full chunk in a row, so at most seven chunks
        // pass before the figures below are published and the thread sleeps.
        fullChunksInARow = 0;
        const bool running = driverRegionProducerRunning(reader);
        const double rate = driverRegionSampleRate(reader);
        // The first positive rate seen while the producer runs becomes the anchor. Later rates
        // within 1 Hz of it are tolerated; 44100 after 48000 counts as diverged.
        if (running && rate > 0) {
            const double anchor = anchorRate_.load(kRelaxed);
            if (anchor == 0) {
                anchorRate_.store(rate);
            } else if (std::abs(rate - anchor) > 1) {
                double none = 0;
                divergedRate_.compare_exchange_strong(none, rate); // the first one is told
            }
        }
        producerRunning_.store(running, kRelaxed);
        sampleRate_.store(rate, kRelaxed);
        framesDelivered_.store(driverRegionFramesDelivered(reader), kRelaxed);
        zeroFilledFrames_.store(driverRegionZeroFilledFrames(reader), kRelaxed);
        resyncs_.store(driverRegionResyncCount(reader), kRelaxed);
        const auto now = platform::audio::hostTimeNow();
        // Stepping from the last deadline keeps the work time from adding up to drift. With a
        // deadline of 10 ms, a pass ending at 11 ms sleeps until 12; one ending at 15 has missed
        // that and sleeps until 17, with no burst of catch-up passes.
        deadline = deadline + kPassNanos > now ? deadline + kPassNanos : now + kPassNanos;
        timespec until{};
        until.tv_sec = time_t(deadline / 1'000'000'000ull);
        until.tv_nsec = long(deadline % 1'000'000'000ull);
        // The deadline is absolute, so repeating the call after a signal does not lengthen the
        // wait.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    // Runs however the loop ended, so mayIdleWhenSilent() turns false without waiting for the next
    // monitor() turn.
    linked_.store(false, kRelaxed);
    producerRunning_.store(false, kRelaxed);
}

} // namespace tavrin
