/*
 * Checks a two-channel equalizer from the bare effect up to the sound of a real output device. The
 * early steps push synthetic interleaved buffers through freshly built effects and compare levels,
 * samples or sample-to-sample steps; the later ones drive an isolated application state through
 * its effects controller, a state file, presets and JSON text. The last step routes a tone through
 * the engine and compares what is heard on each side with the calculated curve. Steps share
 * nothing but the report, since each builds its own effect or state, while the helpers at the top
 * supply curves, probes and comparisons to several of them.
 */
#include "selfcheck/SeparateLREQSelfTest.h"

#include "appstate/EffectsController.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/PersistedStateJson.h"
#include "state/Persistence.h"
#include "state/SeparateLREQStateJson.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cmath>

namespace tavrin::selfcheck {

using namespace eqcheck;

namespace {

// Bands go through the same clamping the parameters type offers, while the preamp is stored
// exactly as given, so callers must pass a preamp already in range.
ExpertEQParams curveOf(std::vector<ParametricBand> bands, double preampDB = 0.0) {
    ExpertEQParams params;
    params.bands = ExpertEQParams::clampedBands(std::move(bands));
    params.preampDB = preampDB;
    return params;
}

// prepare() already ends every glide: the filters sit on their targets and the preamps
// on theirs, with unit ratios.
std::unique_ptr<SeparateLREQEffect> makeEffect(const ExpertEQParams& left,
                                               const ExpertEQParams& right, bool enabled,
                                               std::int64_t maxFrames) {
    auto effect = std::make_unique<SeparateLREQEffect>(left.curve(), right.curve(), enabled);
    effect->prepare(2, kRate, maxFrames);
    return effect;
}

// Builds a new effect and a new 1000 Hz tone on every call, so asking for left and then right runs
// the whole probe twice and no filter state leaks from one measurement into the other.
double channelLevel(const ExpertEQParams& left, const ExpertEQParams& right, int channel) {
    auto effect = makeEffect(left, right, true, kProbeFrames);
    const std::vector<float> out = processed(makeStereoTone(kProbeFrames, 0.2f, 1000), *effect);
    return levelDB(channelRMS(out, channel, kProbeFrames / 2), kReference);
}

// Every sample of `channel` equal to the input's; a NaN never is.
bool channelUntouched(const std::vector<float>& in, const std::vector<float>& out, int channel) {
    // The size test must come first: the loop below indexes both buffers by the input's length.
    if (in.size() != out.size())
        return false;
    // Samples are interleaved, so channel 0 visits indexes 0, 2, 4 and channel 1 visits 1, 3, 5.
    for (std::size_t i = std::size_t(channel); i < in.size(); i += 2)
        if (!(out[i] == in[i]))
            return false;
    return true;
}

std::unique_ptr<SelfTestAppState> makeTestState() {
    // A fresh id for each state keeps the state file and the preset folder of one step from being
    // picked up by another step or by a parallel run.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return makeSelfTestAppState(temporaryPath(QStringLiteral("tavrin-lr-") + id + ".json"),
                                temporaryPath(QStringLiteral("tavrin-lr-presets-") + id));
}

// Returns a reference into the given state, so it must not outlive that state.
const ExpertEQParams& channelOf(const SeparateLREQState& state, SeparateLRChannel channel) {
    return channel == SeparateLRChannel::left ? state.left : state.right;
}

// Appends one band by sending the channel's whole new list through the controller, so the linked
// or unlinked behaviour under test is the controller's own. A channel that is already full is left
// unchanged without any report.
void addTestBand(EffectsController& effects, SeparateLRChannel channel, const ParametricBand& b) {
    const ExpertEQParams& current = channelOf(effects.separateLR(), channel);
    if (current.bands.size() >= ExpertEQParams::maxBands)
        return;
    // The edit is made on a copy; the controller's own list changes only through the call below.
    std::vector<ParametricBand> bands = ExpertEQParams::clampedBands(current.bands);
    bands.push_back(b);
    // The current preamp is passed along because the call sets bands and preamp together. A value
    // such as -30 would go in as -24.
    effects.setSeparateLRChannel(channel, bands, std::clamp(current.preampDB, -24.0, 24.0));
}

bool identical(const SeparateLREQState& state) {
    return state.left == state.right;
}

// Decides flatness by what the parameters do, not by an empty list: a disabled band counts as flat
// whatever its gain, and an enabled peaking or shelf band counts as flat at 0 dB. An enabled band
// of another type is not flat even with a gain of 0. No bands and no preamp is flat, since all_of
// is true for an empty list.
bool isFlat(const ExpertEQParams& channel) {
    if (channel.preampDB != 0.0)
        return false;
    return std::all_of(channel.bands.begin(), channel.bands.end(), [](const ParametricBand& b) {
        if (!b.isEnabled)
            return true;
        const bool shapes = b.type == FilterType::peaking || b.type == FilterType::lowShelf ||
                            b.type == FilterType::highShelf;
        return shapes && b.gainDB == 0.0;
    });
}
} // namespace

void SeparateLREQSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Separate L/R EQ self-test", kRuleLength);
    testNull(report);
    testIndependence(report);
    testIsolation(report);
    testPreamp(report);
    testSmoothing(report);
    testLinkUnlink(report);
    testPersistence(report);
    testLiveRoute(report);
    report.result(kRuleLength);
}

// --- Step 1 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testNull(SelfCheckReport& report) {
    report.stepHeader("1. NULL/DISABLED — disabled + flat L/R EQ is bit-transparent");
    const std::vector<float> tone = makeStereoTone(4096, 0.9f, 440.0);
    // Both stored curves are far from flat, so unchanged output can only come from the disabled
    // flag being honoured.
    auto disabled = makeEffect(curveOf({band(FilterType::peaking, 1000, 9, 1)}),
                               curveOf({band(FilterType::lowShelf, 120, -6, 0.7)}), false, 4096);
    report.check(maxAbsDifference(processed(tone, *disabled), tone) == 0.0f,
                 "a DISABLED L/R EQ passes audio untouched regardless of stored curves");
    // Here the flag is on and the curves do nothing, which exercises the enabled path. The
    // comparison is with exactly zero, so even one rounding error in a single sample fails it.
    auto flat = makeEffect(ExpertEQParams::flat(), ExpertEQParams::flat(), true, 4096);
    report.check(maxAbsDifference(processed(tone, *flat), tone) == 0.0f,
                 "an ENABLED but flat L/R EQ is exactly transparent");
}

// --- Step 2 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testIndependence(SelfCheckReport& report) {
    report.stepHeader("2. INDEPENDENCE — different L/R curves drive the two channels differently");
    // Both peaks sit on the 1000 Hz probe tone with opposite gains, so the expected levels are +9
    // and -9 dB, 18 dB apart.
    const ExpertEQParams left = curveOf({band(FilterType::peaking, 1000, 9, 1)});
    const ExpertEQParams right = curveOf({band(FilterType::peaking, 1000, -9, 1)});
    const double l = channelLevel(left, right, 0);
    const double r = channelLevel(left, right, 1);
    report.log(format("   @1 kHz: LEFT %+.2f dB   RIGHT %+.2f dB", l, r));
    report.check(l > 6, "the left channel is boosted at 1 kHz (" + fixed(l, 1) + " dB)");
    report.check(r < -6, "the right channel is cut at 1 kHz (" + fixed(r, 1) + " dB)");
    // Stricter than the two checks above together: levels of +6.5 and -6.5 dB would pass both, yet
    // their difference of 13 dB fails here.
    report.check(l - r > 14,
                 "the two channels differ by the designed ~18 dB (Δ " + fixed(l - r, 1) + " dB)");
}

