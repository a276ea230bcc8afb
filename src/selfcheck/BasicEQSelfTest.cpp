/*
 * Checks the three-band equalizer in seven steps, first on generated buffers and last on the
 * machine's output device. The offline steps run stereo signals through a BasicEQEffect and
 * compare the result with the input or with the response computed from the filter designs; others
 * check stored settings and the shape of the curve. Each step builds its own objects, so no filter
 * state passes between steps. Gain readings need the effect prepared and snapped to its targets
 * first, or the glide between settings would be measured too. The live step measures a dry tone
 * first and judges boost and bypass by their difference from it.
 */
#include "selfcheck/BasicEQSelfTest.h"

#include "engine/dsp/BiquadCoefficients.h"
#include "engine/effects/BasicEQEffect.h"
#include "engine/effects/EQStage.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/BasicEQParamsJson.h"
#include "state/Persistence.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

using namespace eqcheck;

namespace {
// 0.25 / √2, so it belongs to the 0.25 amplitude used in measuredGainDB. Change both together: a
// 0.5 tone against this reference would read about 6 dB too high everywhere.
constexpr double kProbeReference = 0.17677669529663687; // RMS of a 0.25 sine

// Prepares for two channels, then jumps to the final coefficients, so what is processed next meets
// the settled filter and not a glide towards it.
void prepareSettled(BasicEQEffect& eq, std::int64_t maxFrames) {
    eq.prepare(2, kRate, maxFrames);
    eq.snapToTargets();
}

// Exact equality on purpose: coefficients that are merely close to the identity would still alter
// bits of the audio.
bool isIdentity(const BiquadCoefficients& c) {
    return c == BiquadCoefficients::identity();
}
} // namespace

// The live route comes last, after the offline steps have reported, because it takes over an
// output device.
void BasicEQSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Basic EQ self-test", kRuleLength);
    testFlatNull(report);
    testCoefficients(report);
    testBandTargeting(report);
    testSmoothing(report);
    testBypass(report);
    testPersistence(report);
    testLiveRoute(report);
    report.result(kRuleLength);
}

// Plays a 0.25 sine through the effect and expresses the output RMS relative to the input's: a
// doubled level, 0.354 against 0.177, reads about +6 dB. It prepares the effect itself, so callers
// need not, but the effect keeps the filter state the tone leaves behind.
double BasicEQSelfTest::measuredGainDB(BasicEQEffect& eq, double frequency) {
    const std::vector<float> tone = makeStereoTone(kProbeFrames, 0.25f, frequency);
    prepareSettled(eq, kProbeFrames);
    const std::vector<float> out = processed(tone, eq);
    return levelDB(sharedChannelRMS(out, kProbeFrames / 2), kProbeReference);
}

// --- Step 1 ---------------------------------------------------------------------------

void BasicEQSelfTest::testFlatNull(SelfCheckReport& report) {
    report.stepHeader("1. FLAT NULL — a flat (and a bypassed) EQ is bit-transparent");
    const std::vector<float> signal = makeStereoTone(4096, 0.9f, 440.0);
    BasicEQEffect flat(0, 0, 0, false);
    prepareSettled(flat, 4096);
    // The largest difference must be exactly zero; a tolerance would let rounding in a supposedly
    // idle filter go unnoticed.
    report.check(maxAbsDifference(processed(signal, flat), signal) == 0.0f,
                 "flat EQ (all 0 dB) is exactly transparent");
    // Strong gains on all three bands, so the signal can only come through unchanged if bypass
    // really takes them out of the path.
    BasicEQEffect bypassed(9, -6, 8, true);
    prepareSettled(bypassed, 4096);
    report.check(maxAbsDifference(processed(signal, bypassed), signal) == 0.0f,
                 "a bypassed EQ passes audio through untouched regardless of band settings");
}

// --- Step 2 ---------------------------------------------------------------------------

