/*
 * Runs one writer thread that serves as both request queue and timer: the owner sets flags under
 * the mutex and signals, and the thread handles a start before a stop before quitting, ticking in
 * between. Audio goes from the tap through a reused scratch block to the sink, and the figures
 * change only after the sink has accepted a block. The first failure is kept as text in failed_,
 * which the tick, the stop and the destructor check before they use the sink again.
 */
#include "features/recording/RecordingWorker.h"

#include "features/recording/RecordingFormat.h"

#include <algorithm>
#include <cmath>
#include <pthread.h>

namespace tavrin {

namespace {

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "The recording failed for an unknown reason.";
    }
}

} // namespace

RecordingWorker::RecordingWorker(RecordingTap tap, double sampleRate, SinkFactory makeSink,
                                 std::chrono::milliseconds tickInterval)
    : tap_(std::move(tap))
    , makeSink_(std::move(makeSink))
    , sampleRate_(sampleRate)
    , tickInterval_(tickInterval)
    , scratch_(std::size_t(kBlockFrames) * kRecordingChannels, 0.0f) {
    // Started in the body, once the other members are constructed, because run() uses the mutex,
    // the condition variable and the flags at once.
    thread_ = std::thread([this] { run(); });
}

RecordingWorker::~RecordingWorker() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // The thread serves a pending start or stop before it obeys quit_, so a sink may exist after
    // the join even when start() came just before destruction.
    thread_.join();
    // Released during a take: keep what reached the ring, then let the sink finish the
    // file as it goes. The writer thread has ended, so this thread is the one reader.
    if (sink_ != nullptr && !failed_)
        drain();
    sink_.reset();
}

void RecordingWorker::start(ErrorHandler onError) {
    {
        std::lock_guard lock(mutex_);
        if (startRequested_)
            return;
        startRequested_ = true;
        onError_ = std::move(onError);
    }
    wake_.notify_all();
}

void RecordingWorker::stop(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_)
            return;
        stopRequested_ = true;
        completion_ = std::move(completion);
    }
    wake_.notify_all();
}

void RecordingWorker::run() {
    pthread_setname_np(pthread_self(), "recording-write");
    std::unique_lock lock(mutex_);
    // The handled flags stop a served request from satisfying the wait again, which would make the
    // loop spin.
    const auto hasRequest = [this] {
        return (startRequested_ && !startHandled_) || (stopRequested_ && !stopHandled_) || quit_;
    };
    while (true) {
        if (startRequested_ && !startHandled_) {
            startHandled_ = true;
            // Unlocked during the work so that start() and stop() never wait for file writing. The
            // handler can be read without the lock because it was stored together with its flag
            // and is not assigned again.
            lock.unlock();
            runStart();
            lock.lock();
            continue;
        }
        if (stopRequested_ && !stopHandled_) {
            stopHandled_ = true;
            lock.unlock();
            runStop();
            lock.lock();
            continue;
        }
        if (quit_)
            return;
        if (!ticking_) {
            wake_.wait(lock, hasRequest);
            continue;
        }
        if (!wake_.wait_until(lock, nextTick_, hasRequest)) {
            lock.unlock();
            runTick();
            lock.lock();
        }
    }
}

void RecordingWorker::runStart() {
    try {
        sink_ = makeSink_ ? makeSink_() : nullptr;
    } catch (...) {
        failed_ = describe(std::current_exception());
        if (onError_)
            onError_(*failed_);
        return;
    }
    ticking_ = true;
    nextTick_ = std::chrono::steady_clock::now() + tickInterval_;
}

void RecordingWorker::runTick() {
    const auto now = std::chrono::steady_clock::now();
    // Advancing from the planned time keeps the ticks on a grid. With 100 ms, a tick due at 300
    // that runs at 330 plans 400; one that runs at 450 plans 550.
    nextTick_ += tickInterval_;
    if (nextTick_ <= now)
        nextTick_ = now + tickInterval_; // fell behind: no burst of catch-up ticks
    if (failed_)
        return;
    if (auto failure = drain()) {
        failed_ = std::move(failure);
        if (onError_)
            onError_(*failed_);
    }
}

void RecordingWorker::runStop() {
    ticking_ = false;
    Outcome outcome;
    if (!failed_)
        failed_ = drain();
    if (!failed_ && sink_ != nullptr) {
        try {
            sink_->finish();
            outcome.finishedPath = sink_->finishedPath();
        } catch (...) {
            failed_ = describe(std::current_exception());
        }
    }
    // Released before the completion runs, so a failed take's unfinished file is already deleted
    // when the owner hears of it.
    sink_.reset();
    outcome.framesWritten = framesWritten();
    outcome.clippedSamples = clippedSamples();
    outcome.failure = failed_;
    if (completion_)
        completion_(outcome);
}

std::optional<std::string> RecordingWorker::drain() {
    if (sink_ == nullptr || !tap_.available || !tap_.read)
        return std::nullopt;
    while (tap_.available() > 0) {
        const std::uint32_t n = tap_.read(scratch_.data(), kBlockFrames);
        if (n == 0)
            break;
        try {
            sink_->write(scratch_.data(), std::int64_t(n));
        } catch (...) {
            return describe(std::current_exception());
        }
        framesWritten_.store(framesWritten() + n, std::memory_order_relaxed);
        float peak = 0.0f;
        std::uint64_t clipped = 0;
        for (std::size_t i = 0; i < std::size_t(n) * kRecordingChannels; ++i) {
            const float magnitude = std::fabs(scratch_[i]);
            peak = std::max(peak, magnitude);
            clipped += magnitude > 1.0f ? 1 : 0;
        }
        // The decay applies per block, not per tick: after a peak of 1.0, a block peaking at 0.5
        // shows 0.7, and a silent one after it 0.49.
        peakLinear_.store(std::max(peak, peakLinear() * kPeakDecay), std::memory_order_relaxed);
        clippedSamples_.store(clippedSamples() + clipped, std::memory_order_relaxed);
    }
    return std::nullopt;
}

} // namespace tavrin
