/*
 * Runs RecordingWorker against a frame ring and a fake sink, and checks what reaches the sink, the
 * counters and the callbacks. Each test fills a Ring, gives the worker its tap and a factory for a
 * FakeSink, then starts it and, except in the last test, stops it. The sink leaves its traces in a
 * shared SinkLog, which outlives the sink that the worker destroys. Callbacks land in Outcomes
 * under its mutex, and tests that stop the worker wait for the completion before they read it.
 */
#include "features/recording/RecordingWorker.h"

#include "engine/realtime/FrameRing.h"
#include "engine/realtime/TapRing.h"
#include "platform/dispatch/Dispatch.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace tavrin {
// Named, not anonymous: unity builds put several test files in one unit.
namespace recording_worker_test {

using namespace std::chrono_literals;
using platform::dispatch::Seconds;

/// What a sink was asked to do, readable from the test thread.
struct SinkLog {
    // FakeSink holds this lock whenever it touches the fields below. A test that looks while the
    // worker may still write has to take it too, as snapshotBlocks() does.
    std::mutex mutex;
    std::vector<std::int64_t> blocks;
    int finishes = 0;
    bool released = false;
    std::vector<std::int64_t> snapshotBlocks() {
        std::lock_guard lock(mutex);
        return blocks;
    }
};

class FakeSink final : public RecordingSink {
public:
    // failOnWrite is the zero-based index of the write that throws. It is compared with the number
    // of blocks already logged, so 1 lets the first block through and fails the second, and the
    // default -1 never matches.
    FakeSink(std::shared_ptr<SinkLog> log, int failOnWrite = -1, bool failFinish = false)
        : log_(std::move(log))
        , failOnWrite_(failOnWrite)
        , failFinish_(failFinish) {}
    // Marks the log so that a test can see the worker drop its sink. The shared_ptr held by the
    // test keeps the log alive past this point.
    ~FakeSink() override {
        std::lock_guard lock(log_->mutex);
        log_->released = true;
    }
    void write(const float*, std::int64_t frames) override {
        std::lock_guard lock(log_->mutex);
        // Throws before the block is logged, so the count stays where it was and a further write
        // would throw again.
        if (int(log_->blocks.size()) == failOnWrite_)
            throw std::runtime_error("The disk is full.");
        log_->blocks.push_back(frames);
    }
    void finish() override {
        std::lock_guard lock(log_->mutex);
        // Throws before counting, so `finishes` holds successful finishes only.
        if (failFinish_)
            throw std::runtime_error("The file could not be closed.");
        ++log_->finishes;
    }
    std::filesystem::path finishedPath() const override { return "/recordings/take.wav"; }

private:
    std::shared_ptr<SinkLog> log_;
    int failOnWrite_;
    bool failFinish_;
};

// Owns the buffer. The tap keeps the bare pointer, so a Ring has to outlive each worker that reads
// it; the tests declare it before the worker, which destroys it after.
struct Ring {
    FrameRing* ring = ringBufferCreate(65536, 2);
    ~Ring() { ringBufferDestroy(ring); }
    void push(std::int64_t frames, float value) {
        // Two samples per frame: 5000 frames need 10000 floats, while the ring is told the frame
        // count.
        std::vector<float> block(std::size_t(frames) * 2, value);
        ringBufferWrite(ring, block.data(), std::uint32_t(frames));
    }
    RecordingTap tap() const {
        // Copied out so that the lambdas hold the buffer pointer and not `this`.
        FrameRing* r = ring;
        return {[r](float* dst, std::uint32_t n) { return drainTapRing(dst, n, r); },
                [r] {
                    return tapRingAvailableFrames(r);
                }};
    }
};

/// Collects the worker's callbacks (called on its thread).
struct Outcomes {
    std::mutex mutex;
    std::vector<std::string> errors;
    std::optional<RecordingWorker::Outcome> completion;
    // Takes the same lock as the completion handler, so once it has returned true the test can
    // read the stored outcome without locking.
    bool done() {
        std::lock_guard lock(mutex);
        return completion.has_value();
    }
};

// Returns as soon as the condition holds, so the long limit costs time only in a failing test.
bool eventually(const std::function<bool()>& condition) {
    return platform::dispatch::waitUntil(condition, Seconds(20));
}

RecordingWorker::ErrorHandler errorsInto(Outcomes& o) {
    return [&o](const std::string& e) {
        std::lock_guard lock(o.mutex);
        o.errors.push_back(e);
    };
}

RecordingWorker::Completion completionInto(Outcomes& o) {
    return [&o](const RecordingWorker::Outcome& outcome) {
        std::lock_guard lock(o.mutex);
        o.completion = outcome;
    };
}

RecordingWorker::SinkFactory sinkInto(std::shared_ptr<SinkLog> log, int failOnWrite = -1,
                                      bool failFinish = false) {
    // Each call builds a new sink on the same log. The lambda holds its own shared_ptr, so the log
    // stays valid for as long as the worker keeps the factory.
    return [log, failOnWrite, failFinish] {
        return std::make_unique<FakeSink>(log, failOnWrite, failFinish);
    };
}

/// A worker over `ring` that never ticks by itself: only its stop drains.
std::unique_ptr<RecordingWorker> untickedWorker(const Ring& ring, RecordingWorker::SinkFactory f) {
    return std::make_unique<RecordingWorker>(ring.tap(), 48000, std::move(f),
                                             std::chrono::hours(1));
}

/// Starts and at once stops `worker`, and waits for its completion.
void startAndStop(RecordingWorker& worker, Outcomes& outcomes) {
    worker.start(errorsInto(outcomes));
    worker.stop(completionInto(outcomes));
    // ASSERT_TRUE leaves the function with a bare return, so this helper has to return void.
    ASSERT_TRUE(eventually([&] { return outcomes.done(); }));
}

// Blocks hold at most 4096 frames and the last one may be short: 10000 = 4096 + 4096 + 1808.
TEST(RecordingWorkerTest, ATickEmptiesTheRingInBlocksOf4096) {
    Ring ring;
    ring.push(10000, 0.25f);
    auto log = std::make_shared<SinkLog>();
    RecordingWorker worker(ring.tap(), 48000, sinkInto(log), 10ms);
    Outcomes outcomes;
    worker.start(errorsInto(outcomes));
    // Waits on the worker's own counter before stopping, so the blocks checked next come from
    // ticks and not from the drain in stop().
    ASSERT_TRUE(eventually([&] { return worker.framesWritten() == 10000; }));
    EXPECT_EQ(log->snapshotBlocks(), (std::vector<std::int64_t>{4096, 4096, 1808}));
    worker.stop(completionInto(outcomes));
    ASSERT_TRUE(eventually([&] { return outcomes.done(); }));
    EXPECT_EQ(outcomes.completion->framesWritten, 10000u);
    EXPECT_EQ(outcomes.completion->failure, std::nullopt);
    EXPECT_EQ(outcomes.completion->finishedPath, "/recordings/take.wav");
    EXPECT_EQ(log->finishes, 1);
    // Nothing waits for the release here, so the worker has to drop the sink before it calls the
    // completion.
    EXPECT_TRUE(log->released);
}

TEST(RecordingWorkerTest, AStopBeforeTheFirstTickWritesEverythingThenFinishes) {
    Ring ring;
    ring.push(5000, 0.1f);
    auto log = std::make_shared<SinkLog>();
    // A tick interval far longer than the test: only the stop's drain can write.
    auto owned = untickedWorker(ring, sinkInto(log));
    RecordingWorker& worker = *owned;
    Outcomes outcomes;
    startAndStop(worker, outcomes);
    EXPECT_EQ(log->snapshotBlocks(), (std::vector<std::int64_t>{4096, 904}));
    EXPECT_EQ(log->finishes, 1);
    EXPECT_EQ(outcomes.completion->framesWritten, 5000u);
}

TEST(RecordingWorkerTest, CountsOnlySamplesBeyondFullScaleAsClipped) {
    Ring ring;
    // Three stereo frames. 1.0000001f rounds to the next float above 1, so it and -1.5f are the
    // two clipped samples; exactly 1 and -1 are still within full scale. NAN must neither count as
    // clipped nor displace the peak of 1.5.
    const std::vector<float> block = {1.0f, -1.0f, 1.0000001f, -1.5f, 0.5f, NAN};
    ringBufferWrite(ring.ring, block.data(), 3);
    auto log = std::make_shared<SinkLog>();
    auto owned = untickedWorker(ring, sinkInto(log));
    RecordingWorker& worker = *owned;
    Outcomes outcomes;
    startAndStop(worker, outcomes);
    EXPECT_EQ(outcomes.completion->clippedSamples, 2u);
    EXPECT_FLOAT_EQ(worker.peakLinear(), 1.5f);
}

TEST(RecordingWorkerTest, ThePeakDecaysBy0Point7PerBlockRead) {
    Ring ring;
    ring.push(4096, 0.8f);
    ring.push(4096, 0.0f);
    auto log = std::make_shared<SinkLog>();
    auto owned = untickedWorker(ring, sinkInto(log));
    RecordingWorker& worker = *owned;
    Outcomes first;
    startAndStop(worker, first);
    // The silent block lowers the peak left by the loud one: 0.8 * 0.7 = 0.56.
    EXPECT_NEAR(worker.peakLinear(), 0.56f, 1e-6f);

    Ring more;
    more.push(4096, 0.8f);
    more.push(8192, 0.0f);
    auto ownedSecond = untickedWorker(more, sinkInto(log));
    RecordingWorker& second = *ownedSecond;
    Outcomes outcomes;
    startAndStop(second, outcomes);
    // 8192 silent frames are read as two blocks, so the peak falls twice: 0.8 * 0.7 * 0.7 = 0.392.
    EXPECT_NEAR(second.peakLinear(), 0.392f, 1e-6f);
}

TEST(RecordingWorkerTest, AFactoryThatThrowsReportsOnceAndNeverTicks) {
    Ring ring;
    ring.push(1000, 0.1f);
    std::atomic<int> factoryCalls{0};
    RecordingWorker worker(
        ring.tap(), 48000,
        [&]() -> std::unique_ptr<RecordingSink> {
            // Counted so that a retry on one of the later 1 ms ticks would show.
            ++factoryCalls;
            throw std::runtime_error("Could not open the file for writing");
        },
        1ms);
    Outcomes outcomes;
    worker.start(errorsInto(outcomes));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(outcomes.mutex);
        return !outcomes.errors.empty();
    }));
    // A worker that never got a sink still has to answer stop(), with the text the error handler
    // received.
    worker.stop(completionInto(outcomes));
    ASSERT_TRUE(eventually([&] { return outcomes.done(); }));
    EXPECT_EQ(outcomes.errors, std::vector<std::string>{"Could not open the file for writing"});
    EXPECT_EQ(outcomes.completion->failure, "Could not open the file for writing");
    EXPECT_EQ(outcomes.completion->framesWritten, 0u);
    EXPECT_EQ(outcomes.completion->clippedSamples, 0u);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(tapRingAvailableFrames(ring.ring), 1000u) << "the ring was read without a sink";
}

