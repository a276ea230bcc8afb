/*
 * Plays a tone and checks that several system taps in one process can coexist, and that one can be
 * replaced without losing the audio or the client that plays it. Both steps read levels through a
 * helper that empties a tap's meter and takes its RMS over fresh audio. The first reading of a
 * step only has to exceed 0.01; later ones must exceed half of it, so they are judged against the
 * level this machine really delivers. Capture taps take turns on one ring per step, each stopped
 * before the next one starts.
 */
#include "capture/ProcessObjects.h"
#include "capture/SystemTapCaptureSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/TapCaptureSelfTest.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

namespace {

/// Settle, then the tap's meter over a fresh window; a window a loaded machine left
/// short of a quarter second of audio is extended until it holds that much.
double listen(SystemTapCaptureSource& tap, double settle, double window) {
    TapCaptureSelfTest::sleep(settle);
    // The reset follows the settling sleep, so whatever the tap metered while starting up stays
    // out of the reading.
    TapCaptureSelfTest::resetMeter(tap);
    TapCaptureSelfTest::sleep(window);
    // The threshold counts samples of both channels, so a quarter second is 0.5 * rate. The
    // shortest window used here, 0.4 s, holds 0.8 * rate when delivery keeps up, and the wait then
    // ends at once. After 10 s the meter is read with whatever it holds, so a tap that delivers
    // nothing cannot hang the step.
    platform::dispatch::waitUntil(
        [&tap] { return tap.meterSamples() >= std::int64_t(0.25 * 2 * kCaptureRate); },
        platform::dispatch::Seconds(10.0));
    return TapCaptureSelfTest::meterRMS(tap);
}

/// The player's client is still on the machine and still playing, as the machine and
/// the player's own process object say.
bool isPlaying(const SelfTestTonePlayer& player) {
    // Tested first because the calls below dereference the client.
    if (!player.client())
        return false;
    const auto& machine = audio::AudioServer::current().machineControl();
    const audio::AudioObjectID process = machine.testClientProcessObject(*player.client());
    // The unknown-object test stands before processIsRunningOutput(), which is therefore asked
    // only about a process object that was found.
    return machine.testClientIsPlaying(*player.client()) && process != audio::kUnknownObject &&
           processIsRunningOutput(process);
}

// A steady clock keeps adjustments of the system time out of the measured durations.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// --- Step 9 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepTwoTap(SelfCheckReport& report) {
    report.stepHeader("9. TWO-TAP INTERACTION — two global taps in one process");
    // Declared before the taps and so destroyed after them: they are handed only the raw pointer.
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    SelfTestTonePlayer player;
    player.start(22, 440);
    sleep(1.5);

    using Role = SystemTapCaptureSource::Role;
    SystemTapCaptureSource c1(Role::capture);
    if (!startTap(c1, ring.get(), kCaptureRate)) {
        report.fail("  FAIL — control capture tap failed to start (or degraded)");
        c1.stop();
        return;
    }
    // The yardstick for the rest of the step: with 0.2 here, later readings must exceed 0.1. If it
    // is 0, the later checks fail too, because 0 > 0 does not hold.
    const double alone = listen(c1, 0.8, 1.0);
    report.check(alone > 0.01,
                 fmt::format("control: a lone capture tap hears audio (RMS {:.4f})", alone));
    SystemTapCaptureSource h1(Role::muteOnly);
    report.check(startMuting(h1, kCaptureRate),
                 "a second (mute-only) global tap can be CREATED alongside the first");
    const double withHolder = listen(c1, 0.8, 1.0);
    report.check(withHolder > 0.5 * alone,
                 fmt::format("capture still hears audio with a holder added after it (RMS {:.4f} "
                             "vs {:.4f} alone)",
                             withHolder, alone));
    // Both taps are stopped before the next holder starts, so the second half does not inherit a
    // capture tap from the first.
    h1.stop();
    c1.stop();

    // The reverse order: the holder gets half a second to itself before the capture tap is
    // created.
    SystemTapCaptureSource h2(Role::muteOnly);
    startMuting(h2, kCaptureRate);
    sleep(0.5);
    SystemTapCaptureSource c2(Role::capture);
    if (!startTap(c2, ring.get(), kCaptureRate)) {
        report.fail("  FAIL — capture tap failed to start behind an existing holder");
        c2.stop();
        h2.stop();
        return;
    }
    const double holderFirst = listen(c2, 0.8, 1.0);
    report.check(holderFirst > 0.5 * alone,
                 fmt::format("capture hears audio when a holder was created FIRST (RMS {:.4f} vs "
                             "{:.4f} alone) — the engine's order",
                             holderFirst, alone));
    c2.stop();
    h2.stop();

    SystemTapCaptureSource c3(Role::capture);
    if (!startTap(c3, ring.get(), kCaptureRate)) {
        // A capture tap that cannot be rebuilt once the holders are gone is itself the
        // fault this step looks for.
        report.fail("  FAIL — capture tap failed to start once no holder existed");
        c3.stop();
        return;
    }
    const double again = listen(c3, 0.8, 1.0);
    report.check(
        again > 0.5 * alone,
        fmt::format("capture hears audio again once no holder exists (RMS {:.4f})", again));
    c3.stop();
}

// --- Step 10 ---------------------------------------------------------------------------

void TapCaptureSelfTest::stepTapChurn(SelfCheckReport& report) {
    report.stepHeader("10. TAP CHURN — a playing app must survive a mute-tap being rebuilt");
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    SelfTestTonePlayer player;
    if (!player.start(20, 440)) {
        report.fail("  FAIL — tone producer failed to start");
        return;
    }
    sleep(0.8);
    using Role = SystemTapCaptureSource::Role;
    SystemTapCaptureSource first(Role::capture);
    if (!startTap(first, ring.get(), kCaptureRate)) {
        report.fail("  FAIL — first tap failed to start (or degraded)");
        first.stop();
        return;
    }
    const double r1 = listen(first, 0.5, 0.4);
    report.check(r1 > 0.01, fmt::format("tone captured by the first tap (RMS {:.4f})", r1));

    // Teardown and rebuild are timed separately. The player keeps running through the gap in which
    // this step has no tap at all.
    const auto t0 = std::chrono::steady_clock::now();
    first.stop();
    const double teardown = secondsSince(t0);
    const auto t1 = std::chrono::steady_clock::now();
    // Built after the clock is read, so construction counts towards the rebuild time along with
    // startTap().
    SystemTapCaptureSource second(Role::capture);
    const bool ok = startTap(second, ring.get(), kCaptureRate);
    const double rebuild = secondsSince(t1);
    report.check(ok, "replacement tap built immediately after the teardown");
    report.log(fmt::format("  capture-tap churn cost: teardown {:.3f} s · rebuild {:.3f} s (total "
                           "{:.3f} s)",
                           teardown, rebuild, teardown + rebuild));
    const double r2 = listen(second, 0.5, 0.4);
    // Asked after the listening, at least 0.9 s after the rebuild, so a client that stops shortly
    // after the change of taps is noticed as well.
    const bool playing = isPlaying(player);
    report.check(playing, fmt::format("the playing app SURVIVED the tap churn (tonePlaying={})",
                                      playing ? "true" : "false"));
    report.check(
        r2 > 0.5 * r1,
        fmt::format("the replacement tap hears the same audio (RMS {:.4f} vs {:.4f})", r2, r1));
    second.stop();
}

} // namespace tavrin::selfcheck
