/*
 * Runs a RecordingEngine on a VolumeEffect and checks the files, results, errors and log lines
 * that come out. The test thread plays the render thread: it calls the stage's process, which
 * feeds a ring that the engine's worker empties into a sink. Stopping is asynchronous, so the
 * tests keep a completion's result in Stopped and wait for it before they look at it. The tick
 * interval decides how soon the ring is emptied: an hour keeps frames in it for exact counts, and
 * 10 ms lets a failure show quickly.
 */
#include "features/recording/RecordingEngine.h"

#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/FrameRing.h"
#include "features/recording/AudioFileSink.h"
#include "features/recording/RecordingError.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/AudioFileFixtures.h"
#include "support/RealtimeGuard.h"
#include "support/RecordedAudio.h"

#include <QCoreApplication>
#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>

namespace tavrin {
// Named, not anonymous: unity builds put several test files in one unit.
namespace recording_engine_test {

using namespace std::chrono_literals;
using platform::dispatch::Seconds;

constexpr double kRate = 48000;
constexpr std::int64_t kBlock = 512;

// A timeout comes back as false and fails nothing by itself, so callers assert the result wherever
// later lines depend on it.
bool eventually(const std::function<bool()>& condition) {
    return platform::dispatch::waitUntil(condition, Seconds(30));
}

/// Plays `signal` through the stage as the render thread would, one block at a time.
void render(VolumeEffect& stage, const std::vector<float>& signal) {
    // Samples are interleaved stereo, so a block of 512 frames holds 1024 floats.
    std::vector<float> block(std::size_t(kBlock) * 2);
    const std::int64_t frames = std::int64_t(signal.size() / 2);
    for (std::int64_t at = 0; at < frames; at += kBlock) {
        // The last block may be short: 70000 frames make 136 full blocks and one of 368.
        const std::int64_t n = std::min(kBlock, frames - at);
        std::copy_n(signal.begin() + at * 2, n * 2, block.begin());
        stage.process(block.data(), n, 2);
    }
}

/// Plays `signal` no faster than the worker drains the ring, so nothing is dropped.
void renderPaced(VolumeEffect& stage, const std::vector<float>& signal) {
    // Counted in samples: 16384 frames of two channels.
    constexpr std::size_t kSlice = 16384 * 2;
    for (std::size_t at = 0; at < signal.size(); at += kSlice) {
        // With fewer than 32768 frames waiting, another slice of 16384 brings the ring to 49151 at
        // most, below its capacity of 65536. A failed assertion here returns from this helper
        // only, not from the test that called it.
        ASSERT_TRUE(
            eventually([&] { return ringBufferAvailableFrames(stage.recordRing()) < 32768; }));
        render(stage, std::vector<float>(signal.begin() + std::ptrdiff_t(at),
                                         signal.begin() +
                                             std::ptrdiff_t(std::min(signal.size(), at + kSlice))));
    }
}

// Counts the direct entries, without descending into subfolders; the empty braces become the end
// iterator.
std::size_t entryCount(const std::filesystem::path& folder) {
    return std::size_t(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// The completion captures this object's address, so a Stopped has to stay in place until its
// result has arrived.
struct Stopped {
    std::optional<RecordingResult> result;
    RecordingEngine::Completion completion() {
        return [this](const RecordingResult& r) {
            result = r;
        };
    }
};

class RecordingEngineTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the engine goes before the fixture lets go of its
    // stage.
    std::shared_ptr<VolumeEffect> stage = std::make_shared<VolumeEffect>();
    RecordingEngine engine;
    platform::log::CapturingSink log;
};

TEST_F(RecordingEngineTest, RecordsTheStagesOutputAndPublishesTheResult) {
    const auto url = test::freshFolder("engine-wav") / "Take.wav";
    const auto signal = test::stereoTones(96000, kRate);
    engine.start(stage, kRate, url, RecordingFormat::wav);
    EXPECT_TRUE(engine.isRecording());
    EXPECT_EQ(engine.activeURL(), url);
    EXPECT_EQ(engine.activeFormat(), RecordingFormat::wav);
    EXPECT_TRUE(engine.startedAt().has_value());
    ASSERT_NE(engine.worker(), nullptr);

    renderPaced(*stage, signal);
    // 96000 frames at 48000 Hz are 2.0 s, which a double holds exactly, so an exact comparison
    // works.
    ASSERT_TRUE(eventually([&] { return engine.elapsedSeconds() == 2.0; }));
    Stopped stopped;
    engine.stop(stopped.completion());
    ASSERT_TRUE(eventually([&] { return stopped.result.has_value(); }));

    const RecordingResult& r = *stopped.result;
    EXPECT_EQ(r, (RecordingResult{url, 96000, 2.0, 0, 0, std::nullopt, RecordingFormat::wav}));
    EXPECT_EQ(engine.lastResult(), r);
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(engine.activeURL(), std::nullopt);
    EXPECT_EQ(engine.worker(), nullptr);
    EXPECT_EQ(engine.elapsedSeconds(), 0.0);
    // Equality sample for sample shows that no frame was lost, repeated or scaled on the way to
    // the file.
    EXPECT_EQ(test::decodeFile(url).interleaved, signal);

    // The tap is disarmed: the stage no longer feeds the ring.
    render(*stage, test::stereoTones(1024, kRate));
    EXPECT_EQ(ringBufferAvailableFrames(stage->recordRing()), 0u);
    EXPECT_TRUE(log.contains("recording", "Recording started: Take.wav (wav, 48000.000000 Hz)"));
    EXPECT_TRUE(log.contains("recording", "Recording finished: Take.wav, 2.000000 s"));
}

TEST_F(RecordingEngineTest, ASecondStartIsRefusedWhileRecordingAndWhileStopping) {
    const auto folder = test::freshFolder("engine-twice");
    engine.start(stage, kRate, folder / "a.flac", RecordingFormat::flac);
    // Kept to show by identity that a refused start does not replace the running worker.
    const RecordingWorker* worker = engine.worker();
    // True only if start throws a RecordingError; a start that succeeds falls through to false,
    // and an exception of another type escapes to the test.
    const auto refused = [&] {
        try {
            engine.start(stage, kRate, folder / "b.flac", RecordingFormat::flac);
        } catch (const RecordingError& error) {
            EXPECT_EQ(error.code(), RecordingError::alreadyRunning);
            EXPECT_STREQ(error.what(), "A recording is already running");
            return true;
        }
        return false;
    };
    EXPECT_TRUE(refused());
    EXPECT_EQ(engine.worker(), worker);
    EXPECT_EQ(engine.activeURL(), folder / "a.flac");

    Stopped stopped;
    engine.stop(stopped.completion());
    // Stopping does not end the recording at once: until the result is delivered the engine still
    // counts as busy and refuses a new start.
    EXPECT_TRUE(engine.isRecording()) << "the result has not arrived yet";
    EXPECT_TRUE(refused());
    ASSERT_TRUE(eventually([&] { return stopped.result.has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(folder / "b.flac"));
}

TEST_F(RecordingEngineTest, AStopWithNothingRecordingNeverCallsItsCompletion) {
    bool called = false;
    engine.stop([&](const RecordingResult&) { called = true; });
    // Gives a completion queued on the event loop the chance to run before the check that it did
    // not.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(engine.lastResult(), std::nullopt);
}

TEST_F(RecordingEngineTest, AStartThatCannotMakeItsFileFailsToTheCallerWithNothingArmed) {
    const auto folder = test::freshFolder("engine-unwritable");
    // A regular file stands where the path needs a folder, so opening fails whatever permissions
    // the test runs with.
    std::ofstream(folder / "file") << "x";
    const auto url = folder / "file" / "Take.mp3";
    try {
        engine.start(stage, kRate, url, RecordingFormat::mp3);
        FAIL() << "the start succeeded";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::mp3OpenFile);
    }
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(engine.worker(), nullptr);
    // The failure reaches the caller twice, as the exception and as the last result, which still
    // names the path and the format.
    EXPECT_EQ(engine.lastResult(),
              (RecordingResult{url, 0, 0, 0, 0, "Could not open the file for writing",
                               RecordingFormat::mp3}));
    EXPECT_TRUE(
        log.contains("recording", "Recording failed early: Could not open the file for writing"));
    render(*stage, test::stereoTones(1024, kRate));
    EXPECT_EQ(ringBufferAvailableFrames(stage->recordRing()), 0u);
}

TEST_F(RecordingEngineTest, AStageWithoutARecorderRingIsRefusedWithASentence) {
    try {
        // A null stage has no ring to offer, and the refusal must come as a RecordingError.
        engine.start(nullptr, kRate, test::freshFolder("engine-noring") / "Take.wav",
                     RecordingFormat::wav);
        FAIL() << "the start succeeded";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), RecordingError::noRecorderRing);
        EXPECT_STREQ(error.what(), RecordingEngine::kNoRecorderRing);
    }
    EXPECT_FALSE(engine.isRecording());
}

TEST_F(RecordingEngineTest, ASinkFailingMidTakeStopsItDeletesThePartialFileAndSaysWhy) {
    const auto folder = test::freshFolder("engine-full");
    engine.setTickInterval(10ms);
    // The replaced maker gives the sink a hook that is asked with an offset and a byte count and
    // answers with an errno value, 0 meaning go on. A write ending past byte 200000 gets ENOSPC,
    // like a full disk.
    engine.setSinkMaker([](const std::filesystem::path& url, RecordingFormat format, double rate) {
        return std::make_unique<AudioFileSink>(
            url, format, rate, [](std::int64_t offset, std::size_t bytes) {
                return offset + std::int64_t(bytes) > 200000 ? ENOSPC : 0;
            });
    });
    engine.start(stage, kRate, folder / "Take.wav", RecordingFormat::wav);
    const auto second = test::stereoTones(48000, kRate);
    // Each second of 48000 frames fits the ring of 65536, and waiting for it to empty keeps frames
    // from being dropped. The wait's own result is ignored because the assertion after the loop
    // decides. Even at two bytes a sample a second takes 192000 bytes, so ten rounds are ample to
    // pass the limit.
    for (int i = 0; i < 10 && engine.isRecording(); ++i) {
        render(*stage, second);
        eventually([&] {
            return ringBufferAvailableFrames(stage->recordRing()) == 0 || !engine.isRecording();
        });
    }
    // No stop is called here: the engine has to end the take by itself.
    ASSERT_TRUE(eventually([&] { return !engine.isRecording(); }));
    ASSERT_TRUE(engine.lastResult().has_value());
    const std::string expected = "“Take.wav” could not be written: No space left on device.";
    EXPECT_EQ(engine.lastResult()->errorDescription, expected);
    EXPECT_FALSE(engine.lastResult()->isUsable());
    EXPECT_EQ(entryCount(folder), 0u);
    EXPECT_TRUE(log.contains("recording", "Recording failed early: " + expected));
}

TEST_F(RecordingEngineTest, EachRecordingReportsOnlyTheFramesItsRingDropped) {
    const auto folder = test::freshFolder("engine-dropped");
    // No tick during the first take: the ring (65536 frames) overflows.
    engine.setTickInterval(std::chrono::hours(1));
    engine.start(stage, kRate, folder / "a.wav", RecordingFormat::wav);
    render(*stage, test::stereoTones(70000, kRate));
    Stopped first;
    engine.stop(first.completion());
    ASSERT_TRUE(eventually([&] { return first.result.has_value(); }));
    // 70000 frames into 65536 places leave 4464 over, the number the log line below repeats. The
    // frames still in the ring are written during the stop, so the file gets the full 65536.
    EXPECT_EQ(first.result->droppedFrames, 70000u - VolumeEffect::kRecordCapacity);
    EXPECT_EQ(first.result->framesWritten, VolumeEffect::kRecordCapacity);
    EXPECT_TRUE(log.contains("recording", "Recording dropped 4464 frames (writer fell behind)"));

    // Removes the first take's message, since the loop at the end looks for the word in every
    // remaining line.
    log.clear();
    engine.setTickInterval(10ms);
    engine.start(stage, kRate, folder / "b.wav", RecordingFormat::wav);
    // Same stage as before, yet the count starts from 0 and not from the 4464 of the first take.
    EXPECT_EQ(engine.droppedAtStart(), 0u);
    // 48000 frames fit the ring even if the worker does not run once meanwhile, so no drop can
    // come from timing.
    render(*stage, test::stereoTones(48000, kRate));
    Stopped second;
    engine.stop(second.completion());
    ASSERT_TRUE(eventually([&] { return second.result.has_value(); }));
    EXPECT_EQ(second.result->droppedFrames, 0u);
    EXPECT_EQ(second.result->framesWritten, 48000u);
    for (const auto& line : log.messages("recording"))
        EXPECT_EQ(line.find("dropped"), std::string::npos) << line;
}

TEST_F(RecordingEngineTest, TheFormatOfAResultIsTheOneTheRecordingStartedWith) {
    const auto folder = test::freshFolder("engine-format");
    engine.start(stage, kRate, folder / "Take.aiff", RecordingFormat::aiff);
    render(*stage, test::stereoTones(4800, kRate));
    Stopped stopped;
    engine.stop(stopped.completion());
    ASSERT_TRUE(eventually([&] { return stopped.result.has_value(); }));
    EXPECT_EQ(stopped.result->format, RecordingFormat::aiff);
    EXPECT_TRUE(stopped.result->isUsable());
}

TEST(RecordingEngineReleaseTest, QuittingDuringATakeLeavesAPlayableFile) {
    const auto folder = test::freshFolder("engine-quit");
    auto stage = std::make_shared<VolumeEffect>();
    {
        RecordingEngine engine;
        // The engine is destroyed at the end of this scope with no stop, and the checks follow
        // without a wait, so its destructor has to finish the file before it returns.
        engine.start(stage, kRate, folder / "Take.m4a", RecordingFormat::aac);
        render(*stage, test::stereoTones(48000, kRate));
    }
    ASSERT_TRUE(std::filesystem::exists(folder / "Take.m4a"));
    // AAC codes audio in packets of 1024 frames, so the decoded length may differ from 48000 by up
    // to one packet.
    EXPECT_NEAR(double(test::decodeFile(folder / "Take.m4a").frames), 48000.0, 1024);
    EXPECT_EQ(entryCount(folder), 1u);
}

TEST(RecordingEngineRealtimeTest, TheRenderThreadsShareIsOneRingWriteWithoutAllocation) {
    auto stage = std::make_shared<VolumeEffect>();
    RecordingEngine engine;
    // Keeps the worker from emptying the ring before the final count, which must be exactly one
    // block.
    engine.setTickInterval(std::chrono::hours(1));
    engine.start(stage, kRate, test::freshFolder("engine-rt") / "Take.wav", RecordingFormat::wav);
    // Allocated before the guard exists, so the guard's counts cover the process call and not the
    // test's own buffer.
    std::vector<float> block = test::stereoTones(kBlock, kRate);
    {
        test::RealtimeGuard guard;
        stage->process(block.data(), kBlock, 2);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.deallocations(), 0u);
    }
    EXPECT_EQ(ringBufferAvailableFrames(stage->recordRing()), std::uint32_t(kBlock));
}

} // namespace recording_engine_test
} // namespace tavrin
