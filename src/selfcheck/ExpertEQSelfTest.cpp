/*
 * Checks the parametric equalizer by sending known signals through it and comparing what comes out
 * with fixed bounds or with a computed response. The offline steps render short buffers through
 * freshly built effects, while two steps play a tone on a real output device and return early when
 * there is none. The steps share nothing but the report, which collects every verdict and closes
 * with the result, so a step that returns early does not stop the ones after it. In the live steps
 * the analyzer reads from the running engine, so it has to be stopped before the bridge is torn
 * down.
 */
#include "selfcheck/ExpertEQSelfTest.h"

#include "analysis/SpectrumAnalyzer.h"
#include "appstate/AudioEngineAnalysisView.h"
#include "appstate/EqualizerController.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/BandwidthUnit.h"
#include "state/EQStateJson.h"
#include "state/ParametricEQCurve.h"
#include "state/Persistence.h"
#include "state/filtertext/ParametricTextIO.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace tavrin::selfcheck {

using namespace eqcheck;

namespace {

// Builds an effect ready to render its first sample at full strength. The bands pass through
// clampedBands, so a list longer than the cap is cut, while the preamp is handed on as given.
// Snapping comes after prepare, so that the render starts on the requested curve and not on a ramp
// towards it, which would skew a level measurement.
std::unique_ptr<ExpertEQEffect> makeEffect(const std::vector<ParametricBand>& bands,
                                           double preampDB, bool bypassed, std::int64_t maxFrames,
                                           double rate = kRate) {
    ExpertEQParams params;
    params.bands = ExpertEQParams::clampedBands(bands);
    params.preampDB = preampDB;
    auto effect = std::make_unique<ExpertEQEffect>(params.curve(), bypassed);
    effect->prepare(2, rate, maxFrames);
    effect->snapToTargets();
    return effect;
}

// Renders a sine through a fresh effect and returns its level in dB against kReference, so an
// untouched tone reads about 0 dB. The amplitude of 0.2 leaves room for the boosts probed here:
// +12 dB is a factor of about 3.98, which gives a peak near 0.8, still below full scale.
double measuredLevel(const std::vector<ParametricBand>& bands, double preampDB, double frequency) {
    auto effect = makeEffect(bands, preampDB, false, kProbeFrames);
    const std::vector<float> out =
        processed(makeStereoTone(kProbeFrames, 0.2f, frequency), *effect);
    return levelDB(sharedChannelRMS(out, kProbeFrames / 2), kReference);
}

// The computed counterpart of measuredLevel. It clamps the bands the same way and uses the same
// rate, so a difference between the two comes from the processing and not from differing inputs.
double analyticLevel(const std::vector<ParametricBand>& bands, double preampDB, double frequency) {
    return ExpertEQParams::magnitudeDB(ExpertEQParams::clampedBands(bands), frequency, kRate,
                                       preampDB);
}

// Shortest text that reads back as the same double, always with a fractional part.
std::string shortestDouble(double value) {
    // The shortest form of a double needs far fewer than 64 characters, so the conversion fits.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // Whole numbers come out of to_chars without a point, so 11 becomes "11.0" while 8.5 stays as
    // it is. Text with an exponent already reads as floating point, and infinities and NaN are
    // left without a suffix.
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

// Processor time used so far by the calling thread, in seconds. Time spent waiting or preempted is
// not counted. A single reading says little, so callers subtract two readings taken on the same
// thread. For example, 1 s and 500,000,000 ns give 1.5.
double threadCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The settings file and the presets path share one random base name, so each call gets its own
// pair and two runs at the same time do not read or overwrite each other's state.
std::unique_ptr<SelfTestAppState> makeIsolatedState() {
    const QString base = temporaryPath(QStringLiteral("tavrin-expert-") +
                                       QUuid::createUuid().toString(QUuid::WithoutBraces));
    return makeSelfTestAppState(base + QStringLiteral(".json"), base + QStringLiteral("-presets"));
}
} // namespace

// The offline steps on the signal path come first, then the live ones, then storage and speed. The
// result line must stay last, because it closes the report after every step has added its
// verdicts.
void ExpertEQSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Expert (parametric) EQ + Spectrum Analyzer self-test", kRuleLength);
    testNullBypass(report);
    testFilterTypes(report);
    testCombinedCurve(report);
    testPreampLimiter(report);
    testSmoothing(report);
    testBands(report);
    testInterop(report);
    testSpectrum(report);
    testLiveRoute(report);
    testPersistence(report);
    testThroughput(report);
    report.result(kRuleLength);
}