// --- Step 3 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testIsolation(SelfCheckReport& report) {
    report.stepHeader(
        "3. ISOLATION — equalizing one channel never touches the other (no cross-talk)");
    const std::vector<float> tone = makeStereoTone(16384, 0.5f, 1000);
    // The boosted peak lies right on the tone, so the left lane changes strongly and a leak into
    // the right lane would show in its samples. Only the unshaped lane is compared.
    auto leftShaped = makeEffect(curveOf({band(FilterType::peaking, 1000, 12, 2)}),
                                 ExpertEQParams::flat(), true, 16384);
    report.check(channelUntouched(tone, processed(tone, *leftShaped), 1),
                 "shaping the LEFT channel leaves the RIGHT channel bit-exact");
    auto rightShaped = makeEffect(
        ExpertEQParams::flat(), curveOf({band(FilterType::highShelf, 6000, 10, 0.7)}), true, 16384);
    report.check(channelUntouched(tone, processed(tone, *rightShaped), 0),
                 "shaping the RIGHT channel leaves the LEFT channel bit-exact");
}

// --- Step 4 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testPreamp(SelfCheckReport& report) {
    report.stepHeader("4. PREAMP — a per-channel preamp affects only its own channel");
    // With no bands, the preamp is the only thing that can change the level.
    const ExpertEQParams left = curveOf({}, -6);
    const double l = channelLevel(left, ExpertEQParams::flat(), 0);
    const double r = channelLevel(left, ExpertEQParams::flat(), 1);
    report.log(format("   LEFT %+.2f dB   RIGHT %+.2f dB", l, r));
    // Adding 6 turns the expected -6 dB into zero: a reading of -6.1 gives 0.1 and passes. A NaN
    // level fails, as any comparison with NaN is false.
    report.check(std::fabs(l + 6) < 0.3,
                 "the left preamp applies ~−6 dB to the left channel (" + fixed(l, 2) + " dB)");
    report.check(std::fabs(r) < 0.1,
                 "the right channel is untouched by the left preamp (" + fixed(r, 2) + " dB)");
}

// --- Step 5 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader("5. SMOOTHING — no zipper across a fast left-channel band-gain sweep");
    static constexpr std::array<double, 8> sweep{12, -12, 9, -6, 12, -12, 6, 0};
    // 512 floats are 256 stereo frames, the block size the effect is prepared for below. The
    // constant signal has no steps of its own, so each jump found in the output was made by the
    // equalizer.
    const std::vector<float> block(512, 1.0f);
    // Runs the whole sweep on one side while the other stays flat, and returns all the output
    // joined together. One effect serves all eight blocks, so filter state and any glide still
    // under way carry over from block to block.
    const auto sweepSide = [&](bool leftSide) {
        // The sweep starts from 0 dB, so its first change is a jump of 12 dB; the largest are the
        // two drops from 12 to -12.
        const ExpertEQParams swept = curveOf({band(FilterType::peaking, 60, 0, 0.7)});
        auto effect = makeEffect(leftSide ? swept : ExpertEQParams::flat(),
                                 leftSide ? ExpertEQParams::flat() : swept, true, 256);
        effect->reset();
        std::vector<float> stream;
        for (const double g : sweep) {
            const EQCurve next =
                curveOf({band(FilterType::peaking, 60, std::clamp(g, -24.0, 24.0), 0.7)}).curve();
            (leftSide ? effect->left : effect->right) = next;
            // The new target was only written to the public curve; it is applied here, before the
            // block that has to absorb the change.
            effect->applyParams();
            const std::vector<float> out = processed(block, *effect);
            // Blocks are joined before measuring, so a jump exactly at a block boundary, where a
            // parameter change lands, is counted too.
            stream.insert(stream.end(), out.begin(), out.end());
        }
        return stream;
    };
    const std::vector<float> leftStream = sweepSide(true);
    const float leftStep = maxChannelStep(leftStream, 0);
    report.log("   max per-sample step across 8 ±12 dB left-band changes = " + fixed(leftStep, 5));
    // The input level is 1.0, so the limit allows neighbouring samples of a channel to differ by
    // at most 5 percent of it.
    report.check(leftStep < 0.05f,
                 "a fast left-channel band-gain sweep stays continuous (no zipper); max step " +
                     fixed(leftStep, 5));

    const std::vector<float> rightStream = sweepSide(false);
    const float rightStep = maxChannelStep(rightStream, 1);
    report.log("   max per-sample step across 8 ±12 dB right-band changes = " +
               fixed(rightStep, 5));
    report.check(rightStep < 0.05f,
                 "a fast right-channel band-gain sweep stays continuous (no zipper); max step " +
                     fixed(rightStep, 5));

    float drift = 0.0f;
    // Reuses the right-hand sweep: even indexes are its left lane, which was flat and should still
    // hold the input's 1.0.
    for (std::size_t i = 0; i < rightStream.size(); i += 2) {
        const float d = std::fabs(rightStream[i] - 1.0f);
        // std::max(drift, NaN) would return drift and hide the NaN. Turning it into infinity makes
        // the check below fail, and later samples cannot lower it again.
        drift = std::isnan(d) ? INFINITY : std::max(drift, d);
    }
    report.log("   max LEFT-lane drift while RIGHT sweeps = " + fixed(drift, 9));
    report.check(drift < 0.000001f,
                 "a flat LEFT lane stays bit-transparent while RIGHT sweeps; max drift " +
                     fixed(drift, 9));
}