void BasicEQSelfTest::testCoefficients(SelfCheckReport& report) {
    report.stepHeader("2. FILTER DESIGNS — magnitude response matches the analytic curves");
    const auto peak = BiquadCoefficients::peaking(1000, 1.0, 6, kRate);
    // A peaking filter reaches its full gain exactly at its centre, so the reading there must
    // equal the 6 dB asked for.
    const double pc = peak.magnitudeDB(1000, kRate);
    report.check(std::fabs(pc - 6) < 0.05,
                 "peaking +6 dB @1k: center = " + fixed(pc, 3) + " dB (≈ +6)");
    // Both probes lie a factor of 20, over four octaves, from the 1 kHz centre, where the bell has
    // faded out.
    report.check(std::fabs(peak.magnitudeDB(50, kRate)) < 0.5 &&
                     std::fabs(peak.magnitudeDB(20000, kRate)) < 0.5,
                 "peaking is local: ~0 dB far from center");

    // The first argument selects the low shelf. 5 Hz stands in for DC: it is more than four
    // octaves below the 120 Hz corner, where the shelf is already flat at its full gain.
    const auto lowShelf = BiquadCoefficients::shelf(true, 120, 8, kRate);
    const double ld = lowShelf.magnitudeDB(5, kRate);
    report.check(std::fabs(ld - 8) < 0.1, "low-shelf +8 dB: DC = " + fixed(ld, 3) + " dB (≈ +8)");
    report.check(std::fabs(lowShelf.magnitudeDB(23900, kRate)) < 0.1,
                 "low-shelf returns to ~0 dB at Nyquist");

    const auto highShelf = BiquadCoefficients::shelf(false, 8000, -7, kRate);
    const double hn = highShelf.magnitudeDB(23900, kRate);
    // Adding 7 gives the distance from −7 dB: a reading of −6.95 is off by 0.05 and passes.
    report.check(std::fabs(hn + 7) < 0.1,
                 "high-shelf −7 dB: Nyquist = " + fixed(hn, 3) + " dB (≈ −7)");
    report.check(std::fabs(highShelf.magnitudeDB(5, kRate)) < 0.1,
                 "high-shelf returns to ~0 dB at DC");

    const double notch = BiquadCoefficients::notch(1000, 4, kRate).magnitudeDB(1000, kRate);
    // The ideal null has no finite depth in decibels, so the limit is one-sided and any deeper
    // value passes.
    report.check(notch < -40, "notch @1k: center = " + fixed(notch, 1) + " dB (deep null)");
    const auto lowpass = BiquadCoefficients::lowpass(1000, 0.707, kRate);
    // 4 kHz is two octaves above the corner. A second-order filter falls about 12 dB per octave,
    // so roughly −24 dB is expected and −10 is a generous limit. The high-pass below mirrors this
    // at 250 Hz.
    report.check(std::fabs(lowpass.magnitudeDB(20, kRate)) < 0.1 &&
                     lowpass.magnitudeDB(4000, kRate) < -10,
                 "low-pass: 0 dB at DC, attenuates above corner");
    const auto highpass = BiquadCoefficients::highpass(1000, 0.707, kRate);
    report.check(std::fabs(highpass.magnitudeDB(23900, kRate)) < 0.2 &&
                     highpass.magnitudeDB(250, kRate) < -10,
                 "high-pass: ~0 dB at Nyquist, attenuates below corner");

    // The equalizer's own 0 dB bands, not a claim about them: every section it would
    // run must be exactly the identity.
    BasicEQEffect flat(0, 0, 0, false);
    prepareSettled(flat, 256);
    bool identity = true;
    // After the snap in prepareSettled the running coefficients should equal the targets, so both
    // are held to the identity in each of the three bands.
    for (std::size_t i = 0; i < 3; ++i)
        identity =
            identity && isIdentity(flat.band(i).target()) && isIdentity(flat.band(i).active());
    report.check(identity, "a 0 dB band is exactly the identity (bit-transparent)");
}

// --- Step 3 ---------------------------------------------------------------------------