// --- Step 1 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testNullBypass(SelfCheckReport& report) {
    report.stepHeader("1. NULL/BYPASS — empty + bypassed Expert EQ is bit-transparent");
    const std::vector<float> signal = makeStereoTone(4096, 0.9f, 440.0);
    auto empty = makeEffect({}, 0.0, false, 4096);
    // The comparison is against exactly zero, without a tolerance: even a harmless-looking
    // multiply that rounds would fail it.
    report.check(maxAbsDifference(processed(signal, *empty), signal) == 0.0f,
                 "an empty Expert EQ (no bands, preamp 0) is exactly transparent");
    // Real bands and a −3 dB preamp are set on purpose. If any of them leaked through the bypass,
    // the output would differ from the input.
    auto bypassed =
        makeEffect({band(FilterType::peaking, 1000, 9, 1), band(FilterType::lowShelf, 100, -6, 0.7),
                    band(FilterType::highpass, 80, 0, 0.7)},
                   -3.0, true, 4096);
    report.check(maxAbsDifference(processed(signal, *bypassed), signal) == 0.0f,
                 "a bypassed Expert EQ passes audio untouched regardless of bands/preamp");
}

// --- Step 2 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testFilterTypes(SelfCheckReport& report) {
    report.stepHeader("2. FILTER TYPES — measured response vs the analytic reference");
    // One row of the table: the band to build, the frequency to probe and the window in dB that
    // the measured level must fall into. When compared is set, the level must also lie close to
    // the computed response.
    struct Case {
        const char* name;
        FilterType type;
        double frequency, gain, q, probe, lower, upper;
        bool compared;
    };
    // Each filter is probed where its behaviour is plain: bells at the centre, shelves well inside
    // the shelf, and low-pass and high-pass filters once on each side of the cutoff. The low-pass
    // stopband probe at 8000 Hz lies three octaves above the cutoff, where a second-order slope of
    // 12 dB per octave gives roughly −36 dB, inside −60 to −12. The notch is exempt from the
    // comparison because its response at the centre tends to zero, so its level in dB has no
    // useful value to match.
    static constexpr Case cases[] = {
        {"peaking +10 @1k", FilterType::peaking, 1000, 10, 1, 1000, 8.5, 11, true},
        {"low-shelf +10", FilterType::lowShelf, 120, 10, 0.7, 40, 8.5, 11, true},
        {"high-shelf +10", FilterType::highShelf, 6000, 10, 0.7, 16000, 8.5, 11, true},
        {"low-pass passband", FilterType::lowpass, 1000, 0, 0.7, 120, -1, 1, true},
        {"low-pass stopband", FilterType::lowpass, 1000, 0, 0.7, 8000, -60, -12, true},
        {"high-pass stopband", FilterType::highpass, 1000, 0, 0.7, 100, -60, -12, true},
        {"high-pass passband", FilterType::highpass, 1000, 0, 0.7, 8000, -1, 1, true},
        {"notch @1k (deep)", FilterType::notch, 1000, 0, 4, 1000, -300, -30, false},
        {"band-pass center", FilterType::bandpass, 1000, 0, 1, 1000, -1, 1, true},
        {"band-pass skirt", FilterType::bandpass, 1000, 0, 1, 100, -60, -8, true},
    };
    for (const Case& c : cases) {
        const std::vector<ParametricBand> bands{band(c.type, c.frequency, c.gain, c.q)};
        const double m = measuredLevel(bands, 0, c.probe);
        const double a = analyticLevel(bands, 0, c.probe);
        // A NaN measurement fails here, since every comparison with NaN is false. For compared
        // rows a NaN from the analytic side fails in the same way.
        const bool ok = c.lower <= m && m <= c.upper && (!c.compared || std::fabs(m - a) < 0.6);
        report.log(format("   %-22s @%7.0f Hz  measured %+7.2f dB  analytic %+7.2f dB  %s", c.name,
                          c.probe, m, a, ok ? "ok" : "FAIL"));
        // Passing rows are just logged. A failing row is reported on its own, so one bad filter
        // type does not hide the others.
        if (!ok)
            report.fail(std::string("   [FAIL] ") + c.name + ": measured " + fixed(m, 2) +
                        " outside expected " + shortestDouble(c.lower) + "..." +
                        shortestDouble(c.upper) + " or off analytic");
    }
    // Fixed coefficients test the magnitude formula apart from the code that designs filters. The
    // middle numerator term is 0 and the outer two are opposite, which blocks both DC and the
    // Nyquist frequency. The peak gain is 0 dB because the first term equals half of one minus the
    // last: (1 − 0.87747) / 2 = 0.06126.
    const BiquadCoefficients bandpass{0.0612647676882304, 0, -0.0612647676882304,
                                      -1.8614084445321082, 0.8774704646235392};
    const double d = bandpass.magnitudeDB(1000, kRate);
    report.check(std::fabs(d) < 0.1,
                 "RBJ band-pass has 0 dB peak gain at center (" + fixed(d, 3) + " dB)");
    // With a Q of 1, a probe at a tenth of the centre frequency sits near −20 dB, so the limit of
    // −8 dB leaves a wide margin.
    report.check(bandpass.magnitudeDB(100, kRate) < -8,
                 "RBJ band-pass attenuates an octave-plus below center");
}

