/*
 * Runs the headphone correction path from catalogue to sound: the first step loads the catalogue,
 * and the later steps look entries up in it, turn an entry's curve into ten band gains and a
 * preamp, and judge the result by computed response, by processed test tones, through a temporary
 * application state and on a running engine. The shared catalogue pointer is what ties the steps
 * together; when it is null, each later step records its own failure and returns. Steps that
 * change application state build a new isolated one, so no step depends on settings left by
 * another.
 */
#include "selfcheck/HeadphonePresetsSelfTest.h"

#include "appstate/AppState.h"
#include "appstate/EqualizerController.h"
#include "appstate/PresetsController.h"
#include "audioengine/AudioEngine.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AdvancedEQParams.h"
#include "state/GraphicEQFit.h"
#include "state/autoeq/AutoEQCatalog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace tavrin::selfcheck {

using eqcheck::channelRMS;
using eqcheck::format;
using eqcheck::makeStereoTone;
using eqcheck::peakAbs;
using eqcheck::processed;

namespace {

// Band centres in Hz, in the same order as the fitted gains: checkConverter uses one index for
// both this table and fit.gainsDB, so reordering it would play the test tone at the wrong band.
constexpr double kCentres[10] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Takes the top-ranked match, so the steps that use it depend on the ranking that checkSearch
// verifies. An empty result becomes nullopt, which callers must handle before dereferencing.
std::optional<HeadphoneEntry> firstResult(const AutoEQCatalog& catalog, const char* query) {
    const std::vector<HeadphoneEntry> found = catalog.search(QString::fromUtf8(query), 200);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

/// The shortest decimal that reads back as the same double, always with a fraction.
std::string shortestText(double value) {
    // A whole number comes out of the conversion without a fraction, so 6 becomes "6.0"; "-6.5"
    // and exponent forms such as "1e-07" already contain '.' or 'e' and stay as they are.
    std::string text = QString::number(value, 'g', QLocale::FloatingPointShortest).toStdString();
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::vector<double> gainsOf(const GraphicEQFit& fit) {
    return {fit.gainsDB.begin(), fit.gainsDB.end()};
}

// Brings an effect to a steady state before measuring. The equalizer is snapped to its target
// settings after prepare(), so that a glide towards them does not colour the measured level or
// peak; other effects are simply reset.
void prepareSettled(AudioEffect& effect, std::int64_t maxFrames) {
    effect.prepare(2, kRate, maxFrames);
    if (auto* eq = dynamic_cast<AdvancedEQEffect*>(&effect))
        eq->snapToTargets();
    else
        effect.reset();
}

std::unique_ptr<SelfTestAppState> makeIsolatedAppState() {
    // The process id and a fresh UUID keep parallel runs, and several calls within one run, from
    // sharing files. The JSON state and the presets folder derive from the same base name, so they
    // stay recognisable as a pair.
    const QString base = SelfCheckSandbox::suiteTemporaryFolder() +
                         QStringLiteral("tavrin-hptest-") +
                         QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    return makeSelfTestAppState(base + QStringLiteral(".json"), base + QStringLiteral("-presets"));
}

} // namespace

// The catalogue loaded first is handed to every later step, even when it is null. The live step
// comes last, after the steps that need no audio device, and the verdict is written once all of
// them have reported.
void HeadphonePresetsSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Headphone Presets (AutoEQ) self-test", kRuleLength);
    const Catalog catalog = checkCatalog(report);
    checkSearch(report, catalog);
    checkConverter(report, catalog);
    checkPreampClip(report, catalog);
    checkApplyReplace(report, catalog);
    checkCorrectionLayer(report, catalog);
    checkLiveRoute(report, catalog);
    report.result(kRuleLength);
}

HeadphonePresetsSelfTest::Catalog HeadphonePresetsSelfTest::checkCatalog(SelfCheckReport& report) {
    report.stepHeader("1. CATALOG — bundled AutoEQ catalog loads with 4,600+ models + attribution");
    const QString folder = AutoEQCatalog::applicationResourceDirectory();
    // Null is returned only when loading fails. A failed count, credit or licence check below
    // still returns the catalogue, so the remaining steps can run on it.
    Catalog catalog = AutoEQCatalog::load(folder);
    if (!catalog) {
        report.fail("   [FAIL] bundled AutoEQ catalog failed to load");
        return nullptr;
    }
    report.check(catalog->entries().size() > 4599, "catalog has 4,600+ models (loaded " +
                                                       std::to_string(catalog->entries().size()) +
                                                       ")");
    const QString attribution = QString::fromStdString(catalog->attribution());
    report.check(attribution.toLower().contains(QStringLiteral("autoeq")),
                 "AutoEQ attribution present: “" + catalog->attribution() + "”");
    report.check(
        QString::fromStdString(catalog->license()).toUpper().contains(QStringLiteral("MIT")),
        "license recorded as " + catalog->license());
    const QDir dir(folder);
    report.check(QFile::exists(dir.filePath(QString::fromLatin1(AutoEQCatalog::resourceFileName))),
                 "catalog loads from a bundled, replaceable resource");
    // A file that cannot be opened yields empty text, so the single check below fails both for a
    // missing licence and for one with the wrong content. Upper-casing makes the match independent
    // of case.
    QFile license(dir.filePath(QString::fromLatin1(AutoEQCatalog::licenseFileName)));
    const QString licenseText =
        license.open(QIODevice::ReadOnly) ? QString::fromUtf8(license.readAll()) : QString();
    report.check(licenseText.toUpper().contains(QStringLiteral("MIT LICENSE")),
                 "AutoEQ LICENSE file is bundled");
    return catalog;
}

void HeadphonePresetsSelfTest::checkSearch(SelfCheckReport& report, const Catalog& catalog) {
    report.stepHeader(
        "2. SEARCH — brand/model search finds known models, ranks exact first, is fast");
    if (!catalog) {
        report.fail("   [FAIL] no catalog");
        return;
    }
    // Each query timed over several runs and judged by its median, so that one slow
    // moment of a busy machine does not decide; the slowest query's median must be
    // well within what a keystroke allows.
    constexpr int kRuns = 9;
    constexpr double kLimitMilliseconds = 50.0;
    double worst = 0.0;
    for (const char* query : {"Sennheiser HD 650", "hd600", "airpods pro", "sundara", "moondrop"}) {
        std::vector<double> runs;
        // The timed span covers converting the query to a QString as well as the search, and the
        // result is discarded; the count reported below comes from a separate, untimed search.
        for (int run = 0; run < kRuns; ++run) {
            const auto start = std::chrono::steady_clock::now();
            (void)catalog->search(QString::fromUtf8(query), 200);
            runs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        // Only the middle element has to be in its sorted place: with 9 runs, index 9 / 2 = 4
        // holds the fifth smallest time. A single 80 ms outlier among eight 2 ms runs therefore
        // leaves the median at 2 ms.
        std::nth_element(runs.begin(), runs.begin() + kRuns / 2, runs.end());
        worst = std::max(worst, runs[kRuns / 2]);
        const std::size_t count = catalog->search(QString::fromUtf8(query), 200).size();
        report.check(count > 0, std::string("search “") + query + "” returns results (" +
                                    std::to_string(count) + ")");
    }
    report.check(worst < kLimitMilliseconds,
                 format("search over %zu entries is instant (worst median %.2f ms of %d runs "
                        "per query, under %.0f ms)",
                        catalog->entries().size(), worst, kRuns, kLimitMilliseconds));
    if (const auto exact = firstResult(*catalog, "Sennheiser HD 650"))
        report.check(exact->model == "Sennheiser HD 650",
                     "exact match ranks first (got “" + exact->model + "”)");
    else
        report.fail("   [FAIL] HD 650 search empty");
    // Guards against a search that falls back to loose or unfiltered results when nothing matches.
    report.check(catalog->search(QStringLiteral("zzxqw-not-a-headphone-9999"), 200).empty(),
                 "an unknown query returns no matches");
}

// Compares each model's source curve with its ten-band fit in two ways: by calculation at the band
// centres, then by playing a tone through the real effect. A model that is not found fails alone,
// and the loop goes on to the next.
void HeadphonePresetsSelfTest::checkConverter(SelfCheckReport& report, const Catalog& catalog) {
    report.stepHeader(
        "3. CONVERTER — 10-band approximation matches the AutoEQ source at band centers");
    if (!catalog) {
        report.fail("   [FAIL] no catalog");
        return;
    }
    for (const char* name : {"Sennheiser HD 650", "Sennheiser HD 600", "Apple AirPods Pro"}) {
        const std::optional<HeadphoneEntry> entry = firstResult(*catalog, name);
        if (!entry) {
            report.fail(std::string("   [FAIL] model not found: ") + name);
            continue;
        }
        const ParametricEQCurve curve = entry->curve();
        const GraphicEQFit fit = graphicEQGains(curve, kRate);
        const std::vector<double> gains = AdvancedEQParams::normalizedGains(gainsOf(fit));
        std::string line = "   " + entry->model + " [" + entry->source + "]  centerΔ(dB):";
        double worst = 0.0;
        int inRange = 0;
        for (const double c : kCentres) {
            const double s = curve.magnitudeDB(c, kRate, false);
            // The fit is evaluated with a 0 dB preamp, so this difference concerns the shape of
            // the curve; the preamp has its own check below.
            const double d = std::fabs(AdvancedEQParams::magnitudeDB(gains, c, kRate, 0.0) - s);
            line += format(" %.1f", d);
            // Centres where the source goes beyond 10.5 dB either way are printed but not judged.
            // A source of 12.0 dB against a fit of 9.5 dB logs 2.5 and leaves worst alone, while
            // 6.0 against 5.2 counts as 0.8.
            if (std::fabs(s) <= 10.5) {
                worst = std::max(worst, d);
                ++inRange;
            }
        }
        report.log(line);
        report.check(worst < 1.8, entry->model + ": 10-band matches source within " +
                                      format("%.2f", worst) + " dB at " + std::to_string(inRange) +
                                      " in-range centers");
        // The expected value is clamped to 12 dB either way before comparing: a catalogue preamp
        // of -14.0 dB must arrive as -12.0, and -6.3 dB as -6.3.
        report.check(std::fabs(fit.preampDB - std::clamp(entry->preampDB, -12.0, 12.0)) < 0.01,
                     entry->model + ": AutoEQ preamp " + shortestText(entry->preampDB) +
                         " dB carried into the EQ preamp");
        // Picks the band with the largest gain by absolute value, so a deep cut counts as much as
        // a boost. On a tie the lower band is kept, because the comparison is strict.
        std::size_t strongest = 0;
        for (std::size_t i = 1; i < 10; ++i)
            if (std::fabs(fit.gainsDB[i]) > std::fabs(fit.gainsDB[strongest]))
                strongest = i;
        // The preamp is left at 0 dB so that the measured level shows the bands alone.
        AdvancedEQEffect eq(gainsOf(fit), false, 0.0);
        prepareSettled(eq, 65536);
        const std::vector<float> out =
            processed(makeStereoTone(65536, 0.2f, kCentres[strongest]), eq);
        // The divisor is the RMS of a sine with amplitude 0.2, that is 0.2 / sqrt(2). Unchanged
        // output therefore reads 0 dB, and an RMS of 0.2828 reads about +6.0 dB. The 1e-12 floor
        // keeps the logarithm finite for silent output.
        const double level =
            20.0 * std::log10(std::max(1e-12, channelRMS(out, 0, 32768)) / 0.14142135834465192);
        // Either sign passes: the aim is to show that the band audibly acts in the processing, not
        // to match its exact gain.
        report.check(std::fabs(level) > 2.0, entry->model + ": strongest band (" +
                                                 std::to_string(int(kCentres[strongest])) +
                                                 " Hz) measures " + format("%+.1f", level) +
                                                 " dB through real DSP");
    }
}

void HeadphonePresetsSelfTest::checkPreampClip(SelfCheckReport& report, const Catalog& catalog) {
    report.stepHeader(
        "4. PREAMP/CLIP — the carried preamp tames a boosted curve; limiter is final");
    if (!catalog) {
        report.fail("   [FAIL] no catalog");
        return;
    }
    std::optional<HeadphoneEntry> entry = firstResult(*catalog, "Sennheiser HD 650");
    // Any entry will do as a substitute, since the checks below compare the curve with itself
    // rather than with figures for a particular model.
    if (!entry && !catalog->entries().empty())
        entry = catalog->entries().front();
    if (!entry) {
        report.fail("   [FAIL] no entry");
        return;
    }
    const GraphicEQFit fit = graphicEQGains(entry->curve(), kRate);
    // A tone close to full scale leaves little headroom, so a boost in the curve shows up in the
    // peak. Effects a and b get the same gains and the same signal; only the preamp differs.
    const std::vector<float> signal = makeStereoTone(8192, 0.9f, 90.0);
    AdvancedEQEffect a(gainsOf(fit), false, 0.0);
    prepareSettled(a, 8192);
    const float peakA = peakAbs(processed(signal, a));
    AdvancedEQEffect b(gainsOf(fit), false, fit.preampDB);
    prepareSettled(b, 8192);
    const float peakB = peakAbs(processed(signal, b));
    report.log("   " + entry->model + ": peak no-preamp " + format("%.2f", double(peakA)) +
               ", with preamp " + format("%.2f", double(peakB)) + " (preamp " +
               shortestText(fit.preampDB) + " dB)");
    // Equal peaks are accepted, as a curve with a 0 dB preamp would give, and the 0.001 margin
    // absorbs rounding.
    report.check(peakB <= peakA + 0.001f,
                 "the carried preamp does not increase peak level (tames boosts)");
    // The gain of 1.5 would by itself lift the 0.9 tone to 1.35, well above full scale, so a peak
    // under 1.0 has to come from more than the volume setting.
    VolumeEffect volume(1.5f, 0.0f);
    prepareSettled(volume, 8192);
    const float boosted = peakAbs(processed(processed(signal, b), volume));
    report.check(boosted < 1.0f,
                 "with master boost the always-last limiter keeps the applied curve under full "
                 "scale");
}

void HeadphonePresetsSelfTest::checkApplyReplace(SelfCheckReport& report, const Catalog& catalog) {
    report.stepHeader("6. APPLY (replace) — one action populates Advanced EQ, un-bypasses, badges, "
                      "clears on edit");
    std::optional<HeadphoneEntry> entry;
    if (catalog) {
        entry = firstResult(*catalog, "HIFIMAN Sundara");
        if (!entry && !catalog->entries().empty())
            entry = catalog->entries().front();
    }
    if (!entry) {
        report.fail("   [FAIL] no entry");
        return;
    }
    const auto app = makeIsolatedAppState();
    AppState& state = app->state();
    // Bypass is switched on first; otherwise the check that applying a correction lifts it would
    // prove nothing.
    state.equalizer().setEQBypassed(true);
    state.presets().applyHeadphoneCorrection(
        *entry, PresetsController::HeadphoneApplyDestination::replaceEqualizer);
    report.check(!state.equalizer().eq().isBypassed,
                 "applying un-bypasses the EQ so it is immediately audible");
    report.check(state.presets().appliedHeadphoneID() == QString::fromStdString(entry->id),
                 "the applied-preset badge points at " + entry->model);
    // The edit must follow the badge check above, because changing one band is expected to empty
    // the applied id.
    state.equalizer().setAdvancedGain(3.0, 0);
    report.check(!state.presets().appliedHeadphoneID(),
                 "a manual band edit clears the applied badge");
}

// Walks one application state through a sequence in which each stage builds on the last: apply the
// layer, edit a band, bypass the equalizer, switch the layer off, remove it. Reordering the calls
// changes what the later response checks mean.
void HeadphonePresetsSelfTest::checkCorrectionLayer(SelfCheckReport& report,
                                                    const Catalog& catalog) {
    report.stepHeader("8. CORRECTION LAYER — apply lands under the EQ; taste edits on top");
    std::optional<HeadphoneEntry> entry;
    if (catalog) {
        entry = firstResult(*catalog, "Sennheiser HD 600");
        if (!entry && !catalog->entries().empty())
            entry = catalog->entries().front();
    }
    if (!entry) {
        report.fail("   [FAIL] no entry");
        return;
    }
    const auto app = makeIsolatedAppState();
    AppState& state = app->state();
    EqualizerController& eq = state.equalizer();
    PresetsController& presets = state.presets();
    // Gives the user's equalizer a recognisable setting of its own, so the comparison after
    // applying can detect an overwrite. The gain comes first in setAdvancedGain, then the band
    // index.
    eq.setEQMode(EQMode::advanced);
    eq.setAdvancedGain(5.0, 0);
    // A copy, not a reference, because it has to keep the values from before the correction is
    // applied.
    const AdvancedEQParams before = eq.eq().advanced;
    presets.applyHeadphoneCorrection(*entry,
                                     PresetsController::HeadphoneApplyDestination::correctionLayer);
    const QString id = QString::fromStdString(entry->id);
    report.check(presets.correction().isEnabled && isAudible(presets.correction().params),
                 "the correction landed in the layer and is on");
    report.check(presets.correction().sourceID == id,
                 "the layer knows where its curve came from (" + entry->model + ")");
    report.check(eq.eq().advanced.gainsDB == before.gainsDB &&
                     eq.eq().advanced.preampDB == before.preampDB,
                 "and the user's own equalizer is untouched — the whole point of the part");
    // Evaluated at one frequency, with the equalizer's own response computed separately. If the
    // layer adds -1.5 dB to a taste curve of 0.5 dB, the two differ by 1.5 and pass the 0.05
    // limit.
    const double combined = eq.eqResponseDB(200.0, kRate);
    const double taste = AdvancedEQParams::magnitudeDB(eq.eq().advanced.gainsDB, 200.0, kRate,
                                                       eq.eq().advanced.preampDB);
    report.check(std::fabs(combined - taste) > 0.05,
                 format("the combined response carries both curves (%.2f dB vs taste-only %.2f dB)",
                        combined, taste));
    eq.setAdvancedGain(-3.0, 6);
    report.check(presets.correction().isEnabled && presets.correction().sourceID == id,
                 "a manual band edit leaves the correction alone (it used to clear the badge)");
    // With the equalizer out of the path, whatever response remains at 200 Hz must come from the
    // correction layer.
    eq.setEQBypassed(true);
    const double bypassed = eq.eqResponseDB(200.0, kRate);
    report.check(
        std::fabs(bypassed) > 0.05,
        format("bypassing the equalizer leaves the correction playing (%.2f dB)", bypassed));
    // The equalizer is still bypassed here, so turning the layer off should leave a flat response,
    // within 0.01 dB of zero.
    presets.setCorrectionEnabled(false);
    report.check(std::fabs(eq.eqResponseDB(200.0, kRate)) < 0.01,
                 "and the layer's own switch is what silences it");
    // A new snapshot is needed because band 6 was edited after the first one was taken; comparing
    // with that would report a difference the removal did not cause.
    const AdvancedEQParams second = eq.eq().advanced;
    // A disabled correction can still hold its curve and source id, so removal means going back to
    // the default state, not merely switching off.
    if (presets.correction() != CorrectionState{})
        presets.setCorrection(CorrectionState{});
    report.check(presets.correction() == CorrectionState{} &&
                     eq.eq().advanced.gainsDB == second.gainsDB &&
                     eq.eq().advanced.preampDB == second.preampDB,
                 "removing the correction leaves the equalizer exactly as it was");
}

void HeadphonePresetsSelfTest::checkLiveRoute(SelfCheckReport& report, const Catalog& catalog) {
    report.stepHeader(
        "7. LIVE ROUTE — applying a real headphone correction on the output device, glitch-free");
    const std::optional<HeadphoneEntry> entry =
        catalog ? firstResult(*catalog, "Sennheiser HD 650") : std::nullopt;
    if (!entry) {
        report.fail("   [FAIL] no entry");
        return;
    }
    // A machine without a suitable output device is not a failure: the step logs the skip and
    // returns without recording a check.
    const std::optional<eqcheck::LiveOutput> output = eqcheck::pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping live route)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz; applying “" + entry->model +
               "” [" + entry->source + "]");
    AudioEngine engine;
    const bool started = eqcheck::startToneBridge(engine, *output, 110.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output->name);
    // The failure has already been recorded by the check above; the rest of the step needs a
    // running engine.
    if (!started)
        return;
    // The frame count is read before the equalizer changes, so waitForFlow looks for progress
    // beyond this point rather than for frames delivered earlier.
    const std::uint64_t r0 = framesRead(engine);
    EQStage& stage = *engine.eqStage();
    const GraphicEQFit fit = graphicEQGains(entry->curve(), kRate);
    // The mode and curve are set first and the bypass lifted last, so the stage already holds the
    // correction when it is switched into the path.
    stage.setMode(EQMode::advanced);
    stage.setAdvanced(AdvancedEQEffect::tenBands(gainsOf(fit)), fit.preampDB);
    stage.setBypassed(false);
    const bool flowed = eqcheck::waitForFlow(engine, r0);
    report.check(engine.isRunning() && stage.mode() == EQMode::advanced,
                 "switched to Advanced + applied the curve without stopping audio");
    report.check(flowed, "audio keeps flowing after applying the headphone correction live");
    // Has to run while the bridge is still up, since it inspects the running engine.
    eqcheck::checkGlitchFree(report, engine, *output, "apply",
                             "applying a headphone correction stayed essentially glitch-free (");
    // Puts the stage back to bypass with default gains and no preamp before the bridge stops. The
    // stage reference belongs to the local engine and must not be used after it is gone.
    stage.setBypassed(true);
    stage.setAdvanced(AdvancedEQEffect::Gains{}, 0.0);
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
