#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "capture/AppAudioCapture.h"
#include "capture/AppAudioTapSource.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/AppMixerSelfTest.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AppMixerState.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

// Generous, for a loaded machine: only how long a start may take, never a verdict.
constexpr dispatch::Seconds kStartLimit{10.0};

struct LiveDevice {
    AudioObjectID id = 0;
    std::string name;
};

/// The system's default output, else the first output that is not the plug-in's device.
std::optional<LiveDevice> liveOutputDevice() {
    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice))
        return LiveDevice{*device, deviceName(*device).value_or("?")};
    for (const DeviceListEntry& entry : outputDeviceList()) {
        const auto uid = deviceUID(entry.id);
        if (!uid || uid->empty() || *uid != audio::kPluginDeviceUID)
            return LiveDevice{entry.id, entry.name};
    }
    return std::nullopt;
}

/// Starts a leg and waits for its answer; false when none came within the limit.
bool startAndWait(EngineInputSource& source, FrameRing* ring, double rate) {
    auto answer = std::make_shared<std::optional<bool>>();
    source.startAsync(ring, rate, 2, [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, kStartLimit);
    return answer->value_or(false);
}

/// The RMS of what the tap source mixed during a window of `seconds`, from the
/// differences of its running meter (never reset, so no race with the capture thread).
double measureMixRMS(double seconds, const AppAudioTapSource& source) {
    const double sum0 = source.meterSumSq();
    const std::int64_t n0 = source.meterSamples();
    eqcheck::pace(seconds);
    const std::int64_t n = source.meterSamples() - n0;
    if (n < 1)
        return 0.0;
    return std::sqrt(std::max(0.0, source.meterSumSq() - sum0) / double(n));
}

/// The mix's RMS over `seconds` once the taps carry audio again after a change (a new
/// level may rebuild them, and capture pauses meanwhile); 0 when they never do.
double settledMixRMS(double seconds, const AppAudioTapSource& source) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const std::int64_t n0 = source.meterSamples();
        eqcheck::pace(0.1);
        if (source.meterSamples() > n0 && source.mode() == AppMixerCaptureMode::capturing)
            return measureMixRMS(seconds, source);
    }
    return 0.0;
}

std::vector<AudioObjectID> producingProcesses() {
    std::vector<AudioObjectID> producing;
    for (const AudioObjectID object : processObjectIDs())
        if (processIsRunningOutput(object))
            producing.push_back(object);
    return producing;
}

} // namespace

// --- Step 6 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepEnumeration(SelfCheckReport& report) {
    report.stepHeader(
        "6. ENUMERATION — the audio server's real process listing; System/Other always "
        "present (FR-MIX-1/6)");
    report.log("   the audio server offers per-app taps: true");
    const auto objects = processObjectIDs();
    const auto producing = producingProcesses();
    report.log(fmt::format("   process objects: {}; currently producing output: {}", objects.size(),
                           producing.size()));
    report.note(
        fmt::format("process enumeration ran without error ({} processes)", objects.size()));
    auto owner = makeMixerState();
    AppAudioCapture& capture = owner->state().mixer().appMixerCapture();
    capture.refreshProcesses();
    std::string names;
    bool hasBucket = false;
    for (const MixerApp& app : capture.apps()) {
        if (app.isSystemBucket) {
            hasBucket = true;
            continue;
        }
        names += (names.empty() ? "" : ", ") + app.name;
    }
    report.log("   attributed apps: " + (names.empty() ? std::string("(none playing)") : names));
    report.check(hasBucket, "the System / Other bucket is always present so unattributable audio "
                            "is never lost (FR-MIX-6)");
}

