/*
 * Feeds interleaved stereo frames to the scope and checks the snapshot that currentFrame()
 * returns: correlation, a signal flag and a list of points. Correlation is checked on channel
 * pairs whose answer is known. Points are thinned by a stride that depends on the sample rate and
 * kept in a ring of 2048, oldest first. Successive process() calls continue the same history, so a
 * snapshot can span several blocks.
 */
#include "analysis/ScopeAnalysis.h"

#include "AnalysisTesting.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ScopeAnalysisTest, WindowAndStrideFollowTheRate) {
    struct Case {
        double rate;
        int window, stride;
    };
    // The window is 0.3 s of frames and the stride is the window divided by 2048, rounded down:
    // 48000 Hz gives 14400 frames and 14400 / 2048 = 7. A rate of 0 gets the same values as 8000
    // Hz.
    const Case cases[] = {{8000, 2400, 1},   {16000, 4800, 2},   {44100, 13230, 6},
                          {48000, 14400, 7}, {96000, 28800, 14}, {192000, 57600, 28},
                          {0, 2400, 1}};
    for (const Case& c : cases) {
        const ScopeAnalysis scope(c.rate);
        EXPECT_EQ(scope.windowFrames(), c.window) << c.rate;
        EXPECT_EQ(scope.stride(), c.stride) << c.rate;
    }
}

TEST(ScopeAnalysisTest, CorrelationOfIdenticalInvertedAndUnrelatedChannels) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    struct Case {
        const char* name;
        std::function<std::pair<float, float>(int)> frame;
        float correlation, tolerance;
    };
    const Case cases[] = {
        {"identical",
         [](int i) {
             const float s = 0.5f * std::sin(0.05f * i);
             return std::pair{s, s};
         },
         1.0f, 1e-5f},
        {"inverted",
         [](int i) {
             const float s = 0.5f * std::sin(0.05f * i);
             return std::pair{s, -s};
         },
         -1.0f, 1e-5f},
        {"unrelated", [&](int) { return std::pair{noise(rng), noise(rng)}; }, 0.0f, 0.05f},
        {"quadrature", [](int i) { return std::pair{std::sin(0.05f * i), std::cos(0.05f * i)}; },
         0.0f, 0.02f},
    };
    for (const Case& c : cases) {
        ScopeAnalysis scope(48000.0);
        std::vector<float> frames;
        for (int i = 0; i < 20000; ++i) {
            const auto [l, r] = c.frame(i);
            frames.push_back(l);
            frames.push_back(r);
        }
        // 20000 frames exceed the 14400-frame window, and at stride 7 they yield 2857 points,
        // enough to fill the ring of 2048.
        scope.process(frames.data(), 20000);
        const ScopeFrame frame = scope.currentFrame();
        EXPECT_TRUE(frame.hasSignal) << c.name;
        EXPECT_NEAR(frame.correlation, c.correlation, c.tolerance) << c.name;
        ASSERT_EQ(frame.points.size(), 2048u);
        for (const ScopePoint& p : frame.points) {
            // Points are rotated by 45 degrees: x follows left minus right and y follows left plus
            // right. Equal channels therefore cancel exactly in x, and inverted ones in y.
            if (c.correlation == 1.0f) {
                EXPECT_EQ(p.x, 0.0f);
            } else if (c.correlation == -1.0f) {
                EXPECT_EQ(p.y, 0.0f);
            }
        }
    }
}

TEST(ScopeAnalysisTest, SilenceAndTheSignalThreshold) {
    ScopeAnalysis empty(48000.0);
    EXPECT_EQ(empty.currentFrame(), ScopeFrame{});

    ScopeAnalysis silence(48000.0);
    const std::vector<float> zeros(2 * 100, 0.0f);
    silence.process(zeros.data(), 100);
    const ScopeFrame frame = silence.currentFrame();
    EXPECT_FALSE(frame.hasSignal);
    // Silence has no power to divide by, so correlation is defined as 0.
    EXPECT_EQ(frame.correlation, 0.0f);
    EXPECT_EQ(frame.points, std::vector<ScopePoint>(14, ScopePoint{})); // every 7th of 100

    // A louder channel just above 1e-4 RMS is a signal; well below is not.
    for (const auto& [level, signal] : {std::pair{1.01e-4f, true}, std::pair{0.99e-4f, false}}) {
        ScopeAnalysis scope(48000.0);
        std::vector<float> frames;
        for (int i = 0; i < 1000; ++i) {
            // A square wave of ±level has an RMS of exactly level. With the right channel silent,
            // averaging both channels would give 0.71e-4 and miss the signal, so the louder
            // channel has to decide.
            frames.push_back(i % 2 ? level : -level);
            frames.push_back(0.0f);
        }
        scope.process(frames.data(), 1000);
        EXPECT_EQ(scope.currentFrame().hasSignal, signal) << level;
    }
}

TEST(ScopeAnalysisTest, PointsArriveInOrderUntilTheRingIsFull) {
    ScopeAnalysis scope(8000.0); // stride 1: every frame is a point
    std::vector<float> frames;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(float(i));
        frames.push_back(0.0f);
    }
    scope.process(frames.data(), 3);
    const ScopeFrame frame = scope.currentFrame();
    ASSERT_EQ(frame.points.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // With right at 0, both coordinates equal left / √2.
        EXPECT_FLOAT_EQ(frame.points[std::size_t(i)].x, float(i) * 0.70710677f);
        EXPECT_FLOAT_EQ(frame.points[std::size_t(i)].y, float(i) * 0.70710677f);
    }

    frames.clear();
    for (int i = 3; i < 2048 + 10; ++i) {
        frames.push_back(float(i));
        frames.push_back(0.0f);
    }
    scope.process(frames.data(), 2048 + 7);
    const ScopeFrame full = scope.currentFrame();
    ASSERT_EQ(full.points.size(), 2048u);
    // 3 + 2055 frames make 2058 points, 10 more than the ring holds. Points 0 to 9 are
    // overwritten, leaving 10 to 2057.
    EXPECT_FLOAT_EQ(full.points.front().x, 10.0f * 0.70710677f);
    EXPECT_FLOAT_EQ(full.points.back().x, float(2048 + 9) * 0.70710677f);
}

} // namespace
} // namespace tavrin