TEST(RecordingWorkerTest, AWriteFailureStopsAllWritingAndTheStopNeitherDrainsNorFinishes) {
    Ring ring;
    ring.push(4096 * 3, 0.1f);
    auto log = std::make_shared<SinkLog>();
    // Index 1 fails the second of the three blocks, so only the first 4096 frames count as
    // written.
    RecordingWorker worker(ring.tap(), 48000, sinkInto(log, /*failOnWrite=*/1), 5ms);
    Outcomes outcomes;
    worker.start(errorsInto(outcomes));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(outcomes.mutex);
        return !outcomes.errors.empty();
    }));
    // Gives the ring something to read after the failure, so a worker that went on would change
    // the count taken next.
    ring.push(4096, 0.1f);
    // Several ticks pass; none may write.
    const std::uint32_t waiting = tapRingAvailableFrames(ring.ring);
    // A condition that never holds turns this into a plain pause of 50 ms, about ten tick
    // intervals.
    platform::dispatch::waitUntil([] { return false; }, Seconds(0.05));
    worker.stop(completionInto(outcomes));
    ASSERT_TRUE(eventually([&] { return outcomes.done(); }));
    EXPECT_EQ(outcomes.errors, std::vector<std::string>{"The disk is full."});
    EXPECT_EQ(outcomes.completion->failure, "The disk is full.");
    EXPECT_EQ(outcomes.completion->framesWritten, 4096u);
    // FakeSink would return a path at any time, so the worker itself has to leave it out after a
    // failure.
    EXPECT_TRUE(outcomes.completion->finishedPath.empty());
    EXPECT_EQ(log->snapshotBlocks(), std::vector<std::int64_t>{4096});
    EXPECT_EQ(log->finishes, 0);
    EXPECT_EQ(tapRingAvailableFrames(ring.ring), waiting);
    EXPECT_TRUE(log->released);
}

