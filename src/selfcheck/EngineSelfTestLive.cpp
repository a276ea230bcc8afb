// The engine suite's steps on the machine's default output: a tone played live, the
// silence watchdog, and low-latency mode.
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "devices/AudioProperties.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/io/ImpulseResponse.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/EngineSelfTest.h"
#include "selfcheck/ToneInputSource.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <memory>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {
// A measuring window: the nested event loop keeps audio, timers and listeners going.

double deviceRate(audio::AudioObjectID device) {
    const auto rate = nominalSampleRate(device);
    // The thresholds of the live steps are fractions of this rate. A rate of 0 would turn a
    // minimum frame count into 0, which is met without any audio, so a missing or non-positive
    // rate becomes 48000.
    return rate && *rate > 0 ? *rate : 48000.0;
}

std::uint64_t framesWritten(const AudioEngine& engine) {
    return engine.bridge().framesWritten();
}

// An absent report comes back as an empty list, just like a chain with nothing active. Use
// activeStageNames itself where the two must be told apart.
std::vector<std::string> activeNames(const AudioEngine& engine) {
    const auto active = engine.activeStageNames();
    return active ? active->names : std::vector<std::string>{};
}

bool lists(const std::optional<AudioEngine::ActiveStages>& active, const std::string& name) {
    return active &&
           std::find(active->names.begin(), active->names.end(), name) != active->names.end();
}

AudioEngine::InputFactory toneFactory(double frequency, float amplitude) {
    // Captures by value, so the factory stays valid after the caller has returned. Each call makes
    // a new source.
    return [frequency, amplitude]() -> std::shared_ptr<EngineInputSource> {
        return std::make_shared<ToneInputSource>(frequency, amplitude);
    };
}

// Starts the bridge straight on `device` and waits for its answer. The steps watch the
// ring themselves, so the engine's own watchdog is kept out of the measurement.
bool startDirect(AudioEngine& engine, audio::AudioObjectID device, AudioEngine::InputFactory input,
                 double rate) {
    // Shared with the callback, which may still fire after this function has given up and
    // returned. The optional separates "no answer yet" from an answer of false.
    const auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(device, std::move(input), 2, false, rate,
                             [answer](bool started) { *answer = started; });
    // The callback may already have run inside startDirectBridge; then there is nothing to wait
    // for.
    if (!answer->has_value())
        dispatch::waitUntil([answer] { return answer->has_value(); }, dispatch::Seconds(10));
    if (!answer->has_value()) {
        // No answer within 10 s counts as a failed start. The bridge is stopped as well, so that a
        // late start does not play on behind the steps that follow.
        engine.stopDirectBridge();
        return false;
    }
    engine.watchdog().stop();
    return **answer;
}

void stopDirect(AudioEngine& engine) {
    engine.stopDirectBridge();
}

void setAdvancedCurve(AudioEngine& engine, const std::vector<double>& gains) {
    EQStage& eq = *engine.eqStage();
    // Replaces the band gains and keeps the preamp. The curve is set before the mode, so advanced
    // mode is not entered with the previous curve. The callers pass ten gains, one for each band.
    eq.setAdvanced(AdvancedEQEffect::tenBands(gains), eq.advanced().preampDB());
    eq.setMode(EQMode::advanced);
}

const char* healthName(EngineWatchdog::Health health) {
    switch (health) {
    case EngineWatchdog::Health::ok:
        return "ok";
    case EngineWatchdog::Health::stalled:
        return "stalled";
    case EngineWatchdog::Health::silent:
        return "silent";
    }
    // Reached for a value outside the enumerators. The switch has no default, which lets the
    // compiler point out an enumerator added later.
    return "?";
}

// The earlier reading comes first, each as frames read, then underrun frames. Both are running
// totals, and swapping the pairs would make the counters appear to run backwards.
EngineWatchdog::Health verdict(std::uint64_t f0, std::uint64_t u0, std::uint64_t f1,
                               std::uint64_t u1) {
    return EngineWatchdog::health({f0, u0}, {f1, u1});
}
} // namespace

// --- Step 5 ---------------------------------------------------------------------------

void EngineSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader("5. LIVE ROUTE — engine plays a tone through real hardware");
    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device) {
        report.fail("   [FAIL] no default output");
        return;
    }
    const std::string name = deviceName(*device).value_or("?");
    const double rate = deviceRate(*device);
    // Logged for the reader of the report; no check depends on it.
    const bool product = AudioEngine::findProductDeviceID().has_value();
    report.log(fmt::format("   output = {} @ {} Hz   Tavrin capture device present = {}", name,
                           std::int64_t(rate), product ? "true" : "false"));

    // The speakers are listened to: the machine's other players wait meanwhile.
    const eqcheck::QuietPlayers quiet;
    // Declared after `quiet` and so destroyed before it, on the early return too. The engine is
    // gone by the time the quieting of other players ends.
    AudioEngine engine;
    const bool started = startDirect(engine, *device, toneFactory(440.0, 0.1f), rate);
    report.check(started && engine.isRunning(), "engine.startDirect → running on " + name);
    if (!started)
        return;

    // The counters are running totals, so a window is measured as the difference from a reading
    // taken at its start.
    const std::uint64_t f0 = framesRead(engine);
    waitSeconds(0.8);
    const std::uint64_t d = framesRead(engine) - f0;
    // Frames read are those of the window; the other three figures are the counters' totals.
    report.log(fmt::format("   in 0.8 s: framesRead={}  framesWritten={}  underruns={}  dropped={}",
                           d, framesWritten(engine), underrunFrames(engine),
                           overrunFrames(engine)));
    // Half a second's worth of frames is enough for a window of 0.8 s. At 48 kHz that is 24000 out
    // of a nominal 38400, which leaves room for a device that runs late.
    const auto e = std::uint64_t(std::trunc(rate / 2));
    report.check(d >= e, fmt::format("output device consumed {} frames (≥ {})", d, e));
    // Frames read prove nothing about what was played: the speakers must hear the tone,
    // at its level, on both channels.
    eqcheck::LiveOutput output;
    output.device = *device;
    output.name = name;
    output.rate = rate;
    // The reference level is worked out from 0.1, the amplitude given to toneFactory above; the
    // two must change together.
    eqcheck::checkHeard(report, engine, output, eqcheck::toneReferenceRMS(0.1f), 0.0, 0.5,
                        "the speakers hear the 440 Hz tone — audio flowed end to end");
    // The counter's full value, not the difference over the window, so gaps from the start of
    // playback count too. The limit is a tenth of a second, 4800 frames at 48 kHz.
    const std::uint64_t u = underrunFrames(engine);
    const auto g = std::uint64_t(std::trunc(rate / 10));
    report.check(u < g, fmt::format("glitch-free: {} underrun frames (< {})", u, g));

    if (const auto health = engine.bridgeDiagnostics()) {
        const std::string lock = health->locked ? std::string("locked")
                                                : fmt::format("trim {:+.0f} ppm", health->trimPPM);
        const std::string text =
            fmt::format("engineHealth: fill {}/{} · {}", std::int64_t(health->fillAvg),
                        std::int64_t(health->fillTarget), lock) +
            fmt::format(" · skew est {:+.0f} ppm", health->skewPPM);
        // The 2000 ppm bounds are the controller's ±0.2 % trim limit, with a little added for
        // rounding. The snapshot is taken after the window, so its total of frames read must be at
        // least d.
        const bool sane = health->rhoBase > 0 && health->framesRead >= d && health->fillAvg > 0 &&
                          health->fillTarget > 0 && std::fabs(health->trimPPM) <= 2000.000001 &&
                          std::fabs(health->skewPPM) <= 2000.000001;
        report.check(sane, text);
    } else {
        report.fail("   [FAIL] engineHealth returned nil while the engine is running");
    }

    if (const auto active = engine.activeStageNames()) {
        report.check(active->names.empty(),
                     "flat chain reports no active stages " + listText(active->names));
        report.check(!active->bitPerfect,
                     "tone-source route withholds the bit-perfect claim (not the loopback mix)");
    } else {
        report.fail("   [FAIL] transparency returned nil while the engine is running");
    }

    std::vector<double> boost(10, 0.0);
    // One band is enough to take the chain off flat; index 5 is the sixth of the ten.
    boost[5] = 12.0;
    setAdvancedCurve(engine, boost);
    waitSeconds(0.1);
    report.check(lists(engine.activeStageNames(), "EQ"),
                 "a live +12 dB band is honestly reported: " + listText(activeNames(engine)));

    // The stage stays in advanced mode here, with all gains at 0. The check thus expects the
    // report to go by what the stage does to the sound, not by its mode.
    setAdvancedCurve(engine, std::vector<double>(10, 0.0));
    waitSeconds(0.4);
    report.check(activeNames(engine).empty(),
                 "returning the band to flat clears the report (still active: " +
                     listText(activeNames(engine)) + ")");

    ImpulseResponse dirac;
    dirac.channels.assign(1, std::vector<float>(1024, 0.0f));
    // A single 1 followed by zeros: convolving with it gives the input back unchanged. The tone
    // keeps its sound while the convolution still works through an impulse of 1024 samples.
    dirac.channels[0][0] = 1.0f;
    // Given the device's own rate, so the impulse matches the rate the bridge was started with.
    dirac.sampleRate = rate;
    dirac.name = "selftest-dirac";
    // The impulse is set and rebuilt before the stage is switched on, so it does not enter the
    // path without one. Switching off below goes the other way round: out of the path first, then
    // the impulse is removed.
    engine.convolution()->setImpulse(dirac);
    engine.convolution()->rebuildImpulse();
    engine.setConvolutionEnabled(true);
    // New starting values, so underruns from the earlier parts of the step are not blamed on the
    // convolution.
    const std::uint64_t f1 = framesRead(engine);
    const std::uint64_t u1 = underrunFrames(engine);
    waitSeconds(0.5);
    const std::uint64_t d2 = framesRead(engine) - f1;
    const std::uint64_t u2 = underrunFrames(engine) - u1;
    // At 48 kHz this asks for more than 12000 frames out of a nominal 24000, and the check after
    // it for fewer than 2400 underrun frames, which is 50 ms.
    report.check(d2 > std::uint64_t(std::trunc(rate / 4)),
                 fmt::format("audio kept flowing under live convolution ({} frames in 0.5 s)", d2));
    report.check(u2 < std::uint64_t(std::trunc(rate / 20)),
                 fmt::format("convolution FFT bursts stayed glitch-free ({} underrun frames)", u2));
    report.check(lists(engine.activeStageNames(), "Sound Correction"),
                 "the opt-in mode is honestly reported: " + listText(activeNames(engine)));

    engine.setConvolutionEnabled(false);
    engine.convolution()->setImpulse(std::nullopt);
    engine.convolution()->rebuildImpulse();
    waitSeconds(0.2);
    const auto afterConvolution = engine.activeStageNames();
    // Asks for a report that is present and empty; an absent one fails here.
    report.check(afterConvolution && afterConvolution->names.empty(),
                 "disengaging convolution clears the report");

    stopDirect(engine);
    // Checked right after the stop with no wait between, so the engine must have finished tearing
    // down by the time stopDirectBridge returns.
    report.check(!engine.isRunning() && !engine.bridgeDiagnostics(),
                 "engine.stopDirect → clean teardown (health snapshot cleared)");
    report.check(!engine.activeStageNames(),
                 "no transparency claim while stopped (not in the path)");
}

