// Steps 5, 8 and 12: the engine's own driverless posture, heard on the speakers while
// another application plays, when it starts, when its bridge is rebuilt and when a
// rebuild fails and must come back by itself.
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/TapCaptureSelfTest.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"

#include <cmath>
#include <fmt/format.h>
#include <vector>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
namespace permissions = platform::permissions;

namespace {

constexpr dispatch::Seconds kDriverlessAnswerLimit{10.0};
/// The other application's tone: long enough to outlast a rebuild and a retry.
constexpr double kDriverlessToneSeconds = 12.0;
constexpr double kDriverlessToneHz = 523.0;
/// The player's sine peaks at half scale; the chain is flat, so the speakers hear it at
/// that level after their own volume.
const double kDriverlessToneRMS = eqcheck::toneReferenceRMS(0.5f);
constexpr double kDriverlessToleranceDB = 1.0;

/// The driverless engine playing to the speakers while another application plays.
struct DriverlessRun {
    AudioEngine engine;
    SelfTestTonePlayer player;
    eqcheck::LiveOutput output;
    std::optional<audio::AudioObjectID> defaultBefore;
    std::optional<audio::AudioObjectID> systemBefore;

    ~DriverlessRun() {
        player.stop();
        engine.disable();
    }
};

void waitUntilSpeakersHearSomething(const eqcheck::LiveOutput& output) {
    audio::MachineControl& machine = audio::AudioServer::current().machineControl();
    if (!machine.monitorOutput(output.device))
        return;
    const std::uint32_t channels = machine.monitoredChannels(output.device);
    if (channels < 2)
        return;
    (void)machine.takeMonitoredFrames(output.device);
    dispatch::waitUntil(
        [&] {
            const std::vector<float> heard = machine.takeMonitoredFrames(output.device);
            bool left = false, right = false;
            for (std::size_t f = 0; f < heard.size() / channels; ++f) {
                left = left || std::fabs(heard[f * channels]) > 0.01f;
                right = right || std::fabs(heard[f * channels + 1]) > 0.01f;
            }
            return left && right;
        },
        kDriverlessAnswerLimit);
}

/// Starts the posture and the tone; false (with the failure written) when either fails.
bool startDriverless(SelfCheckReport& report, DriverlessRun& run) {
    run.defaultBefore = defaultDevice(audio::kPropertyDefaultOutputDevice);
    run.systemBefore = defaultDevice(audio::kPropertyDefaultSystemOutputDevice);
    auto answer = std::make_shared<std::optional<bool>>();
    run.engine.enableDriverless([answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, kDriverlessAnswerLimit);
    const auto device = run.engine.outputDeviceID();
    if (!answer->value_or(false) || !run.engine.isRunning() || !device) {
        report.fail("  FAIL — the driverless posture did not start — " +
                    run.engine.status().message());
        return false;
    }
    run.output.device = *device;
    run.output.name = deviceName(*device).value_or("?");
    if (const auto rate = nominalSampleRate(*device); rate && *rate > 0)
        run.output.rate = *rate;
    report.log(fmt::format("  output: {} @ {} Hz", run.output.name, std::int64_t(run.output.rate)));
    if (!run.player.start(kDriverlessToneSeconds, kDriverlessToneHz)) {
        report.fail("  FAIL — the other application's tone could not be played");
        return false;
    }
    // The player is a process of its own that a loaded machine may start late, and the
    // tap hears it only once it plays: its level is judged from then on (a tone that
    // never arrives is judged, and fails, at the limit).
    waitUntilSpeakersHearSomething(run.output);
    return true;
}

/// The speakers hear the other application's tone through the engine, on both channels.
void checkToneHeard(SelfCheckReport& report, DriverlessRun& run, const std::string& text) {
    eqcheck::checkHeard(report, run.engine, run.output, kDriverlessToneRMS, 0.0,
                        kDriverlessToleranceDB, text);
}

bool waitUntilRerouted(const AudioEngine& engine) {
    return dispatch::waitUntil([&engine] { return !engine.isReconfiguring(); },
                               kDriverlessAnswerLimit);
}

} // namespace

void TapCaptureSelfTest::stepDriverlessEnable(SelfCheckReport& report) {
    report.stepHeader("5. ENABLE — driverless branch: running, not routing, defaults untouched");
    DriverlessRun run;
    if (!startDriverless(report, run))
        return;
    report.check(run.engine.capturePosture() == CapturePosture::systemTap &&
                     run.engine.ownsUserAudio(),
                 "the engine runs on the system tap and owns the user's audio");
    report.check(!run.engine.isRouting(), "not routing: the virtual device is left alone");
    const auto defaultNow = defaultDevice(audio::kPropertyDefaultOutputDevice);
    const auto systemNow = defaultDevice(audio::kPropertyDefaultSystemOutputDevice);
    report.check(defaultNow == run.defaultBefore && systemNow == run.systemBefore,
                 fmt::format("the default and system outputs are untouched ({} / {})",
                             defaultNow ? deviceName(*defaultNow).value_or("?") : "none",
                             systemNow ? deviceName(*systemNow).value_or("?") : "none"));
    checkToneHeard(report, run,
                   "the speakers hear the other application's tone through the tap and the chain");
    run.engine.disable();
    report.check(defaultDevice(audio::kPropertyDefaultOutputDevice) == run.defaultBefore,
                 "disabling leaves the default output where the user had it");
}

void TapCaptureSelfTest::stepRerouteSurvival(SelfCheckReport& report) {
    report.stepHeader("8. REROUTE SURVIVAL — capture must keep flowing across a bridge rebuild");
    DriverlessRun run;
    if (!startDriverless(report, run))
        return;
    checkToneHeard(report, run, "before the rebuild the speakers hear the tone");
    run.engine.reroute(AudioEngine::RerouteReason::formatChanged);
    waitUntilRerouted(run.engine);
    report.check(run.engine.isRunning() &&
                     run.engine.capturePosture() == CapturePosture::systemTap &&
                     !run.engine.isRouting(),
                 "after the rebuild the engine runs on the system tap again, not routing");
    checkToneHeard(report, run, "after the rebuild the speakers hear the tone again");
}

void TapCaptureSelfTest::stepFailureRecovery(SelfCheckReport& report) {
    report.stepHeader("12. FAILURE RECOVERY — a failed reroute must come back on its own");
    DriverlessRun run;
    if (!startDriverless(report, run))
        return;
    // The rebuild's tap is refused while the permission is withdrawn; the one the posture
    // holds to keep the system muted lives on.
    const auto kind = permissions::PermissionKind::systemAudioRecording;
    const permissions::PermissionState granted = permissions::state(kind);
    permissions::setState(kind, permissions::PermissionState::denied);
    run.engine.reroute(AudioEngine::RerouteReason::formatChanged);
    waitUntilRerouted(run.engine);
    const bool failed = run.engine.status().isFailed();
    const bool retrying = run.engine.hasPendingRerouteRetry();
    permissions::setState(kind, granted);
    report.check(failed && retrying,
                 fmt::format("a rebuild whose tap is refused fails and arms a retry (status: {}, "
                             "retry pending: {})",
                             failed ? "failed" : "not failed", retrying ? "yes" : "no"));
    const double start = dispatch::mainQueue().now();
    // The first retry comes after a second; the limit is for a loaded machine.
    const bool back = dispatch::waitUntil(
        [&run] { return run.engine.isRunning() && !run.engine.isReconfiguring(); },
        kDriverlessAnswerLimit);
    report.check(back && run.engine.capturePosture() == CapturePosture::systemTap,
                 fmt::format("once the tap can be built again the engine comes back by itself "
                             "({:.1f} s)",
                             dispatch::mainQueue().now() - start));
    if (back)
        checkToneHeard(report, run, "after the recovery the speakers hear the tone again");
}

} // namespace tavrin::selfcheck
