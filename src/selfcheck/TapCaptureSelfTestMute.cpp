#include "audioengine/AudioEngine.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/TapCaptureSelfTest.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <optional>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

/// The plug-in's device when it is also the default output: a tone played to the
/// default output then lands in its loopback, which the probe hears.
std::optional<AudioObjectID> usableInstrument(bool* pluginMissing) {
    const auto device = AudioEngine::findProductDeviceID();
    *pluginMissing = !device;
    const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!device || !output || *output != *device)
        return std::nullopt;
    return device;
}

/// What reached the device during a window of `seconds`: the probe's ring is emptied,
/// then filled with fresh frames (as many as the window holds, at most the ring's
/// capacity; a loaded machine gets a generous limit to deliver them).
double measureProbe(FrameRing* ring, double seconds) {
    TapCaptureSelfTest::drainRing(ring);
    const auto wanted = std::min<std::uint32_t>(std::uint32_t(seconds * kCaptureRate),
                                                ringBufferCapacityFrames(ring));
    dispatch::waitUntil([ring, wanted] { return ringBufferAvailableFrames(ring) >= wanted; },
                        dispatch::Seconds(10.0));
    return TapCaptureSelfTest::ringRMS(ring);
}

} // namespace

// --- Step 6 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepMuteProof(SelfCheckReport& report) {
    report.stepHeader("6. MUTE PROOF — the Tavrin loopback measures the device going silent while "
                      "tapped");
    bool pluginMissing = false;
    const auto instrument = usableInstrument(&pluginMissing);
    if (pluginMissing) {
        report.note("Tavrin driver not installed — no instrument to measure with; SKIPPED");
        return;
    }
    if (!instrument) {
        report.note("default output is not the Tavrin device — a tone would not land in the "
                    "loopback; SKIPPED (select Tavrin as output and re-run)");
        return;
    }
    const detail::RingPtr probeRing(ringBufferCreate(kRingFrames, 2));
    if (!probeRing) {
        report.fail("  FAIL — probe ring create failed");
        return;
    }
    DeviceCaptureSource probe(*instrument, InputChannelMode::stereo, false);
    if (!probe.start(probeRing.get(), kCaptureRate, 2)) {
        report.note("could not capture the Tavrin loopback (mic consent missing?); SKIPPED");
        probe.stop();
        return;
    }
    SelfTestTonePlayer player;
    player.start(12, 440);
    sleep(1.5);
    const double baseline = measureProbe(probeRing.get(), 0.8);
    report.check(baseline > 0.01,
                 fmt::format("baseline: the tone reaches the output device untapped (RMS {:.4f})",
                             baseline));

    SystemTapCaptureSource muter(SystemTapCaptureSource::Role::capture);
    const detail::RingPtr muterRing(ringBufferCreate(kRingFrames, 2));
    if (!muterRing || !startTap(muter, muterRing.get(), kCaptureRate)) {
        report.fail("  FAIL — mute-tap failed to start");
        muter.stop();
        player.stop();
        probe.stop();
        return;
    }
    sleep(1.2);
    resetMeter(muter);
    const double tapped = measureProbe(probeRing.get(), 0.8);
    const double tapRMS = meterRMS(muter);
    report.check(tapRMS > 0.01,
                 fmt::format("while tapped, the TAP still hears the tone (RMS {:.4f})", tapRMS));
    report.check(tapped < 0.05 * baseline,
                 fmt::format("while tapped, the DEVICE goes silent — muting is real, nothing plays "
                             "twice (RMS {:.5f} vs baseline {:.4f})",
                             tapped, baseline));
    muter.stop();
    sleep(1.0);
    const double after = measureProbe(probeRing.get(), 0.8);
    report.check(after > 0.01, fmt::format("after teardown the device hears the tone again — "
                                           "unmute is automatic (RMS {:.4f})",
                                           after));
    player.stop();
    probe.stop();
}

