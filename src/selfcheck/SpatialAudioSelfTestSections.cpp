// The spatial suite's crossfeed and crosstalk sections, the persistence step and the
// live route.
#include "appstate/EffectsController.h"
#include "appstate/PresetsController.h"
#include "engine/effects/CrossfeedEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/SpeakerXTCEffect.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/SpatialAudioSelfTest.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/PersistedStateJson.h"
#include "state/Persistence.h"
#include "state/SpatialStateJson.h"
#include "state/json/JsonText.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>
#include <cmath>
#include <memory>
#include <numbers>

namespace tavrin::selfcheck {

using eqcheck::format;
using eqcheck::makeStereoTone;
using eqcheck::maxAbsDifference;
using eqcheck::processed;
using namespace spatialcheck;

namespace {
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The order matters: the settings are assigned after prepare(), updateCoefficients() works from
// them, and the snap comes last so that a measurement starts on settled values and not on a ramp.
std::unique_ptr<CrossfeedEffect> makeCrossfeed(bool enabled, std::int64_t maxFrames) {
    auto stage = std::make_unique<CrossfeedEffect>();
    stage->prepare(2, kRate, maxFrames);
    stage->isEnabled = enabled;
    stage->cutoffHz = 700.0;
    stage->feedDB = 4.5;
    stage->updateCoefficients();
    stage->snapToTargets();
    return stage;
}

// Gain and delay start on their targets (reset() snaps both).
std::unique_ptr<SpeakerXTCEffect> makeXTC(bool enabled, double strength, double delaySeconds,
                                          std::int64_t maxFrames) {
    auto stage = std::make_unique<SpeakerXTCEffect>();
    stage->prepare(2, kRate, maxFrames);
    stage->isEnabled = enabled;
    // Both settings are limited before the targets are derived: strength to 0..1, delay to 20..400
    // microseconds. The 0.00002 that testCrosstalk passes is the lower limit itself and goes
    // through unchanged.
    stage->strength = std::clamp(strength, 0.0, 1.0);
    stage->delaySeconds = std::clamp(delaySeconds, 0.00002, 0.0004);
    // Has to run before reset(), which snaps gain and delay to whatever targets are set at that
    // moment.
    stage->updateTargets();
    stage->reset();
    return stage;
}

// Left only, at half scale.
std::vector<float> leftTone(std::int64_t frames, double frequency) {
    // The right channel stays at zero, so anything found there after processing has crossed over
    // from the left.
    std::vector<float> buffer(std::size_t(2 * frames), 0.0f);
    for (std::int64_t n = 0; n < frames; ++n)
        buffer[std::size_t(2 * n)] = float(std::sin(frequency * kTwoPi * double(n) / kRate)) * 0.5f;
    return buffer;
}

// Left s, right −s: side content only.
void fillAntiPhase(float* buffer, std::int64_t firstFrame, std::int64_t frames, float amplitude,
                   double frequency) {
    for (std::int64_t i = 0; i < frames; ++i) {
        // The phase is computed in double from the absolute frame number, so a caller filling
        // block after block gets one continuous sine. Restarting at zero for each block could put
        // a jump at the border, which would disturb the stability measurement.
        const float phase = float(double(firstFrame + i) * kTwoPi * frequency / kRate);
        const float s = amplitude * std::sin(phase);
        buffer[2 * i] = s;
        buffer[2 * i + 1] = -s;
    }
}

// A new random name on each call, so that the app states built in one run do not read each other's
// file.
QString isolatedStateFile() {
    return eqcheck::temporaryPath(QStringLiteral("tavrin-spatial-") +
                                  QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                  QStringLiteral(".json"));
}
} // namespace

// --- Crossfeed ---------------------------------------------------------------------------

void SpatialAudioSelfTest::testCrossfeed(SelfCheckReport& report) {
    report.stepHeader("[CROSSFEED] bs2b headphone crossfeed (batch #4a): null off, lowpassed "
                      "cross, mono unity");
    const std::vector<float> tone = makeStereoTone(4096, 0.8f, 440.0);
    auto off = makeCrossfeed(false, 4096);
    report.check(maxAbsDifference(tone, processed(tone, *off)) == 0.0f,
                 "disabled crossfeed is bit-transparent");

    // Level on the right channel for a tone fed to the left. Each frequency gets its own stage,
    // and the first 8192 of the 16384 frames are skipped so that the filter's start-up does not
    // count.
    const auto crossLevel = [](double frequency) {
        auto stage = makeCrossfeed(true, 16384);
        return eqcheck::channelRMS(processed(leftTone(16384, frequency), *stage), 1, 8192);
    };
    const double low = crossLevel(200.0);
    const double high = crossLevel(8000.0);
    // The ratio shows the lowpass, and the floor of 0.01 rules out a cross path that is all but
    // silent at both frequencies. With 0.09 at 200 Hz, a level of 0.02 at 8 kHz passes (0.09 >
    // 0.06) and 0.04 fails (0.09 < 0.12).
    report.check(low > 0.01 && low > 3.0 * high,
                 format("cross channel is lowpassed (200 Hz RMS %.4f vs 8 kHz %.4f)", low, high));

    auto mono = makeCrossfeed(true, 8192);
    const std::vector<float> out = processed(std::vector<float>(2 * 8192, 0.5f), *mono);
    // The left sample of the last frame, after 8192 frames of constant input have let the filters
    // settle. The tolerance of 0.0005 is 0.1% of the 0.5 fed in.
    const float last = out[out.size() - 2];
    report.check(std::fabs(last - 0.5f) < 0.0005f,
                 "mono DC settles at unity through crossfeed (" + shortestFloat(last) + ")");
}

// --- Crosstalk ---------------------------------------------------------------------------

void SpatialAudioSelfTest::testCrosstalk(SelfCheckReport& report) {
    report.stepHeader("[XTC] Speaker crosstalk cancellation (20.20): null off, zero latency, "
                      "stable, exclusive");
    const std::vector<float> tone = makeStereoTone(4096, 0.6f, 440.0);
    auto off = makeXTC(false, 1.0, 0.00015, 4096);
    // Vector equality compares the length as well as each sample, with no tolerance.
    report.check(processed(tone, *off) == tone,
                 "disabled is a bit-exact pass-through (the null test)");

    std::vector<float> impulse(2 * 512, 0.0f);
    impulse[0] = 0.8f;
    auto direct = makeXTC(true, 1.0, 0.00015, 512);
    // Sample 0 is the left channel of the first frame, where the impulse went in. A direct path
    // even one frame late would move the 0.8 to sample 2.
    const float first = processed(impulse, *direct)[0];
    report.check(std::fabs(first - 0.8f) < 1e-6f,
                 "the direct signal passes at the SAME frame (no added latency) — got " +
                     shortestFloat(first));

    std::vector<float> side(2 * 8192);
    fillAntiPhase(side.data(), 0, 8192, 0.5f, 700.0);
    auto canceller = makeXTC(true, 1.0, 0.00015, 8192);
    // Input and output are measured over the same second half, past the start-up. Both channels
    // have equal magnitude, so the input comes to about 0.5/√2 = 0.354.
    const double in = rms(side, 4096, 8192);
    const double out = rms(processed(side, *canceller), 4096, 8192);
    report.log(format("   anti-phase RMS %.5f → %.5f", in, out));
    // The difference is taken without its sign: the recursion may raise or lower side content
    // depending on the frequency, and either shows that it is at work.
    report.check(std::fabs(out - in) > 0.001,
                 "the recursion is audibly doing something to side content");

    // One stage runs through all 20 blocks, 96000 frames in total, so that slow growth in the
    // feedback has time to show. The shortest delay goes with full strength to test the extreme
    // corner of the settings.
    auto extreme = makeXTC(true, 1.0, 0.00002, 4800);
    std::vector<double> blockRMS;
    std::vector<float> block(2 * 4800);
    for (int b = 0; b < 20; ++b) {
        fillAntiPhase(block.data(), 4800 * std::int64_t(b), 4800, 0.8f, 1000.0);
        extreme->process(block.data(), 4800, 2);
        blockRMS.push_back(rms(block, 0, 4800));
        // One non-finite sample makes the block's RMS non-finite, so this catches it without a
        // scan. The return skips the rest of this section, including the rate change and
        // exclusivity checks, but the suite goes on to its next section.
        if (!std::isfinite(blockRMS.back())) {
            report.fail("   [FAIL] XTC produced a non-finite sample");
            return;
        }
    }
    report.log(format("   late RMS windows: %.5f then %.5f", blockRMS[12], blockRMS[19]));
    // The windows lie seven blocks apart, and 5% growth is allowed between them: 0.60 in the
    // earlier one permits just under 0.63 in the later. The limit of 10.0 catches a level that had
    // already run high before the first window.
    report.check(blockRMS[19] < 1.05 * blockRMS[12] && blockRMS[19] < 10.0,
                 "max strength + shortest delay stays BIBO-stable across two late windows");

    auto rated = makeXTC(true, 0.5, 0.0002, 4800);
    const float before = rated->targetDelaySamples();
    // Preparing the same stage again at twice the rate must keep the delay in seconds and so
    // double it in samples: 0.0002 s is 9.6 samples at 48 kHz and 19.2 at 96 kHz. The exact
    // comparisons below require this second prepare() to leave gain and delay on their targets,
    // with no ramp pending.
    rated->prepare(2, 2 * kRate, 4800);
    const float after = rated->targetDelaySamples();
    report.check(std::fabs(double(after) - 2.0 * double(before)) < 0.05 &&
                     rated->currentGain() == rated->targetGain() &&
                     rated->currentDelaySamples() == after,
                 "a rate change re-derives the delay (" + shortestFloat(before) + " → " +
                     shortestFloat(after) + " samples) and settles");

    // The effects and stage references below point into this object, so it has to live until the
    // end of the function.
    auto isolated =
        makeSelfTestAppState(isolatedStateFile(), eqcheck::isolatedPresetsFolder("spatial"));
    EffectsController& effects = isolated->state().effects();
    const CrossfeedStage& stage = *isolated->state().engine().crossfeedStage();
    // Crossfeed is turned on first so that enabling XTC has something to switch off; the later
    // call is expected to win.
    effects.setCrossfeedEnabled(true);
    effects.setSpeakerXTCEnabled(true);
    report.check(!effects.crossfeed().isEnabled && effects.speakerXTC().isEnabled,
                 "enabling XTC turns crossfeed off at the intent level");
    // For the idle stage both target and current value must be zero, so a fade still under way
    // fails. For the engaged one either being non-zero is enough, whether or not its gain has
    // begun to move.
    report.check(
        stage.crossfeed().targets().mix == 0.0f && stage.crossfeed().currentMix() == 0.0f &&
            (stage.speakerXTC().targetGain() != 0.0f || stage.speakerXTC().currentGain() != 0.0f),
        "and the two engine stages agree: crossfeed idle, XTC engaged");
    // The same exclusion in the other order: a one-way rule would pass the checks above and fail
    // here.
    effects.setCrossfeedEnabled(true);
    report.check(!effects.speakerXTC().isEnabled && stage.speakerXTC().targetGain() == 0.0f &&
                     stage.speakerXTC().currentGain() == 0.0f,
                 "and back the other way");
}

// --- Step 8 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testPersistence(SelfCheckReport& report) {
    report.stepHeader("8. PERSISTENCE — spatial round-trips through disk + presets; tolerant "
                      "decode (FR-SP / FR-PRE)");
    // The process id keeps two simultaneous runs apart. This file belongs to the disk round trip
    // alone and is removed at the end; the preset part below uses its own isolated state.
    const QString ownFile = eqcheck::temporaryPath(
        QStringLiteral("tavrin-spatialtest-%1.json").arg(QCoreApplication::applicationPid()));
    {
        Persistence persistence(ownFile);
        PersistedState state;
        state.spatial = SpatialState{1, true, SpatialEnvironment::hall, 0.7};
        // save() reports failure by returning a text, so a value here means an error and an empty
        // result means success.
        if (const auto error = persistence.save(state)) {
            report.fail("   [FAIL] persistence round-trip threw: " + error->toStdString());
        } else {
            const auto loaded = persistence.load();
            // The intensity is compared exactly, so writing 0.7 and reading it back has to give
            // the same double, not just a close one.
            report.check(loaded && loaded->spatial.isEnabled &&
                             loaded->spatial.environment == SpatialEnvironment::hall &&
                             loaded->spatial.intensity == 0.7,
                         "spatial state (enabled + environment + intensity) round-trips through "
                         "disk");
        }
    }