// --- Step 6 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testLinkUnlink(SelfCheckReport& report) {
    report.stepHeader("6. LINK/UNLINK — linked edits mirror; unlinked diverge; linking converges");
    // Owns the state that the reference below points into, so it has to live until the end of the
    // step.
    auto isolated = makeTestState();
    EffectsController& effects = isolated->state().effects();
    effects.setSeparateLREnabled(true);
    report.check(effects.separateLR().isLinked, "channels start linked");
    addTestBand(effects, SeparateLRChannel::left, band(FilterType::peaking, 1000, 8, 1));
    // The band count matters as well: if the edit had been lost, two empty channels would also be
    // identical.
    report.check(identical(effects.separateLR()) && effects.separateLR().right.bands.size() == 1,
                 "while linked, adding a LEFT band mirrors it to RIGHT (both channels identical)");
    effects.setSeparateLRLinked(false);
    addTestBand(effects, SeparateLRChannel::right, band(FilterType::highShelf, 8000, -5, 0.7));
    const SeparateLREQState& split = effects.separateLR();
    // The right channel holds the mirrored band plus the new shelf, two in all, while the left
    // keeps its one.
    report.check(!identical(split) && split.right.bands.size() == 2 && split.left.bands.size() == 1,
                 "after unlinking, a RIGHT edit does NOT touch LEFT (channels diverge)");
    effects.setSeparateLRLinked(true);
    // The channels held one and two bands just before, so equality here must come from linking
    // them again.
    report.check(identical(effects.separateLR()),
                 "re-linking converges the channels (mirrors Left onto both)");
}

