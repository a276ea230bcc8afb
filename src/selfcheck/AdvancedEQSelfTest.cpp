/*
 * Measures the ten-band equalizer by pushing known signals through the effect and the stage that
 * hosts it, and comparing the output with the input, with fixed limits or with the analytic
 * response. The offline steps set the parameters, prepare, snap to the targets and only then
 * process; the smoothing steps leave out the snap during a sweep, since the ramp is what they
 * measure. Trims for match loudness and the headroom guard come from an isolated application state
 * and are then applied to a separate stage. Each step builds its own objects, so no step depends
 * on the result of another. The last one repeats the main changes on a running engine and compares
 * what the output device plays with a dry reading taken first.
 */
#include "selfcheck/AdvancedEQSelfTest.h"

#include "appstate/EqualizerController.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/EQStateJson.h"
#include "state/Persistence.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavrin::selfcheck {

using namespace eqcheck;

namespace {
// The RMS of a sine with amplitude 0.2, that is 0.2 / √2, used as 0 dB. It fits only tones made
// with 0.2f.
constexpr double kReference02 = 0.14142135834465192;
// The same for amplitude 0.4, used by the −6 dB trim check.
constexpr double kReference04 = 0.28284271668930383;

// Builds a curve that is flat except for one band. The index is not checked and must be below 10;
// in the steps below, index 0 goes with 31 Hz, 2 with 125 Hz, 5 with 1 kHz and 9 with 16 kHz.
std::vector<double> oneBand(std::size_t index, double gainDB) {
    std::vector<double> gains(10, 0.0);
    gains[index] = gainDB;
    return gains;
}

// The snap has to follow prepare and the parameter changes. Without it the first samples would
// belong to a ramp, and the exact comparisons would measure that ramp.
void prepareSettled(AdvancedEQEffect& eq, std::int64_t maxFrames) {
    eq.prepare(2, kRate, maxFrames);
    eq.snapToTargets();
}

// Returns the change in level in dB, with 0 meaning unchanged. The tone's amplitude and
// kReference02 belong together: changing one alone shifts each result by the ratio of the two. The
// effect must already be prepared for kProbeFrames.
double levelThrough(AudioEffect& effect, double frequency) {
    const std::vector<float> out = processed(makeStereoTone(kProbeFrames, 0.2f, frequency), effect);
    return levelDB(sharedChannelRMS(out, kProbeFrames / 2), kReference02);
}

// Makes a new effect for each reading, so no filter state from one frequency reaches the next. The
// preamp is 0, which is why the analytic values are also asked for with 0.
double effectLevel(const std::vector<double>& gains, double frequency) {
    AdvancedEQEffect eq(gains, false, 0.0);
    prepareSettled(eq, kProbeFrames);
    return levelThrough(eq, frequency);
}

// The stage's counterpart of prepareSettled, called once mode and curves are set.
void settle(EQStage& stage, std::int64_t maxFrames) {
    stage.prepare(2, kRate, maxFrames);
    stage.snapToTargets();
}

// Setting a trim on a settled stage starts a new ramp, so a second snap is needed before
// measuring.
void giveTrim(EQStage& stage, double trimDB) {
    stage.setMatchTrimDB(trimDB);
    stage.snapToTargets();
}

// The order matters: curve, settle, then trim with its own snap. Passing the stage's current
// preamp back keeps it, because setAdvanced takes curve and preamp together.
std::unique_ptr<EQStage> makeBoostedAdvancedStage(double trimDB) {
    auto stage = std::make_unique<EQStage>(EQMode::advanced, false);
    stage->setAdvanced(AdvancedEQEffect::tenBands(oneBand(5, 12)), stage->advanced().preampDB());
    settle(*stage, kProbeFrames);
    giveTrim(*stage, trimDB);
    return stage;
}

/// An isolated application state whose equalizer computes the trims the way the
/// application does; its files live in the suite's private folder.
std::unique_ptr<SelfTestAppState> makeTrimState(const char* name) {
    const QString base = temporaryPath(QString::fromLatin1(name));
    return makeSelfTestAppState(base + QStringLiteral(".json"), base + QStringLiteral("-presets"));
}
} // namespace

void AdvancedEQSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Advanced EQ (10-band graphic) self-test", kRuleLength);
    testNull(report);
    testBandTargeting(report);
    testPreampLimiter(report);
    testSmoothing(report);
    testModeHost(report);
    testMatchLoudness(report);
    testHeadroomGuard(report);
    testPersistence(report);
    testLiveRoute(report);
    report.result(kRuleLength);
}

// --- Step 1 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testNull(SelfCheckReport& report) {
    report.stepHeader(
        "1. FLAT/BYPASS NULL — a flat (and a bypassed) Advanced EQ is bit-transparent");
    // The limit in both checks is exactly 0, not a small tolerance, so even a rounding error in
    // one sample fails. That requires a neutral or bypassed effect to pass samples on unchanged.
    const std::vector<float> signal = makeStereoTone(4096, 0.9f, 440.0);
    AdvancedEQEffect flat(std::vector<double>(10, 0.0), false, 0.0);
    prepareSettled(flat, 4096);
    report.check(maxAbsDifference(processed(signal, flat), signal) == 0.0f,
                 "flat Advanced EQ (all 0 dB, preamp 0) is exactly transparent");
    // All bands and the preamp are far from neutral, so a bypass that still let part of the curve
    // through would show.
    AdvancedEQEffect bypassed({12, -9, 6, -6, 9, -12, 8, -4, 10, -7}, true, -6.0);
    prepareSettled(bypassed, 4096);
    report.check(maxAbsDifference(processed(signal, bypassed), signal) == 0.0f,
                 "a bypassed Advanced EQ passes audio through untouched regardless of "
                 "bands/preamp");
}

// --- Step 2 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testBandTargeting(SelfCheckReport& report) {
    report.stepHeader("2. BAND TARGETING — measured gain through the real DSP");
    report.log("   band   center     measured@center   analytic@center");
    bool allGood = true;
    for (std::size_t k = 0; k < 10; ++k) {
        const double centre = AdvancedEQParams::centerFrequencies[k];
        const std::vector<double> gains = oneBand(k, 10);
        const double m = effectLevel(gains, centre);
        const double a = AdvancedEQParams::magnitudeDB(AdvancedEQParams::normalizedGains(gains),
                                                       centre, kRate, 0.0);
        // Two conditions, because agreement alone is not enough: if the effect and the formula
        // both gave 0 dB they would agree, and the 7 dB minimum catches that. A +10 dB band
        // measuring +9.8 against an analytic +10.0 passes.
        const bool good = std::fabs(m - a) < 0.5 && m > 7;
        // Collected over the loop, so each band gets its own line in the report while the suite
        // counts one check.
        allGood = allGood && good;
        report.log(format("   %2d   %7.0f Hz     %+6.2f dB         %+6.2f dB   %s", int(k), centre,
                          m, a, good ? "ok" : "FAIL"));
    }
    report.check(allGood,
                 "every band lifts its own center by ~+10 dB and matches the analytic response");

    const std::vector<double> boost = oneBand(5, 12);
    const double c = effectLevel(boost, 1000);
    const double l = effectLevel(boost, 31);
    const double h = effectLevel(boost, 16000);
    // The probes at 31 Hz and 16 kHz lie about five and four octaves from the boosted 1 kHz band,
    // where less than 1 dB of it may remain.
    report.check(c > 10 && std::fabs(l) < 1 && std::fabs(h) < 1,
                 "a 1 kHz +12 dB boost is local (center +" + fixed(c, 1) + ", 31 Hz " +
                     fixed(l, 2) + ", 16 kHz " + fixed(h, 2) + ")");
    const double g = effectLevel(oneBand(2, -10), 125);
    report.check(g < -8, "a 125 Hz −10 dB cut attenuates the band by " + fixed(-g, 1) + " dB");
}

