/*
 * Runs the output meter against a fake engine and checks what it shows, holds and clears. Audio
 * takes the long way: a render fills the volume stage's tap ring, a worker thread reads it, and
 * the result is posted back to the meter. Tests of decay and holds skip that path and hand ticks
 * straight to apply(), which gives exact numbers. The meter must be running for apply() to have an
 * effect, so those tests call start() first.
 */
#include "analysis/OutputMeter.h"

#include "AnalysisTesting.h"
#include "analysis/RepeatingTimer.h"
#include "engine/realtime/TapRing.h"
#include "platform/dispatch/Dispatch.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin {
namespace {

using platform::dispatch::waitUntil;
using test::FakeAnalysisEngine;
using namespace std::chrono_literals;

MeterTick silentTick() {
    return MeterTick{};
}

TEST(OutputMeterTest, MeasuresWhatTheVolumeStagePlays) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    meter.start(engine);
    ASSERT_TRUE(meter.isRunning());
    const double amp = test::dbToAmplitude(-20.0);
    engine->render(test::stereoSine(1000, 48000, 8192, amp, amp));
    ASSERT_TRUE(waitUntil([&] { return meter.lufsMomentary() > -21.0; }, 10s));
    // A sine's RMS lies 3.01 dB under its peak, so each channel reads -23.01. Loudness adds the
    // power of both channels, which brings the 1 kHz tone back to about -20.
    EXPECT_NEAR(meter.lufsMomentary(), -20.0, 0.2);
    EXPECT_NEAR(meter.rmsLDB(), -23.01, 0.2);
    EXPECT_NEAR(meter.truePeakHoldDB(), -20.0, 0.1);
    EXPECT_EQ(meter.clipTotal(), 0);
    meter.stop();
}

TEST(OutputMeterTest, TheTapIsArmedExactlyWhileRunning) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    FrameRing* ring = engine->outputVolume()->meterRing();
    const auto block = test::stereoSine(1000, 48000, 256, 0.1, 0.1);
    engine->render(block);
    EXPECT_EQ(tapRingAvailableFrames(ring), 0u);

    OutputMeter meter;
    meter.start(engine);
    meter.stop();
    // The count is taken after stop() and compared with itself later, because a stopped ring need
    // not be empty; only growth would show that the tap is still armed.
    const std::uint32_t before = tapRingAvailableFrames(ring);
    engine->render(block);
    EXPECT_EQ(tapRingAvailableFrames(ring), before);
}

TEST(OutputMeterTest, PeaksFallByAFixedStepAndJumpUpAtOnce) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    meter.start(engine);
    MeterTick loud;
    loud.peakLDB = -10.0;
    loud.peakRDB = -10.0;
    meter.apply(loud);
    meter.apply(silentTick());
    // One quiet tick lowers the peak by 0.86 dB: -10 becomes -10.86, then -11.72.
    EXPECT_NEAR(meter.peakLDB(), -10.86, 1e-9);
    meter.apply(silentTick());
    EXPECT_NEAR(meter.peakLDB(), -11.72, 1e-9);
    loud.peakLDB = -3.0;
    meter.apply(loud);
    EXPECT_EQ(meter.peakLDB(), -3.0);
    // The right peak had also fallen to -11.72. This tick still carries -10 for it, so it jumps
    // back up with the left one.
    EXPECT_NEAR(meter.peakRDB(), -10.0, 1e-9);
    meter.stop();
}

TEST(OutputMeterTest, HoldsAndClipsSurviveStopUntilReset) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    int clipSignals = 0;
    QObject::connect(&meter, &OutputMeter::clipTotalChanged, [&] { ++clipSignals; });
    meter.start(engine);
    MeterTick tick;
    tick.truePeakDB = -1.5;
    tick.clips = 3;
    tick.rmsLDB = -20.0;
    meter.apply(tick);
    tick.truePeakDB = -6.0;
    tick.clips = 0;
    meter.apply(tick);
    EXPECT_EQ(clipSignals, 2); // counted in place: announced also when adding 0
    // The hold keeps the highest true peak, so the later -6 does not replace -1.5, while clips add
    // up as 3 + 0.
    EXPECT_EQ(meter.truePeakHoldDB(), -1.5);
    EXPECT_EQ(meter.clipTotal(), 3);

    meter.stop();
    EXPECT_FALSE(meter.isRunning());
    EXPECT_EQ(meter.rmsLDB(), -120.0);
    EXPECT_EQ(meter.peakLDB(), -120.0);
    EXPECT_EQ(meter.gainReductionDB(), 0.0);
    EXPECT_EQ(meter.truePeakHoldDB(), -1.5);
    EXPECT_EQ(meter.clipTotal(), 3);

    meter.apply(tick); // a tick arriving after stop changes nothing
    EXPECT_EQ(meter.rmsLDB(), -120.0);

    meter.resetHolds();
    EXPECT_EQ(meter.truePeakHoldDB(), -120.0);
    EXPECT_EQ(meter.clipTotal(), 0);
}

TEST(OutputMeterTest, StartAndStopAreIdempotent) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    int signals = 0;
    QObject::connect(&meter, &OutputMeter::isRunningChanged, [&] { ++signals; });
    QObject::connect(&meter, &OutputMeter::levelsChanged, [&] { ++signals; });
    meter.stop();
    EXPECT_EQ(signals, 0);
    // The thread count is shared by all timers in the process, so the test compares against a
    // baseline instead of zero.
    const int threads = RepeatingTimer::activeThreads();
    meter.start(engine);
    meter.start(engine);
    EXPECT_EQ(RepeatingTimer::activeThreads(), threads + 1);
    meter.stop();
    EXPECT_EQ(RepeatingTimer::activeThreads(), threads);
    meter.start(nullptr);
    EXPECT_FALSE(meter.isRunning());
}

TEST(OutputMeterTest, GainReductionInDecibels) {
    struct Case {
        float linear;
        double db;
    };
    // The value is -20·log10(gain): 0.5 gives 6.0206. A gain of 0 reads 0 instead of infinity, and
    // a gain above 1 reads 0 instead of a negative reduction.
    const Case cases[] = {{0.5f, 6.0206}, {0.891f, 1.0024}, {1.0f, 0.0}, {0.0f, 0.0}, {1.5f, 0.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(OutputMeter::gainReductionDB(c.linear), c.db, 1e-3) << c.linear;
}

// A tick the worker posted just before stop must not land on the cleared meter, nor on
// a run started right after.
TEST(OutputMeterTest, TicksOfAStoppedRunAreDropped) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    meter.start(engine);
    engine->render(test::stereoSine(1000, 48000, 4096, 0.5, 0.5));
    const std::uint64_t wakeups = RepeatingTimer::wakeups();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits without running the event loop, so a result posted by the worker stays queued until
    // processEvents() below, after the restart.
    while (RepeatingTimer::wakeups() == wakeups && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    meter.stop(); // waits for the tick, which has posted its result by then
    meter.start(engine);
    QCoreApplication::processEvents();
    EXPECT_EQ(meter.peakLDB(), -120.0);
    meter.stop();
}

TEST(OutputMeterTest, StopWithTheStageGoneStillStops) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    OutputMeter meter;
    meter.start(engine);
    // The stages go away while the meter runs, so stop() has to finish without them.
    engine->dropStages();
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
}

} // namespace
} // namespace tavrin