// --- Step 6 ---------------------------------------------------------------------------

void EngineSelfTest::testWatchdog(SelfCheckReport& report) {
    report.stepHeader("6. WATCHDOG — silence detection + recovery");
    // The engine's own rule, judged on three counter pairs whose verdicts are known.
    const auto healthy = verdict(1000, 0, 5800, 0);
    // Against the healthy pair, where 4800 frames are read without underruns, this one reads
    // nothing at all. The silent pair below reads the same 4800 frames while its underruns grow by
    // 4800.
    const auto stalled = verdict(1000, 0, 1000, 0);
    const auto silent = verdict(1000, 0, 5800, 4800);
    report.check(healthy == EngineWatchdog::Health::ok &&
                     stalled == EngineWatchdog::Health::stalled &&
                     silent == EngineWatchdog::Health::silent,
                 fmt::format("evaluate(): healthy={}, stalled={}, silent={}", healthName(healthy),
                             healthName(stalled), healthName(silent)));

    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device) {
        // Unlike the other live steps, a missing output is logged here and not failed, because the
        // rule has already been judged above without a device.
        report.log("   (no output device — skipping live induced-silence)");
        return;
    }
    const double rate = deviceRate(*device);
    AudioEngine engine;
    // Shared between this function and the factory, so the step can reach the source that the
    // engine asked for.
    const auto handle = std::make_shared<ProducerHandle>();
    const AudioEngine::InputFactory producerFactory =
        [handle]() -> std::shared_ptr<EngineInputSource> {
        auto source = std::make_shared<ToneInputSource>(330.0, 0.08f);
        // The handle follows the newest source. Suspending one source does not touch a source made
        // later, so a restart that calls the factory again gets a tone that plays.
        handle->replace(source);
        return source;
    };
    if (!startDirect(engine, *device, producerFactory, rate)) {
        report.fail("   [FAIL] induced-silence bridge start");
        return;
    }
    waitSeconds(0.3);
    // Read before the producer is suspended, so the whole silence lies inside the window. The ring
    // may still hold frames at that moment, and they are played first.
    const std::uint64_t f0 = framesRead(engine);
    const std::uint64_t u0 = underrunFrames(engine);
    if (const auto producer = handle->current())
        producer->suspend();
    // Judged over 0.6 s of the device's own time, not the wall's: a busy machine that runs
    // the output late reads fewer frames in 0.6 s, and what the ring still held then hid
    // the silence.
    const auto span = std::uint64_t(rate * 0.6);
    // The device's time is what the output took: frames read and frames it found missing.
    dispatch::waitUntil(
        [&] { return framesRead(engine) + underrunFrames(engine) - f0 - u0 >= span; },
        dispatch::Seconds(10));
    // Reached when the span has passed or after 10 s, whichever comes first; the verdict uses
    // whatever the counters show by then.
    const std::uint64_t f1 = framesRead(engine);
    const std::uint64_t u1 = underrunFrames(engine);
    const auto seen = verdict(f0, u0, f1, u1);
    const std::uint64_t du = u1 - u0;
    report.log(fmt::format("   induced silence: {} frames read, underrun frames +{}, detector "
                           "verdict = {}",
                           f1 - f0, du, healthName(seen)));
    // Either bad verdict will do, but underruns must have grown as well. A device that merely
    // stopped taking frames would be judged stalled with du = 0 and does not pass as induced
    // silence.
    report.check(du > 0 && seen != EngineWatchdog::Health::ok,
                 "watchdog detects the induced silence from live ring counters");

    // Asked for by the step itself, since startDirect has stopped the engine's own watchdog and
    // nothing else here would set off the recovery.
    engine.reroute(AudioEngine::RerouteReason::watchdog);
    dispatch::waitUntil([&engine] { return !engine.isReconfiguring(); }, dispatch::Seconds(10));
    // Stopped once more, so that a watchdog started again by the restart cannot reroute the engine
    // during the measurement.
    engine.watchdog().stop();
    waitSeconds(0.3);
    const bool running = engine.isRunning();
    // A new starting value taken after the restart. It is compared with f3 alone, so it does not
    // matter whether the counters carried on or began again at 0.
    const std::uint64_t f2 = framesRead(engine);
    waitSeconds(0.2);
    const std::uint64_t f3 = framesRead(engine);
    const bool resumed = f3 > f2;
    report.check(running && resumed,
                 fmt::format("engine recovered after re-init (running={}, frames resumed={})",
                             running ? "true" : "false", resumed ? "true" : "false"));
    stopDirect(engine);
}