// --- Step 3 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testCombinedCurve(SelfCheckReport& report) {
    report.stepHeader(
        "3. COMBINED CURVE — measured multi-band response matches the analytic curve");
    // Neighbouring bands overlap, so the level at one band's frequency also holds the skirts of
    // the others. That is why the expected value is computed for the whole list and is not just
    // the band's own gain.
    const std::vector<ParametricBand> curve{
        band(FilterType::lowShelf, 80, 6, 0.7), band(FilterType::peaking, 250, -5, 1.5),
        band(FilterType::peaking, 1000, 8, 2), band(FilterType::peaking, 3500, -6, 1.2),
        band(FilterType::highShelf, 9000, 5, 0.7)};
    report.log("   freq      measured     analytic");
    bool all = true;
    for (const double f : {80.0, 250.0, 1000.0, 3500.0, 9000.0}) {
        const double m = measuredLevel(curve, 0, f);
        const double a = analyticLevel(curve, 0, f);
        const bool ok = std::fabs(m - a) < 0.7;
        // The flag gathers the verdicts without ending the loop, so the log shows every frequency
        // even after a mismatch.
        all = all && ok;
        report.log(format("   %7.0f   %+7.2f dB   %+7.2f dB   %s", f, m, a, ok ? "ok" : "FAIL"));
    }
    report.check(all, "the combined response of 5 overlapping bands matches the drawn analytic "
                      "curve within 0.7 dB");
}

// --- Step 4 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testPreampLimiter(SelfCheckReport& report) {
    report.stepHeader("4. PREAMP + LIMITER — preamp tames boost; limiter is the final word");
    const std::vector<float> signal = makeStereoTone(8192, 0.9f, 220.0);
    // Eight bells one octave apart, at 100, 200, 400 and so on up to 12800 Hz, so the clamp to
    // 20..20000 Hz changes none of them. Together they lift the spectrum around the 220 Hz tone,
    // not just a single spot.
    std::vector<ParametricBand> curve;
    for (int i = 0; i < 8; ++i)
        curve.push_back(
            band(FilterType::peaking, std::clamp(100.0 * std::pow(2.0, i), 20.0, 20000.0), 9, 1));
    // Every call builds a new effect, so no filter history carries over from one preamp setting to
    // the next and the peaks can be compared.
    const auto outputWith = [&](double preampDB) {
        return processed(signal, *makeEffect(curve, preampDB, false, 8192));
    };
    // Near a bell, +9 dB is a factor of about 2.8, so a tone of 0.9 ends up far above 1.0. The
    // overshoot is required: it shows that the equalizer does not limit by itself, and it gives
    // the later limiter check something to hold back.
    const float peakA = peakAbs(outputWith(0));
    report.check(peakA > 1.0f, "a +9 dB-everywhere parametric curve overshoots full scale without "
                               "preamp (peak " +
                                   fixed(peakA, 2) + ")");
    const float peakB = peakAbs(outputWith(-9));
    report.check(peakB < peakA - 0.3f, "a −9 dB preamp pulls the level back (peak " +
                                           fixed(peakB, 2) + " < " + fixed(peakA, 2) + ")");
    // The signal fed in here is the overshooting one without preamp, and the volume stage adds a
    // gain of 1.5 on top, so the output can stay under 1.0 just by being limited.
    VolumeEffect volume(1.5f, 0.0f);
    volume.prepare(2, kRate, 8192);
    volume.reset(); // gains and the true-peak mix at their targets from the first sample
    const float peakC = peakAbs(processed(outputWith(0), volume));
    report.check(peakC < 1.0f,
                 "with master boost the always-last limiter keeps a boosted Expert EQ under "
                 "full scale");
}

// --- Step 5 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader("5. SMOOTHING — no zipper across a fast band-gain sweep");
    ExpertEQParams params;
    params.bands = ExpertEQParams::clampedBands({band(FilterType::peaking, 60, 0, 0.7)});
    // One effect lives through the whole sweep. Building a new one for each gain would drop the
    // filter memory and hide the transitions that are being tested.
    ExpertEQEffect effect(params.curve(), false);
    effect.prepare(2, kRate, 256);
    effect.reset();
    // 256 stereo frames of constant 1.0. The input has no steps of its own, and a bell has unity
    // gain at DC, so any jump in the output comes from the changing filter.
    const std::vector<float> block(512, 1.0f);
    std::vector<float> stream;
    for (const double g : {12.0, -12.0, 9.0, -6.0, 12.0, -12.0, 6.0, 0.0}) {
        ExpertEQParams next;
        next.bands = ExpertEQParams::clampedBands(
            {band(FilterType::peaking, 60, std::clamp(g, -24.0, 24.0), 0.7)});
        // The preamp is carried over from the running effect, so the band gain is the only setting
        // the sweep changes.
        next.preampDB = EQCurve::clampedPreampDB(effect.params().preampDB);
        effect.setParams(next.curve());
        const std::vector<float> out = processed(block, effect);
        // Joining the blocks puts the joins into the measurement as well. A click would appear
        // there first, because each change is applied just before a block starts.
        stream.insert(stream.end(), out.begin(), out.end());
    }
    const float maxStep = maxChannelStep(stream, 0);
    report.log("   max per-sample step across 8 ±12 dB band changes = " + fixed(maxStep, 5));
    report.check(maxStep < 0.05f, "a fast band-gain sweep stays continuous (no zipper); max step " +
                                      fixed(maxStep, 5));
}