void BasicEQSelfTest::testBandTargeting(SelfCheckReport& report) {
    report.stepHeader("3. BAND TARGETING — measured gain through the real DSP");
    // One probe for each knob, in the knobs' order, so the diagonal of the table holds each band
    // at its own frequency.
    static constexpr std::array<double, 3> points{60, 1000, 12000};
    // Rows are knobs and columns are probe frequencies: g[0][2] is what a Bass boost does at 12
    // kHz.
    std::array<std::array<double, 3>, 3> g{};
    for (int knob = 0; knob < 3; ++knob) {
        for (int p = 0; p < 3; ++p) {
            // A new effect for each reading, with one knob at +10 dB and the others flat, so no
            // filter history or neighbouring band colours the result.
            BasicEQEffect eq(knob == 0 ? 10 : 0, knob == 1 ? 10 : 0, knob == 2 ? 10 : 0, false);
            g[knob][p] = measuredGainDB(eq, points[std::size_t(p)]);
        }
    }
    report.log("   measured gain (dB) at  60 Hz   1 kHz   12 kHz");
    static constexpr std::array<const char*, 3> rows{
        "   Bass   +10 dB:    ", "   Mids   +10 dB:    ", "   Treble +10 dB:    "};
    for (int knob = 0; knob < 3; ++knob)
        report.log(rows[knob] +
                   format("%+6.2f  %+6.2f  %+6.2f", g[knob][0], g[knob][1], g[knob][2]));

    // These references repeat the corner frequencies and the 0.9 peak width expected of the
    // effect's bands. If the bands are retuned, these numbers must follow. A probe near a shelf's
    // corner gets less than the full 10 dB, so the measurement is held to the curve and not to the
    // knob's value.
    const double bassRef = BiquadCoefficients::shelf(true, 100, 10, kRate).magnitudeDB(60, kRate);
    const double midsRef =
        BiquadCoefficients::peaking(1000, 0.9, 10, kRate).magnitudeDB(1000, kRate);
    const double trebleRef =
        BiquadCoefficients::shelf(false, 10000, 10, kRate).magnitudeDB(12000, kRate);
    const auto compare = [&](const char* what, double measured, double analytic) {
        report.check(std::fabs(measured - analytic) < 0.4,
                     std::string("measured ") + what + fixed(measured, 2) +
                         " dB matches analytic " + fixed(analytic, 2) + " dB");
    };
    compare("Bass 60 Hz ", g[0][0], bassRef);
    compare("Mids 1 kHz ", g[1][1], midsRef);
    compare("Treble 12 kHz ", g[2][2], trebleRef);

    // Besides matching the curve, the boost must stay in its own region: well over 6 dB at its own
    // probe, under 1 dB at the far end.
    report.check(g[0][0] > 6 && std::fabs(g[0][2]) < 1 && g[0][0] - g[0][2] > 6,
                 "Bass boost lifts lows (+" + fixed(g[0][0], 1) +
                     " dB @60 Hz) and leaves 12 kHz flat");
    // The edges get 1.5 dB here instead of 1, since a wide bell reaches further out than the
    // shelves do at the opposite end.
    report.check(g[1][1] > 8 && std::fabs(g[1][0]) < 1.5 && std::fabs(g[1][2]) < 1.5,
                 "Mids boost lifts 1 kHz (+" + fixed(g[1][1], 1) +
                     " dB) and leaves the edges flat");
    report.check(g[2][2] > 6 && std::fabs(g[2][0]) < 1 && g[2][2] - g[2][0] > 6,
                 "Treble boost lifts highs (+" + fixed(g[2][2], 1) +
                     " dB @12 kHz) and leaves 60 Hz flat");
    BasicEQEffect cut(-10, 0, 0, false);
    const double c = measuredGainDB(cut, 60);
    report.check(c < -8, "Bass cut −10 dB attenuates 60 Hz by " + fixed(-c, 1) + " dB");
}

// --- Step 4 ---------------------------------------------------------------------------

void BasicEQSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader("4. SMOOTHING — no zipper across a fast Bass sweep");
    // Includes full swings from +12 to −12 dB. On a steady input of 1 that is a jump from about
    // 3.98 to 0.25, the 3.7 named in the log line below.
    static constexpr std::array<double, 8> sweep{12, -12, 9, -6, 12, -12, 6, 0};
    BasicEQEffect eq(0, 0, 0, false);
    prepareSettled(eq, 256);
    eq.reset();
    // A constant signal has no slope of its own, so any step in the output comes from the changing
    // filter. 512 floats are 256 stereo frames, the block size prepared above.
    const std::vector<float> block(512, 1.0f);
    std::vector<float> stream;
    for (const double bass : sweep) {
        eq.setGains(std::clamp(bass, -30.0, 30.0), 0, 0);
        const std::vector<float> out = processed(block, eq);
        // One effect handles all blocks and the outputs are joined, so jumps at the block borders,
        // where the gains change, are measured too.
        stream.insert(stream.end(), out.begin(), out.end());
    }
    const float s = maxChannelStep(stream, 0);
    report.log(fmt::format("   max per-sample step across {} ±12 dB Bass changes = {} (an "
                           "unsmoothed jump would be ~3.7)",
                           sweep.size(), fixed(s, 5)));
    report.check(s < 0.05f,
                 "a fast EQ sweep stays continuous (no zipper); max step " + fixed(s, 5));
}