// --- Step 8 ---------------------------------------------------------------------------

void EngineSelfTest::testLowLatency(SelfCheckReport& report) {
    report.stepHeader("8. LOW-LATENCY MODE — small IO buffers live, restored after stop");
    const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device) {
        report.fail("   [FAIL] no default output");
        return;
    }
    const double rate = deviceRate(*device);
    // Read before the engine exists: this is the size the device must have again at the end.
    const std::uint32_t before = bufferFrameSize(*device);
    const auto range = bufferFrameSizeRange(*device);
    report.log(fmt::format("   device IO buffer before: {} frames · allowed {}", before,
                           range ? fmt::format("{}…{}", range->minimum, range->maximum)
                                 : std::string("?")));

    AudioEngine engine;
    // Set before the start, so that the bridge comes up with the small buffer.
    engine.setLowLatencyMode(true);
    const bool started = startDirect(engine, *device, toneFactory(440.0, 0.05f), rate);
    report.check(started && engine.isRunning(), "low-latency engine start");
    if (!started)
        return;

    // 128 frames moved into the device's range: a minimum of 256 gives 256, a maximum of 64 gives
    // 64. Without a known range 128 is expected as it is.
    const std::uint32_t target =
        range ? std::min(std::max<std::uint32_t>(128, range->minimum), range->maximum) : 128;
    const std::uint32_t live = bufferFrameSize(*device);
    report.check(
        live == target,
        fmt::format("live IO buffer {} frames (requested {}, clamp target {})", live, 128, target));

    // Half a second of the device's own time: on a busy machine the daemon runs the output
    // late and reads fewer frames per second of the wall's, which is not the engine's doing.
    // What the engine adds shows as underruns among the frames the output read.
    const std::uint64_t f0 = framesRead(engine);
    const std::uint64_t u0 = underrunFrames(engine);
    // Half a second at the nominal rate, 24000 frames at 48 kHz.
    const auto span = std::uint64_t(rate / 2);
    const auto flowStart = std::chrono::steady_clock::now();
    dispatch::waitUntil(
        [&] { return framesRead(engine) + underrunFrames(engine) - f0 - u0 >= span; },
        dispatch::Seconds(10));
    // Reported alone and not judged; a slow machine makes it longer without failing the check.
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - flowStart).count();
    const std::uint64_t df = framesRead(engine) - f0;
    const std::uint64_t du = underrunFrames(engine) - u0;
    // The first part fails if the 10 s ran out before the span was reached. The second allows
    // underruns below a fifth of the span, 4800 frames at 48 kHz.
    report.check(df + du >= span && du < span / 5,
                 fmt::format("audio flows in low-latency mode: {} frames read in {:.2f} s, {} of "
                             "them underrun",
                             df, took, du));

    stopDirect(engine);
    // Read straight after the stop, so the size must already be back when stopDirectBridge
    // returns.
    const std::uint32_t after = bufferFrameSize(*device);
    report.check(after == before,
                 fmt::format("IO buffer restored on stop ({} == {}) — no residue once disengaged",
                             after, before));
}

} // namespace tavrin::selfcheck