// --- Step 3 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testPreampLimiter(SelfCheckReport& report) {
    report.stepHeader("3. PREAMP + CLIP — preamp tames a boosted curve; limiter is the final word");
    const std::vector<float> signal = makeStereoTone(8192, 0.9f, 220.0);
    // 9 dB is a factor of about 2.82, so a 0.9 tone raised by that much peaks near 2.5, well over
    // full scale.
    const std::vector<double> curve(10, 9.0);
    // Each call builds a new effect with the same curve, so the two peaks differ only through the
    // preamp.
    const auto peakWith = [&](double preampDB) {
        AdvancedEQEffect eq(curve, false, preampDB);
        prepareSettled(eq, 8192);
        return processed(signal, eq);
    };
    const float p1 = peakAbs(peakWith(0));
    report.check(p1 > 1.0f, "a +9 dB-everywhere curve overshoots full scale without preamp (peak " +
                                fixed(p1, 2) + ")");
    const float p2 = peakAbs(peakWith(-9));
    report.check(p2 < p1 - 0.3f, "a −9 dB preamp pulls the level back (peak " + fixed(p2, 2) +
                                     " < " + fixed(p1, 2) + ")");
    VolumeEffect volume(1.5f, 0.0f);
    volume.prepare(2, kRate, 8192);
    volume.reset(); // gains and the true-peak mix at their targets from the first sample
    // Feeds in the signal without preamp, the louder of the two. A peak near 2.5 times the 1.5
    // boost would be about 3.8, so a result below 1.0 can only come from limiting.
    const float p3 = peakAbs(processed(peakWith(0), volume));
    report.check(p3 < 1.0f, "with master boost the always-last limiter keeps a boosted EQ under "
                            "full scale (peak " +
                                fixed(p3, 3) + ")");
}

// --- Step 4 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader("4. SMOOTHING — no zipper across a fast band sweep");
    // A constant input: with nothing moving in the signal itself, a step between neighbouring
    // samples comes from the changing filter. 512 interleaved samples are 256 stereo frames, the
    // size the effect is prepared for.
    const std::vector<float> block(512, 1.0f);
    {
        static constexpr std::array<double, 8> sweep{12, -12, 9, -6, 12, -12, 6, 0};
        AdvancedEQEffect eq(std::vector<double>(10, 0.0), false, 0.0);
        eq.prepare(2, kRate, 256);
        eq.reset();
        std::vector<float> stream;
        for (const double v : sweep) {
            // The curve changes between blocks with no snap, so the effect has to smooth it. The
            // preamp is passed back unchanged.
            eq.setCurve(AdvancedEQEffect::tenBands(oneBand(0, v)), eq.preampDB());
            const std::vector<float> out = processed(block, eq);
            // The blocks are joined before measuring, so a jump at a block boundary, where a
            // parameter change takes hold, counts too.
            stream.insert(stream.end(), out.begin(), out.end());
        }
        const float s = maxChannelStep(stream, 0);
        report.log("   max per-sample step across " + std::to_string(sweep.size()) +
                   " ±12 dB band changes = " + fixed(s, 5));
        report.check(s < 0.05f,
                     "a fast band sweep stays continuous (no zipper); max step " + fixed(s, 5));
    }
    {
        static constexpr std::array<double, 5> sweep{12, -12, 6, -6, 0};
        AdvancedEQEffect eq(std::vector<double>(10, 0.0), false, 0.0);
        eq.prepare(2, kRate, 256);
        eq.reset();
        std::vector<float> stream;
        for (const double v : sweep) {
            // Keeps the flat curve and moves only the preamp. From +12 to −12 dB the gain goes
            // from 3.98 to 0.25; applied at once to an input of 1.0 that would be a step of about
            // 3.7, against the limit of 0.05.
            eq.setCurve(eq.gainsDB(), v);
            const std::vector<float> out = processed(block, eq);
            stream.insert(stream.end(), out.begin(), out.end());
        }
        const float s2 = maxChannelStep(stream, 0);
        report.check(s2 < 0.05f,
                     "a fast preamp sweep stays continuous (no zipper); max step " + fixed(s2, 5));
    }
}