// --- Step 6 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testBands(SelfCheckReport& report) {
    report.stepHeader("6. BANDS — add/remove changes response, cap enforced, solo/bypass behave");
    {
        const ParametricBand on = band(FilterType::peaking, 1000, 12, 1.5);
        // The copy differs in the enabled flag alone, so the drop from about +12 dB to about 0 dB
        // can be put down to that flag.
        ParametricBand off = on;
        off.isEnabled = false;
        const double levelOn = measuredLevel({on}, 0, 1000);
        const bool ok = levelOn > 9 && std::fabs(measuredLevel({off}, 0, 1000)) < 0.5;
        report.check(ok, "a per-band bypass silences just that band (on +" + fixed(levelOn, 1) +
                             ", off ~0)");
    }
    {
        // Both bells have +12 dB, so if solo were ignored the 4 kHz probe would read about +12.
        // The tolerance there is 1 dB because the skirt of the soloed 1 kHz band still adds
        // roughly half a dB at 4 kHz.
        ParametricBand soloed = band(FilterType::peaking, 1000, 12, 1.5);
        soloed.isSoloed = true;
        const std::vector<ParametricBand> bands{soloed, band(FilterType::peaking, 4000, 12, 1.5)};
        const double level1k = measuredLevel(bands, 0, 1000);
        const bool ok = level1k > 9 && std::fabs(measuredLevel(bands, 0, 4000)) < 1;
        report.check(ok,
                     "soloing one band silences the others (1k +" + fixed(level1k, 1) + ", 4k ~0)");
    }
    {
        std::vector<ParametricBand> many;
        // 32 bands at 100, 150 and so on up to 1650 Hz, eight more than the cap, so the last one
        // kept is at 1250 Hz.
        for (int i = 0; i < 32; ++i)
            many.push_back(
                band(FilterType::peaking, std::clamp(100.0 + 50.0 * i, 20.0, 20000.0), 1, 1));
        const std::vector<ParametricBand> kept = ExpertEQParams::clampedBands(many);
        // The size is tested first. Matching ids in the original order shows that the cap drops
        // bands from the end, without reordering or replacing those before it.
        const bool inOrder = kept.size() == 24 &&
                             std::equal(kept.begin(), kept.end(), many.begin(),
                                        [](const auto& a, const auto& b) { return a.id == b.id; });
        report.check(inOrder, "the band list is capped at " +
                                  std::to_string(ExpertEQParams::maxBands) + " (practical cap)");
    }
    {
        const ParametricBand low = band(FilterType::peaking, 200, 6, 1);
        const double before = measuredLevel({low}, 0, 5000);
        const double after =
            measuredLevel({low, band(FilterType::peaking, 5000, 10, 1.5)}, 0, 5000);
        // The 200 Hz bell adds almost nothing at 5 kHz, so the level should rise by close to the
        // new band's 10 dB. Asking for more than 6 leaves room for measurement error.
        report.check(after > before + 6, "adding a 5 kHz band lifts 5 kHz (" + fixed(before, 1) +
                                             " → " + fixed(after, 1) + " dB)");
    }
}