TEST(RecordingWorkerTest, AFinishFailureReachesOnlyTheCompletion) {
    Ring ring;
    ring.push(100, 0.1f);
    auto log = std::make_shared<SinkLog>();
    auto owned = untickedWorker(ring, sinkInto(log, -1, /*failFinish=*/true));
    RecordingWorker& worker = *owned;
    Outcomes outcomes;
    startAndStop(worker, outcomes);
    // The error handler hears of failures while recording. A failed finish() belongs to the stop
    // and is told once, in the completion, which still counts the 100 frames written.
    EXPECT_TRUE(outcomes.errors.empty());
    EXPECT_EQ(outcomes.completion->failure, "The file could not be closed.");
    EXPECT_EQ(outcomes.completion->framesWritten, 100u);
}

TEST(RecordingWorkerTest, ReleasedWithoutStopDrainsAndReleasesTheSinkWithoutFinishing) {
    Ring ring;
    auto log = std::make_shared<SinkLog>();
    {
        auto worker = untickedWorker(ring, sinkInto(log));
        Outcomes outcomes;
        worker->start(errorsInto(outcomes));
        // Pushed after start() and never followed by a tick, so the worker's destructor has to
        // drain these frames.
        ring.push(3000, 0.1f);
    }
    // The sink's own release completes the file (see the sink tests); the worker only
    // hands it everything that reached the ring.
    EXPECT_EQ(log->snapshotBlocks(), std::vector<std::int64_t>{3000});
    // No wait comes before these checks, so the destructor has to have drained the ring and
    // dropped the sink by the time it returns.
    EXPECT_EQ(log->finishes, 0);
    EXPECT_TRUE(log->released);
}

} // namespace recording_worker_test
} // namespace tavrin