// --- Step 5 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testModeHost(SelfCheckReport& report) {
    report.stepHeader("5. MODE HOST — Basic/Advanced mutually exclusive; bypass A/Bs cleanly");
    // Sets a +12 dB boost in just one of the two parameter sets and leaves the other as
    // constructed, then measures at 1 kHz. With `boostedBand` it is the Advanced band, otherwise
    // the Basic mids. A boost in the mode that is not active must therefore read about 0 dB.
    const auto levelOf = [](EQMode mode, bool bypassed, bool boostedBand) {
        EQStage stage(mode, bypassed);
        if (boostedBand) {
            stage.setAdvanced(AdvancedEQEffect::tenBands(oneBand(5, 12)),
                              stage.advanced().preampDB());
        } else {
            stage.setBasic(0, 12, 0);
        }
        settle(stage, kProbeFrames);
        return levelThrough(stage, 1000);
    };
    const double basicWithBand = levelOf(EQMode::basic, false, true);
    report.check(std::fabs(basicWithBand) < 0.5,
                 "in Basic mode an Advanced +12 dB @1 kHz is silent "
                 "(modes are mutually exclusive)");
    report.check(levelOf(EQMode::advanced, false, true) > 10,
                 "in Advanced mode the +12 dB @1 kHz band shapes audio");
    report.check(std::fabs(levelOf(EQMode::advanced, false, false)) < 0.5,
                 "in Advanced mode a Basic +12 dB mids is silent");
    // Much tighter than the 0.5 dB above, since bypass should leave the tone as it is. It is still
    // not an exact 0, because the level is computed through an RMS and a logarithm.
    report.check(std::fabs(levelOf(EQMode::advanced, true, true)) < 0.001,
                 "overall bypass makes the active mode bit-transparent");
}

// --- Match loudness -------------------------------------------------------------------