// --- Step 7 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testInterop(SelfCheckReport& report) {
    report.stepHeader("7. INTEROP — parametric text export→parse round-trips; AutoEQ file parses");
    ExpertEQParams exported;
    exported.bands = ExpertEQParams::clampedBands(
        {band(FilterType::lowShelf, 105, 5.5, 0.7), band(FilterType::peaking, 1000, -3, 1.41),
         band(FilterType::highShelf, 10000, 4, 0.7), band(FilterType::highpass, 30, 0, 0.7)});
    exported.preampDB = -6.5;
    // parse returns a variant, and bands are present only in its ParsedFile alternative. Any other
    // outcome yields a null pointer below and ends the step, since the later checks would have
    // nothing to read.
    const auto back = ParametricTextIO::parse(ParametricTextIO::exportParametric(exported));
    const auto* file = std::get_if<ParametricTextIO::ParsedFile>(&back);
    if (file == nullptr) {
        report.fail("   [FAIL] export→parse produced no bands");
        return;
    }
    bool same = file->params.bands.size() == exported.bands.size() &&
                std::fabs(file->params.preampDB + 6.5) < 0.05;
    // If the band counts differ, the flag is already false and the loop does not run, so indexing
    // both lists stays within bounds. Bands are compared by position, which means that export and
    // parse must also keep their order. The small tolerances leave room for rounding in the text.
    for (std::size_t i = 0; same && i < exported.bands.size(); ++i) {
        const ParametricBand& a = exported.bands[i];
        const ParametricBand& b = file->params.bands[i];
        same = a.type == b.type && std::fabs(a.frequency - b.frequency) < 0.5 &&
               std::fabs(a.gainDB - b.gainDB) < 0.05 && std::fabs(a.q - b.q) < 0.01;
    }
    report.check(same, "export → parse round-trips type/freq/gain/Q/preamp exactly");

    const QString autoEQ = QStringLiteral("Preamp: -6.7 dB\n"
                                          "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\n"
                                          "Filter 2: ON PK Fc 1000 Hz Gain -2.0 dB Q 1.00\n"
                                          "Filter 3: ON PK Fc 3500 Hz Gain 4.0 dB Q 2.00\n"
                                          "Filter 4: ON HSC Fc 10000 Hz Gain 3.0 dB Q 0.70");
    const auto parsed = ParametricTextIO::parse(autoEQ);
    const auto* text = std::get_if<ParametricTextIO::ParsedFile>(&parsed);
    if (text == nullptr) {
        report.fail("   [FAIL] AutoEQ text failed to parse");
        return;
    }
    report.check(text->params.bands.size() == 4 && std::fabs(text->params.preampDB + 6.7) < 0.05,
                 "a real AutoEQ parametric file parses (4 filters, preamp −6.7 dB)");

    // The same four filters and preamp as in the text above, built directly. The two curves should
    // agree, so a difference points to the text import or to the two magnitude formulas drifting
    // apart.
    ParametricEQCurve curve;
    curve.preampDB = -6.7;
    curve.filters = {
        {"LSC", 105, 5.5, 0.7}, {"PK", 1000, -2, 1}, {"PK", 3500, 4, 2}, {"HSC", 10000, 3, 0.7}};
    double delta = 0;
    for (const double f : {60.0, 105.0, 500.0, 1000.0, 3500.0, 10000.0, 15000.0}) {
        const double ours =
            ExpertEQParams::magnitudeDB(text->params.bands, f, kRate, text->params.preampDB);
        const double database = curve.magnitudeDB(f, kRate, true);
        const double d = std::fabs(ours - database);
        // std::max(delta, d) would return delta when d is NaN and so lose the problem. Turning NaN
        // into infinity makes the check fail, and later finite values cannot lower it again.
        delta = std::isnan(d) ? INFINITY : std::max(delta, d);
    }
    report.check(delta < 0.05, "the imported Expert curve matches the headphone database's curve "
                               "verbatim (max Δ " +
                                   fixed(delta, 4) + " dB)");
    const ExpertEQParams bridged = ParametricTextIO::expertParams(curve.filters, -6.7);
    report.check(bridged.bands.size() == 4 && std::fabs(bridged.preampDB + 6.7) < 0.001,
                 "ParametricEQCurve → ExpertEQParams bridge carries all filters + preamp");
}

// --- Step 9 ---------------------------------------------------------------------------

void ExpertEQSelfTest::testSpectrum(SelfCheckReport& report) {
    report.stepHeader("9. SPECTRUM — off-thread FFT shows the live tone; audio stays glitch-free");
    // A machine without a usable device skips the step with a log line and does not count as a
    // failure.
    const auto output = pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    AudioEngine engine;
    const bool started = startToneBridge(engine, *output, 1000.0, 0.2f);
    report.check(started, "engine routing a 1 kHz tone to " + output->name);
    if (!started)
        return;
    SpectrumAnalyzer analyzer;
    analyzer.start(std::make_shared<AudioEngineAnalysisView>(engine));
    // Taken after the analyzer has started, so frames counted beyond it were read while the
    // analyzer was running.
    const std::uint64_t baseline = framesRead(engine);

    struct Peak {
        float level = 0;
        int bin = 0;
        double frequency = 20;
    };
    // Finds the loudest display bin and turns it into a frequency. On a tie the lowest bin wins,
    // and if every level is zero the result is bin 0 with level 0, which fails the level test.
    const auto peakOf = [&analyzer] {
        Peak p;
        const std::vector<float>& levels = analyzer.levels();
        for (std::size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] > p.level) {
                p.level = levels[i];
                p.bin = int(i);
            }
        }
        // Bins lie on a logarithmic scale from 20 Hz at bin 0 to 20 kHz at bin 56. The 1 kHz tone
        // falls nearest to bin 32, which maps to about 1036 Hz. The accepted range of 400 to 2500
        // Hz covers bins 25 to 39.
        p.frequency = 20.0 * std::pow(1000.0, double(p.bin) / 56.0);
        return p;
    };
    // The analyser's display smooths towards the tone; a loaded machine may take a while.
    platform::dispatch::waitUntil(
        [&] {
            const Peak p = peakOf();
            return p.level > 0.25f && p.frequency > 400 && p.frequency < 2500 &&
                   framesRead(engine) > baseline;
        },
        platform::dispatch::Seconds(10));
    // The peak is read again after the wait, whether or not that timed out. The checks below give
    // the verdict, so a timeout shows up as a failed check with the last values.
    const Peak peak = peakOf();
    const auto shown = std::int64_t(peak.frequency);
    report.log("   spectrum peak level " + fixed(peak.level, 2) + " at bin " +
               std::to_string(peak.bin) + " (~" + std::to_string(shown) + " Hz)");
    report.check(peak.level > 0.25f, "the analyzer produced a real spectrum from the live tone "
                                     "(peak level " +
                                         fixed(peak.level, 2) + ")");
    report.check(peak.frequency > 400 && peak.frequency < 2500,
                 "the spectrum peak lands near the 1 kHz tone (~" + std::to_string(shown) + " Hz)");
    report.check(bool(engine.bridge()) && framesRead(engine) > baseline,
                 "audio kept flowing while the analyzer ran");
    const std::uint64_t u = underrunFrames(engine);
    report.check(u < output->glitchBudget, "audio stayed glitch-free under the analyzer (" +
                                               std::to_string(u) + " underrun frames)");
    // The analyzer goes first, because its view refers to the engine that stopBridge is about to
    // shut down.
    analyzer.stop();
    stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown (analyzer stopped before engine release)");
}

