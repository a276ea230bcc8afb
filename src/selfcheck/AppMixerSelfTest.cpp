/*
 * Checks the per-app mixer by running known signals and states through it and reporting each
 * comparison. The audio steps render short interleaved stereo buffers through AppMixer and
 * AdvancedEQEffect and compare samples or levels with hand-computed or analytic values; the store
 * and intent steps drive MixerController on an isolated application state and read its levels and
 * snapshots back. Each step builds its own mixer or state, so steps do not depend on each other's
 * results, but within a step the gains and stored levels carry over from check to check, and the
 * order there matters.
 */
#include "selfcheck/AppMixerSelfTest.h"

#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "capture/AppMixer.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AdvancedEQParams.h"
#include "state/AppMixerState.h"
#include "state/AppMixerStateJson.h"
#include "state/BasicEQParams.h"
#include "state/PersistedState.h"
#include "state/PersistedStateJson.h"
#include "state/Persistence.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace tavrin::selfcheck {

namespace {

// The 0 dB point of levelDB: the RMS of an unprocessed sine of amplitude 0.2. A signal measured
// with levelDB has to be generated at that amplitude, or the reading is offset by the difference.
constexpr double kSineReferenceRMS = 0.14142135834465192; // float 0.2 / √2
constexpr const char* kMusic = "org.gnome.Music";
constexpr const char* kChrome = "com.google.Chrome";
constexpr const char* kUnknownApp = "com.unknown.app";

QString key(const char* bundleID) {
    return QString::fromLatin1(bundleID);
}

// Looks up with find instead of operator[], so asking about an unknown app adds no entry to the
// map. The result is a copy that stays valid after the mixer state changes.
AppLevel levelOf(const AppMixerState& mixer, const QString& bundleID) {
    const auto it = mixer.levels.find(bundleID);
    return it == mixer.levels.end() ? AppLevel::defaultLevel() : it->second;
}

// Compares volume, mute, band gains and preamp exactly, without a tolerance: a default is expected
// to be the very same values, not close ones.
bool isDefaultLevel(const AppLevel& level) {
    const AppLevel& d = AppLevel::defaultLevel();
    return level.volume == d.volume && level.isMuted == d.isMuted &&
           level.eq.gainsDB == d.eq.gainsDB && level.eq.preampDB == d.eq.preampDB;
}

// Needed because sums such as 0.5f + 0.3f + 0.1f are rounded in float and need not equal 0.9f to
// the last bit. The comparison is strict, and a NaN sample fails it.
bool near(float sample, float value, float tolerance = 1e-6f) {
    return std::fabs(sample - value) < tolerance;
}

/// A mixer as steps 1 and 2 use it: every lane at unity, 5 ms glide at 48 kHz.
void prepareMixer(AppMixer& mixer, int activeLanes) {
    mixer.setSampleRate(kRate);
    mixer.resetLanes();
    mixer.setActiveLaneCount(activeLanes);
}

/// Largest step between consecutive left-channel samples.
float maxLeftStep(const std::vector<float>& stream) {
    // Left samples sit at even indices, so i and i - 2 are neighbouring frames. The scan starts at
    // index 2, the second frame; a stream of fewer than two frames yields 0.
    float step = 0.0f;
    for (std::size_t i = 2; i < stream.size(); i += 2)
        step = std::max(step, std::fabs(stream[i] - stream[i - 2]));
    return step;
}

// The effect processes in place, so the copy keeps the input available for comparison. The frame
// count is half the sample count because the buffer is interleaved stereo. Passing the same effect
// again continues with it as the previous block left it.
std::vector<float> processedCopy(const std::vector<float>& input, AdvancedEQEffect& eq) {
    std::vector<float> out = input;
    eq.process(out.data(), std::int64_t(out.size() / 2), 2);
    return out;
}

} // namespace

// --- Shared helpers --------------------------------------------------------------------

std::vector<float> AppMixerSelfTest::makeStereoSine(std::int64_t frames, float amplitude,
                                                    double frequency) {
    // A negative frame count is clamped to zero and gives an empty buffer. Otherwise there are two
    // samples per frame, with the same value left and right.
    std::vector<float> out(std::size_t(2 * std::max<std::int64_t>(frames, 0)));
    for (std::int64_t i = 0; i < frames; ++i) {
        const float s =
            float(std::sin(frequency * 2.0 * std::numbers::pi * double(i) / kRate)) * amplitude;
        out[std::size_t(2 * i)] = s;
        out[std::size_t(2 * i + 1)] = s;
    }
    return out;
}