// --- Step 5 ---------------------------------------------------------------------------

void BasicEQSelfTest::testBypass(SelfCheckReport& report) {
    report.stepHeader("5. BYPASS — toggling EQ off returns to dry audio");
    BasicEQEffect eq(12, -9, 10, false);
    const double g = measuredGainDB(eq, 60);
    report.check(g > 6, "with EQ on, Bass +12 raises 60 Hz by " + fixed(g, 1) + " dB");
    // The measurement's filter state stays in the sections: bypass must flush it out
    // within a few samples and then leave the audio exactly dry.
    eq.setBypassed(true);
    // Must follow setBypassed: it jumps to the bypass target, so no glide from the boosted curve
    // is left in the signal.
    eq.snapToTargets();
    const std::vector<float> signal = makeStereoTone(8192, 0.9f, 60.0);
    const std::vector<float> out = processed(signal, eq);
    // The offset counts interleaved samples: 128 of them are the first 64 stereo frames, left out
    // while the old filter state drains.
    const float d = maxAbsDifference(std::span(out).subspan(128), std::span(signal).subspan(128));
    report.check(d == 0.0f, "once bypassed and settled, audio is bit-exactly dry (clean A/B; "
                            "tail diff " +
                                shortestFloatText(d) + ")");
}

// --- Step 6 ---------------------------------------------------------------------------

void BasicEQSelfTest::testPersistence(SelfCheckReport& report) {
    report.stepHeader("6. PERSISTENCE — EQ round-trips through JSON; mode mapping");
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // file.
    const QString file = temporaryPath(
        QStringLiteral("tavrin-eqtest-%1.json").arg(QCoreApplication::applicationPid()));
    {
        Persistence persistence(file);
        PersistedState state;
        state.eq.mode = EQMode::basic;
        // Three different values, so mixed-up bands would show. All are exact in binary, which
        // allows the plain == comparison after loading.
        state.eq.basic = {7.5, -4.5, 9.0};
        // An optional error comes back: a value means the save failed, and loading is then not
        // attempted.
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            report.check(loaded && loaded->eq.basic.bassDB == 7.5 &&
                             loaded->eq.basic.midsDB == -4.5 && loaded->eq.basic.trebleDB == 9.0 &&
                             !loaded->eq.isBypassed,
                         "EQ band gains + bypass round-trip through disk");
        }
    }
    QFile::remove(file);

    // Stored gains beyond the knobs' range are brought back into it when read.
    const auto parsed = json::parseJsonText(R"({"bassDB":99,"midsDB":-99,"trebleDB":3})");
    // 99 must come back as 24 and −99 as −24, while 3 lies within the range and stays as it is.
    // Unreadable text gives an empty optional and fails the check.
    const auto clamped = parsed.ok() ? json::decodeJson<BasicEQParams>(*parsed.value)
                                     : std::optional<BasicEQParams>{};
    report.check(clamped && clamped->bassDB == 24 && clamped->midsDB == -24 &&
                     clamped->trebleDB == 3,
                 "out-of-range band gains clamp to ±24 dB");

    EQState mapping;
    mapping.basic = {6, 0, -3};
    const std::vector<double> centres{31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    const std::vector<double> seed = mapping.basicMagnitudesDB(centres, kRate);
    // Indexes 1, 5 and 9 are 63 Hz, 1 kHz and 16 kHz. A shelf has half its gain in decibels at its
    // corner, so beyond the corner more than half is expected: above 3 of the 6 dB for Bass, below
    // −1.5 of the −3 dB for Treble. The size test comes first so that the indexing is never
    // reached on a short result.
    const bool ok = seed.size() == 10 && seed[1] > 3 && seed[9] < -1.5 && std::fabs(seed[5]) < 1;
    // The message is built whether or not the check holds, so it needs the size test again.
    report.check(ok, "Basic→graphic seed: lows +" + fixed(seed.size() == 10 ? seed[1] : 0, 1) +
                         ", highs " + fixed(seed.size() == 10 ? seed[9] : 0, 1) + ", mids ~flat");
}

// --- Step 7 ---------------------------------------------------------------------------

void BasicEQSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader("7. LIVE ROUTE — driving Bass/Mids/Treble + bypass on the output device");
    const auto output = pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz");
    // The speakers are listened to: the machine's other players wait meanwhile.
    const QuietPlayers quiet;
    // Declared after the guard that quiets other players, so it is destroyed first and they resume
    // only once this engine is gone.
    AudioEngine engine;
    // Below the Bass shelf's 100 Hz corner the boost is near its full 12 dB, far beyond
    // the tolerance; at 220 Hz it would be under a decibel.
    constexpr double kLiveToneHz = 50.0;
    const bool started = startToneBridge(engine, *output, kLiveToneHz, 0.15f);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output->name);
    if (!started)
        return;
    EQStage& stage = *engine.eqStage();
    // The ±30 dB limit leaves the values used in this step as they are; none goes beyond ±12.
    const auto setGains = [&stage](double bass, double mids, double treble) {
        stage.setBasic(std::clamp(bass, -30.0, 30.0), std::clamp(mids, -30.0, 30.0),
                       std::clamp(treble, -30.0, 30.0));
    };

    // Built from the same 0.15 amplitude as the tone. All readings share it, so it cancels out
    // when two of them are subtracted.
    const double reference = toneReferenceRMS(0.15f);
    const HeardLevel dry = listen(engine, *output, reference);
    // Taken before the change, so only frames read after it count as proof of flow.
    const std::uint64_t r0 = framesRead(engine);
    setGains(12, 0, 0);
    // A fifth of a second at the device's rate, 9600 frames at 48 kHz.
    waitForFlow(engine, r0, std::uint64_t(output->rate * 0.2));
    report.check(flowing(engine, r0), "audio keeps flowing while boosting Bass live");

    // What the speakers hear of the boost, against the tone heard before it.
    const HeardLevel boosted = listen(engine, *output, reference);
    // Computed at the device's actual rate, since digital filter curves depend on it.
    const double analytic = BasicEQParams::magnitudeDB(kLiveToneHz, output->rate, 12, 0, 0);
    // The dry reading decides whether listening is possible at all. Where it is not, the check is
    // reported as failed and not skipped.
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardBoosted = dry.heard() && boosted.heard();
        // Both channels carry the tone: each must show the curve.
        const double heard = boosted.leftDB - dry.leftDB;
        const double heardRight = boosted.rightDB - dry.rightDB;
        report.check(heardBoosted && std::fabs(heard - analytic) < 0.5 &&
                         std::fabs(heardRight - analytic) < 0.5,
                     "the output device hears the live Bass boost (" + format("%+.2f", heard) +
                         " / " + format("%+.2f", heardRight) + " dB at " +
                         format("%.0f", kLiveToneHz) + " Hz, analytic " +
                         format("%+.2f", analytic) + " dB)");
    } else {
        report.check(false, kCannotListenLine);
    }

    const std::uint64_t r1 = framesRead(engine);
    setGains(12, -8, 10);
    pace(0.2);
    // All three bands move at once, Mids against the other two at half the size: 12 gives +12, −6,
    // +12. Eight changes 35 ms apart last about 0.3 s.
    for (const double v : {-12.0, 12.0, -6.0, 9.0, 0.0, 12.0, -12.0, 3.0}) {
        setGains(v, -v / 2, v);
        pace(0.035);
    }
    waitForFlow(engine, r1);
    report.check(flowing(engine, r1), "audio keeps flowing across a rapid EQ sweep");
    checkGlitchFree(report, engine, *output, "EQ", "live EQ stayed essentially glitch-free (");

    // The sweep ended on 3, −1.5, 3, so there is a real curve for bypass to remove: left in place,
    // the Bass lift at 50 Hz would far exceed the 0.25 dB allowed below.
    stage.setBypassed(true);
    const HeardLevel bypassed = listen(engine, *output, reference);
    report.check(engine.isRunning() && stage.isBypassed(),
                 "bypass engages live without stopping audio");
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardBypassed = dry.heard() && bypassed.heard();
        const double delta = bypassed.leftDB - dry.leftDB;
        const double deltaRight = bypassed.rightDB - dry.rightDB;
        // The expected difference is 0 dB, in both channels, so the margin can be half the one
        // used for the boost.
        report.check(heardBypassed && std::fabs(delta) < 0.25 && std::fabs(deltaRight) < 0.25,
                     "once bypassed the output device hears the dry tone "
                     "again (Δ " +
                         format("%+.2f", delta) + " / " + format("%+.2f", deltaRight) + " dB)");
    } else {
        report.check(false, kCannotListenLine);
    }

    // Flattened before bypass is lifted, so the sweep's last curve does not return to the speakers
    // for a moment.
    setGains(0, 0, 0);
    stage.setBypassed(false);
    stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