// --- Step 10 --------------------------------------------------------------------------

void ExpertEQSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader(
        "10. LIVE ROUTE — driving parametric bands + the analyzer on the output device");
    const auto output = pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz");
    // The speakers are listened to: the machine's other players wait meanwhile.
    const QuietPlayers quiet;
    // Owns the state behind the three references below, so it must outlive them. The edits made in
    // this step go to its own files.
    auto isolated = makeIsolatedState();
    AppState& state = isolated->state();
    EqualizerController& eq = state.equalizer();
    AudioEngine& engine = state.engine();
    const bool started = startToneBridge(engine, *output, 220.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output->name);
    if (!started)
        return;

    const double reference = toneReferenceRMS(0.12f);
    // The level before any Expert band is active. Later readings are taken relative to it, so a
    // constant gain in the playback path cancels out.
    const HeardLevel dry = listen(engine, *output, reference);
    SpectrumAnalyzer analyzer;
    analyzer.start(std::make_shared<AudioEngineAnalysisView>(engine));
    pace(0.25);

    // The position is read before the mode changes, and the wait then asks for 0.12 s of audio
    // counted from there, which is 5760 frames at 48 kHz. Waiting in frames rather than time means
    // that the device must really be consuming audio.
    std::uint64_t mark = framesRead(engine);
    eq.setEQMode(EQMode::expert);
    waitForFlow(engine, mark, std::uint64_t(output->rate * 0.12));
    report.check(engine.isRunning() && engine.eqStage()->mode() == EQMode::expert,
                 "switched to Expert mode live without stopping audio");

    const std::uint64_t b1 = framesRead(engine);
    const std::vector<ParametricBand> curve{
        band(FilterType::lowShelf, 80, 6, 0.7), band(FilterType::peaking, 250, -5, 1.5),
        band(FilterType::peaking, 1000, 8, 2.0), band(FilterType::highShelf, 9000, 5, 0.7)};
    std::vector<QUuid> added;
    for (const ParametricBand& b : curve) {
        // Adding a band may yield nothing, so the ids are collected just for bands that were
        // really created. The short pause spreads the edits over the running audio instead of
        // applying them at once.
        if (const auto made = eq.addExpertBand(b.type, b.frequency, b.gainDB, b.q))
            added.push_back(made->id);
        pace(0.04);
    }
    eq.setExpertPreamp(-4);
    // Counts from the current position, so 0.15 s of audio passes after the last edit before the
    // level is measured.
    waitForFlow(engine, framesRead(engine), std::uint64_t(output->rate * 0.15));
    report.check(flowing(engine, b1), "audio keeps flowing while building a 4-band curve + "
                                      "preamp live");
    const HeardLevel shaped = listen(engine, *output, reference);
    // If the output cannot be monitored, the comparison is replaced by a failing check, so a run
    // that could not listen does not pass.
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardShaped = dry.heard() && shaped.heard();
        // Both channels carry the tone: each must show the curve.
        const double heard = shaped.leftDB - dry.leftDB;
        const double heardRight = shaped.rightDB - dry.rightDB;
        // Computed from the bands the controller now holds and at the device's rate instead of
        // kRate, so the reference describes the curve actually in use.
        const double analytic = ExpertEQParams::magnitudeDB(eq.eq().expert.bands, 220, output->rate,
                                                            eq.eq().expert.preampDB);
        report.check(heardShaped && std::fabs(heard - analytic) < 0.5 &&
                         std::fabs(heardRight - analytic) < 0.5,
                     "the output device hears the live curve + preamp (" + format("%+.2f", heard) +
                         " / " + format("%+.2f", heardRight) + " dB at 220 Hz, analytic " +
                         format("%+.2f", analytic) + " dB)");
    } else {
        report.check(false, kCannotListenLine);
    }

    const std::uint64_t b2 = framesRead(engine);
    if (!added.empty()) {
        for (const double g : {12.0, -12.0, 9.0, -6.0, 0.0}) {
            const auto& bands = eq.eq().expert.bands;
            // The list is fetched and searched by id on each round, because an update may change
            // the stored bands and a kept pointer or index could go stale. The edit is made on a
            // copy and handed back through the controller, the same route as a user's change.
            const auto it = std::find_if(bands.begin(), bands.end(),
                                         [&](const ParametricBand& b) { return b.id == added[0]; });
            if (it != bands.end()) {
                ParametricBand copy = *it;
                copy.gainDB = g;
                eq.updateExpertBand(copy);
            }
            pace(0.03);
        }
    }
    waitForFlow(engine, b2);
    report.check(flowing(engine, b2), "audio keeps flowing across a rapid band-gain sweep");

    const std::size_t before = eq.eq().expert.bands.size();
    mark = framesRead(engine);
    if (!added.empty())
        eq.removeExpertBand(added.back());
    waitForFlow(engine, mark, std::uint64_t(output->rate * 0.12));
    // Adding one to the new size avoids an unsigned subtraction. If no band was added earlier,
    // nothing is removed, the sizes stay equal and the check fails.
    report.check(engine.isRunning() && eq.eq().expert.bands.size() + 1 == before,
                 "removed a band live without stopping audio");
    checkGlitchFree(report, engine, *output, "Expert EQ + analyzer",
                    "live Expert EQ + analyzer stayed glitch-free (");

    analyzer.stop();
    stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