void AdvancedEQSelfTest::testMatchLoudness(SelfCheckReport& report) {
    report.stepHeader("[MATCH LOUDNESS] gain-matched A/B: null when off, exact trim, matched RMS, "
                      "click-free toggle");
    const std::vector<float> nullSignal = makeStereoTone(4096, 0.9f, 440.0);
    {
        EQStage flat(EQMode::basic, false);
        settle(flat, 4096);
        report.check(maxAbsDifference(processed(nullSignal, flat), nullSignal) == 0.0f,
                     "flat EQ + Match loudness off is exactly transparent");
    }
    {
        EQStage stage(EQMode::basic, false);
        settle(stage, 16384);
        giveTrim(stage, -6);
        const std::vector<float> out = processed(makeStereoTone(16384, 0.4f, 1000), stage);
        // The tone has amplitude 0.4, so it is measured against kReference04. At −6 dB the factor
        // is 0.501, and the output amplitude is about 0.2.
        const double m = levelDB(sharedChannelRMS(out, 8192), kReference04);
        report.check(std::fabs(m + 6) < 0.1, "a −6 dB match trim measures −6 dB while active "
                                             "(measured " +
                                                 fixed(m, 2) + " dB)");
    }
    {
        // Constructed in bypass, with the trim stored afterwards, so the trim is present but must
        // not touch the samples.
        EQStage stage(EQMode::basic, true);
        settle(stage, 4096);
        giveTrim(stage, -6);
        report.check(maxAbsDifference(processed(nullSignal, stage), nullSignal) == 0.0f,
                     "a bypassed stage is bit-exact despite a stored trim");
    }

    // The trim as the application computes it for a +12 dB bass curve.
    double t = 0.0;
    {
        auto app = makeTrimState("tavrin-adveq-match");
        EqualizerController& eq = app->state().equalizer();
        eq.setEQMode(EQMode::basic);
        eq.setBasicGain(12, 0);
        eq.setMatchLoudness(true);
        // Read after mode, gain and switch are set, since the trim depends on them.
        t = eq.matchLoudnessTrimDB();
    }
    // 61 frequencies evenly spaced on a logarithmic scale, 20 per decade: index 0 gives 20 Hz, 20
    // gives 200 Hz, 40 gives 2 kHz and 60 gives 20 kHz. Sines of equal amplitude on this grid put
    // the same energy into each decade.
    std::vector<double> points(61);
    for (int i = 0; i <= 60; ++i)
        points[std::size_t(i)] = std::pow(10.0, std::log10(20.0) + 3.0 * i / 60.0);
    std::vector<float> noise(std::size_t(kProbeFrames) * 2, 0.0f);
    for (std::int64_t n = 0; n < kProbeFrames; ++n) {
        // 61 sines of 0.01 add up to at most 0.61, so the probe stays below full scale. The phase
        // offset per sine keeps them from all starting at zero together, and the result is the
        // same on each run.
        float sum = 0.0f;
        for (std::size_t j = 0; j < points.size(); ++j)
            sum += float(0.01 * std::sin(2.0 * std::numbers::pi * points[j] * double(n) / kRate +
                                         2.399963 * double(j)));
        noise[std::size_t(2 * n)] = sum;
        noise[std::size_t(2 * n + 1)] = sum;
    }
    {
        EQStage stage(EQMode::basic, false);
        stage.setBasic(12, stage.basic().midsDB(), stage.basic().trebleDB());
        settle(stage, kProbeFrames);
        giveTrim(stage, t);
        const std::vector<float> out = processed(noise, stage);
        const double rIn = sharedChannelRMS(noise, kProbeFrames / 2);
        const double rOut = sharedChannelRMS(out, kProbeFrames / 2);
        // The floor of 1e-12 keeps a silent result from giving log10(0) or a division by zero. The
        // input is measured the same way as the output, so 0 dB means equal loudness by RMS.
        const double delta = 20.0 * std::log10(std::max(rOut, 1e-12) / std::max(rIn, 1e-12));
        report.check(std::fabs(delta) < 0.8, "computed trim (" + fixed(t, 2) +
                                                 " dB) holds a +12 dB bass curve within "
                                                 "0.8 dB of bypassed loudness (Δ " +
                                                 fixed(delta, 2) + " dB)");
    }
    {
        EQStage stage(EQMode::basic, false);
        settle(stage, 256);
        giveTrim(stage, -6);
        const std::vector<float> block(512, 0.5f);
        std::vector<float> stream;
        for (int b = 0; b < 16; ++b) {
            // The first four blocks play at the −6 dB trim, where 0.5 comes out as about 0.251.
            // Bypass then has to climb back to 0.5; done at once that would be a step of 0.249,
            // over ten times the limit of 0.02.
            if (b == 4) {
                stage.setBypassed(true);
            }
            const std::vector<float> out = processed(block, stage);
            stream.insert(stream.end(), out.begin(), out.end());
        }
        const float s = maxChannelStep(stream, 0);
        // The second to last sample is the left channel of the final frame. Twelve blocks of 256
        // frames, 3072 in all, remain after the toggle for the ramp to end there.
        const float e = std::fabs(stream[stream.size() - 2] - 0.5f);
        report.check(s < 0.02f && e < 0.001f, "the A/B toggle ramps click-free (max step " +
                                                  fixed(s, 4) + ") and settles at true bypass");
    }
}

// --- Headroom guard -------------------------------------------------------------------

