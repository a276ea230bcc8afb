/*
 * Exercises the equalizer stage as a whole: its setters change the targets of the layers, and
 * process glides towards them while it filters interleaved blocks in place. Linear phase needs a
 * fixed order: choose the mode, hand over the FIR, process frames until it has warmed up, and poll
 * the commit until it returns true. Until then the minimum-phase filters are heard and the
 * reported latency is 0. Other tests cover bypass, the post tap, the system tilt and the
 * independence of command order. Most work on a stereo stage from makeStage and read the layers'
 * targets or compare samples.
 */
#include "engine/effects/EQStage.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/realtime/TapRing.h"
#include "support/EqTestSignals.h"
#include "support/TestValues.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>
#include <random>

namespace tavrin {
namespace {

using ::tavrin::test::kRate;

// The same seed has to give the same samples, since the command-order test makes its input anew
// for each run and compares the outputs exactly.
std::vector<float> stageNoise(std::size_t frames, std::int64_t channels, unsigned seed) {
    return testsignals::noise(std::int64_t(frames) * channels, seed);
}

// The offset is the number of frames already played, so successive blocks join into one sine
// without a phase jump that could be mistaken for a click.
std::vector<float> stageSine(std::size_t frames, double hz, std::size_t offset = 0) {
    std::vector<float> x(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        x[2 * i] = x[2 * i + 1] =
            0.25f * float(std::sin(2.0 * std::numbers::pi * hz * double(i + offset) / kRate));
    return x;
}

/// A linear-phase identity: a unit impulse at the centre tap.
std::vector<float> centredImpulse(std::size_t taps) {
    // Needs at least one tap, because the unsigned subtraction below would wrap at 0. For 4097
    // taps the impulse lands on index 2048, for 6001 on 3000.
    std::vector<float> h(taps, 0.0f);
    h[(taps - 1) / 2] = 1.0f;
    return h;
}

std::unique_ptr<EQStage> makeStage(double rate = kRate) {
    auto stage = std::make_unique<EQStage>(EQMode::basic, false);
    stage->prepare(2, rate, 4096);
    stage->reset();
    return stage;
}

/// Runs silence (or `buffer`) through the stage in 512-frame blocks.
void run(EQStage& stage, std::size_t frames) {
    // The block is cleared before each pass because process writes into it. Frames are rounded up
    // to whole blocks: a request for 48000 runs 94 blocks, or 48128 frames.
    std::vector<float> block(2 * 512, 0.0f);
    for (std::size_t done = 0; done < frames; done += 512) {
        std::fill(block.begin(), block.end(), 0.0f);
        stage.process(block.data(), 512, 2);
    }
}

/// Puts the stage in linear phase with a 4097-tap FIR and waits for the warm-up.
void warmLinearPhase(EQStage& stage) {
    stage.setPhaseMode(EQPhaseMode::linear);
    stage.setLinearPhaseFIR(centredImpulse(4097), kRate);
    // Processing advances the warm-up, but the switch happens in the commit call, so both are
    // needed in the loop. With 4097 taps it takes four blocks of 512.
    while (!stage.commitLinearPhaseIfReady())
        run(stage, 512);
}

// The centre is (taps − 1) / 2 rounded down, so an even count of 4096 gives 2047, and an empty FIR
// gives 0 rather than a negative centre. The taps are all equal, so the result has to come from
// their count and not from a peak.
TEST(EQStageTest, FIRCentreFollowsTheTapCount) {
    auto stage = makeStage();
    struct Case {
        std::size_t taps;
        std::int64_t centre;
    };
    for (const Case c : {Case{4097, 2048}, Case{4096, 2047}, Case{1, 0}, Case{0, 0}}) {
        stage->setLinearPhaseFIR(std::vector<float>(c.taps, 0.001f), kRate);
        EXPECT_EQ(stage->linearFIRCenter(), c.centre) << c.taps << " taps";
    }
}

TEST(EQStageTest, LinearPhaseCommitsOnlyOnceTheFIRHasWarmedUp) {
    auto stage = makeStage();
    // The setter takes all three bands at once, so the present mids and treble are handed back to
    // change the bass alone.
    stage->setBasic(6.0, stage->basic().midsDB(), stage->basic().trebleDB());
    stage->setPhaseMode(EQPhaseMode::linear);
    stage->setLinearPhaseFIR(centredImpulse(4097), kRate);
    EXPECT_TRUE(stage->linearPhase().isWarmingUp());
    EXPECT_FALSE(stage->commitLinearPhaseIfReady());
    EXPECT_FALSE(stage->basic().isBypassed()) << "minimum phase keeps playing while warming";

    std::size_t frames = 0;
    while (!stage->commitLinearPhaseIfReady()) {
        // Bounds the loop: the commit may fail at 0, 512, 1024 and 1536 frames, but must succeed
        // at 2048. The equality after the loop also rules out an earlier commit.
        ASSERT_LT(frames, 2048u) << "still warming after the centre tap passed";
        run(*stage, 512);
        frames += 512;
    }
    EXPECT_EQ(frames, 2048u);
    EXPECT_TRUE(stage->basic().isBypassed());
    EXPECT_TRUE(stage->correction().isBypassed());
    EXPECT_EQ(stage->linearPhase().targetMix(), 1.0f);
}

TEST(EQStageTest, LatencyIsTheFIRCentreWheneverTheFIRIsHeard) {
    auto stage = makeStage();
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 0) << "minimum phase";

    stage->setPhaseMode(EQPhaseMode::linear);
    stage->setLinearPhaseFIR(centredImpulse(4097), kRate);
    // A FIR that has been set but not committed adds no delay, because the minimum-phase path is
    // still the one being heard.
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 0) << "warming";