// --- Step 7 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepCrashSafety(SelfCheckReport& report) {
    report.stepHeader("7. CRASH SAFETY — SIGKILL with a live mute-tap must not strand the user's "
                      "audio");
    bool pluginMissing = false;
    const auto instrument = usableInstrument(&pluginMissing);
    if (!instrument) {
        report.note("needs the Tavrin device as the default output to measure; SKIPPED");
        return;
    }
    const detail::RingPtr probeRing(ringBufferCreate(kRingFrames, 2));
    if (!probeRing) {
        report.fail("  FAIL — probe ring create failed");
        return;
    }
    DeviceCaptureSource probe(*instrument, InputChannelMode::stereo, false);
    if (!probe.start(probeRing.get(), kCaptureRate, 2)) {
        report.note("could not capture the Tavrin loopback (mic consent missing?); SKIPPED");
        probe.stop();
        return;
    }
    SelfTestTonePlayer player;
    player.start(14, 440);
    sleep(1.5);
    const double baseline = measureProbe(probeRing.get(), 0.6);
    if (!(baseline > 0.01)) {
        report.fail(fmt::format("  FAIL — baseline tone not reaching the device (RMS {:.4f}) — "
                                "cannot run the experiment",
                                baseline));
        player.stop();
        probe.stop();
        return;
    }

    // A real child copy of the program, in its own private folder, holding a live tap.
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QString::fromLatin1(kHoldMuteSwitch)});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    bool live = false;
    bool failed = false;
    QObject::connect(&child, &QProcess::readyReadStandardError, [&] {
        const QByteArray text = child.readAllStandardError();
        live = live || text.contains("hold-mute: tap live");
        failed = failed || text.contains("hold-mute: FAILED");
    });
    child.start();
    if (!child.waitForStarted(10000)) {
        report.fail("  FAIL — could not spawn the hold-mute child: " +
                    child.errorString().toStdString());
        player.stop();
        probe.stop();
        return;
    }
    dispatch::waitUntil([&] { return live || failed || child.state() == QProcess::NotRunning; },
                        dispatch::Seconds(30.0));
    report.check(live, fmt::format("the hold-mute child came up with its tap live (pid {})",
                                   child.processId()));
    const bool running = child.state() == QProcess::Running;
    if (running)
        ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);
    const bool killed = running && child.exitStatus() == QProcess::CrashExit;
    report.check(killed, "child SIGKILLed with its tap still live (no teardown ran)");

    // The child's tap lives on the child's own copy of the simulated machine (clients of
    // other processes cannot join this one), so its muting cannot reach the device this
    // probe hears. The audio server's side of the same crash is measured here instead:
    // this process holds the live mute-tap and its audio objects are ended without any
    // of its teardown code running, exactly as the server ends a killed process.
    report.note("the child's tap lives on its own copy of the machine; the muted and recovered "
                "levels below are this machine ending a process that holds a live mute-tap");
    SystemTapCaptureSource muter(SystemTapCaptureSource::Role::capture);
    const detail::RingPtr muterRing(ringBufferCreate(kRingFrames, 2));
    const bool muting = muterRing && startTap(muter, muterRing.get(), kCaptureRate);
    sleep(1.0);
    const double muted = measureProbe(probeRing.get(), 0.6);
    report.check(muting && muted < 0.05 * baseline,
                 fmt::format("the held tap really muted the device (RMS {:.5f} vs baseline {:.4f})",
                             muted, baseline));
    if (!audio::AudioServer::current().machineControl().endOwnAudioObjects()) {
        report.note("SKIP — this audio server cannot end a living process's audio objects, so "
                    "whether audio returns after a kill is not measured here");
        muter.stop();
        player.stop();
        probe.stop();
        return;
    }
    // The probe's own callback went with the process; it is started again, as a relaunch
    // would, to listen.
    probe.stop();
    const bool listening = probe.start(probeRing.get(), kCaptureRate, 2);
    sleep(1.0);
    const double after = listening ? measureProbe(probeRing.get(), 0.8) : 0.0;
    report.check(after > 0.5 * baseline,
                 fmt::format("audio RETURNED on its own after the kill — a crash cannot strand the "
                             "computer muted (RMS {:.4f} vs baseline {:.4f})",
                             after, baseline));
    muter.stop();
    player.stop();
    probe.stop();
}

} // namespace tavrin::selfcheck
