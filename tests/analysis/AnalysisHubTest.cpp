/*
 * Checks how the hub starts, restarts and stops analysis streams as viewers come and go. The tests
 * register viewers, push sine blocks through a fake engine and wait until the analysers have
 * picked them up. Thread and wakeup counts come from static RepeatingTimer functions, not from the
 * hub, so a stream left running elsewhere in the process would disturb the exact thread counts
 * expected here.
 */
#include "analysis/AnalysisHub.h"

#include "AnalysisTesting.h"
#include "analysis/RepeatingTimer.h"
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using platform::dispatch::waitUntil;
using test::FakeAnalysisEngine;
using namespace std::chrono_literals;
using S = AnalysisStream;

struct HubTest : ::testing::Test {
    // Declared before the hub, so the hub is destroyed first and the fixture's engine is still
    // there at that point.
    std::shared_ptr<FakeAnalysisEngine> engine = std::make_shared<FakeAnalysisEngine>();
    AnalysisHub hub;
    HubTest() { hub.setEngine(engine); }
};

TEST_F(HubTest, NothingRunsAndNothingWakesWithoutViewers) {
    // Taken as a baseline, because only wakeups after the registrations below count as proof that
    // the timers run.
    const std::uint64_t wakeups = RepeatingTimer::wakeups();
    QCoreApplication::processEvents();
    EXPECT_FALSE(hub.isAnyStreamRunning());
    EXPECT_EQ(RepeatingTimer::activeThreads(), 0);

    hub.registerViewer(S::meters);
    hub.registerViewer(S::scope);
    hub.registerViewer(S::spectrogram);
    EXPECT_EQ(RepeatingTimer::activeThreads(), 3);
    ASSERT_TRUE(waitUntil([&] { return RepeatingTimer::wakeups() > wakeups; }, 10s));
    hub.unregisterViewer(S::meters);
    hub.unregisterViewer(S::scope);
    hub.unregisterViewer(S::spectrogram);
    // No timer thread is left, so nothing can wake any more.
    EXPECT_EQ(RepeatingTimer::activeThreads(), 0);
    EXPECT_FALSE(hub.isAnyStreamRunning());
}

TEST_F(HubTest, TheFirstViewerStartsAndTheLastStops) {
    for (const S stream : {S::meters, S::scope, S::spectrum, S::spectrogram}) {
        SCOPED_TRACE(int(stream));
        hub.registerViewer(stream);
        // The second registration only raises the count, so the first unregister below must leave
        // the stream running.
        hub.registerViewer(stream);
        EXPECT_TRUE(hub.isRunning(stream));
        EXPECT_EQ(hub.viewerCount(stream), 2);
        hub.unregisterViewer(stream);
        EXPECT_TRUE(hub.isRunning(stream));
        hub.unregisterViewer(stream);
        EXPECT_FALSE(hub.isRunning(stream));
        hub.unregisterViewer(stream); // unbalanced: stays at 0
        EXPECT_EQ(hub.viewerCount(stream), 0);
        // A count of 0 keeps its entry; only stopAll, tested further down, removes it.
        EXPECT_TRUE(hub.hasViewerEntry(stream));
    }
    EXPECT_EQ(RepeatingTimer::activeThreads(), 0);
}

TEST_F(HubTest, AnUnbalancedUnregisterStopsNothingElse) {
    hub.registerViewer(S::spectrum);
    // Spectrogram has no viewer here, so this call must neither restart nor stop the running
    // spectrum stream.
    hub.unregisterViewer(S::spectrogram);
    EXPECT_TRUE(hub.isRunning(S::spectrum));
    EXPECT_EQ(hub.viewerCount(S::spectrogram), 0);
    hub.stopAll();
}