    while (!stage->commitLinearPhaseIfReady())
        run(*stage, 512);
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 2048) << "in use";

    // Bypassed while the correction keeps the FIR running: the delay is still there.
    stage->setCorrection(stage->correction().params(), true);
    // Bypass silences the equalizer's own curve, but the correction still runs through the FIR, so
    // its mix target and its 2048 frames of latency must stay.
    stage->setBypassed(true);
    EXPECT_EQ(stage->linearPhase().targetMix(), 1.0f);
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 2048) << "bypassed, correction on";

    // Equalizer off altogether: the FIR is dropped.
    stage->setCorrection(stage->correction().params(), false);
    // With bypass on and the correction off, nothing needs the FIR. Target and latency are read
    // without processing a block, so both must follow the command at once.
    EXPECT_EQ(stage->linearPhase().targetMix(), 0.0f);
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 0) << "off";
}

TEST(EQStageTest, FIRInUseStaysInUseThroughANewFIRAndAReset) {
    auto stage = makeStage();
    warmLinearPhase(*stage);
    // A longer FIR whose largest tap lies further in than the frames counted so far.
    stage->setLinearPhaseFIR(centredImpulse(6001), kRate);
    // The warm-up counted 2048 frames, fewer than the new centre of 3000. A FIR already in use is
    // replaced without a second warm-up; otherwise the stage would drop back to minimum phase in
    // the middle of playback.
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 3000);
    EXPECT_FALSE(stage->linearPhase().isWarmingUp());
    EXPECT_EQ(stage->linearPhase().targetMix(), 1.0f);
    EXPECT_TRUE(stage->basic().isBypassed());

    stage->prepare(2, kRate, 4096);
    stage->reset();
    // No frames have been processed since the reset, so a true result shows that the committed
    // state outlives prepare and reset.
    EXPECT_TRUE(stage->commitLinearPhaseIfReady());
    EXPECT_EQ(stage->linearPhaseLatencyFrames(), 3000);
    EXPECT_EQ(stage->linearPhase().targetMix(), 1.0f);
    EXPECT_TRUE(stage->basic().isBypassed());
}

