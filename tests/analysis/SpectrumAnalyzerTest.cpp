/*
 * Drives the spectrum analyzer end to end with a fake engine whose equalizer stage has one tap
 * before and one after it. While running, a worker turns the tapped audio into 56 display levels
 * per tap, and into 240-band spectrogram columns if a callback was set when start() was called.
 * stop() zeroes the levels and disarms the taps, but keeps the display range. Results arrive
 * asynchronously, so the tests poll with a time limit.
 */
#include "analysis/SpectrumAnalyzer.h"

#include "AnalysisTesting.h"
#include "analysis/RepeatingTimer.h"
#include "engine/realtime/TapRing.h"
#include "platform/dispatch/Dispatch.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using platform::dispatch::waitUntil;
using test::FakeAnalysisEngine;
using namespace std::chrono_literals;

// The vector must not be empty, since the end iterator would be dereferenced.
float loudest(const std::vector<float>& v) {
    return *std::max_element(v.begin(), v.end());
}

TEST(SpectrumAnalyzerTest, ShowsTheSignalBeforeAndAfterTheEqualizer) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    SpectrumAnalyzer analyzer;
    EXPECT_EQ(analyzer.levels(), std::vector<float>(56, 0.0f));
    analyzer.start(engine);
    ASSERT_TRUE(analyzer.isRunning());
    EXPECT_EQ(analyzer.displayMinHz(), 20.0);
    EXPECT_EQ(analyzer.displayMaxHz(), 20000.0);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll renders another 512 frames, because levels move only when new audio
            // arrives and climb over several updates.
            engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            return loudest(analyzer.levels()) > 0.5f && loudest(analyzer.postLevels()) > 0.5f;
        },
        10s));
    analyzer.stop();
    EXPECT_FALSE(analyzer.isRunning());
    EXPECT_EQ(analyzer.levels(), std::vector<float>(56, 0.0f));
    EXPECT_EQ(analyzer.postLevels(), std::vector<float>(56, 0.0f));

    // Disarmed: rendering writes nothing more into either tap.
    const auto stage = engine->eqStage();
    // Frames may still sit in the rings after stop(), so the counts are compared before and after
    // a render instead of with zero.
    const std::uint32_t pre = tapRingAvailableFrames(stage->inputTapRing());
    const std::uint32_t post = tapRingAvailableFrames(stage->postTapRing);
    engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
    EXPECT_EQ(tapRingAvailableFrames(stage->inputTapRing()), pre);
    EXPECT_EQ(tapRingAvailableFrames(stage->postTapRing), post);
}

TEST(SpectrumAnalyzerTest, DeliversSpectrogramColumnsOnlyWhenStartedWithACallback) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    SpectrumAnalyzer analyzer;
    std::vector<std::vector<float>> columns;
    analyzer.start(engine);
    analyzer.onSpectrogramFrame = [&](const std::vector<float>& c) {
        columns.push_back(c);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            // Waiting for a visible level proves that the worker has published, which gives the
            // empty column list below its meaning.
            return loudest(analyzer.postLevels()) > 0.5f;
        },
        10s));
    EXPECT_TRUE(columns.empty()); // set after start: no columns this run
    analyzer.stop();

    // The callback is still set, and this second start picks it up.
    analyzer.start(engine);
    ASSERT_TRUE(waitUntil(
        [&] {
            engine->render(test::stereoSine(1000, 48000, 512, 0.5, 0.5));
            return !columns.empty();
        },
        10s));
    EXPECT_EQ(columns.front().size(), 240u);
    analyzer.stop();
}

TEST(SpectrumAnalyzerTest, DisplayRangeFollowsTheRateAndSurvivesStop) {
    auto engine = std::make_shared<FakeAnalysisEngine>(22050.0);
    SpectrumAnalyzer analyzer;
    int signals = 0;
    QObject::connect(&analyzer, &SpectrumAnalyzer::displayRangeChanged, [&] { ++signals; });
    analyzer.start(engine);
    analyzer.stop();
    // Half of 22050 is 11025, and the top stays 1 Hz below it.
    EXPECT_EQ(analyzer.displayMaxHz(), 11024.0);
    EXPECT_EQ(signals, 1);
    analyzer.start(engine);
    // A second run at the same rate must not signal. This also shows that stop() did not put the
    // range back to 20000, as the restart would then have changed it again.
    analyzer.stop();
    EXPECT_EQ(signals, 1);
}

TEST(SpectrumAnalyzerTest, StartTwiceMakesOneWorker) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    SpectrumAnalyzer analyzer;
    const int threads = RepeatingTimer::activeThreads();
    analyzer.start(engine);
    analyzer.start(engine);
    EXPECT_EQ(RepeatingTimer::activeThreads(), threads + 1);
    analyzer.stop();
    analyzer.stop();
    EXPECT_EQ(RepeatingTimer::activeThreads(), threads);
}

} // namespace
} // namespace tavrin
