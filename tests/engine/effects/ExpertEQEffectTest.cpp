/*
 * Builds an ExpertEQEffect from a curve, prepares it at a sample rate and drives it with noise or
 * sines to check both its inner state and its sound. A change of params or bypass moves the
 * targets at once, while the values in use follow as blocks are processed. Tests therefore read
 * targets straight after a change, then push audio through to let the glides end before they judge
 * the output. prepare and snapToTargets are the two ways shown here to reach the targets without
 * audio.
 */
#include "engine/effects/ExpertEQEffect.h"

#include "state/ExpertEQParams.h"
#include "support/BandTesting.h"
#include "support/EqTestSignals.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace tavrin {
namespace {

using namespace testsignals;

using tavrin::test::eqBand;

// Takes the signal by value and processes that copy in place, so the caller keeps its input to
// compare with the result.
std::vector<float> run(ExpertEQEffect& eq, std::vector<float> v, std::int64_t channels,
                       std::int64_t block = 512) {
    inBlocks(v, channels, block, [&](float* p, std::int64_t n) { eq.process(p, n, channels); });
    return v;
}

// Each block is 512 stereo frames, so the default 60 blocks make 30720 frames, or 0.64 s at 48
// kHz, well past the length of the glides tested here.
void settle(ExpertEQEffect& eq, int blocks = 60) {
    for (int i = 0; i < blocks; ++i) {
        auto v = noise(1024, 500 + i, 0.1f);
        eq.process(v.data(), 512, 2);
    }
}

TEST(ExpertEQEffectTest, DefaultEffectIsNeutralAndTransparent) {
    ExpertEQEffect eq(EQCurve{}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    EXPECT_TRUE(eq.isNeutral());
    // The comparison is bit for bit, so even a multiplication that rounds one sample would show.
    const auto in = noise(4096);
    EXPECT_TRUE(bitIdentical(run(eq, in, 2), in));
}

TEST(ExpertEQEffectTest, SoloAndDisabledBandsPackThePool) {
    EQBand a = eqBand(FilterType::peaking, 100, 3);
    EQBand b = eqBand(FilterType::peaking, 1000, -5);
    b.isSoloed = true;
    EQBand c = eqBand(FilterType::highShelf, 8000, 4);
    c.isSoloed = true;
    c.isEnabled = false;
    ExpertEQEffect eq({{a, b, c}, 0}, false);
    eq.prepare(2, 48000, 4096);
    // Only b is both soloed and enabled. It lands in slot 0 although it is second in the curve,
    // and the rest of the pool must be identity.
    EXPECT_EQ(eq.poolFilter(0).target(), b.biquadCoefficients(48000));
    for (std::size_t i = 1; i < ExpertEQEffect::kPoolSize; ++i) {
        EXPECT_EQ(eq.poolFilter(i).target(), BiquadCoefficients::identity()) << i;
    }

    EQBand off = eqBand(FilterType::notch, 500, 0, 3);
    off.isEnabled = false;
    // The soloed band c is disabled, so its solo does not count and a is heard again. The two
    // audible bands, second and fourth in the curve, close up into slots 0 and 1.
    eq.setParams({{off, a, c, eqBand(FilterType::lowpass, 9000, 0, 0.7)}, 0});
    EXPECT_EQ(eq.poolFilter(0).target(), a.biquadCoefficients(48000));
    EXPECT_EQ(eq.poolFilter(1).target(),
              eqBand(FilterType::lowpass, 9000, 0, 0.7).biquadCoefficients(48000));
    EXPECT_EQ(eq.poolFilter(2).target(), BiquadCoefficients::identity());
}

TEST(ExpertEQEffectTest, DynamicFlagOnlyMakesPeakingBandsDynamic) {
    EQBand shelf = eqBand(FilterType::lowShelf, 120, 5, 0.707);
    shelf.isDynamic = true;
    EQBand peak = eqBand(FilterType::peaking, 2000, -6, 2);
    peak.isDynamic = true;
    ExpertEQEffect eq({{shelf, peak}, 0}, false);
    eq.prepare(2, 48000, 4096);
    // The shelf keeps its static filter despite its dynamic flag, and the dynamic band at the same
    // index stays off.
    EXPECT_EQ(eq.poolFilter(0).target(), shelf.biquadCoefficients(48000));
    EXPECT_FALSE(eq.dynamicBand(0).isEnabled);
    EXPECT_EQ(eq.dynamicBand(0).tgtWet.load(), 0.0f);
    // A dynamic band leaves identity in the static filter of its own index. With both active its
    // gain would be applied twice.
    EXPECT_EQ(eq.poolFilter(1).target(), BiquadCoefficients::identity());
    EXPECT_TRUE(eq.dynamicBand(1).isEnabled);
    EXPECT_EQ(eq.dynamicBand(1).tgtWet.load(), 1.0f);
    EXPECT_EQ(eq.dynamicBand(1).curWet.load(), 1.0f) << "prepare snaps the wet gain";
}

TEST(ExpertEQEffectTest, ReapplyingUnchangedDynamicBandsFlipsNoTable) {
    EQBand peak = eqBand(FilterType::peaking, 2000, -6, 2);
    peak.isDynamic = true;
    ExpertEQEffect eq({{peak}, 0}, false);
    eq.prepare(2, 48000, 4096);
    const auto published = eq.dynamicBand(0).activeTable();
    // Setting equal params must leave the published table alone, so repeated updates cost no table
    // switch.
    eq.setParams(eq.params());
    eq.setParams(eq.params());
    EXPECT_EQ(eq.dynamicBand(0).activeTable(), published);
    EQCurve lower = eq.params();
    // A new threshold alone, with frequency, gain and Q unchanged, has to publish a new table.
    lower.bands[0].dynThresholdDB = -20;
    eq.setParams(lower);
    EXPECT_NE(eq.dynamicBand(0).activeTable(), published);
}

TEST(ExpertEQEffectTest, StaticToDynamicCrossfades) {
    EQBand peak = eqBand(FilterType::peaking, 1000, 6, 1.41);
    ExpertEQEffect eq({{peak}, 0}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    settle(eq, 4);
    EQCurve dynamic = eq.params();
    dynamic.bands[0].isDynamic = true;
    dynamic.bands[0].dynThresholdDB = -60;
    eq.setParams(dynamic);
    // No block has been processed since the change, so the static filter has a new target but the
    // dynamic band has not started to fade in.
    EXPECT_EQ(eq.poolFilter(0).target(), BiquadCoefficients::identity());
    EXPECT_EQ(eq.dynamicBand(0).curWet.load(), 0.0f);
    settle(eq, 1);
    // Mid-crossfade both are partly in.
    EXPECT_GT(eq.dynamicBand(0).curWet.load(), 0.0f);
    EXPECT_LT(eq.dynamicBand(0).curWet.load(), 1.0f);
    EXPECT_FALSE(eq.poolFilter(0).active() == BiquadCoefficients::identity());
    settle(eq);
    // Exact equality holds because the fade lands on its target instead of just approaching it.
    EXPECT_EQ(eq.dynamicBand(0).curWet.load(), 1.0f);
    EXPECT_TRUE(eq.poolFilter(0).isNeutral());
    // A loud tone far above the -60 dB threshold gets the full +6 dB from the dynamic band.
    const auto in = sine(1000, 0.1, 24000, 2);
    // Levels are compared over frames 12000 to 24000, which leaves the first quarter of a second
    // for the filter and the level detector to settle.
    const auto out = run(eq, in, 2);
    EXPECT_NEAR(db(rms(out, 2, 0, 12000, 24000) / rms(in, 2, 0, 12000, 24000)), 6.0, 0.2);
}

TEST(ExpertEQEffectTest, BypassMakesEverythingNeutralAfterTheGlides) {
    EQBand dyn = eqBand(FilterType::peaking, 3000, 4, 2);
    dyn.isDynamic = true;
    ExpertEQEffect eq({{eqBand(FilterType::highpass, 80, 0, 0.7), dyn}, 6}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    settle(eq, 4);
    EXPECT_FALSE(eq.isNeutral());
    eq.setBypassed(true);
    // Bypass sends the +6 dB preamp to unity and the dynamic wet gain to 0 as targets. The stage
    // becomes neutral once the audio has caught up.
    EXPECT_EQ(eq.preamp().targetGain.load(), 1.0f);
    EXPECT_EQ(eq.dynamicBand(1).tgtWet.load(), 0.0f);
    settle(eq);
    EXPECT_TRUE(eq.isNeutral());
    settle(eq, 2);
    const auto in = noise(4096, 4242);
    EXPECT_TRUE(bitIdentical(run(eq, in, 2), in));
}

TEST(ExpertEQEffectTest, PreampRampsGeometricallyOverTwelveMilliseconds) {
    ExpertEQEffect eq(EQCurve{}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    eq.setParams({{}, 6});
    const float target = static_cast<float>(std::pow(10.0, 6.0 / 20.0));
    EXPECT_EQ(eq.preamp().targetGain.load(), target);
    // 12 ms at 48 kHz is 576 frames, so the step from gain 1 is the 576th root of the target:
    // 1.9953^(1/576), about 1.0012 per frame.
    EXPECT_FLOAT_EQ(eq.preamp().rampRatio.load(), static_cast<float>(std::pow(target, 1.0 / 576)));
    // With an input of ones each output sample is the gain itself. The 600 frames run 24 past the
    // end of the ramp, where the target must be met exactly.
    std::vector<float> ones(2 * 600, 1.0f);
    eq.process(ones.data(), 600, 2);
    EXPECT_LT(ones[2 * 300], target);
    EXPECT_EQ(ones[2 * 599], target);
    EXPECT_EQ(ones[2 * 599 + 1], target);
    // A NaN preamp from outside is heard as 0 dB, not held or spread.
    eq.setParams({{}, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(eq.preamp().targetGain.load(), 1.0f);
}

TEST(ExpertEQEffectTest, PrepareRedesignsAtTheNewRateWithoutGlide) {
    EQBand dyn = eqBand(FilterType::peaking, 3000, 4, 2);
    dyn.isDynamic = true;
    ExpertEQEffect eq({{eqBand(FilterType::peaking, 23000, 5, 2), dyn}, 0}, false);
    eq.prepare(2, 44100, 4096);
    // Half of 44100 is 22050, so the 23000 Hz band is designed at 22049, just below it. This
    // factory takes Q before gain, the reverse of eqBand.
    EXPECT_EQ(eq.poolFilter(0).target(), BiquadCoefficients::peaking(22049, 2, 5, 44100));
    EXPECT_EQ(eq.poolFilter(0).active(), eq.poolFilter(0).target());
    EXPECT_EQ(eq.dynamicBand(1).sampleRate, 44100);
    // The release time constant is 80 ms, or 3528 frames at 44100, and so has to be recomputed for
    // each rate.
    EXPECT_FLOAT_EQ(eq.dynamicBand(1).releaseCoeff,
                    static_cast<float>(std::exp(-1.0 / (0.08 * 44100))));
}

TEST(ExpertEQEffectTest, TapCarriesTheMonoInputOfTheFirstFrames) {
    ExpertEQEffect eq({{eqBand(FilterType::peaking, 1000, 12)}, 6}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    ASSERT_NE(eq.tapRing(), nullptr);
    auto v = noise(2 * 10000);
    const auto in = v;
    eq.process(v.data(), 10000, 2); // tap off: nothing written
    EXPECT_EQ(ringBufferAvailableFrames(eq.tapRing()), 0u);
    eq.tapEnabled = true;
    v = in;
    eq.process(v.data(), 10000, 2);
    // Of the 10000 frames offered the ring holds 8192. The oldest are kept and the later ones
    // dropped, so the tap lines up with the start of the input.
    ASSERT_EQ(ringBufferAvailableFrames(eq.tapRing()), 8192u);
    std::vector<float> tap(8192);
    ringBufferRead(eq.tapRing(), tap.data(), 8192);
    for (std::size_t i = 0; i < 8192; ++i) {
        // The average is compared with the input, not the output, so the 12 dB band and the 6 dB
        // preamp must not show in the tap.
        ASSERT_EQ(tap[i], (in[2 * i] + in[2 * i + 1]) * 0.5f) << i;
    }
    // The read above emptied the ring, so the next 100 frames in it come from this block. Mono
    // input is tapped as it is, without halving.
    auto mono = noise(100, 5);
    const auto monoIn = mono;
    eq.process(mono.data(), 100, 1);
    ringBufferRead(eq.tapRing(), tap.data(), 100);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(tap[i], monoIn[i]);
    }
}

TEST(ExpertEQEffectTest, NonFiniteBlockDoesNotSilenceTheStage) {
    EQBand dyn = eqBand(FilterType::peaking, 1000, 6, 1.41);
    dyn.isDynamic = true;
    dyn.dynThresholdDB = -60;
    ExpertEQEffect eq({{eqBand(FilterType::lowShelf, 100, 4, 0.707), dyn}, -2}, false);
    eq.prepare(2, 48000, 4096);
    eq.reset();
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto v = sine(1000, 0.1, 512, 2);
        // Sample 300 is the left channel of frame 150. The same effect is kept for both bad values
        // and for the normal signal that follows them.
        v[300] = bad;
        eq.process(v.data(), 512, 2);
        const auto in = sine(1000, 0.1, 24000, 2);
        const auto out = run(eq, in, 2);
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x));
        }
        // The expected level adds the full +6 dB of the dynamic band, the -2 dB preamp and what
        // the low shelf still contributes at 1 kHz.
        EXPECT_NEAR(db(rms(out, 2, 0, 12000, 24000) / rms(in, 2, 0, 12000, 24000)),
                    6.0 - 2.0 +
                        BiquadCoefficients::shelf(true, 100, 4, 48000).magnitudeDB(1000, 48000),
                    0.3);
    }
}

TEST(ExpertEQEffectTest, SnapEndsEveryGlide) {
    EQBand dyn = eqBand(FilterType::peaking, 1000, 6, 1.41);
    dyn.isDynamic = true;
    ExpertEQEffect eq({{eqBand(FilterType::notch, 60, 0, 8), dyn}, 5}, false);
    // Flattening the curve before prepare makes the stage start neutral. Setting the full curve
    // afterwards then leaves glides pending for the snap to end.
    eq.setParams({{}, 0});
    eq.prepare(2, 48000, 4096);
    eq.setParams({{eqBand(FilterType::notch, 60, 0, 8), dyn}, 5});
    EXPECT_FALSE(eq.isNeutral());
    eq.snapToTargets();
    EXPECT_EQ(eq.poolFilter(0).active(), eq.poolFilter(0).target());
    EXPECT_EQ(eq.dynamicBand(1).curWet.load(), 1.0f);
    EXPECT_EQ(eq.preamp().currentGain.load(), eq.preamp().targetGain.load());
}

TEST(ExpertEQEffectTest, TwentyFourBandsAllHeard) {
    ExpertEQParams params;
    // Centres run from 40 to 960 Hz in steps of 40, with gains alternating between -1 and +1 dB.
    for (int i = 0; i < 24; ++i) {
        params.bands.push_back(
            test::band(FilterType::peaking, 40.0 * (i + 1), i % 2 ? 1.0 : -1.0, 4));
    }
    ExpertEQEffect eq(params.curve(), false);
    eq.prepare(2, 48000, 4096);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(eq.poolFilter(i).target(), params.bands[i].biquadCoefficients(48000)) << i;
    }
    // The response of the running effect is the model's response.
    eq.reset();
    // 200 and 440 Hz are the centres of the fifth and eleventh bands, where the neighbouring bands
    // overlap as well.
    for (double hz : {200.0, 440.0}) {
        auto v = sine(hz, 0.1, 48000, 2);
        const auto in = v;
        v = run(eq, v, 2);
        EXPECT_NEAR(db(rms(v, 2, 0, 24000, 48000) / rms(in, 2, 0, 24000, 48000)),
                    ExpertEQParams::magnitudeDB(params.bands, hz, 48000, 0), 0.05)
            << hz;
    }
}

} // namespace
} // namespace tavrin
