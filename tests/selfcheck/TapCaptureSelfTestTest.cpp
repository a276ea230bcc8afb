#include "selfcheck/TapCaptureSelfTest.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::selfcheck {
namespace {

using TapSuite = TapCaptureSelfTest;
using TapVerdict = TapSuite::Comparison::Verdict;

constexpr double kTapRate = 8000.0; // small, so the cases stay quick

/// The reference behind `delayFrames` frames of silence, each sample through `map`,
/// followed by half a second of silence.
template <class Map>
std::vector<float> captureOf(const std::vector<float>& reference, std::int64_t delayFrames,
                             Map map) {
    std::vector<float> out(std::size_t(2 * delayFrames), 0.0f);
    for (std::size_t i = 0; i < reference.size(); ++i)
        out.push_back(map(reference[i], i));
    out.resize(out.size() + std::size_t(kTapRate), 0.0f);
    return out;
}

TEST(TapCaptureSelfTest, ReferenceShape) {
    const auto reference = TapSuite::bitExactReference(kTapRate);
    ASSERT_EQ(reference.size(), std::size_t(2 * (2 * kTapRate + 64)));
    EXPECT_EQ(reference[0], 0.5f);
    EXPECT_EQ(reference[2 * 31 + 1], 0.5f);
    EXPECT_EQ(reference[2 * 32], -0.5f);
    EXPECT_EQ(reference[2 * 63 + 1], -0.5f);
    bool channelsDiffer = false;
    for (std::size_t i = 128; i < reference.size(); i += 2) {
        // The noise never reaches the marker's detection level.
        ASSERT_LT(std::fabs(reference[i]), 1.0f / 3.0f + 1e-6f);
        channelsDiffer = channelsDiffer || reference[i] != reference[i + 1];
    }
    EXPECT_TRUE(channelsDiffer);
    EXPECT_EQ(TapSuite::bitExactReference(kTapRate), reference); // fixed seed
}

TEST(TapCaptureSelfTest, Verdicts) {
    const auto reference = TapSuite::bitExactReference(kTapRate);
    struct Case {
        const char* name;
        std::vector<float> captured;
        TapVerdict verdict;
    };
    const Case cases[] = {
        {"an exact copy, delayed",
         captureOf(reference, 777, [](float a, std::size_t) { return a; }), TapVerdict::bitExact},
        {"an exact copy without delay",
         captureOf(reference, 0, [](float a, std::size_t) { return a; }), TapVerdict::bitExact},
        {"scaled by 0.9", captureOf(reference, 300, [](float a, std::size_t) { return a * 0.9f; }),
         TapVerdict::constantGain},
        {"scaled by 0.7 hides the marker",
         captureOf(reference, 300, [](float a, std::size_t) { return a * 0.7f; }),
         TapVerdict::noMarker},
        {"the marker with other noise",
         captureOf(reference, 300,
                   [&](float a, std::size_t i) {
                       return i < 128 ? a : reference[reference.size() - 1 - i];
                   }),
         TapVerdict::didNotWork},
        {"a conversion: near unity, small residual",
         captureOf(reference, 300,
                   [](float a, std::size_t i) {
                       return a * 0.999f + 1e-3f * float(std::sin(double(i) * 0.37));
                   }),
         TapVerdict::converted},
        {"silence", std::vector<float>(40000, 0.0f), TapVerdict::noMarker},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TapSuite::compareCapture(c.captured, reference, kTapRate).verdict, c.verdict)
            << c.name;

    const auto scaled = TapSuite::compareCapture(cases[2].captured, reference, kTapRate);
    EXPECT_NEAR(scaled.gain, 0.9, 1e-6);
    EXPECT_LT(scaled.residualDB, -100.0);
}

TEST(TapCaptureSelfTest, Alignment) {
    const auto reference = TapSuite::bitExactReference(kTapRate);
    // The marker is found and refinement keeps an exact hit.
    const auto delayed = captureOf(reference, 500, [](float a, std::size_t) { return a; });
    const auto c = TapSuite::compareCapture(delayed, reference, kTapRate);
    EXPECT_EQ(c.marker, 1000);
    EXPECT_EQ(c.aligned, 1000);

    // A capture that starts with a sample above the level before the real marker: the
    // correlation moves the alignment back onto the reference.
    auto early = delayed;
    early[800] = 0.45f;
    const auto refined = TapSuite::compareCapture(early, reference, kTapRate);
    EXPECT_EQ(refined.marker, 800);
    EXPECT_EQ(refined.aligned, 1000);
    EXPECT_EQ(refined.verdict, TapVerdict::bitExact);

    // A marker near the end leaves too little to judge.
    std::vector<float> late(60000, 0.0f);
    late[59000] = 0.5f;
    const auto shortRun = TapSuite::compareCapture(late, reference, kTapRate);
    EXPECT_EQ(shortRun.verdict, TapVerdict::tooShort);
    EXPECT_LE(shortRun.compared, std::int64_t(kTapRate));
}

} // namespace
} // namespace tavrin::selfcheck
