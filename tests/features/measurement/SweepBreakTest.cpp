#include "features/measurement/SweepBreak.h"

#include "features/measurement/RoomMeasurement.h"
#include "support/TestValues.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using ::tavrin::test::kRate;

std::vector<float> twoSecondSweep() {
    return RoomMeasurement::makeSweep(kRate, 2.0, 20, 20000, -12).samples;
}

/// A recording of `played`: a quarter of a second of noise first (at -66 dBFS, as a
/// microphone's floor), then `played` at a quarter of its level with the noise on it,
/// as `channels` interleaved with the other channels silent.
std::vector<float> recordingOf(const std::vector<float>& played, std::size_t channels,
                               std::size_t channel) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-5e-4f, 5e-4f);
    std::vector<float> mono(std::size_t(kRate / 4), 0.0f);
    for (const float v : played)
        mono.push_back(0.25f * v);
    mono.resize(mono.size() + std::size_t(kRate / 2), 0.0f);
    std::vector<float> out(mono.size() * channels, 0.0f);
    for (std::size_t f = 0; f < mono.size(); ++f)
        out[f * channels + channel] = mono[f] + noise(random);
    return out;
}

TEST(SweepBreak, AWholeSweepHasNone) {
    const auto s = twoSecondSweep();
    EXPECT_FALSE(findSweepBreak(recordingOf(s, 1, 0), 1, 0, s));
    EXPECT_FALSE(findSweepBreak(recordingOf(s, 2, 1), 2, 1, s));
    // Nothing sounding: nothing to place.
    EXPECT_FALSE(findSweepBreak(std::vector<float>(96000, 0.0f), 1, 0, s));
}

TEST(SweepBreak, ABreakIsPlacedWhereTheSweepWasAndSaysWhatItWas) {
    struct Case {
        std::string what;
        long lost;     ///< frames taken out at the break (negative: repeated)
        bool silenced; ///< the frames at the break zeroed instead
        long framesEarly;
    };
    const Case cases[] = {
        {"a cycle lost", 1024, false, 1024},
        {"a few frames lost", 96, false, 96},
        {"a cycle repeated", -1024, false, -1024},
        {"a cycle of silence, the sweep in place after it", 1024, true, 0},
    };
    const auto s = twoSecondSweep();
    constexpr std::size_t kAt = 48000; // a second into the sweep
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto played = s;
        if (c.silenced)
            std::fill(played.begin() + kAt, played.begin() + kAt + std::size_t(c.lost), 0.0f);
        else if (c.lost > 0)
            played.erase(played.begin() + kAt, played.begin() + kAt + c.lost);
        else
            played.insert(played.begin() + kAt, s.begin() + long(kAt) + c.lost, s.begin() + kAt);
        for (const std::size_t channels : {std::size_t(1), std::size_t(2)}) {
            const auto broke = findSweepBreak(recordingOf(played, channels, 0), channels, 0, s);
            ASSERT_TRUE(broke);
            // Placed within a block of it (a block mostly whole still follows).
            EXPECT_LT(std::labs(long(broke->expectedFrame) - long(kAt)), 1024);
            EXPECT_EQ(broke->frame, broke->expectedFrame + std::size_t(kRate / 4));
            EXPECT_EQ(broke->framesEarly, c.framesEarly);
        }
    }
}

} // namespace
} // namespace tavrin