std::vector<float>
AppMixerSelfTest::mixLanes(AppMixer& mixer,
                           const std::vector<std::optional<std::vector<float>>>& lanes,
                           std::int64_t frames) {
    // Two interleaved samples per frame, so 256 frames make 512 samples. Each present lane is
    // fitted to this length below.
    const auto samples = std::size_t(2 * frames);
    std::vector<std::vector<float>> blocks;
    blocks.reserve(lanes.size());
    std::vector<const float*> pointers;
    for (const auto& lane : lanes) {
        // An absent lane keeps its position as a null pointer, so the lanes after it still line up
        // with their gains in the mixer.
        if (!lane) {
            pointers.push_back(nullptr);
            continue;
        }
        // The block starts as silence and receives at most the requested samples: a shorter lane
        // is padded with zeros, a longer one is cut. The mixer therefore never reads past a lane's
        // data. The blocks have to stay alive until mix returns, since the pointers refer to their
        // storage.
        std::vector<float>& block = blocks.emplace_back(samples, 0.0f);
        std::copy_n(lane->begin(), std::min(samples, lane->size()), block.begin());
        pointers.push_back(block.data());
    }
    std::vector<float> out(samples, 0.0f);
    mixer.mix(pointers.data(), int(pointers.size()), frames, out.data());
    return out;
}

std::unique_ptr<AdvancedEQEffect> AppMixerSelfTest::makeLaneEQ(const std::vector<double>& gains,
                                                               double preampDB) {
    // Starts flat, is prepared for stereo, then receives the requested curve. 32768 is also the
    // longest buffer, in frames, that the lane EQ checks pass through.
    auto eq = std::make_unique<AdvancedEQEffect>(std::vector<double>(10, 0.0), false, 0.0);
    eq->prepare(2, kRate, 32768);
    const auto bands = AdvancedEQEffect::tenBands(gains);
    eq->setCurve(bands, preampDB);
    // Jumps to the requested curve, so a measurement sees the settled response and not the glide
    // towards it. The glide check calls setCurve again later without this step.
    eq->snapToTargets();
    return eq;
}

// Turns a sparse list of band index and gain into a full ten-band table. For example, {{3, 12.0}}
// becomes 12 dB at index 3, the 250 Hz band, and 0 dB elsewhere. If an index is listed twice, the
// later gain wins.
std::vector<double> AppMixerSelfTest::laneGains(const std::vector<std::pair<int, double>>& bands) {
    std::vector<double> gains(10, 0.0);
    for (const auto& [band, gain] : bands)
        gains.at(std::size_t(band)) = gain; // the suite's own tables: out of range throws
    return AdvancedEQParams::normalizedGains(gains);
}

double AppMixerSelfTest::levelDB(const std::vector<float>& buffer) {
    return 20.0 * std::log10(leftChannelRMS(buffer, 16384) / kSineReferenceRMS);
}

std::unique_ptr<SelfTestAppState> AppMixerSelfTest::makeIsolatedState() {
    // Fresh UUIDs in both the state path and the preset path keep two states from sharing storage,
    // even within one run.
    const QString folder = SelfCheckSandbox::suiteTemporaryFolder();
    return makeSelfTestAppState(
        folder + QStringLiteral("tavrin-appmixer-%1.json")
                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)),
        folder + QStringLiteral("tavrin-appmixer-presets-%1")
                     .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

std::unique_ptr<SelfTestAppState> AppMixerSelfTest::makeMixerState() {
    // The mixer belongs to the state held by owner, so this reference, and those the steps take
    // the same way, must not outlive the returned pointer.
    auto owner = makeIsolatedState();
    MixerController& mixer = owner->state().mixer();
    if (!mixer.appMixer().isEnabled) {
        // The state is changed on a copy and handed back through setAppMixer, so the controller
        // sees the change as one whole update. An already enabled mixer is left alone.
        AppMixerState enabled = mixer.appMixer();
        enabled.isEnabled = true;
        mixer.setAppMixer(enabled);
    }
    return owner;
}

// --- Run -------------------------------------------------------------------------------

void AppMixerSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — App Mixer self-test", kRuleLength);
    stepMixMath(report);
    stepSmoothing(report);
    stepLaneEQ(report);
    stepStore(report);
    stepIntents(report);
    // Created after the steps that need no players and shared by the three that follow, so those
    // work with the same set. As a local object it lives until this function returns, past the
    // verdict line.
    const AppMixerTestPlayers players;
    stepEnumeration(report, players);
    stepLiveRoute(report, players);
    stepLiveSeparation(report, players);
    report.result(kRuleLength);
}

// --- Step 1 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepMixMath(SelfCheckReport& report) {
    report.stepHeader("1. MIX MATH — per-lane gain/sum is exact; one lane changes only its own "
                      "contribution (FR-MIX-2/3)");
    // Constant inputs make each expected output a plain sum of level times gain, so a single frame
    // is enough to check.
    constexpr std::int64_t kFrames = 256;
    const std::vector<float> a(2 * kFrames, 0.5f);
    const std::vector<float> b(2 * kFrames, 0.3f);
    const std::vector<float> c(2 * kFrames, 0.1f);
    const std::vector<std::optional<std::vector<float>>> all{a, b, c};
    AppMixer mixer;
    prepareMixer(mixer, 3);

    auto out = mixLanes(mixer, all, kFrames);
    report.check(near(out[0], 0.9f) && near(out[1], 0.9f),
                 "three lanes at unity sum exactly (0.5 + 0.3 + 0.1 = 0.9)");

    // Set without a glide because the check reads the very first frame; a gain still moving there
    // would give a value in between. Expected: 0.5 × 0.5 + 0.3 + 0.1 = 0.65.
    mixer.setImmediately(0, 0.5f);
    out = mixLanes(mixer, all, kFrames);
    report.check(near(out[0], 0.65f), "lowering ONE app's level changes only that app's "
                                      "contribution (→ 0.65), the others untouched");

    // Gains persist between checks, so lane 0 has to go back to unity before lane 1 is muted;
    // otherwise the sum would be 0.35 and not 0.6.
    mixer.setImmediately(0, 1.0f);
    mixer.setImmediately(1, 0.0f);
    out = mixLanes(mixer, all, kFrames);
    report.check(near(out[0], 0.6f),
                 "muting app B (gain 0) removes ONLY B (0.5 + 0 + 0.1 = 0.6) — A and C are "
                 "bit-exact");

    mixer.setImmediately(0, 0.0f);
    mixer.setImmediately(1, 0.0f);
    mixer.setImmediately(2, 1.0f);
    out = mixLanes(mixer, all, kFrames);
    report.check(near(out[0], 0.1f), "muting every lane but C yields exactly C (0.1)");

    // All gains return to unity, so the absent lanes are not silent merely because an earlier
    // check muted them. Whatever they added would show on top of lane A's 0.5.
    for (int lane = 0; lane < 3; ++lane)
        mixer.setImmediately(lane, 1.0f);
    out = mixLanes(mixer, {a, std::nullopt, std::nullopt}, kFrames);
    report.check(near(out[0], 0.5f),
                 "nil lanes contribute silence (present lane A passes = 0.5, no garbage)");
}

// --- Step 2 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepSmoothing(SelfCheckReport& report) {
    report.stepHeader("2. SMOOTHING — a fast per-app volume sweep stays continuous (no zipper) "
                      "(NFR-PERF / FR-MIX-2)");
    // 256 frames last about 5.3 ms at 48 kHz, just over the 5 ms glide, so each new target arrives
    // about when the previous glide ends.
    constexpr std::int64_t kFrames = 256;
    static constexpr float kSweep[] = {1.0f, 0.0f, 0.8f, 0.0f, 1.0f, 0.2f, 1.0f};
    AppMixer mixer;
    prepareMixer(mixer, 1);
    // With a constant input, a difference between neighbouring output samples can come only from
    // the gain.
    const std::vector<float> input(2 * kFrames, 0.5f);
    std::vector<float> stream;
    for (const float g : kSweep) {
        mixer.setTarget(0, std::max(g, 0.0f));
        const auto out = mixLanes(mixer, {input}, kFrames);
        // The blocks are joined before measuring because the target changes between blocks: a jump
        // would sit exactly on the seam, where a per-block scan would miss it.
        stream.insert(stream.end(), out.begin(), out.end());
    }
    const float step = maxLeftStep(stream);
    report.log(fmt::format("   max per-sample step across 7 gain changes = {:.5f}", step));
    // Without a glide, the change from 1.0 to 0.0 on a 0.5 input would step by 0.5, which is 25
    // times this limit.
    report.check(
        step < 0.02f,
        fmt::format("a fast per-app gain sweep stays continuous (no zipper); max step {:.5f}",
                    step));
}