    auto isolated =
        makeSelfTestAppState(isolatedStateFile(), eqcheck::isolatedPresetsFolder("spatial"));
    EffectsController& effects = isolated->state().effects();
    // No call here turns spatial on before the save, yet the recall is expected to give isEnabled
    // true. The check therefore depends on spatial being on by then, through these setters or the
    // starting state.
    effects.setSpatialEnvironment(SpatialEnvironment::cathedral);
    effects.setSpatialIntensity(0.85);
    const auto saved = isolated->state().presets().savePreset(QStringLiteral("Big space"));
    if (!saved) {
        report.fail("   [FAIL] savePreset returned nil");
    } else {
        report.check(saved.value().payload.spatial.has_value(),
                     "a saved preset captures the spatial sub-state");
        // All three fields are moved away from the saved values, so each one can come back only
        // through the preset.
        effects.setSpatialEnabled(false);
        effects.setSpatialEnvironment(SpatialEnvironment::smallRoom);
        effects.setSpatialIntensity(0.1);
        isolated->state().presets().applyPreset(saved.value());
        const SpatialState& spatial = effects.spatial();
        report.check(spatial.isEnabled && spatial.environment == SpatialEnvironment::cathedral &&
                         spatial.intensity == 0.85,
                     "recalling the preset restores the spatial environment + intensity + on/off");

        const json::CodingOptions options{json::DateEpoch::reference2001};
        // The isEnabled in this text is a top-level key of the state and not part of spatial. With
        // no spatial object present, the decoded sub-state must equal the full default: off,
        // medium room, 0.4.
        const auto older = json::parseJsonText(R"({"schemaVersion":1,"isEnabled":false})");
        const auto state = older.ok()
                               ? json::JsonValue<PersistedState>::decode(*older.value, options)
                               : std::nullopt;
        if (!state)
            report.fail("   [FAIL] older state blob failed to decode");
        else
            report.check(state->spatial ==
                             SpatialState{1, false, SpatialEnvironment::mediumRoom, 0.4},
                         "an older state blob with no spatial key decodes to the disabled "
                         "default (additive)");
        // The two given fields differ from the defaults (off, medium room), which tells a decoded
        // value from a filled-in one. The intensity is left out and must come back as 0.4.
        const auto partialJson =
            json::parseJsonText(R"({"isEnabled":true,"environment":"largeRoom"})");
        const auto partial =
            partialJson.ok() ? json::JsonValue<SpatialState>::decode(*partialJson.value, options)
                             : std::nullopt;
        if (!partial)
            report.fail("   [FAIL] partial spatial blob failed to decode");
        else
            report.check(partial->isEnabled &&
                             partial->environment == SpatialEnvironment::largeRoom &&
                             partial->intensity == 0.4,
                         "a partial spatial blob defaults the missing fields (intensity → "
                         "default)");
    }
    (void)QFile::remove(ownFile);
}

