/*
 * Checks the decay map, which cuts a response into slices starting at ever later offsets and gives
 * their levels on the frequency grid, and the headroom estimate drawn from such slices. Seeded
 * noise serves the tests of sizes and limits, a ringing biquad the decay rate, and hand-made
 * slices the headroom medians.
 */
#include "RoomSignals.h"
#include "features/measurement/RoomMeasurement.h"
#include "support/TestValues.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>

namespace tavrin {
namespace {

namespace rm = RoomMeasurement;

using ::tavrin::test::kRate;

/// Decaying noise: a response with energy at every frequency.
std::vector<float> decayingNoise(std::size_t count, double tauSeconds) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 1);
    std::vector<float> out(count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = noise(random) * static_cast<float>(std::exp(-double(n) / kRate / tauSeconds));
    return out;
}

rm::DecayMap presetMap(const std::vector<float>& ir, rm::DecayPreset preset,
                       std::optional<double> smoothing = std::nullopt) {
    return rm::decayMap(ir, rm::sliceCount(preset), smoothing, kRate, rm::stepSeconds(preset),
                        rm::minHz(preset), rm::maxHz(preset));
}

// An empty map still carries set fields: the full 20 to 20000 Hz range whatever the caller asked
// for, a reliable limit at the very top, and the requested smoothing.
void expectEmpty(const rm::DecayMap& map, std::optional<double> smoothing) {
    EXPECT_TRUE(map.slices.empty());
    EXPECT_TRUE(map.sliceOffsets.empty());
    EXPECT_EQ(map.reliableAboveHz, 20000);
    EXPECT_EQ(map.minHz, 20);
    EXPECT_EQ(map.maxHz, 20000);
    EXPECT_FALSE(map.headroom);
    EXPECT_EQ(map.smoothingFractionOfOctave, smoothing);
}

TEST(DecayMap, TooLittleInputGivesTheEmptyMap) {
    expectEmpty(rm::decayMap({}, 10, 6.0, kRate, 0.001, 20, 20000), 6.0);
    expectEmpty(rm::decayMap(decayingNoise(4800, 0.05), 0, std::nullopt, kRate, 0.001, 20, 20000),
                std::nullopt);
    // The rise is 48 samples: 192 samples leave no slice longer than four rises.
    expectEmpty(rm::decayMap(decayingNoise(192, 0.05), 10, std::nullopt, kRate, 0.001, 20, 20000),
                std::nullopt);
    // Reversed limits that both lie within the grid leave no column. Limits of 30000 and 25000 Hz
    // are reversed too, but lie beyond the grid and give the whole grid instead.
    expectEmpty(rm::decayMap(decayingNoise(4800, 0.05), 10, 3.0, kRate, 0.001, 1000, 500), 3.0);
}

TEST(DecayMap, PresetsCutTimeAndFrequencyAsStated) {
    const auto ir = decayingNoise(24000, 0.08);
    const auto modes = presetMap(ir, rm::DecayPreset::modes, 6.0);
    ASSERT_EQ(modes.slices.size(), 100u);
    // Steps are 192 samples, so the hundredth slice starts at 99 * 192 = 19008 and leaves 24000 -
    // 19008 = 4992 samples. The reliable limit is the frequency with three periods in that
    // shortest window, about 28.8 Hz.
    EXPECT_DOUBLE_EQ(modes.sliceOffsets[1], 192 / kRate);
    EXPECT_DOUBLE_EQ(modes.sliceOffsets.back(), 19008 / kRate);
    EXPECT_NEAR(modes.reliableAboveHz, 3 / (4992 / kRate), 1e-9);
    EXPECT_EQ(modes.minHz, 20);
    // The 80 columns end at grid index 79, 196.18 Hz; the next point is already 201.94 Hz.
    EXPECT_NEAR(modes.maxHz, 196.18, 0.01);
    for (const auto& slice : modes.slices)
        ASSERT_EQ(slice.size(), 80u);
    EXPECT_EQ(*std::max_element(modes.slices[0].begin(), modes.slices[0].end()), 0.0);
    EXPECT_TRUE(modes.headroom);
    EXPECT_EQ(modes.smoothingFractionOfOctave, 6.0);

    const auto detail = presetMap(ir, rm::DecayPreset::detail);
    ASSERT_EQ(detail.slices.size(), 80u);
    EXPECT_DOUBLE_EQ(detail.sliceOffsets[1], 24 / kRate);
    EXPECT_EQ(detail.slices[0].size(), 240u);
    // The last slice starts at 79 * 24 = 1896 samples, so the three-period limit would be about
    // 6.5 Hz and is raised to 20. That span is also shorter than the 0.2 s the headroom needs.
    EXPECT_EQ(detail.reliableAboveHz, 20);
    EXPECT_FALSE(detail.headroom);

    // The fiftieth slice of a 9600-sample response would leave exactly four rises.
    EXPECT_EQ(presetMap(decayingNoise(9600, 0.08), rm::DecayPreset::modes).slices.size(), 49u);
}

TEST(DecayMap, ShorterWindowsReportAHigherResolutionLimit) {
    const auto ir = decayingNoise(16384, 0.05);
    EXPECT_EQ(rm::decayMap(ir, 12, std::nullopt, kRate, 0.005, 20, 20000).reliableAboveHz, 20);
    // Six slices 240 samples apart put the last start at 1200, leaving 3601 of 4801 samples and a
    // limit of about 40 Hz. The full response would give about 10.5 Hz, hence the 20 above.
    const std::vector<float> cut(ir.begin(), ir.begin() + 4801);
    EXPECT_NEAR(rm::decayMap(cut, 6, std::nullopt, kRate, 0.005, 20, 20000).reliableAboveHz,
                3 / (3601 / kRate), 1e-9);
}

TEST(DecayMap, RangesWithoutGridPointsCountAsTheWholeGrid) {
    const auto ir = decayingNoise(4800, 0.05);
    for (auto [lo, hi] : {std::pair{5.0, 10.0}, std::pair{30000.0, 25000.0}}) {
        const auto map = rm::decayMap(ir, 4, std::nullopt, kRate, 0.001, lo, hi);
        ASSERT_FALSE(map.slices.empty());
        EXPECT_EQ(map.slices[0].size(), 240u) << lo;
    }
}

TEST(DecayMap, FollowsTheExponentialDecayOfAResonance) {
    // A +18 dB peak of Q 12 at 200 Hz rings with an envelope e^(−π f t / Q_eff).
    const auto c = BiquadCoefficients::peaking(200, 12, 18, kRate);
    std::vector<float> impulse(16384, 0.0f);
    impulse[0] = 1;
    const auto ir = measurementtest::throughBiquad(impulse, c);
    const auto map = rm::decayMap(ir, 12, std::nullopt, kRate, 0.005, 20, 20000);
    ASSERT_EQ(map.slices.size(), 12u);
    const std::size_t column = 80; // 201.94 Hz
    ASSERT_NEAR(rm::frequencies()[column], 201.94, 0.01);
    for (std::size_t i = 1; i < map.slices.size(); ++i)
        EXPECT_LE(map.slices[i][column] - map.slices[i - 1][column], 0.5) << i;
    // 0.04 s is the offset of slice 8 at 0.005 s a step. Q_eff is 12 * 10^(18/40) = 33.82, as a
    // boosting peak rings longer than its nominal Q suggests.
    const double analytic = 20 * std::log10(std::exp(-std::numbers::pi * 200 * 0.04 / 33.82));
    EXPECT_NEAR(analytic, -6.46, 0.01);
    EXPECT_NEAR(map.slices[8][column] - map.slices[0][column], analytic, 1.5);
}

TEST(DecayHeadroom, JudgesOnlyLongMapsFromTheMediansOfTheLastQuarter) {
    // Eight slices of three values; the medians fall 0, -2, ... -14 dB.
    std::vector<std::vector<double>> slices;
    std::vector<double> offsets;
    for (int i = 0; i < 8; ++i) {
        const double m = -2.0 * i;
        // The values around the median are lopsided, so an average would give about m - 8.3 and
        // miss the expected floor.
        slices.push_back({m + 5, m, m - 30});
        offsets.push_back(0.025 * i);
    }
    // Even spacing would end at 0.175 s. A last offset of 0.2 s is enough for a verdict, while
    // 0.19 further down is not.
    offsets.back() = 0.2;
    auto headroom = rm::decayHeadroom(slices, offsets);
    ASSERT_TRUE(headroom);
    EXPECT_DOUBLE_EQ(headroom->noiseFloorDB, -13.0); // medians of slices 6 and 7
    EXPECT_FALSE(headroom->stillFalling);            // -12 to -14: 2 dB

    // Only the last median changes: -12 to -40 is a fall of 28 dB, and the floor is their mean,
    // -26.
    slices[7] = {-30, -40, -50};
    headroom = rm::decayHeadroom(slices, offsets);
    ASSERT_TRUE(headroom);
    EXPECT_TRUE(headroom->stillFalling);
    EXPECT_DOUBLE_EQ(headroom->noiseFloorDB, -26.0);

    offsets.back() = 0.19;
    EXPECT_FALSE(rm::decayHeadroom(slices, offsets));
    offsets.back() = 0.2;
    slices.pop_back();
    offsets.pop_back();
    EXPECT_FALSE(rm::decayHeadroom(slices, offsets));
    // An even count takes the upper middle value.
    std::vector<std::vector<double>> even(8, std::vector<double>{1, 2, 3, 4});
    std::vector<double> evenOffsets(8, 0.3);
    EXPECT_DOUBLE_EQ(rm::decayHeadroom(even, evenOffsets)->noiseFloorDB, 3.0);
}

} // namespace
} // namespace tavrin