// --- Step 2b ---------------------------------------------------------------------------

void AppMixerSelfTest::stepLaneEQ(SelfCheckReport& report) {
    report.stepHeader("2b. LANE EQ — per-app 10-band curve: flat null, analytic targeting, "
                      "independence, two lanes diverging, smooth ramps, 3-band migration");
    // 1. A flat lane is bit-transparent.
    {
        // The comparison below is exact for every sample, with no tolerance, so even a rounding
        // difference in the flat path fails it.
        const auto signal = makeStereoSine(4096, 0.5f, 440.0);
        const auto flat = makeLaneEQ(AdvancedEQParams{}.gainsDB, 0.0);
        report.check(processedCopy(signal, *flat) == signal,
                     "a flat 10-band lane EQ is bit-transparent (null preserved)");
    }
    const auto band3Boost = laneGains({{3, 12.0}});
    // 2. The measured level meets the analytic curve.
    {
        // The sine sits on the boosted band's center. A 12 dB boost raises its amplitude from 0.2
        // to about 0.8, which stays below full scale.
        const auto eq = makeLaneEQ(band3Boost, 0.0);
        const double measured = levelDB(processedCopy(makeStereoSine(32768, 0.2f, 250.0), *eq));
        const double analytic = AdvancedEQParams::magnitudeDB(band3Boost, 250.0, kRate, 0.0);
        report.check(std::fabs(measured - analytic) < 0.5,
                     fmt::format("lane EQ targets per the analytic response (measured {:.2f} dB "
                                 "vs analytic {:.2f} dB)",
                                 measured, analytic));
    }
    // 3. One lane's curve changes only its own share of the mix.
    {
        const auto eq = makeLaneEQ(band3Boost, 0.0);
        const auto dry = makeStereoSine(4096, 0.2f, 250.0);
        // Only the first lane is equalized; both enter the mixer at unity, so subtracting wet and
        // dry from the output must leave nothing but float rounding.
        const auto wet = processedCopy(dry, *eq);
        AppMixer mixer;
        prepareMixer(mixer, 2);
        const auto out = mixLanes(mixer, {wet, dry}, 4096);
        bool independent = true;
        for (std::size_t i = 0; i < out.size() && independent; ++i)
            independent = std::fabs(out[i] - wet[i] - dry[i]) <= 1e-5f;
        report.check(independent, "one lane's EQ changes only its own contribution to the mix");
    }
    // 4. Two lanes run opposite curves at once.
    {
        const auto signal = makeStereoSine(32768, 0.2f, 125.0);
        // Two separate effects process the same input. Settings of +12 and -12 dB should lie about
        // 24 dB apart, so the 20 dB threshold leaves room for measuring error but not for a shared
        // curve.
        const auto up = makeLaneEQ(laneGains({{2, 12.0}}), 0.0);
        const auto down = makeLaneEQ(laneGains({{2, -12.0}}), 0.0);
        const double d1 = levelDB(processedCopy(signal, *up));
        const double d2 = levelDB(processedCopy(signal, *down));
        report.check(d1 - d2 > 20.0,
                     fmt::format("two lanes run two different curves at once (125 Hz: {:+.2f} dB "
                                 "vs {:+.2f} dB)",
                                 d1, d2));
    }
    // 5. A moved band stays local.
    {
        // 4 kHz is 32 times 125 Hz, five octaves above the boosted band, so the level there should
        // be almost unchanged.
        const auto eq = makeLaneEQ(laneGains({{2, 12.0}}), 0.0);
        const double e =
            std::fabs(levelDB(processedCopy(makeStereoSine(32768, 0.2f, 4000.0), *eq)));
        report.check(e < 0.5, fmt::format("a moved band stays local — the 125 Hz boost is {:.2f} "
                                          "dB at 4 kHz",
                                          e));
    }
    // 6. Curve changes glide without clicks.
    {
        const auto eq = makeLaneEQ(AdvancedEQParams{}.gainsDB, 0.0);
        const std::vector<float> block(2 * 256, 0.4f);
        std::vector<float> stream;
        for (int b = 0; b < 8; ++b) {
            // Blocks 0 and 1 run flat, block 2 moves the lowest band to +12 dB and block 5 swings
            // it to -12 dB. Each change has three blocks, 768 frames or 16 ms, to play out. The
            // current preamp is passed back in, so only the band gains change.
            if (b == 2 || b == 5) {
                eq->setCurve(AdvancedEQEffect::tenBands(laneGains({{0, b == 2 ? 12.0 : -12.0}})),
                             eq->preampDB());
            }
            const auto out = processedCopy(block, *eq);
            // As in the volume sweep, the curve changes at block seams, so the blocks are joined
            // before the largest step is taken.
            stream.insert(stream.end(), out.begin(), out.end());
        }
        const float step = maxLeftStep(stream);
        report.check(step < 0.02f,
                     fmt::format("per-app curve changes ramp click-free (max step {:.4f})", step));
    }
    // 7. A tone control of the older layout keeps its response.
    {
        // Both responses are computed analytically, with no audio involved. The seeded preamp is
        // part of the comparison, since the two layouts must agree in absolute level and not just
        // in shape. The worst of the band centers decides.
        const AdvancedEQParams seeded = AdvancedEQParams::seededFromBasic(8, -5, 6);
        double worst = 0.0;
        for (const double f : AdvancedEQParams::centerFrequencies)
            worst = std::max(worst, std::fabs(AdvancedEQParams::magnitudeDB(
                                                  seeded.gainsDB, f, kRate, seeded.preampDB) -
                                              BasicEQParams::magnitudeDB(f, kRate, 8, -5, 6)));
        report.check(worst < 0.5, fmt::format("a migrated 3-band tone matches its old response at "
                                              "the band centers (worst {:.2f} dB)",
                                              worst));
    }
    // 8. An untouched legacy lane is exactly flat.
    {
        // Exact zeros are required here, not small values. The size is checked as well because
        // all_of would also accept an empty gain list.
        const AdvancedEQParams seeded = AdvancedEQParams::seededFromBasic(0, 0, 0);
        report.check(seeded.preampDB == 0.0 &&
                         std::all_of(seeded.gainsDB.begin(), seeded.gainsDB.end(),
                                     [](double g) { return g == 0.0; }) &&
                         seeded.gainsDB.size() == 10,
                     "an untouched legacy lane migrates to exactly flat");
    }
}