TEST(EQStageTest, LinearPhaseOutputIsTheInputDelayedByTheCentre) {
    auto stage = makeStage();
    warmLinearPhase(*stage);
    // The commit sets the targets, and the mix would still glide towards them. Snapping leaves the
    // FIR path alone in the output, which the sample comparison below relies on.
    stage->snapToTargets();
    auto buffer = stageNoise(8192, 2, 1);
    const auto input = buffer;
    for (std::size_t done = 0; done < 8192; done += 512)
        stage->process(buffer.data() + 2 * done, 512, 2);
    // The first 2048 output frames hold what was in the delay before this buffer, so the
    // comparison starts where input frame 0 comes out. The small tolerance allows for rounding in
    // the convolution.
    for (std::size_t n = 2048; n < 8192; ++n)
        ASSERT_NEAR(buffer[2 * n], input[2 * (n - 2048)], 1e-5) << n;
}

TEST(EQStageTest, EQOffPassesTheInputOnceTheGlidesEnd) {
    auto stage = makeStage();
    stage->setBasic(9.0, stage->basic().midsDB(), stage->basic().trebleDB());
    stage->setSystemTone(stage->systemBassDB(), 3.0);
    stage->setMatchTrimDB(-4.0);
    // One second of silence lets the glides finish, so the check below sees the settled stage and
    // not a passing transition.
    run(*stage, 48000);
    EXPECT_TRUE(stage->altersAudio());

    stage->setBypassed(true);
    run(*stage, 48000);
    // Once this is false the stage must hand the block through bit for bit, which is why the
    // buffers are compared without a tolerance.
    EXPECT_FALSE(stage->altersAudio());
    const auto input = stageNoise(1024, 2, 2);
    auto buffer = input;
    stage->process(buffer.data(), 1024, 2);
    EXPECT_EQ(buffer, input);
}

TEST(EQStageTest, BypassWithCorrectionKeepsCorrectionAndTrimButNotTheTilt) {
    auto stage = makeStage();
    stage->setCorrection(stage->correction().params(), true);
    stage->setBypassed(true);
    stage->setMatchTrimDB(-6.0);
    stage->setSystemTone(4.0, stage->systemTrebleDB());
    EXPECT_FALSE(stage->correction().isBypassed());
    // A trim of −6 dB is a linear gain of 10^(−0.3) ≈ 0.501. It is set after the bypass and must
    // still reach its target, because the correction keeps the stage in use.
    EXPECT_FLOAT_EQ(stage->matchTrim().targetGain.load(), float(std::pow(10.0, -6.0 / 20.0)));
    // The tilt is asked for while bypassed, so its 4 dB must not reach the filter: both shelves
    // keep the identity as their target.
    EXPECT_EQ(stage->systemBass().target(), BiquadCoefficients::identity());
    EXPECT_EQ(stage->systemTreble().target(), BiquadCoefficients::identity());
    EXPECT_TRUE(stage->basic().isBypassed());
}

TEST(EQStageTest, ModeSwitchGlidesWithoutAJump) {
    auto stage = makeStage();
    stage->setMode(EQMode::advanced);
    stage->setAdvanced(AdvancedEQEffect::tenBands({9, 9, 9, 9, 0, 0, -9, -9, -9, -9}),
                       stage->advanced().preampDB());
    // The two modes are set against each other: advanced lifts its first bands and cuts its last,
    // while basic cuts the bass and lifts the treble. The switch therefore has a large distance to
    // cover.
    stage->setBasic(-9.0, stage->basic().midsDB(), 9.0);

    std::size_t position = 0;
    // Returns the largest change between neighbouring left samples within the blocks. The shared
    // position keeps the sine running on from one call to the next, so the input adds no jump of
    // its own.
    const auto largestStep = [&](std::size_t frames) {
        float largest = 0;
        for (std::size_t done = 0; done < frames; done += 256) {
            auto block = stageSine(256, 200.0, position);
            position += 256;
            stage->process(block.data(), 256, 2);
            for (std::size_t i = 1; i < 256; ++i)
                largest = std::max(largest, std::fabs(block[2 * i] - block[2 * (i - 1)]));
        }
        return largest;
    };
    const float settled = largestStep(48000);
    stage->setMode(EQMode::basic);
    const float switching = largestStep(9600);
    // The bound is relative to the signal: the unfiltered sine moves by at most 0.25 · 2π · 200 /
    // 48000 ≈ 0.0065 per frame, and a hard switch between the two curves could exceed the steps
    // measured before it.
    EXPECT_LT(switching, 2.0f * settled);
}

