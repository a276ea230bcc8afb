/*
 * Checks the bass and treble shelves of a LoudnessEffect both by their designed response and by
 * the level of sines sent through them. The boosts are plain fields: prepare designs the filters
 * from them, and a later change takes effect through updateCoefficients. With both boosts at 0 and
 * the glides over, the stage must pass samples unchanged.
 */
#include "engine/effects/LoudnessEffect.h"

#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <vector>

using tavrin::BiquadCoefficients;
using tavrin::LoudnessEffect;

namespace {

using ::tavrin::test::kRate;

// Steady-state gain in dB of the stage for a stereo sine at `hz`.
double measuredGainDB(LoudnessEffect& e, double hz) {
    // Of these 48000 frames only the second half is measured, so glides and the start of the
    // filters do not count.
    const int frames = 48000;
    std::vector<float> block(2 * frames);
    for (int f = 0; f < frames; ++f)
        block[std::size_t(2 * f)] = block[std::size_t(2 * f + 1)] =
            float(0.25 * std::sin(2 * std::numbers::pi * hz * f / kRate));
    e.process(block.data(), frames, 2);
    double peak = 0;
    for (int f = frames / 2; f < frames; ++f)
        peak = std::max(peak, double(std::fabs(block[std::size_t(2 * f)])));
    // The peak is taken relative to the sine's amplitude of 0.25, so an unchanged signal gives 0
    // dB.
    return 20 * std::log10(peak / 0.25);
}

} // namespace

TEST(LoudnessEffect, NeutralStagePassesBitIdentical) {
    LoudnessEffect e;
    e.prepare(2, kRate, 4096);
    e.reset();
    EXPECT_TRUE(e.isNeutral());
    std::vector<float> block{0.1f, -0.2f, 0.3f, 0.4f};
    e.process(block.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<float>{0.1f, -0.2f, 0.3f, 0.4f}));
}

TEST(LoudnessEffect, ShelvesBoostTheirBands) {
    struct Case {
        double bassDB, trebleDB, hz, expectedDB;
    } cases[] = {
        {6, 0, 30, 6.0}, {6, 0, 5000, 0.0}, {12, 0, 20, 12.0}, {0, 6, 20000, 5.0}, {0, 6, 200, 0.0},
    };
    for (const auto& c : cases) {
        LoudnessEffect e;
        // The fields are set before prepare, which designs the shelves from them, so no
        // updateCoefficients is needed here.
        e.bassDB = c.bassDB;
        e.trebleDB = c.trebleDB;
        e.prepare(2, kRate, 4096);
        e.reset();
        // The two shelves run in series, so their gains in dB add up.
        const double designed = e.bass().target().magnitudeDB(c.hz, kRate) +
                                e.treble().target().magnitudeDB(c.hz, kRate);
        const double measured = measuredGainDB(e, c.hz);
        EXPECT_NEAR(measured, designed, 0.15) << c.bassDB << " " << c.hz; // sample peaks
        // The figure from the table does not depend on the design code, so an error shared by the
        // filter and its magnitude function would still show.
        EXPECT_NEAR(measured, c.expectedDB, 0.5) << c.bassDB << " " << c.hz;
    }
}

TEST(LoudnessEffect, BassShelfMatchesItsDesign) {
    LoudnessEffect e;
    e.bassDB = 9.0;
    e.prepare(2, kRate, 4096);
    const BiquadCoefficients c = e.bass().target();
    EXPECT_NEAR(c.magnitudeDB(1.0, kRate), 9.0, 0.01);
    EXPECT_NEAR(c.magnitudeDB(120.0, kRate), 4.5, 0.3); // the corner: half the gain
    EXPECT_NEAR(c.magnitudeDB(20000.0, kRate), 0.0, 0.01);
}

TEST(LoudnessEffect, TrebleCornerStaysBelowNyquist) {
    LoudnessEffect e;
    e.trebleDB = 4.0;
    e.prepare(2, 16000.0, 4096);
    // Half of 16000 is 8000, so the treble corner is held at 7999 Hz. A corner at or above that
    // half has no valid design.
    EXPECT_EQ(e.treble().target(), BiquadCoefficients::shelf(false, 7999.0, 4.0, 16000.0));
}

TEST(LoudnessEffect, BoostsGlideAndReturnToNeutral) {
    LoudnessEffect e;
    e.prepare(2, kRate, 4096);
    e.reset();
    e.bassDB = 10;
    // From here on the changed boost reaches the filters through this call. The glide then runs
    // while blocks are processed.
    e.updateCoefficients();
    EXPECT_FALSE(e.isNeutral());
    EXPECT_NEAR(measuredGainDB(e, 40), e.bass().target().magnitudeDB(40, kRate), 0.05);
    e.bassDB = 0;
    e.updateCoefficients();
    // Silence is enough to run the glide back to 0 dB, since it advances with the frames and not
    // with the signal.
    std::vector<float> silence(2 * 48000, 0.0f);
    e.process(silence.data(), 48000, 2);
    EXPECT_TRUE(e.isNeutral());
    std::vector<float> block{0.1f, -0.2f, 0.3f, 0.4f};
    e.process(block.data(), 2, 2);
    EXPECT_EQ(block, (std::vector<float>{0.1f, -0.2f, 0.3f, 0.4f}));
}