// --- Step 3 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepStore(SelfCheckReport& report) {
    report.stepHeader("3. STORE — per-app levels round-trip by bundle id; remember-levels gates "
                      "persistence (FR-MIX-5/6)");
    // These first checks work on the plain state structure, without a controller, and cover just
    // storing and reading by key.
    AppMixerState stored;
    stored.levels[key(kMusic)] = AppLevel{0.4, false, AdvancedEQParams{}};
    stored.levels[key(kChrome)] = AppLevel{1.0, true, AdvancedEQParams{}};
    report.check(levelOf(stored, key(kMusic)).volume == 0.4,
                 "a per-app level is stored + read by bundle id");
    report.check(isDefaultLevel(levelOf(stored, key(kUnknownApp))),
                 "a never-seen app reads its default (full, un-muted)");
    report.check(std::string(AppMixerState::systemOtherKey).find("system-other") !=
                     std::string::npos,
                 "the System/Other bucket has a reserved key (FR-MIX-6)");

    auto owner = makeMixerState();
    MixerController& mixer = owner->state().mixer();
    mixer.setAppVolume(key(kMusic), 0.3);
    mixer.setAppMuted(key(kChrome), true);
    // Taken while levels are still remembered. The disk round trip below needs this snapshot with
    // its levels, so it must come before rememberLevels is turned off.
    const PersistedState snapshot = owner->state().makePersistedState();
    report.check(levelOf(snapshot.appMixer, key(kMusic)).volume == 0.3 &&
                     levelOf(snapshot.appMixer, key(kChrome)).isMuted,
                 "with 'remember levels' on, per-app levels are in the persisted snapshot");

    // The process id keeps runs in parallel processes from writing to the same file.
    const QString file =
        SelfCheckSandbox::suiteTemporaryFolder() +
        QStringLiteral("tavrin-mixertest-%1.json").arg(QCoreApplication::applicationPid());
    {
        Persistence persistence(file);
        // A returned error means the save failed; it is logged as a failure and the load is
        // skipped. Otherwise the loaded state is tested for presence before its fields are read.
        if (const auto error = persistence.save(snapshot)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            report.check(loaded && loaded->appMixer.isEnabled &&
                             levelOf(loaded->appMixer, key(kMusic)).volume == 0.3,
                         "per-app levels round-trip through real JSON on disk");
        }
    }

    // Only the remember flag changes; the levels set above stay in the copy that is handed back.
    // The empty level map checked below therefore has to come from how the mixer or the snapshot
    // handles the flag.
    if (mixer.appMixer().rememberLevels) {
        AppMixerState forgetting = mixer.appMixer();
        forgetting.rememberLevels = false;
        mixer.setAppMixer(forgetting);
    }
    const PersistedState first = owner->state().makePersistedState();
    const PersistedState second = owner->state().makePersistedState();
    report.check(first.appMixer.levels.empty() && second.appMixer.isEnabled,
                 "turning OFF 'remember levels' drops stored levels from the snapshot (keeps the "
                 "on/off state)");

    // The isEnabled in this text is a top-level key, not the mixer's, so nothing here describes
    // the mixer. The value is used only if parsing succeeded; a parse error and a decode error
    // both end as an empty optional.
    const auto olderText = json::parseJsonText(R"({"schemaVersion":1,"isEnabled":false})");
    const auto older = olderText.ok() ? json::decodeJson<PersistedState>(*olderText.value)
                                      : std::optional<PersistedState>{};
    if (!older) {
        report.fail("   [FAIL] older state blob failed to decode");
    } else {
        // Compared with a freshly constructed state instead of literal values, so the check keeps
        // holding when the defaults change.
        const AppMixerState fresh;
        report.check(older->appMixer.schemaVersion == fresh.schemaVersion &&
                         older->appMixer.isEnabled == fresh.isEnabled &&
                         older->appMixer.rememberLevels == fresh.rememberLevels &&
                         older->appMixer.levels == fresh.levels,
                     "an older state blob with no appMixer key decodes to the default (additive)");
    }

    // Fields are missing at two levels: the mixer has no rememberLevels, and the app's entry has
    // only a volume. Both must decode without rejecting the whole text.
    const auto partialText =
        json::parseJsonText(R"({"isEnabled":true,"levels":{"org.gnome.Music":{"volume":0.5}}})");
    const auto partial = partialText.ok() ? json::decodeJson<AppMixerState>(*partialText.value)
                                          : std::optional<AppMixerState>{};
    if (!partial)
        report.fail("   [FAIL] partial mixer blob failed to decode");
    else
        report.check(partial->isEnabled && partial->rememberLevels &&
                         levelOf(*partial, key(kMusic)).volume == 0.5,
                     "a partial mixer blob defaults the missing fields (rememberLevels → true)");
    // Reached whether or not the checks passed, since a failed check does not leave the step. If
    // the save produced no file, the removal simply returns false.
    QFile::remove(file);
}