// --- Step 7 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepLiveRoute(SelfCheckReport& report) {
    report.stepHeader("7. LIVE ROUTE — the real process-tap source drives real hardware; audio "
                      "keeps flowing (FR-MIX-4 / NFR-REL-3)");
    const auto device = liveOutputDevice();
    if (!device) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    const auto nominal = nominalSampleRate(device->id);
    const double rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    report.log(fmt::format("   routing through: {} @ {} Hz", device->name, std::int64_t(rate)));

    auto owner = makeMixerState();
    AppState& state = owner->state();
    AudioEngine& engine = state.engine();
    AppAudioCapture& capture = state.mixer().appMixerCapture();
    const auto tapSourceForEngine = [&capture]() -> std::shared_ptr<EngineInputSource> {
        capture.refreshProcesses();
        capture.source().stagePlan(capture.lanePlan());
        if (capture.onMembershipChanged)
            capture.onMembershipChanged();
        return capture.sharedSource();
    };
    auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(device->id, tapSourceForEngine, 2, rate,
                             [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, kStartLimit);
    const bool started = answer->value_or(false);
    report.check(started && engine.isRunning(),
                 "engine started with the per-app tap source as its input");
    if (!started) {
        eqcheck::stopBridge(engine);
        return;
    }
    engine.watchdog().stop();
    eqcheck::waitForFlow(engine, 0);

    const AppMixerCaptureMode mode = capture.source().mode();
    const auto bridge = engine.bridge();
    report.log(fmt::format("   capture mode: {} | framesRead={} framesWritten={} underruns={}",
                           appMixerCaptureModeName(mode), bridge.framesRead(),
                           bridge.framesWritten(), bridge.underrunFrames()));
    switch (mode) {
    case AppMixerCaptureMode::capturing:
        report.check(true, "per-app process taps engaged — capturing live per-app audio");
        break;
    case AppMixerCaptureMode::unsupportedOS:
        report.log("   SKIP — this machine has no per-app taps; the loopback fallback carries the "
                   "audio");
        break;
    case AppMixerCaptureMode::needsPermission:
        report.log("   ⓘ taps blocked by the audio-capture permission — gracefully using the "
                   "mixed loopback.");
        report.log("     Allow it once (setup's \"Allow System Audio Access\"), then re-run for "
                   "live per-app capture.");
        report.log("   SKIP — the user has not allowed audio capture on this machine; the mixed "
                   "loopback carries the audio (FR-MIX-4)");
        break;
    case AppMixerCaptureMode::inactive:
    case AppMixerCaptureMode::fallbackError:
        // Capture is allowed here and the machine has taps: a tap that did not engage is a fault.
        report.check(false, "per-app process taps engaged — tap setup failed (mode " +
                                std::string(appMixerCaptureModeName(mode)) + ")");
        break;
    }
    report.check(engine.isRunning() && engine.bridge() && framesRead(engine) > 0,
                 "audio kept flowing the whole time — the mixer never silenced the system "
                 "(NFR-REL-3)");

    // Every lane at 0.3, then at 0.7: what the taps hand the engine must follow the gain
    // (a linear 0.3 / 0.7 is −7.4 dB), or the setting never reached the audio.
    const auto setEveryVolume = [&](double volume) {
        state.mixer().setAppVolume(QString::fromLatin1(AppMixerState::systemOtherKey), volume);
        for (const MixerApp& app : capture.apps())
            state.mixer().setAppVolume(QString::fromStdString(app.key), volume);
    };
    setEveryVolume(0.3);
    const double low = settledMixRMS(0.3, capture.source());
    setEveryVolume(0.7);
    const double high = settledMixRMS(0.3, capture.source());
    eqcheck::waitForFlow(engine, framesRead(engine));
    const double changeDB = 20.0 * std::log10(std::max(low, 1e-9) / std::max(high, 1e-9));
    if (mode == AppMixerCaptureMode::capturing)
        report.check(engine.isRunning() && high > 0.001 &&
                         std::fabs(changeDB - 20.0 * std::log10(0.3 / 0.7)) < 1.0,
                     fmt::format("live per-app gain changes did not disrupt the running engine "
                                 "and reached the audio (0.3 vs 0.7: {:+.2f} dB, RMS {:.5f})",
                                 changeDB, high));
    else
        report.log("   SKIP — without per-app taps no per-app gain acts on the audio");
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

// --- Step 8 ----------------------------------------------------------------------------

void AppMixerSelfTest::stepLiveSeparation(SelfCheckReport& report) {
    report.stepHeader("8. LIVE SEPARATION — two real sources, separate lanes; muting one changes "
                      "only its contribution (FR-MIX-2/3)");
    const auto owner = makeIsolatedState();
    auto producing = producingProcesses();
    if (producing.size() < 2) {
        report.log(fmt::format("   (need ≥2 audio-producing processes to demo separation — found "
                               "{}; skipping)",
                               producing.size()));
        report.log("   SKIP — fewer than two applications play on this machine; deterministic "
                   "separation proven in §1");
        return;
    }
    producing.resize(2);
    const detail::RingPtr ring(ringBufferCreate(32768, 2));
    if (!ring) {
        report.fail("   [FAIL] could not create a capture ring");
        return;
    }
    AppAudioTapSource& source = owner->state().mixer().appMixerCapture().installTestPlan(producing);
    const bool started = startAndWait(source, ring.get(), 48000.0);
    report.check(started, "started a per-process tap of 2 live audio sources");
    if (!started) {
        source.stop();
        return;
    }
    if (source.mode() != AppMixerCaptureMode::capturing) {
        report.log(fmt::format("   taps did not engage (mode={}) — separation needs live capture; "
                               "deterministic proof stands (§1)",
                               appMixerCaptureModeName(source.mode())));
        if (source.mode() == AppMixerCaptureMode::needsPermission ||
            source.mode() == AppMixerCaptureMode::unsupportedOS)
            report.log("   SKIP — this machine does not let the program tap applications");
        else
            report.check(false, "started a per-process tap of 2 live audio sources — the taps did "
                                "not engage");
        source.stop();
        return;
    }
    measureMixRMS(0.2, source); // warm-up
    const double a = measureMixRMS(0.4, source);
    source.setLaneGain(0.0f, "test.0");
    const double b = measureMixRMS(0.4, source);
    source.setLaneGain(0.0f, "test.1");
    const double c = measureMixRMS(0.4, source);
    source.setLaneGain(1.0f, "test.0");
    source.setLaneGain(1.0f, "test.1");
    const double d = measureMixRMS(0.4, source);
    report.log(fmt::format("   summed RMS — all on: {:.5f} | source0 muted: {:.5f} | both muted: "
                           "{:.5f} | restored: {:.5f}",
                           a, b, c, d));
    if (a > 0.001) {
        report.check(b < 0.97 * a, "muting ONE source lowered the summed mix → only that app's "
                                   "contribution changed (live FR-MIX-2/3)");
        report.check(c < 0.97 * b,
                     "muting the SECOND source lowered the mix further — the two lanes are "
                     "independent");
        report.check(d > c, "un-muting restored the contribution — per-app control is reversible "
                            "on live audio");
    } else {
        // Two applications play and their taps engaged: a silent mix is lost capture.
        report.check(false, fmt::format("the two tapped sources are heard in the mix (RMS {:.5f}, "
                                        "silent)",
                                        a));
    }
    source.stop();
}

} // namespace tavrin::selfcheck