// --- Step 9 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader("9. LIVE ROUTE — spatial through real hardware, glitch-free");
    const auto output = eqcheck::pickLiveOutput();
    // Having no output device is logged and not counted as a failure, so the suite can still pass
    // on a machine without one.
    if (!output) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    report.log("   routing through: " + output->name + " @ " +
               std::to_string(std::int64_t(output->rate)) + " Hz");
    // The speakers are listened to: the machine's other players wait meanwhile.
    const eqcheck::QuietPlayers quiet;
    // Declared after the guard that quiets the other players, so it is destroyed before it on
    // every return: the engine is gone before the guard lets go.
    auto isolated =
        makeSelfTestAppState(isolatedStateFile(), eqcheck::isolatedPresetsFolder("spatial"));
    AudioEngine& engine = isolated->state().engine();
    EffectsController& effects = isolated->state().effects();
    const bool started = eqcheck::startToneBridge(engine, *output, 440.0, 0.12f);
    report.check(started && engine.isRunning(), "engine routing a stereo tone to " + output->name);
    if (!started)
        return;

    eqcheck::pace(0.25);
    // Taken before the changes, so that the flow check has to see frames read since the sweep
    // began.
    const std::uint64_t baseline1 = framesRead(engine);
    effects.setSpatialEnabled(true);
    effects.setSpatialIntensity(0.6);
    // Five rooms at 0.08 s each, about 0.4 s in all, so each change lands while the previous
    // room's tail may still be sounding.
    for (const SpatialEnvironment environment :
         {SpatialEnvironment::smallRoom, SpatialEnvironment::mediumRoom,
          SpatialEnvironment::largeRoom, SpatialEnvironment::hall, SpatialEnvironment::cathedral}) {
        effects.setSpatialEnvironment(environment);
        eqcheck::pace(0.08);
    }
    report.check(eqcheck::waitForFlow(engine, baseline1) && eqcheck::flowing(engine, baseline1),
                 "audio keeps flowing while enabling spatial + sweeping environments live");

    // A new baseline is needed: against the first one, frames read during the environment sweep
    // would already count as flow, even if audio had stopped since.
    const std::uint64_t baseline2 = framesRead(engine);
    for (const double intensity : {1.0, 0.0, 0.8, 0.2, 0.5}) {
        effects.setSpatialIntensity(intensity);
        eqcheck::pace(0.03);
    }
    report.check(eqcheck::waitForFlow(engine, baseline2) && eqcheck::flowing(engine, baseline2),
                 "audio keeps flowing across a rapid intensity sweep");

    // The setting followed into the audio: a small room at full intensity (its tail dies
    // within the wait, whatever the sweep left in the lines) must reach the speakers at
    // the level the same room gives the same tone offline. A steady tone through a comb
    // reverberator lands on a comb's slope, where each channel's exact level hangs on the
    // lines' lengths to the sample: the two channels' power together is what is compared.
    effects.setSpatialEnvironment(SpatialEnvironment::smallRoom);
    effects.setSpatialIntensity(1.0);
    // Leaves time for the smoothed parameters to arrive and for the earlier rooms' tails to die
    // away before the level is measured.
    eqcheck::pace(0.8);
    const double reference = eqcheck::toneReferenceRMS(0.12f);
    // Two seconds at the device's rate and not at kRate. The offline tone and room use this rate
    // as well, because the comb's response depends on line lengths counted in samples.
    const auto frames = std::int64_t(output->rate * 2.0);
    std::vector<float> tone(std::size_t(2 * frames));
    for (std::int64_t i = 0; i < frames; ++i)
        tone[std::size_t(2 * i)] = tone[std::size_t(2 * i + 1)] =
            float(std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / output->rate)) * 0.12f;
    SpatialEffect room(true, SpatialEnvironment::smallRoom, 1.0);
    room.prepare(2, output->rate, frames);
    const std::vector<float> offline = processed(tone, room);
    // Only the last half second is measured, after the room has had 1.5 s to build up to a steady
    // level. At 48 kHz that is frames 72000 to 96000.
    const std::int64_t from = frames - std::int64_t(output->rate * 0.5);
    // Averages power and not decibels: each level is turned into power, the two are averaged, and
    // the mean goes back to dB. Equal levels come back unchanged, while +3 and -3 dB give about
    // +0.96 dB and not 0.
    const auto bothChannelsDB = [](double leftDB, double rightDB) {
        return 10.0 *
               std::log10((std::pow(10.0, leftDB / 10.0) + std::pow(10.0, rightDB / 10.0)) / 2.0);
    };
    // The speakers hear after the output's own volume.
    const double expected =
        bothChannelsDB(eqcheck::levelDB(eqcheck::channelRMS(offline, 0, from), reference),
                       eqcheck::levelDB(eqcheck::channelRMS(offline, 1, from), reference)) +
        eqcheck::outputVolumeDB(*output);
    const eqcheck::HeardLevel heard = eqcheck::listen(engine, *output, reference);
    // The dry tone sits at the reference level, 0 dB, so after the output's volume its expected
    // level is the volume alone.
    const double dry = eqcheck::outputVolumeDB(*output);
    // Being unable to listen counts as a failed check, unlike a missing device, which is skipped.
    // The glitch check and the teardown below still run.
    if (heard.outcome == eqcheck::HeardLevel::Outcome::noMonitor) {
        report.check(false, eqcheck::kCannotListenLine);
    } else {
        const double both = bothChannelsDB(heard.leftDB, heard.rightDB);
        // Each channel has its own floor, 20 dB under the dry tone, because the average could hide
        // a dead one: left at +3 dB with a silent right averages to about 0 dB. The room's level
        // itself is judged on the combined value, within 1 dB of the offline render.
        report.check(heard.heard() && heard.leftDB > dry - 20.0 && heard.rightDB > dry - 20.0 &&
                         std::fabs(both - expected) < 1.0,
                     format("the speakers hear the small room at full intensity (%+.2f dB: L "
                            "%+.2f, R %+.2f — the room offline %+.2f dB, the dry tone %+.2f dB)",
                            both, heard.leftDB, heard.rightDB, expected, dry));
    }
    // Done while the bridge is still up, so it covers both sweeps and the listening, and the stop
    // below is not part of what it judges.
    eqcheck::checkGlitchFree(report, engine, *output, "spatial",
                             "live spatial audio stayed glitch-free (");
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