void AdvancedEQSelfTest::testHeadroomGuard(SelfCheckReport& report) {
    report.stepHeader("[HEADROOM GUARD] auto-computed trim keeps a boosted curve's peak at or "
                      "below 0 dB");
    auto app = makeTrimState("tavrin-adveq-headroom");
    EqualizerController& eq = app->state().equalizer();
    eq.setEQMode(EQMode::advanced);
    eq.setHeadroomGuard(true);
    // Read before any gain is set, so it shows the trim of a flat curve. It is compared with
    // exactly 0, as a tiny trim would already cost a flat equalizer its bit-exact output.
    const double flatTrim = eq.equalizerOutputTrimDB();
    report.check(flatTrim == 0.0, "a flat curve computes 0 headroom trim");
    // The gain comes first and the band index second: +12 dB on band 5, 1 kHz.
    eq.setAdvancedGain(12, 5);
    const double t = eq.equalizerOutputTrimDB();
    report.check(std::fabs(t + 12) < 0.3,
                 "a +12 dB band computes ≈ −12 dB trim (computed " + fixed(t, 2) + " dB)");
    // Band 5 must go back to 0 first. With its +12 dB still there the curve would not be cut-only,
    // and the trim would not be 0.
    eq.setAdvancedGain(0, 5);
    eq.setAdvancedGain(-12, 2);
    report.check(eq.equalizerOutputTrimDB() == 0.0,
                 "a cut-only curve computes 0 trim (the guard only ever attenuates)");

    // The tone sits on the boosted band: 0.5 × 3.98 is about 1.99 without a trim, and with −12 dB
    // it is back near 0.5. The computed trim may be off by up to 0.3 dB, which still leaves the
    // peak far below 1.0.
    const std::vector<float> signal = makeStereoTone(16384, 0.5f, 1000);
    const float p0 = peakAbs(processed(signal, *makeBoostedAdvancedStage(0)));
    report.check(p0 > 1.0f, "un-guarded, the boosted band pushes a 0.5 FS tone past full scale "
                            "(peak " +
                                fixed(p0, 2) + ")");
    // The guard's trim goes in through setMatchTrimDB, the same stage input that the loudness trim
    // uses.
    const float pt = peakAbs(processed(signal, *makeBoostedAdvancedStage(t)));
    report.check(pt <= 1.0f, "with the computed trim the same signal stays at or below full "
                             "scale (peak " +
                                 fixed(pt, 2) + ")");
}