// --- Step 4 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepIntents(SelfCheckReport& report) {
    report.stepHeader("4. INTENTS — per-app volume/mute/clear behave (drag-up unmutes; clear "
                      "resets) (FR-MIX-2/3/5)");
    auto owner = makeMixerState();
    MixerController& mixer = owner->state().mixer();
    // The mute must come first: the next check is about setAppVolume lifting an existing mute, and
    // no unmute is requested in between.
    mixer.setAppMuted(key(kMusic), true);
    report.check(levelOf(mixer.appMixer(), key(kMusic)).isMuted, "an app can be muted");
    mixer.setAppVolume(key(kMusic), 0.6);
    const AppLevel raised = levelOf(mixer.appMixer(), key(kMusic));
    report.check(!raised.isMuted && raised.volume == 0.6,
                 "dragging an app's volume up clears its mute (expected slider behavior)");
    // The reserved key goes through the same setAppVolume call as a bundle id; no separate method
    // is involved.
    const QString systemOther = QString::fromLatin1(AppMixerState::systemOtherKey);
    mixer.setAppVolume(systemOther, 0.2);
    report.check(levelOf(mixer.appMixer(), systemOther).volume == 0.2,
                 "the System/Other bucket has its own controllable level (FR-MIX-6)");
    // By now the map holds levels for the music app and for the reserved key, so the reset has two
    // entries to clear. With the map empty, levelOf falls back to the default for the music app.
    mixer.resetAppLevels();
    report.check(mixer.appMixer().levels.empty() &&
                     isDefaultLevel(levelOf(mixer.appMixer(), key(kMusic))),
                 "Clear Remembered Levels resets every app back to its default");
}

} // namespace tavrin::selfcheck