// --- Step 8 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testPersistence(SelfCheckReport& report) {
    report.stepHeader("8. PERSISTENCE — L/R round-trips through disk + presets; tolerant decode");
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // state file.
    const QString file = temporaryPath(
        QStringLiteral("tavrin-lrtest-%1.json").arg(QCoreApplication::applicationPid()));
    {
        Persistence persistence(file);
        PersistedState state;
        state.separateLR.isEnabled = true;
        // Unlinked and enabled are both the opposite of the defaults, so a field dropped on the
        // way to disk would come back with the wrong value and be noticed.
        state.separateLR.isLinked = false;
        state.separateLR.left = curveOf({band(FilterType::peaking, 1000, 6, 1)}, -2);
        state.separateLR.right = curveOf({band(FilterType::highShelf, 8000, -4, 0.7)});
        // A failed save is recorded, but the preset and decoding parts below still run, as they do
        // not use this file.
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            // The order of the terms matters: the optional is tested before it is read, and the
            // right channel's list is tested for emptiness before its first band is.
            const bool ok =
                loaded && loaded->separateLR.isEnabled && !loaded->separateLR.isLinked &&
                loaded->separateLR.left.bands.size() == 1 &&
                loaded->separateLR.left.preampDB == -2 && !loaded->separateLR.right.bands.empty() &&
                loaded->separateLR.right.bands[0].type == FilterType::highShelf;
            report.check(ok, "L/R state (enabled + unlinked + both per-channel curves + preamp) "
                             "round-trips through disk");
        }
    }
    // Called on both ways out, the early return after a failed preset and the normal end.
    const auto cleanUp = [&file] {
        QFile::remove(file);
    };

    auto isolated = makeTestState();
    AppState& state = isolated->state();
    EffectsController& effects = state.effects();
    effects.setSeparateLREnabled(true);
    // Unlinking has to precede the two edits; while linked, each would be mirrored and the
    // channels could not diverge.
    effects.setSeparateLRLinked(false);
    addTestBand(effects, SeparateLRChannel::left, band(FilterType::peaking, 2000, 7, 1.5));
    addTestBand(effects, SeparateLRChannel::right, band(FilterType::lowShelf, 120, -3, 0.7));
    const auto preset = state.presets().savePreset(QStringLiteral("Per-ear test"));
    // Everything after this needs the preset or follows it, so the step ends here when there is
    // none.
    if (!preset) {
        report.fail("   [FAIL] savePreset returned nil");
        cleanUp();
        return;
    }
    report.check(preset->payload.separateLR.has_value(),
                 "a saved preset captures the Separate-L/R sub-state");
    // Clears the curves first, so the recalled bands must come from the preset and cannot be
    // leftovers of the edits above.
    effects.resetSeparateLR();
    report.check(isFlat(effects.separateLR().left) && isFlat(effects.separateLR().right),
                 "both channels reset to flat before recall");
    state.presets().applyPreset(*preset);
    const SeparateLREQState& recalled = effects.separateLR();
    // The left band is recognised by its 2000 Hz and the right one by its type, so swapped
    // channels would fail as well.
    report.check(!recalled.left.bands.empty() && recalled.left.bands[0].frequency == 2000 &&
                     !recalled.right.bands.empty() &&
                     recalled.right.bands[0].type == FilterType::lowShelf && !identical(recalled),
                 "recalling the preset restores the divergent per-channel curves");

    const auto older = json::parseJsonText(R"({"schemaVersion":1,"isEnabled":false})");
    const auto decoded = older.ok() ? json::decodeJson<PersistedState>(*older.value)
                                    : std::optional<PersistedState>{};
    // Text that does not decode is reported apart from text that decodes to the wrong values.
    if (!decoded) {
        report.fail("   [FAIL] older state blob failed to decode");
    } else {
        report.check(decoded->separateLR == SeparateLREQState{},
                     "an older state blob with no separateLR key decodes to the disabled/flat "
                     "default (additive)");
    }
    // Only the enabled flag and the left channel are given; the link flag and the whole right
    // channel have to come from defaults.
    const auto partial =
        json::parseJsonText(R"({"isEnabled":true,"left":{"bands":[],"preampDB":-3}})");
    const auto lr = partial.ok() ? json::decodeJson<SeparateLREQState>(*partial.value)
                                 : std::optional<SeparateLREQState>{};
    if (!lr) {
        report.fail("   [FAIL] partial L/R blob failed to decode");
    } else {
        report.check(lr->isEnabled && lr->left.preampDB == -3 && lr->isLinked &&
                         lr->right.bands == ExpertEQParams::flat().bands &&
                         lr->right.preampDB == ExpertEQParams::flat().preampDB,
                     "a partial L/R blob defaults the missing fields (link=true, right=flat)");
    }
    cleanUp();
}

// --- Step 9 ---------------------------------------------------------------------------

void SeparateLREQSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader("9. LIVE ROUTE — divergent L/R curves through the output device, "
                      "glitch-free");
    // With no output to use, the step leaves a log line and records neither a pass nor a failure.
    const auto output = pickLiveOutput();
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz");
    // The speakers are listened to: the machine's other players wait meanwhile.
    const QuietPlayers quiet;
    // Declared after the guard that keeps other players waiting, so it is destroyed first and the
    // engine is gone before they resume.
    auto isolated = makeTestState();
    EffectsController& effects = isolated->state().effects();
    AudioEngine& engine = isolated->state().engine();
    const bool started = startToneBridge(engine, *output, 440.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a stereo tone to " + output->name);
    // Without a running route the measurements below would have nothing to hear; the failure is
    // already recorded.
    if (!started)
        return;

    const double reference = toneReferenceRMS(0.12f);
    // Measured before the equalizer is enabled. It serves as the zero point, which takes the
    // device's own level out of the comparison.
    const HeardLevel dry = listen(engine, *output, reference);
    // The frame count is taken before the edits, so a stall while they are made is part of what is
    // judged. The wait below asks for 0.2 s of frames, 9600 at 48000 Hz.
    const std::uint64_t b1 = framesRead(engine);
    effects.setSeparateLREnabled(true);
    effects.setSeparateLRLinked(false);
    addTestBand(effects, SeparateLRChannel::left, band(FilterType::peaking, 1000, 8, 1));
    addTestBand(effects, SeparateLRChannel::right, band(FilterType::peaking, 1000, -8, 1));
    waitForFlow(engine, b1, std::uint64_t(output->rate * 0.2));
    report.check(flowing(engine, b1),
                 "audio keeps flowing while enabling L/R + building divergent curves live");

    const HeardLevel split = listen(engine, *output, reference);
    // Only an output that cannot be monitored goes to the other branch, which records a failure
    // instead of skipping.
    if (dry.outcome != HeardLevel::Outcome::noMonitor) {
        const bool heardSplit = dry.heard() && split.heard();
        const SeparateLREQState& lr = effects.separateLR();
        // The bands are centred on 1000 Hz but the tone is at 440, so the wanted gain is less than
        // the full 8 dB and is calculated, at the device's own rate.
        const double wantLeft =
            ExpertEQParams::magnitudeDB(lr.left.bands, 440, output->rate, lr.left.preampDB);
        const double wantRight =
            ExpertEQParams::magnitudeDB(lr.right.bands, 440, output->rate, lr.right.preampDB);
        // Levels are in dB, so subtracting the dry one leaves the equalizer's gain: -18 after -20
        // means +2 dB.
        const double heardLeft = split.leftDB - dry.leftDB;
        const double heardRight = split.rightDB - dry.rightDB;
        report.check(heardSplit && std::fabs(heardLeft - wantLeft) < 0.5 &&
                         std::fabs(heardRight - wantRight) < 0.5,
                     "the output device hears each channel's own curve (left " +
                         format("%+.2f", heardLeft) + " / right " + format("%+.2f", heardRight) +
                         " dB at 440 Hz, analytic " + format("%+.2f", wantLeft) + " / " +
                         format("%+.2f", wantRight) + " dB)");
    } else {
        report.check(false, kCannotListenLine);
    }

    // A new starting count, so frames that flowed before the sweep cannot hide a stall during it.
    const std::uint64_t b2 = framesRead(engine);
    if (!effects.separateLR().left.bands.empty()) {
        // The id is kept by value and the band looked up again in each round, so no iterator is
        // held across an update of the list.
        const QUuid id = effects.separateLR().left.bands.front().id;
        for (const double g : {12.0, -12.0, 9.0, -6.0, 0.0}) {
            const auto& bands = effects.separateLR().left.bands;
            const auto it = std::find_if(bands.begin(), bands.end(),
                                         [&](const ParametricBand& b) { return b.id == id; });
            if (it != bands.end()) {
                // The update takes a whole band, so the copy keeps the frequency and the id while
                // only the gain changes.
                ParametricBand copy = *it;
                copy.gainDB = g;
                effects.updateSeparateLRBand(copy, SeparateLRChannel::left);
            }
            pace(0.03);
        }
    }
    waitForFlow(engine, b2);
    report.check(flowing(engine, b2), "audio keeps flowing across a rapid left-channel sweep");
    checkGlitchFree(report, engine, *output, "divergent L/R EQ",
                    "live Separate-L/R EQ stayed glitch-free (");
    // Stops the route before asking whether the engine is idle, and while the state that owns it
    // still exists.
    stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