// --- Step 11 --------------------------------------------------------------------------

void ExpertEQSelfTest::testPersistence(SelfCheckReport& report) {
    report.stepHeader("11. PERSISTENCE — Expert bands round-trip; older state decodes; mode "
                      "seeding");
    // The process id in the name keeps two runs at the same time from sharing the file.
    const QString file = temporaryPath(
        QStringLiteral("tavrin-experttest-%1.json").arg(QCoreApplication::applicationPid()));
    {
        Persistence persistence(file);
        PersistedState state;
        state.eq.mode = EQMode::expert;
        state.eq.expert.bands = ExpertEQParams::clampedBands(
            {band(FilterType::lowShelf, 80, 6, 0.7), band(FilterType::peaking, 1000, -4, 2),
             band(FilterType::bandpass, 4000, 0, 1)});
        state.eq.expert.preampDB = -3;
        // save returns an error when it fails and nothing on success, so the file is read back
        // only after a successful write.
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            // The exact comparison of the preamp is sound because −3 has an exact binary form.
            // Checking the first and last band types also shows that the order survives.
            const bool ok = loaded && loaded->eq.mode == EQMode::expert &&
                            loaded->eq.expert.preampDB == -3 &&
                            loaded->eq.expert.bands.size() == 3 &&
                            loaded->eq.expert.bands[0].type == FilterType::lowShelf &&
                            loaded->eq.expert.bands[2].type == FilterType::bandpass;
            report.check(ok, "Expert band list + types + preamp + mode round-trip through disk");
        }
    }
    // Runs after both outcomes, so a failed save does not leave a file behind.
    QFile::remove(file);

    // Each field is far above its range, so the results are the upper limits: 20000 Hz, 24 dB and
    // a Q of 24.
    const auto high = ExpertEQParams::clampedBands({band(FilterType::peaking, 99999, 99, 99)});
    report.check(high.size() == 1 && high[0].frequency == 20000 && high[0].gainDB == 24 &&
                     high[0].q == 24,
                 "out-of-range band fields clamp to their ranges");

    // The object holds the graphic gains but no key for the Expert settings. The first gain is 3,
    // so the check can tell decoded values from defaults.
    const auto parsed =
        json::parseJsonText(R"({"schemaVersion":1,"mode":"advanced","isBypassed":false,"advanced":)"
                            R"({"gainsDB":[3,0,0,0,0,0,0,0,0,0],"preampDB":0}})");
    // The parsed value is only dereferenced after a successful parse. A syntax error and a
    // decoding error therefore both end up as an empty optional and take the same failure branch.
    const auto older =
        parsed.ok() ? json::decodeJson<EQState>(*parsed.value) : std::optional<EQState>{};
    if (!older) {
        report.fail("   [FAIL] older EQ blob failed to decode");
    } else {
        report.check(older->expert.bands == ExpertEQParams::flat().bands &&
                         older->expert.preampDB == ExpertEQParams::flat().preampDB &&
                         !older->advanced.gainsDB.empty() && older->advanced.gainsDB[0] == 3,
                     "an older EQ blob with no Expert key decodes to a flat Expert EQ (additive — "
                     "presets still load)");
    }

    const double q = 1.41;
    const double octaves = octavesFromQ(q);
    const double qBack = qFromOctaves(octaves);
    report.check(std::fabs(qBack - q) < 1e-12, "Q ⇄ octaves conversion round-trips (Q " +
                                                   fixed(q, 2) + " → " + fixed(octaves, 2) +
                                                   " oct → Q " + fixed(qBack, 2) + ")");

    EQState advanced;
    advanced.mode = EQMode::advanced;
    // The gains at positions 0 and 5 differ from each other and from their neighbours, so a band
    // seeded from the wrong slot would be noticed.
    advanced.advanced.gainsDB = AdvancedEQParams::normalizedGains({6, 0, 0, 0, 0, 8, 0, 0, 0, -4});
    advanced.advanced.preampDB = -2;
    const ExpertEQParams fromAdvanced = advanced.expertParamsFromAdvanced();
    report.check(fromAdvanced.bands.size() == 10 && fromAdvanced.preampDB == -2 &&
                     fromAdvanced.bands[0].gainDB == 6 && fromAdvanced.bands[5].gainDB == 8,
                 "Advanced→Expert seeds ten peaking bands carrying the graphic gains + preamp");

    EQState basic;
    // Three different values, so swapped shelves would show: 5 must land on the low shelf and −3
    // on the high shelf.
    basic.basic = {5, 0, -3};
    const ExpertEQParams fromBasic = basic.expertParamsFromBasic();
    report.check(fromBasic.bands.size() == 3 && fromBasic.bands[0].type == FilterType::lowShelf &&
                     fromBasic.bands[0].gainDB == 5 &&
                     fromBasic.bands[2].type == FilterType::highShelf &&
                     fromBasic.bands[2].gainDB == -3,
                 "Basic→Expert seeds three bands (low-shelf/peak/high-shelf) at the Basic gains");
}