TEST_F(HubTest, SpectrogramViewersSwitchColumnsByRestarting) {
    hub.registerViewer(S::spectrum);
    EXPECT_FALSE(hub.isRunning(S::spectrogram));
    const qint64 r0 = hub.spectrogramRevision();
    hub.registerViewer(S::spectrogram); // restart with columns
    EXPECT_TRUE(hub.isRunning(S::spectrogram));
    // Nothing has been rendered yet, so this one step comes from the restart alone.
    EXPECT_EQ(hub.spectrogramRevision(), r0 + 1);

    // Columns arrive and each one raises the revision by one.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll feeds another 512 frames, about 10.7 ms at 48 kHz, so audio keeps arriving
            // while the analyser works on its own timer.
            engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            return hub.spectrogram().filledColumns() >= 3;
        },
        10s));
    // With 3 columns this expects r0 + 4: one for the restart and three for the columns.
    EXPECT_EQ(hub.spectrogramRevision(), r0 + 1 + hub.spectrogram().filledColumns());

    hub.unregisterViewer(S::spectrogram); // restart without columns, history emptied
    // Read after the restart without columns, so the single step expected below belongs to the
    // next spectrogram registration.
    const qint64 r1 = hub.spectrogramRevision();
    EXPECT_TRUE(hub.isRunning(S::spectrum));
    EXPECT_FALSE(hub.isRunning(S::spectrogram));
    EXPECT_EQ(hub.spectrogram().filledColumns(), 0);
    hub.registerViewer(S::spectrogram);
    hub.registerViewer(S::spectrum); // already running with columns: no restart
    EXPECT_EQ(hub.spectrogramRevision(), r1 + 1);
    hub.stopAll();
}

TEST(AnalysisHubTest, WithoutAnEngineViewersAreCountedButNothingStarts) {
    AnalysisHub hub;
    hub.registerViewer(S::meters);
    EXPECT_EQ(hub.viewerCount(S::meters), 1);
    EXPECT_FALSE(hub.isRunning(S::meters));
    auto engine = std::make_shared<FakeAnalysisEngine>();
    hub.setEngine(engine);
    // The count goes from 1 to 2, and only a step from 0 to 1 starts a stream. Both viewers must
    // therefore leave before the next registration can start it.
    hub.registerViewer(S::meters); // count was not 0: still not started
    EXPECT_FALSE(hub.isRunning(S::meters));
    hub.unregisterViewer(S::meters);
    hub.unregisterViewer(S::meters);
    hub.registerViewer(S::meters);
    EXPECT_TRUE(hub.isRunning(S::meters));
    hub.stopAll();
}

TEST_F(HubTest, ReattachRestartsOnlyWhatRuns) {
    hub.registerViewer(S::meters);
    hub.registerViewer(S::spectrogram);
    ASSERT_TRUE(waitUntil(
        [&] {
            engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            return hub.spectrogram().filledColumns() >= 1;
        },
        10s));
    const qint64 revision = hub.spectrogramRevision();
    hub.reattachRunningStreams();
    EXPECT_TRUE(hub.isRunning(S::meters));
    EXPECT_TRUE(hub.isRunning(S::spectrogram));
    EXPECT_FALSE(hub.isRunning(S::scope));
    EXPECT_EQ(hub.spectrogram().filledColumns(), 0);
    // Reattaching empties the column history and raises the revision once, but leaves the viewer
    // counts alone.
    EXPECT_EQ(hub.spectrogramRevision(), revision + 1);
    EXPECT_EQ(hub.viewerCount(S::meters), 1);
    // One thread each for meters and spectrogram; scope had no viewer and stays off.
    EXPECT_EQ(RepeatingTimer::activeThreads(), 2);
    hub.stopAll();
}

// The analysers read the engine's stages when they start: a rebuilt engine is only
// measured after reattaching.
TEST_F(HubTest, ReattachMovesTheMeterToTheNewEngine) {
    hub.registerViewer(S::meters);
    auto rebuilt = std::make_shared<FakeAnalysisEngine>();
    hub.setEngine(rebuilt);
    hub.reattachRunningStreams();
    // The test gives up its old engine and renders only into the new one, so a level can come only
    // from there.
    engine.reset();
    ASSERT_TRUE(waitUntil(
        [&] {
            rebuilt->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            // A sine of amplitude 0.5 peaks at about -6.02 dB, just above this threshold.
            return hub.meter().peakLDB() > -7.0;
        },
        10s));
    hub.stopAll();
}

TEST_F(HubTest, StopAllForgetsEveryViewer) {
    hub.registerViewer(S::meters);
    hub.registerViewer(S::scope);
    hub.registerViewer(S::spectrum);
    hub.stopAll();
    EXPECT_FALSE(hub.isAnyStreamRunning());
    for (const S stream : kAllAnalysisStreams)
        EXPECT_FALSE(hub.hasViewerEntry(stream));
    // The entry is already gone, so a late unregister must not push the count below 0 or start
    // anything.
    hub.unregisterViewer(S::meters); // a view that was still registered
    EXPECT_EQ(hub.viewerCount(S::meters), 0);
    EXPECT_FALSE(hub.isAnyStreamRunning());
}

} // namespace
} // namespace tavrin