TEST(EQStageTest, PostTapCopiesAMonoMixOfTheFirst8192Frames) {
    auto stage = makeStage();
    FrameRing* ring = stage->postTapRing;
    ASSERT_NE(ring, nullptr);

    auto block = stageNoise(12000, 2, 3);
    stage->process(block.data(), 12000, 2);
    EXPECT_EQ(tapRingAvailableFrames(ring), 0u) << "tap off";

    stage->postTapEnabled = true;
    block = stageNoise(12000, 2, 3);
    stage->process(block.data(), 12000, 2);
    // Of the 12000 frames processed, 8192 are kept, and the comparison below shows that they are
    // the first ones. The rest are dropped without overwriting them.
    EXPECT_EQ(tapRingAvailableFrames(ring), 8192u);
    std::vector<float> tapped(8192);
    EXPECT_EQ(drainTapRing(tapped.data(), 8192, ring), 8192u);
    // The block was changed in place, so the tap is compared with the stage's output. The mono mix
    // is the mean of both channels.
    for (std::size_t i = 0; i < 8192; ++i)
        ASSERT_EQ(tapped[i], (block[2 * i] + block[2 * i + 1]) * 0.5f);

    // The drain above emptied the ring, so these 100 frames are the only ones in it. A single
    // channel is copied as it is, without the halving used for stereo.
    auto mono = stageNoise(100, 1, 4);
    stage->process(mono.data(), 100, 1);
    std::vector<float> monoTap(100);
    EXPECT_EQ(drainTapRing(monoTap.data(), 100, ring), 100u);
    EXPECT_EQ(monoTap, mono);

    // A null ring counts as empty in both calls: no frames are copied and none are available.
    EXPECT_EQ(drainTapRing(monoTap.data(), 100, nullptr), 0u);
    EXPECT_EQ(tapRingAvailableFrames(nullptr), 0u);
}

// The treble corner is 10000 Hz unless the rate is too low for it. At 16000 Hz Nyquist is 8000, so
// the corner drops to 7999; at 22050 Hz Nyquist is 11025 and 10000 still fits.
TEST(EQStageTest, TiltCornersStayBelowNyquist) {
    struct Case {
        double rate;
        double bassCorner;
        double trebleCorner;
    };
    for (const Case c :
         {Case{22050, 105, 10000}, Case{16000, 105, 7999}, Case{48000, 105, 10000}}) {
        auto stage = makeStage(c.rate);
        stage->setSystemTone(3.0, -2.0);
        EXPECT_EQ(stage->systemBass().target(),
                  BiquadCoefficients::shelf(true, c.bassCorner, 3.0, c.rate));
        EXPECT_EQ(stage->systemTreble().target(),
                  BiquadCoefficients::shelf(false, c.trebleCorner, -2.0, c.rate));
    }
}

TEST(EQStageTest, SixChannelBufferGetsTheTiltOnItsFirstTwoChannels) {
    auto stage = std::make_unique<EQStage>(EQMode::basic, false);
    stage->prepare(6, kRate, 4096);
    stage->setSystemTone(6.0, stage->systemTrebleDB());
    stage->reset();
    const auto input = stageNoise(2048, 6, 5);
    auto buffer = input;
    stage->process(buffer.data(), 2048, 6);
    bool changedFront = false;
    for (std::size_t n = 0; n < 2048; ++n) {
        // Samples are interleaved six to a frame, so channel c of frame n is at 6n + c. Channels 2
        // to 5 must be bit-identical, while the front needs to differ in just one frame to show
        // that the tilt ran.
        changedFront |= buffer[6 * n] != input[6 * n];
        for (std::size_t c = 2; c < 6; ++c)
            ASSERT_EQ(buffer[6 * n + c], input[6 * n + c]) << "channel " << c;
    }
    EXPECT_TRUE(changedFront);
}