// --- Step 12 --------------------------------------------------------------------------

void ExpertEQSelfTest::testThroughput(SelfCheckReport& report) {
    report.stepHeader("12. THROUGHPUT — settled worst-case biquad stack @ 192 kHz");
    constexpr double rate = 192000.0;
    constexpr std::int64_t frames = 512;
    ExpertEQParams curve;
    // 24 bands is the cap, so this is the longest list the effect accepts. The frequencies grow by
    // a factor of 1.28 from 40 Hz to about 11.7 kHz, so none is clamped and every band has its own
    // place.
    for (int i = 0; i < 24; ++i)
        curve.bands.push_back(
            band(FilterType::peaking, std::clamp(40.0 * std::pow(1.28, i), 20.0, 20000.0), 3, 2));
    curve.bands = ExpertEQParams::clampedBands(curve.bands);
    curve.preampDB = -3;

    ExpertEQEffect expert(ExpertEQParams::flat().curve(), false);
    expert.setParams(curve.curve());
    expert.prepare(2, rate, frames);
    // Left and right each get the full curve. With the shared effect that makes 24 + 24 + 24 = 72
    // filters and three preamps, the numbers named in the log line.
    SeparateLREQEffect perChannel(ExpertEQParams::flat().curve(), ExpertEQParams::flat().curve(),
                                  false);
    perChannel.left = curve.curve();
    perChannel.right = curve.curve();
    perChannel.isEnabled = true;
    perChannel.applyParams();
    perChannel.prepare(2, rate, frames);

    const std::vector<float> block = makeStereoTone(frames, 0.25f, 997.0);
    std::vector<float> work(block.size());
    const auto pass = [&] {
        // Both effects work in place, so the input is restored before each pass. Otherwise every
        // pass would filter the previous output again and the level would drift with the number of
        // passes.
        std::copy(block.begin(), block.end(), work.begin());
        expert.process(work.data(), frames, 2);
        perChannel.process(work.data(), frames, 2);
    };
    // 200 passes of 512 frames are about 0.53 s of audio at 192 kHz. They let the parameter ramps
    // and filter memory settle before the timing starts.
    for (int i = 0; i < 200; ++i)
        pass();
    // The processor time of the fastest of several repeats, as the benchmarks count it:
    // a busy machine that preempts the suite slows the wall clock, not the work.
    constexpr int repeats = 7;
    constexpr int passes = 100;
    double best = INFINITY;
    for (int r = 0; r < repeats; ++r) {
        const double start = threadCPUSeconds();
        for (int i = 0; i < passes; ++i)
            pass();
        best = std::min(best, threadCPUSeconds() - start);
    }
    // The lower limit on the time prevents a division by zero when the clock is too coarse to see
    // the work.
    const double framesPerSecond = double(passes) * double(frames) / std::max(1e-9, best);
    // How many times faster than playback the work runs. One repeat covers 100 × 512 = 51200
    // frames, or about 0.27 s of audio, so the floor of 0.25 is missed once the fastest repeat
    // needs about 1.07 s. A repeat of 0.01 s would give roughly 27×.
    const double factor = framesPerSecond / rate;
    report.log(format("   72 settled biquads + 3 preamps: %.1fM frames/s ⇒ %.0f× realtime @ "
                      "192 kHz (this build config)",
                      framesPerSecond / 1e6, factor));
    report.check(factor > 0.25,
                 format("worst-case settled EQ stack clears the regression floor (%.1f× realtime, "
                        "floor 0.25×)",
                        factor));
}

} // namespace tavrin::selfcheck