// --- Step 6 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testPersistence(SelfCheckReport& report) {
    report.stepHeader("6. PERSISTENCE — Advanced params round-trip; mode mapping");
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // file.
    const QString file = temporaryPath(
        QStringLiteral("tavrin-adveqtest-%1.json").arg(QCoreApplication::applicationPid()));
    // Normalized before saving, so the loaded curve can be compared with == even if loading
    // normalizes too. All values are whole numbers inside ±24, so no rounding comes into it.
    const std::vector<double> stored =
        AdvancedEQParams::normalizedGains({3, -2, 5, -4, 6, -6, 4, -3, 7, -5});
    {
        Persistence persistence(file);
        PersistedState state;
        state.eq.mode = EQMode::advanced;
        state.eq.advanced.gainsDB = stored;
        state.eq.advanced.preampDB = -4;
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            report.check(loaded && loaded->eq.advanced.gainsDB == stored &&
                             loaded->eq.advanced.preampDB == -4 &&
                             loaded->eq.mode == EQMode::advanced,
                         "Advanced 10-band curve + preamp + mode round-trip through disk");
        }
    }
    // Removed after the block, when the Persistence object that worked on the file is gone, and
    // whether or not saving succeeded.
    QFile::remove(file);

    // Covers both repairs in one input: the single gain of 99 is clamped to 24, and the nine bands
    // that are not given become 0.
    std::vector<double> expected(10, 0.0);
    expected[0] = 24;
    report.check(AdvancedEQParams::normalizedGains({99}) == expected,
                 "out-of-range/short curves clamp to ±24 dB bands (preamp ±12) and normalize "
                 "to 10 bands");

    // A stored state without an "advanced" key. Its bass of 3 is checked afterwards, so a decoder
    // that gave up and returned plain defaults would not pass.
    const auto parsed =
        json::parseJsonText(R"({"schemaVersion":1,"mode":"basic","isBypassed":)"
                            R"(false,"basic":{"bassDB":3,"midsDB":0,"trebleDB":0}})");
    const auto older =
        parsed.ok() ? json::decodeJson<EQState>(*parsed.value) : std::optional<EQState>{};
    if (!older) {
        report.fail("   [FAIL] older EQ blob failed to decode");
    } else {
        const AdvancedEQParams flat;
        report.check(older->advanced.gainsDB == flat.gainsDB &&
                         older->advanced.preampDB == flat.preampDB && older->basic.bassDB == 3,
                     "an older EQ blob with no Advanced key decodes to a flat Advanced EQ "
                     "(additive)");
    }

    EQState basic;
    basic.basic = {6, 0, -3};
    // The seed samples the Basic curve at the ten band centres. Bass +6 and treble −3 should raise
    // the lowest bands, lower the highest and leave band 5 near 0. The limits are loose because
    // shelf slopes need not reach their full gain at a centre.
    const std::vector<double> centres(AdvancedEQParams::centerFrequencies.begin(),
                                      AdvancedEQParams::centerFrequencies.end());
    const std::vector<double> seed =
        AdvancedEQParams::normalizedGains(basic.basicMagnitudesDB(centres, kRate));
    report.check(seed[1] > 3 && seed[9] < -1.5 && std::fabs(seed[5]) < 1,
                 "Basic→Advanced seed: lows +" + fixed(seed[1], 1) + ", highs " +
                     fixed(seed[9], 1) + ", mid ~flat");

    // The opposite direction: the Advanced curve is read at 100 Hz for the bass and 10 kHz for the
    // treble, each clamped to ±24 dB. Only the two lowest bands are raised, so the treble must
    // stay near 0.
    std::vector<double> lows(10, 0.0);
    lows[0] = 8;
    lows[1] = 8;
    lows = AdvancedEQParams::normalizedGains(lows);
    const double bass = std::clamp(AdvancedEQParams::magnitudeDB(lows, 100, kRate, 0), -24.0, 24.0);
    const double treble =
        std::clamp(AdvancedEQParams::magnitudeDB(lows, 10000, kRate, 0), -24.0, 24.0);
    report.check(bass > 3 && std::fabs(treble) < 2,
                 "Advanced→Basic sample: bass +" + fixed(bass, 1) + ", treble ~flat");
}

// --- Step 7 ---------------------------------------------------------------------------

void AdvancedEQSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader(
        "7. LIVE ROUTE — driving the graphic bands + preamp + bypass on the output device");
    const auto output = pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz");
    // The speakers are listened to: the machine's other players wait meanwhile.
    const QuietPlayers quiet;
    AudioEngine engine;
    const bool started = startToneBridge(engine, *output, 220.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output->name);
    if (!started)
        return;
    // A reference into the engine's own stage; it is used only while `engine` exists.
    EQStage& stage = *engine.eqStage();
    // Changes the bands and hands the current preamp back, so the −6 dB set further down stays in
    // force through the band sweep.
    const auto setCurve = [&stage](const std::vector<double>& gains) {
        stage.setAdvanced(AdvancedEQEffect::tenBands(gains), stage.advanced().preampDB());
    };

    // Takes the amplitude the tone bridge was started with. The two must stay equal for the heard
    // levels to mean anything.
    const double reference = toneReferenceRMS(0.12f);
    // Taken before the stage is touched. Both later comparisons subtract it, which cancels
    // whatever constant gain the output path itself has.
    const HeardLevel dry = listen(engine, *output, reference);
    // Kept for the flow check after the V-shape as well, so that check spans the mode switch and
    // the curve change.
    const std::uint64_t r0 = framesRead(engine);
    stage.setMode(EQMode::advanced);
    // Waits for 0.12 s of audio, 5760 frames at 48000 Hz, so the new mode has really been rendered
    // before the check.
    waitForFlow(engine, r0, std::uint64_t(output->rate * 0.12));
    report.check(engine.isRunning() && stage.mode() == EQMode::advanced,
                 "switched to Advanced mode live without stopping audio");

    const std::vector<double> vShape{10, 8, 0, 0, 0, 0, 0, 0, 8, 10};
    setCurve(vShape);
    // Reads the bands just set and changes only the preamp.
    stage.setAdvanced(stage.advanced().gainsDB(), -6);
    // Another 0.2 s, 9600 frames at 48000 Hz, lets the changes take effect before listening.
    waitForFlow(engine, framesRead(engine), std::uint64_t(output->rate * 0.2));
    report.check(flowing(engine, r0), "audio keeps flowing while applying a V-shape + preamp live");
    const HeardLevel shaped = listen(engine, *output, reference);
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardShaped = dry.heard() && shaped.heard();
        // Both channels carry the tone: each must show the curve.
        const double heard = shaped.leftDB - dry.leftDB;
        const double heardRight = shaped.rightDB - dry.rightDB;
        // Uses the device's rate instead of kRate, since the engine's filters run at that rate and
        // their response depends on it.
        const double analytic = AdvancedEQParams::magnitudeDB(vShape, 220, output->rate, -6);
        report.check(heardShaped && std::fabs(heard - analytic) < 0.5 &&
                         std::fabs(heardRight - analytic) < 0.5,
                     "the output device hears the live V-shape + preamp (" +
                         format("%+.2f", heard) + " / " + format("%+.2f", heardRight) +
                         " dB at 220 Hz, analytic " + format("%+.2f", analytic) + " dB)");
    } else {
        // When the output can't be listened to, the check fails; it is not skipped, as nothing was
        // shown about the sound.
        report.check(false, kCannotListenLine);
    }

    const std::uint64_t r1 = framesRead(engine);
    for (std::size_t b = 0; b < 10; ++b) {
        // Even bands go to +12 dB and odd ones to −12 dB, so each step both clears the last band
        // and sets the next. With 30 ms between them the ten changes take about 0.3 s.
        setCurve(oneBand(b, b % 2 == 0 ? 12 : -12));
        pace(0.03);
    }
    waitForFlow(engine, r1);
    report.check(flowing(engine, r1), "audio keeps flowing across a rapid band sweep");
    checkGlitchFree(report, engine, *output, "EQ",
                    "live Advanced EQ stayed essentially glitch-free (");

    // Bypass is set with the sweep's last curve (−12 dB on band 9) and the −6 dB preamp still in
    // place. If it had no effect, the 220 Hz tone would read about 6 dB low, far outside the 0.25
    // dB limit.
    stage.setBypassed(true);
    const HeardLevel bypassed = listen(engine, *output, reference);
    report.check(engine.isRunning() && stage.isBypassed(),
                 "bypass engages live without stopping audio");
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardBypassed = dry.heard() && bypassed.heard();
        const double delta = bypassed.leftDB - dry.leftDB;
        const double deltaRight = bypassed.rightDB - dry.rightDB;
        report.check(heardBypassed && std::fabs(delta) < 0.25 && std::fabs(deltaRight) < 0.25,
                     "once bypassed the output device hears the dry tone "
                     "again (Δ " +
                         format("%+.2f", delta) + " / " + format("%+.2f", deltaRight) + " dB)");
    } else {
        report.check(false, kCannotListenLine);
    }

    stage.setBypassed(false);
    // Two calls bring the stage back to neutral: the first flattens the bands but keeps the
    // preamp, the second sets the preamp to 0.
    setCurve(std::vector<double>(10, 0.0));
    stage.setAdvanced(stage.advanced().gainsDB(), 0);
    stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
