/*
 * Checks how a StereoScope turns audio into a picture, either by handing frames straight to
 * apply() or by rendering a sine through a fake engine and polling until the scope shows it. Each
 * test starts the scope on its own engine before anything else can be observed, and stops it at
 * the end.
 */
#include "analysis/StereoScope.h"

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

TEST(StereoScopeTest, CorrelationEasesByAQuarterStep) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    StereoScope scope;
    scope.start(engine);
    ScopeFrame frame;
    frame.hasSignal = true;
    frame.correlation = 1.0f;
    // Each step covers a quarter of what is left to 1: 0 + 1/4 = 0.25, then 0.25 + 0.75/4 =
    // 0.4375, then 0.4375 + 0.5625/4 = 0.578125.
    const float expected[] = {0.25f, 0.4375f, 0.578125f};
    for (const float e : expected) {
        scope.apply(frame);
        EXPECT_FLOAT_EQ(scope.correlation(), e);
    }
    // Losing the signal is not eased: one frame takes the value from 0.578125 to exactly 0.
    frame.hasSignal = false;
    scope.apply(frame);
    EXPECT_EQ(scope.correlation(), 0.0f);
    EXPECT_FALSE(scope.hasSignal());
    scope.stop();
}

TEST(StereoScopeTest, ShowsAMonoSignalOnTheMidAxis) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    StereoScope scope;
    scope.start(engine);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Rendered again on each poll, because one frame is not enough: from 0, quarter steps
            // towards 1 pass 0.9 only at the ninth (1 - 0.75^9 = 0.925).
            engine->render(test::stereoSine(440, 48000, 512, 0.5, 0.5));
            return scope.correlation() > 0.9f;
        },
        10s));
    EXPECT_TRUE(scope.hasSignal());
    ASSERT_FALSE(scope.points().empty());
    for (const ScopePoint& p : scope.points())
        EXPECT_EQ(p.x, 0.0f);
    scope.stop();
    EXPECT_TRUE(scope.points().empty());
    EXPECT_EQ(scope.correlation(), 0.0f);
    EXPECT_FALSE(scope.hasSignal());
}

// What waited in the ring before start is dropped: with no new audio the scope shows
// nothing, not a stale picture.
TEST(StereoScopeTest, StartDropsStaleFrames) {
    auto engine = std::make_shared<FakeAnalysisEngine>();
    engine->outputVolume()->setScopeTapEnabled(true);
    engine->render(test::stereoSine(440, 48000, 4096, 0.5, 0.5));
    engine->outputVolume()->setScopeTapEnabled(false);
    StereoScope scope;
    int applied = 0;
    QObject::connect(&scope, &StereoScope::correlationChanged, [&] { ++applied; });
    scope.start(engine);
    // Two changes show that the scope has run since start; checked earlier, the empty picture
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return applied >= 2; }, 10s));
    EXPECT_TRUE(scope.points().empty());
    EXPECT_FALSE(scope.hasSignal());
    scope.stop();
}

} // namespace
} // namespace tavrin