/// Each command leaves the stage as it means: whatever order the same commands come in,
/// the stage sounds the same, so no command waits for a later one to be heard.
TEST(EQStageTest, CommandsAreHeardWhateverTheirOrder) {
    EQBand cut;
    cut.frequency = 300.0;
    cut.gainDB = -8.0;
    cut.q = 1.0;
    EQBand lift;
    lift.frequency = 4000.0;
    lift.gainDB = 5.0;
    lift.q = 2.0;
    using Command = std::function<void(EQStage&)>;
    // The commands mix settings that the final mode plays with settings it does not: advanced mode
    // is chosen here, so the basic and expert values are stored but must not leak into the sound,
    // whether they arrive before or after the mode command.
    const std::vector<std::pair<const char*, Command>> commands{
        {"correction",
         [&](EQStage& s) {
             s.setCorrection({{cut}, -2.0}, true);
         }},
        {"basic",
         [](EQStage& s) {
             s.setBasic(6.0, -3.0, 4.0);
         }},
        {"advanced",
         [](EQStage& s) {
             s.setAdvanced({6, 4, 2, 0, -2, -4, 0, 2, 4, 6}, -3.0);
         }},
        {"expert",
         [&](EQStage& s) {
             s.setExpert({{lift}, 1.5});
         }},
        {"mode",
         [](EQStage& s) {
             s.setMode(EQMode::advanced);
         }},
        {"trim",
         [](EQStage& s) {
             s.setMatchTrimDB(-4.5);
         }},
        {"tone",
         [](EQStage& s) {
             s.setSystemTone(3.0, -2.0);
         }},
    };
    // Builds a fresh stage for each order, so nothing carries over between runs, and returns the
    // processed noise for an exact comparison.
    const auto sound = [&](const std::vector<std::size_t>& order, bool bypassLast) {
        auto stage = makeStage();
        for (std::size_t i : order)
            commands[i].second(*stage);
        if (bypassLast) {
            stage->setBypassed(true);
            stage->setBypassed(false);
        }
        // Every target is set before the first block, so equal targets glide alike.
        auto buffer = stageNoise(4096, 2, 9);
        for (std::size_t done = 0; done < 4096; done += 512)
            stage->process(buffer.data() + 2 * done, 512, 2);
        return buffer;
    };
    std::vector<std::size_t> order(commands.size());
    std::iota(order.begin(), order.end(), 0);
    // A bypass round trip re-settles every layer: the reference is what the stage means.
    const auto reference = sound(order, true);
    // Guards the comparisons below: if the commands did nothing, all orders would agree and the
    // test would prove nothing.
    EXPECT_NE(reference, stageNoise(4096, 2, 9)) << "the commands change the sound";
    // Seven rotations and their reversals give 14 orders. Each command comes first once and last
    // once in either group, and each pair is tried both ways round, without running all 5040
    // permutations.
    for (std::size_t first = 0; first < commands.size(); ++first) {
        std::vector<std::size_t> rotated(order);
        std::rotate(rotated.begin(), rotated.begin() + std::ptrdiff_t(first), rotated.end());
        EXPECT_EQ(sound(rotated, false), reference) << "starting with " << commands[first].first;
        std::reverse(rotated.begin(), rotated.end());
        EXPECT_EQ(sound(rotated, false), reference)
            << "reversed, ending with " << commands[first].first;
    }
}

TEST(EQStageTest, SystemToneResponse) {
    const auto flat = EQStage::systemToneResponse(kRate, 0.0, 0.0);
    for (double hz : {20.0, 105.0, 1000.0, 10000.0, 20000.0})
        EXPECT_EQ(flat(hz), 0.0) << hz;
    const auto bass = EQStage::systemToneResponse(kRate, 6.0, 0.0);
    // The bass shelf reaches its full 6 dB well below the corner, half of that at the 105 Hz
    // corner, and fades to nothing far above it. The treble is 0 dB and adds nothing.
    EXPECT_NEAR(bass(10.0), 6.0, 0.1);
    EXPECT_NEAR(bass(105.0), 3.0, 0.1);
    EXPECT_NEAR(bass(15000.0), 0.0, 0.05);
}

} // namespace
} // namespace tavrin
