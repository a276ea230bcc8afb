// The routing suite's sections that play audio in real time: the plug-in's loopback,
// live system audio through the routing engine, several devices at once, the channel
// matrix on a wide device, monitors and the virtual output.
//
// Waits are conditions with generous limits, and every level is measured over an amount
// of captured audio rather than of wall time, so a busy machine measures the same thing
// a quiet one does, only later.
#include "audioengine/AudioEngine.h"
#include "audioengine/EngineWatchdog.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "platform/dispatch/Dispatch.h"
#include "routing/RoutingDriverSlots.h"
#include "selfcheck/RoutingSelfTest.h"
#include "selfcheck/RoutingSelfTestFixtures.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
namespace slots = RoutingDriverSlots;
using detail::RingPtr;
using Case = RoutingEngine::Mode::Case;

namespace routinglive {
/// Long enough that a slow machine's windows still hear it; each step ends it.
constexpr double kToneSeconds = 12;
/// The limit of a wait for the engine or for audio; a healthy run needs a fraction.
constexpr double kLimitSeconds = 20;

// The fraction is dropped: 0.6 s at 48000 Hz is 28800 frames.
std::uint32_t framesOf(double seconds, double rate) {
    return std::uint32_t(seconds * rate);
}

// The plug-in answers, the engine has finished its rebuild and left "inactive".
bool waitForEngine(RoutingEngine& engine) {
    // Any mode but inactive ends the wait, also failed or a missing permission. The callers ignore
    // the result and judge engine.mode() themselves, so a timeout shows up there as inactive.
    return waitFor([&] { return !engine.rebuildPending() && engine.mode().kind != Case::inactive; },
                   kLimitSeconds);
}

void arm(RoutingEngine& engine) {
    if (!engine.isArmed())
        engine.arm();
}

// Starts a two-channel bridge that plays the in-process tone on the device and turns the
// asynchronous answer into a return value. False covers both a refusal and no answer within the
// limit.
bool startDirect(AudioEngine& engine, audio::AudioObjectID device, double rate) {
    // The optional tells "no answer yet" from "answered no". It is shared because the callback may
    // still fire after a timeout, when this function has returned; the lambda's own copy keeps it
    // alive.
    const auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(
        device, [] { return makeRoutingTestToneSource(); }, 2, false, rate,
        [answer](bool started) { *answer = started; });
    waitFor([answer] { return answer->has_value(); }, kLimitSeconds);
    if (!answer->has_value()) {
        // With no answer in time the start may still be under way, so the bridge is told to stop
        // before the step gives up.
        engine.stopDirectBridge();
        return false;
    }
    // The step judges the flow itself; the engine's own watchdog stays out of it.
    engine.watchdog().stop();
    return **answer;
}

void stopEngine(AudioEngine& engine) {
    engine.stopDirectBridge();
}

// The matrix has one list of bus channels for each source channel: {{0}, {1}} puts left on 0 and
// right on 1, {{2}, {3}} puts them on 2 and 3.
RoutingSource stereoSource(RoutingSourceKind kind, ChannelMatrix routing) {
    RoutingSource s;
    s.kind = std::move(kind);
    s.channelCount = 2;
    s.routing = std::move(routing);
    return s;
}

VirtualDevice device(const QString& name, int channels, std::vector<RoutingSource> sources) {
    VirtualDevice d;
    d.name = name;
    d.channelCount = channels;
    d.sources = std::move(sources);
    return d;
}

// Replaces the whole routing, already enabled, with the given devices. Callers that want to edit a
// source or monitor later keep its id beforehand, since the devices are moved away here.
void storeRouting(AppState& app, std::vector<VirtualDevice> devices) {
    RoutingState state;
    state.isEnabled = true;
    state.devices = std::move(devices);
    app.routing().setRouting(state.normalized());
}

// The UID is resolved again on each call, so polling this sees a device that appears or is renamed
// meanwhile. A missing device and an unreadable name both give "?", which matches no expected
// name.
std::string slotName(int slot) {
    const auto id =
        slots::translateUID(std::string(audio::kPluginMixDeviceUIDs[std::size_t(slot)]));
    return id ? deviceName(*id).value_or("?") : "?";
}

/// A capture of the mix device's input into a ring of its own.
struct MixCapture {
    // The source writes into this ring through a plain pointer, so the ring is declared first and
    // destroyed last, and the destructor stops the source before either goes.
    RingPtr ring;
    std::unique_ptr<DeviceCaptureSource> source;

    ~MixCapture() { stop(); }
    void stop() {
        if (source)
            source->stop();
        source.reset();
    }
};

/// The capture ring and leg on `device`; the FAIL lines when either cannot be had.
std::unique_ptr<MixCapture> startCapture(SelfCheckReport& report, audio::AudioObjectID device,
                                         double rate, const char* what) {
    auto capture = std::make_unique<MixCapture>();
    // At 48 kHz 32768 frames hold about 0.68 s. Longer windows such as 0.8 s, 38400 frames, still
    // work because measureRing() empties the ring while it waits.
    capture->ring.reset(ringBufferCreate(32768, 2));
    if (!capture->ring) {
        report.fail("   [FAIL] could not allocate the capture ring");
        return nullptr;
    }
    capture->source =
        std::make_unique<DeviceCaptureSource>(device, InputChannelMode::stereo, false);
    if (!capture->source->start(capture->ring.get(), rate, 2)) {
        // Returning null destroys the half-built capture, whose destructor stops and drops the
        // source.
        report.fail(std::string("   [FAIL] could not start capturing ") + what);
        return nullptr;
    }
    return capture;
}

// The meter counts up without being reset, so one value means nothing alone: callers take two and
// subtract. With no unit running, the idle source's meter stands in, so there is no empty case to
// handle.
RoutingCaptureSource::BusMeter busMeter(const RoutingEngine& engine) {
    return engine.units().empty() ? engine.idleSource().busMeter()
                                  : engine.units().front()->source().busMeter();
}
} // namespace routinglive
using namespace routinglive;

// --- Pass-through ---------------------------------------------------------------------

void RoutingSelfTest::testPassThru(SelfCheckReport& report) {
    report.stepHeader("5. PASS-THRU — audio played INTO Tavrin Mix comes back out of its INPUT "
                      "(the \"Zoom hears it\" path)");
    const auto mix = deviceID(kMixDeviceUID);
    if (!mix)
        return;
    const double rate = rateOr(*mix, 48000);
    // The capture is opened before the bridge starts, so the ring is already being filled when the
    // tone begins and the opening silence has to be thrown away first.
    auto capture = startCapture(report, *mix, rate, "Tavrin Mix input");
    if (!capture)
        return;
    const auto fixture = makeRoutingTestState();
    AudioEngine& engine = fixture->state().engine();
    const bool started = startDirect(engine, *mix, rate);
    report.check(started, "a client can open + drive Tavrin Mix as an output device");
    if (!started)
        return;
    // The first captured frames precede the bridge: let them pass, then listen.
    (void)measureRing(capture->ring.get(), framesOf(0.3, rate), kLimitSeconds);
    // 0.6 s of captured audio, 28800 frames at 48 kHz, taken after 0.3 s have been discarded.
    const RingLevel level = measureRing(capture->ring.get(), framesOf(0.6, rate), kLimitSeconds);
    stopEngine(engine);
    report.log(fmt::format("   captured input RMS: L {:.5f} · R {:.5f} (expected ≈ 0.25/√2 = "
                           "0.17678 for the direct tone)",
                           level.left, level.right));
    // The floor is less than a third of the expected 0.177, which leaves room for some loss of
    // level but not for a silent side.
    report.check(level.bothAbove(0.05), "the tone came back on Tavrin Mix's INPUT stream, both "
                                        "channels — driver loopback works");
    // The ceiling is about 2.8 times the expected level. A loop that feeds the device back into
    // itself would build up beyond it.
    report.check(level.left < 0.5 && level.right < 0.5, "level is sane (no runaway/feedback)");
}

// --- Live route -----------------------------------------------------------------------

void RoutingSelfTest::testLiveRoute(SelfCheckReport& report) {
    report.stepHeader(
        "6. LIVE ROUTE — graph → capture → RoutingMixer → mix bridge → Tavrin Mix input");
    const auto mix = deviceID(kMixDeviceUID);
    if (!mix)
        return;
    const double rate = rateOr(*mix, 48000);
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    RoutingSource source = stereoSource(RoutingSourceKind::systemOther(), {{0}, {1}});
    // The id is kept because the source is copied into the device; the mute further down has to
    // find it again by this id.
    const QUuid sourceID = source.id;
    storeRouting(app, {device("Self-Test", 2, {source})});
    auto capture = startCapture(report, *mix, rate, "Tavrin Mix input");
    if (!capture)
        return;
    RoutingEngine& engine = app.routing().routingEngine();
    arm(engine);
    waitForEngine(engine);
    // One copy of the mode serves the log line and the switch, so both speak of the same moment
    // even if the engine changes in between.
    const RoutingEngine::Mode mode = engine.mode();
    report.log("   routing engine mode: " + modeText(mode));

    switch (mode.kind) {
    case Case::active: {
        // The graph has a single source, so a working engine runs exactly one lane.
        report.check(mode.lanes == 1,
                     fmt::format("the System/Other lane engaged (1 lane) — got {}", mode.lanes));
        RoutingTestTone tone;
        const bool playing = tone.start(kToneSeconds);
        // This reading is taken after the tone was started, and the next one 1.5 s of bus audio
        // later; their difference is the window.
        const auto before = busMeter(engine);
        waitFor(
            [&] {
                // The bus meter counts samples of both channels, hence the factor 2: 1.5 s at 48
                // kHz are 72000 frames and 144000 samples.
                return busMeter(engine).samples - before.samples >=
                       std::int64_t(framesOf(1.5, rate)) * 2;
            },
            kLimitSeconds);
        const auto after = busMeter(engine);
        const std::int64_t samples = after.samples - before.samples;
        // If the wait ran out with nothing metered, the level is 0 rather than a division by zero,
        // and the bus check below fails as it should.
        const double busRMS =
            samples > 0 ? std::sqrt(std::max(0.0, after.sumSq - before.sumSq) / double(samples))
                        : 0.0;
        (void)drainRingRMS(capture->ring.get());
        // The ring was emptied just before, so what piled up while the bus was being metered does
        // not count. This window holds 0.8 s captured from here on.
        const RingLevel published =
            measureRing(capture->ring.get(), framesOf(0.8, rate), kLimitSeconds);
        const double pubRMS = published.rms;
        report.log(
            fmt::format("   mixed-bus RMS: {:.5f} | published Tavrin Mix input RMS: L {:.5f} "
                        "· R {:.5f} over {} frames",
                        busRMS, published.left, published.right, published.frames));
        // The levels are logged either way but judged only when the tone really played, since
        // silence proves nothing without a sound to route.
        if (!playing) {
            report.log("   SKIP — this machine cannot play a test tone as another application; "
                       "the routed-audio level checks did not run (path & lanes verified)");
            break;
        }
        // A silent bus under a playing tone is the routing fault itself, not a reason to skip.
        report.check(busRMS > 0.0001,
                     "live system audio reached the RoutingMixer bus (taps + aggregate up)");
        // The tone is 0.26 RMS on each side: a fifth of it is the tone, not a leak.
        report.check(published.bothAbove(0.05),
                     "…and came out of Tavrin Mix's INPUT on both channels — the full routed path "
                     "is AUDIBLE to other apps");
        const QUuid deviceID = app.routing().state().devices.front().id;
        // The edit goes through the controller while the engine runs, the same way a user's change
        // would. It addresses device and source by id, not by position.
        app.routing().updateVirtualDevice(deviceID, [&](VirtualDevice& d) {
            d.updateSource(sourceID, [](RoutingSource& s) { s.isMuted = !s.isMuted; });
        });
        (void)measureRing(capture->ring.get(), framesOf(0.6, rate), kLimitSeconds);
        // Second of two equal windows. The first is discarded because it still holds audio
        // captured before the mute took effect.
        const double mutedRMS =
            measureRing(capture->ring.get(), framesOf(0.6, rate), kLimitSeconds).rms;
        report.log(fmt::format("   muted published RMS: {:.5f}", mutedRMS));
        // The limit follows the level heard before: 0.26 allows up to 0.052. For a very quiet
        // signal the fixed 0.002 takes over, so that residual noise does not fail the check.
        report.check(mutedRMS < std::max(0.002, 0.2 * pubRMS),
                     "muting the source silenced the published mix live (rebuild-free)");
        tone.stop();
        break;
    }
    // Without the audio-capture permission the engine still runs, but there is no system audio to
    // measure. That is a property of the machine, so this case logs a skip and records no failure.
    case Case::degraded:
        report.log(fmt::format("   ⓘ taps blocked (audio-capture permission) — running degraded "
                               "with {} lanes.",
                               mode.lanes));
        report.log("     Allow Tavrin system audio access and re-run for the full "
                   "routed-audio proof.");
        report.log("   SKIP — no permission on this machine: graceful degraded mode (Pass-Thru + "
                   "hardware lanes still flow)");
        break;
    // Treated as a skip for the same reason: consent belongs to the machine's user and the step
    // cannot supply it.
    case Case::needsMicrophonePermission:
        report.log(std::string("   ⓘ microphone access ") +
                   (mode.denied ? "denied" : "not granted yet") +
                   " — the engine is holding the virtual devices closed on purpose.");
        report.log("     Allow it in the Routing pane (or the system's privacy settings) and "
                   "re-run.");
        report.log("   SKIP — no microphone consent on this machine: devices stay closed instead "
                   "of prompting behind the user");
        break;
    case Case::failed:
        report.fail("   [FAIL] routing engine failed: " + mode.message.toStdString());
        break;
    case Case::inactive:
        report.fail("   [FAIL] routing engine did not engage (mode inactive)");
        break;
    // This one is a failure because the step has already found the mix device at its start, so the
    // plug-in is there.
    case Case::needsDriverUpdate:
        report.fail("   [FAIL] engine reports needsDriverUpdate although Tavrin Mix is present");
        break;
    }

    // Every case of the switch leads here, so the engine is disarmed after a skip or failure too.
    // The mode is read right afterwards, without a wait.
    engine.disarm();
    report.check(engine.mode().kind == Case::inactive || !app.routing().state().isEnabled,
                 "clean teardown back to the null");
}

// --- Multi-device ---------------------------------------------------------------------

void RoutingSelfTest::testMultiDevice(SelfCheckReport& report) {
    report.stepHeader(
        "8. MULTI-DEVICE — two virtual devices published + bridged; disable re-hides");
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    // The order matters: the checks below expect the first device in slot 0 and the second in slot
    // 1. The two source kinds differ, so the devices do not depend on the same input.
    storeRouting(
        app, {device("SelfTest A", 2, {stereoSource(RoutingSourceKind::systemOther(), {{0}, {1}})}),
              device("SelfTest B", 2, {stereoSource(RoutingSourceKind::passThru(), {{0}, {1}})})});
    RoutingEngine& engine = app.routing().routingEngine();
    arm(engine);
    waitForEngine(engine);
    // The names reach the slot devices through the plug-in: give it its time.
    waitFor([] { return slotName(0) == "SelfTest A" && slotName(1) == "SelfTest B"; },
            engine.realizedDevices() == 2 ? kLimitSeconds : 0);
    // The wait for the names had a limit of zero unless two devices were realized, so an engine
    // that failed to engage gets here without losing 20 s to it.
    const RoutingEngine::Mode mode = engine.mode();
    report.log(fmt::format("   mode: {} | devices: {}", modeText(mode), engine.realizedDevices()));
    // Degraded is good enough here, unlike in the channel section: the checks look at names,
    // device count and visibility, none of which needs captured audio.
    if (mode.kind != Case::active && mode.kind != Case::degraded) {
        report.fail("   [FAIL] engine did not engage: " + modeText(mode));
    } else {
        report.check(
            engine.realizedDevices() == 2,
            fmt::format("both virtual devices engaged — got {}", engine.realizedDevices()));
        const std::string first = slotName(0);
        report.check(first == "SelfTest A",
                     "slot 0 carries the first device's name — got " + first);
        const std::string second = slotName(1);
        report.check(second == "SelfTest B",
                     "slot 1 carries the second device's name — got " + second);
        // The second slot is the telling one, because an unused extra slot is withdrawn from the
        // list other applications see.
        report.check(isVisibleToOtherApps(kSecondSlotUID),
                     "the second device is visible for other apps to select");
    }

    // Runs after a failed start as well, so the disable path is checked and the slots are given
    // back in either case.
    app.routing().setRoutingEnabled(false);
    // The three effects of disabling may arrive at different times, so the wait asks for all of
    // them together. They are checked one by one afterwards, so the report shows which one is
    // missing.
    waitFor(
        [&] {
            return engine.mode().kind == Case::inactive && !isVisibleToOtherApps(kSecondSlotUID) &&
                   slotName(0) == "Tavrin Mix";
        },
        kLimitSeconds);
    report.check(engine.mode().kind == Case::inactive, "disable tears routing down to the null");
    report.check(!isVisibleToOtherApps(kSecondSlotUID),
                 "the extra slot is hidden again after disable");
    const std::string reverted = slotName(0);
    report.check(reverted == "Tavrin Mix", "slot 0 reverts to “Tavrin Mix” — got " + reverted);
    engine.disarm();
}

// --- N-channel ------------------------------------------------------------------------

void RoutingSelfTest::testNChannel(SelfCheckReport& report) {
    report.stepHeader(
        "9. N-CHANNEL — a source wired to bus channels 2/3 of a 4-wide device lands there");
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    // Left goes to bus channel 2 and right to 3, leaving 0 and 1 empty. Those two act as the
    // control: a plain copy of the source would show up there.
    storeRouting(app, {device("SelfTest 4ch", 4,
                              {stereoSource(RoutingSourceKind::systemOther(), {{2}, {3}})})});
    RoutingEngine& engine = app.routing().routingEngine();
    arm(engine);
    waitForEngine(engine);
    const RoutingEngine::Mode mode = engine.mode();
    // Shared ending of the section: disable, wait for the engine to go inactive, then disarm. The
    // wait lets the devices close before the next section publishes its own.
    const auto closing = [&] {
        app.routing().setRoutingEnabled(false);
        waitFor([&] { return engine.mode().kind == Case::inactive; }, kLimitSeconds);
        engine.disarm();
    };
    // Here degraded does not suffice, because the section has to hear the source on particular
    // channels. It counts as a skip, any other mode as a failure.
    if (mode.kind != Case::active) {
        if (mode.kind == Case::degraded) {
            report.log("   ⓘ taps blocked (audio-capture permission) — matrix realization needs "
                       "the");
            report.log("     system audio access permission; section skipped, path verified "
                       "in §2.");
            report.log("   SKIP — no permission on this machine: graceful degraded mode");
        } else {
            report.fail("   [FAIL] engine did not engage: " + modeText(mode));
        }
        return closing();
    }
    const auto slot0 = slots::translateUID(kMixDeviceUID);
    // A missing device gives width 0, which fails the check below with a number in the message
    // instead of ending the section silently.
    const std::uint32_t width = slot0 ? channelCount(*slot0, audio::kScopeOutput) : 0;
    report.check(width == 4, fmt::format("the device published a 4-channel bus — got {}", width));
    const auto device0 = slots::translateUID(kMixDeviceUID);
    if (!device0) {
        report.fail("   [FAIL] slot 0 vanished");
        return;
    }
    // All four channels are metered at once, so wanted and unwanted channels are compared over the
    // same stretch of audio. A narrower device would add no frames and let both waits run to their
    // limit.
    NChannelInputMeter meter(*device0, 4);
    report.check(meter.start(), "4-channel input meter attached to the published device");
    RoutingTestTone tone;
    const bool playing = tone.start(kToneSeconds);
    const double rate = rateOr(*device0, 48000);
    // Let the tone reach the bus, then listen for 1.5 s of captured audio.
    const auto settle = meter.reading().frames;
    // The first second is given away: 48000 frames at 48 kHz. If the meter did not start, no
    // frames arrive and the wait ends at its limit.
    waitFor([&] { return meter.reading().frames - settle >= framesOf(1.0, rate); }, kLimitSeconds);
    // The window is marked by a reading, not by resetting the sums, which the audio thread is
    // still adding to.
    const auto window = meter.reading();
    waitFor([&] { return meter.reading().frames - window.frames >= framesOf(1.5, rate); },
            kLimitSeconds);
    // Holds one value for each metered channel even when nothing was captured, so the indexes 0 to
    // 3 used below exist. It may cover slightly more than 1.5 s, because the proc runs on until
    // stop().
    const std::vector<double> rms = meter.rmsPerChannel(window);
    meter.stop();
    tone.stop();
    report.log(fmt::format("   per-channel RMS: [{:.5f}, {:.5f}, {:.5f}, {:.5f}]", rms[0], rms[1],
                           rms[2], rms[3]));
    // Silence on channels 2 and 3 is what a wrong channel matrix produces: only a machine
    // that cannot play the tone skips.
    if (!playing) {
        report.log("   SKIP — this machine cannot play a test tone as another application; "
                   "matrix audibility not measured (wiring proven in §2)");
    } else {
        report.check(rms[2] > 0.0001 && rms[3] > 0.0001,
                     "the source landed on bus channels 2 and 3");
        // Leakage is judged against the channel two places up: with 0.26 on channel 2, channel 0
        // must stay below 0.013. The tiny fixed floor applies when the wanted channel is almost
        // silent itself.
        report.check(rms[0] < std::max(0.05 * rms[2], 0.00001) &&
                         rms[1] < std::max(0.05 * rms[3], 0.00001),
                     "…and NOT on channels 0/1 (the matrix is real, not a copy)");
    }
    closing();
}

// --- Monitor --------------------------------------------------------------------------

void RoutingSelfTest::testMonitor(SelfCheckReport& report) {
    report.stepHeader("10. MONITOR — the mix reaches a physical output without touching the "
                      "published path");
    const auto out = defaultDevice(audio::kPropertyDefaultOutputDevice);
    // Device id 0 means that there is no default output, so it is ruled out before its UID is
    // asked for.
    const auto outUID = out && *out != 0 ? deviceUID(*out) : std::nullopt;
    // The tests run from left to right, so the device is not queried unless an id exists. A
    // virtual default output is refused as well, since the section is about reaching real
    // hardware.
    if (!out || *out == 0 || channelCount(*out, audio::kScopeOutput) < 1 || isVirtualDevice(*out) ||
        !outUID) {
        report.log("   (no routable physical output present — monitor section skipped)");
        report.log("   ⓘ skipped for lack of a physical output");
        return;
    }
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    MonitorTap monitor;
    monitor.deviceUID = QString::fromStdString(*outUID);
    // Quiet at the speakers, and telling for the published path: if this volume leaked into the
    // mix, the tone's 0.26 would drop to 0.013 and miss the 0.05 floor below.
    monitor.volume = 0.05;
    monitor.routing = {{0}, {1}};
    const QUuid monitorID = monitor.id;
    VirtualDevice mon =
        device("SelfTest Mon", 2, {stereoSource(RoutingSourceKind::systemOther(), {{0}, {1}})});
    mon.monitors.push_back(monitor);
    // Both ids are taken before the device is stored, because the later edits of the curve find
    // device and monitor by them.
    const QUuid deviceID = mon.id;
    storeRouting(app, {mon});
    RoutingEngine& engine = app.routing().routingEngine();
    arm(engine);
    waitForEngine(engine);
    const RoutingEngine::Mode mode = engine.mode();
    const auto teardown = [&] {
        app.routing().setRoutingEnabled(false);
        waitFor([&] { return engine.mode().kind == Case::inactive; }, kLimitSeconds);
        engine.disarm();
    };
    if (mode.kind != Case::active && mode.kind != Case::degraded) {
        report.fail("   [FAIL] engine did not engage: " + modeText(mode));
        return teardown();
    }
    // The device name is used in the message when it can be read, the UID otherwise.
    report.check(engine.activeMonitors() == 1,
                 fmt::format("the monitor engaged on {} — got {}",
                             deviceName(*out).value_or(*outUID), engine.activeMonitors()));

    if (const auto mix = slots::translateUID(kMixDeviceUID)) {
        RingPtr ring(ringBufferCreate(32768, 2));
        if (ring) {
            const double rate = rateOr(*mix, 48000);
            // Declared after the ring, so it is destroyed before the ring it writes into.
            DeviceCaptureSource capture(*mix, InputChannelMode::stereo, false);
            const bool capturing = capture.start(ring.get(), rate, 2);
            // A capture that will not start counts against the section in active mode only. In
            // degraded mode the published level is not judged anyway, so nothing is recorded.
            if (!capturing && mode.kind == Case::active)
                report.check(false, "published path remains live while monitoring (the published "
                                    "input could not be captured)");
            if (capturing) {
                RoutingTestTone tone;
                (void)tone.start(kToneSeconds);
                (void)measureRing(ring.get(), framesOf(0.8, rate), kLimitSeconds);
                // Judged after an equal window has been discarded, which gives the tone time to
                // travel from its player through the mix to the device's input.
                const RingLevel published =
                    measureRing(ring.get(), framesOf(0.8, rate), kLimitSeconds);
                tone.stop();
                capture.stop();
                report.log(fmt::format("   published input RMS while monitoring: L {:.5f} · R "
                                       "{:.5f} over {} frames",
                                       published.left, published.right, published.frames));
                // In degraded mode the level is logged but not checked, as the tone may be unable
                // to reach the mix without the capture permission.
                if (mode.kind == Case::active)
                    report.check(published.bothAbove(0.05),
                                 "published path remains live while monitoring, both channels "
                                 "(RMS sane)");
            } else {
                capture.stop();
            }
        }
    }

    const auto engaged = engine.engagedMonitors();
    // The curve checks need an engaged stage to look at. When there is none, the count check
    // further up has already recorded it.
    if (!engaged.empty()) {
        // The shared pointer keeps this very stage alive through both edits, so the comparisons
        // look at the stage that was engaged before them and not at a replacement.
        const std::shared_ptr<ExpertEQEffect> effect = engaged.front().eq;
        // Taken before the edit, to be compared once the new curve has arrived.
        const auto before = engaged.front().fingerprint;
        ExpertEQParams live;
        ParametricBand band;
        band.frequency = 120;
        band.gainDB = -6;
        band.q = 0.8;
        // The band goes through the same clamping helper before it is stored, so the curve
        // compared below is built from values within the allowed ranges.
        live.bands = ExpertEQParams::clampedBands({band});
        app.routing().updateVirtualDevice(deviceID, [&](VirtualDevice& d) {
            d.updateMonitor(monitorID, [&](MonitorTap& m) { m.setEQ(live); });
        });
        // The edit reaches the stage some time later, so the section waits for the whole curve to
        // match and then checks the same condition once more for the report.
        waitFor([&] { return effect && effect->params() == live.curve(); }, kLimitSeconds);
        report.check(effect && effect->params() == live.curve(),
                     "the monitor's curve reached its engaged stage (live push)");
        const auto now = engine.engagedMonitors();
        // If the monitor has disappeared, the empty optional differs from the earlier fingerprint
        // and the check fails, as it should: a lost monitor is no live edit.
        const auto after =
            now.empty() ? std::optional<RoutingUnit::Fingerprint>{} : now.front().fingerprint;
        report.check(before == after,
                     "an EQ edit did not re-fingerprint the unit — no rebuild, no IOProc teardown");
        // Removing the curve is a different edit from storing a flat one. The stage is expected to
        // stay engaged and fall back to flat, not to keep the last bands.
        app.routing().updateVirtualDevice(deviceID, [&](VirtualDevice& d) {
            d.updateMonitor(monitorID, [](MonitorTap& m) { m.eq.reset(); });
        });
        waitFor([&] { return effect && effect->params() == ExpertEQParams::flat().curve(); },
                kLimitSeconds);
        report.check(effect && effect->params() == ExpertEQParams::flat().curve(),
                     "clearing the curve returns the stage to flat");
    }
    teardown();
}

// --- Virtual output -------------------------------------------------------------------

void RoutingSelfTest::testVirtualOut(SelfCheckReport& report) {
    // The expected name is asked from the controller, so the name check follows it if the default
    // changes.
    const std::string expected = RoutingController::virtualOutputDefaultName().toStdString();
    report.stepHeader("11. VIRTUAL OUT — the toggle publishes \"Tavrin Output\" carrying the "
                      "PROCESSED master bus");
    const auto primary = AudioEngine::findProductDeviceID();
    if (!primary) {
        report.log("   (primary Tavrin device missing — section skipped)");
        report.log("   ⓘ skipped for lack of the main driver device");
        return;
    }
    const auto fixture = makeRoutingTestState();
    AppState& app = fixture->state();
    RoutingController& routing = app.routing();
    RoutingEngine& engine = routing.routingEngine();
    AudioEngine& audioEngine = app.engine();
    const double rate = rateOr(*primary, 48000);
    // The main engine starts before the virtual output is switched on, so the master bus already
    // carries the tone when the mirror opens. Without that tone the section has nothing to measure
    // and ends.
    const bool ok = startDirect(audioEngine, *primary, rate);
    report.check(ok, "the main engine runs a tone through the full chain");
    if (!ok)
        return;

    routing.setVirtualOutputEnabled(true);
    arm(engine);
    waitForEngine(engine);
    const auto vdev = routing.virtualOutputDevice();
    // Both are needed: the managed device itself and the driver slot assigned to it, from which
    // the UID is derived. The toggle helper does not exist yet, so this exit stops the engines by
    // hand.
    if (!vdev || !vdev->driverSlot) {
        report.fail("   [FAIL] the toggle did not create/slot the managed device");
        stopEngine(audioEngine);
        engine.disarm();
        return;
    }
    const int s = *vdev->driverSlot;
    // Slot 0 belongs to the mix device, so the virtual output has to take one of the extra slots.
    report.check(s > 0,
                 fmt::format("\"Tavrin Output\" landed on slot {} (never slot 0 / Tavrin Mix)", s));
    const RoutingEngine::Mode mode = engine.mode();
    report.log("   routing engine mode: " + modeText(mode));
    // The range test guards the index into the UID table. Any other slot leaves the text empty,
    // and no device is looked up for it further down.
    const std::string slotUID =
        s >= 0 && s <= 3 ? std::string(audio::kPluginMixDeviceUIDs[std::size_t(s)]) : "";

    // Switches the virtual output off and records two checks of its own, so an early exit through
    // it still proves that the device goes away and the slot is hidden. It leaves the main engine
    // alone.
    const auto toggleOff = [&] {
        routing.setVirtualOutputEnabled(false);
        waitFor([&] { return !routing.virtualOutputDevice() && !isVisibleToOtherApps(slotUID); },
                kLimitSeconds);
        report.check(!routing.virtualOutputDevice(), "toggle-off removes the managed device");
        report.check(!isVisibleToOtherApps(slotUID),
                     "the slot is hidden again — Tavrin Output left other apps' pickers");
        engine.disarm();
    };

    // Tested before the general mode check, which would otherwise report a missing consent as a
    // failure.
    if (mode.kind == Case::needsMicrophonePermission) {
        report.log(std::string("   ⓘ microphone access ") +
                   (mode.denied ? "denied" : "not granted yet") +
                   " — the feed cannot open its device.");
        report.log("     Allow it (Routing pane or the system's privacy settings) and re-run.");
        report.log("   SKIP — no microphone consent on this machine: devices stay closed instead "
                   "of prompting behind the user");
        stopEngine(audioEngine);
        return toggleOff();
    }
    if (mode.kind != Case::active && mode.kind != Case::degraded) {
        report.fail("   [FAIL] engine did not engage: " + modeText(mode));
        stopEngine(audioEngine);
        return toggleOff();
    }

    const auto slotDevice = slotUID.empty() ? std::nullopt : slots::translateUID(slotUID);
    if (slotDevice)
        waitFor([&] { return deviceName(*slotDevice) == expected; }, kLimitSeconds);
    // A missing device or an unreadable name becomes "?" and fails the comparison, with the name
    // in the message.
    const std::string name = slotDevice ? deviceName(*slotDevice).value_or("?") : "?";
    report.check(name == expected,
                 "the slot publishes the device name other apps' pickers show — got " + name);

    // The ring is made just when there is a device to capture, so a null ring below means either
    // no device or no memory.
    RingPtr ring(slotDevice ? ringBufferCreate(32768, 2) : nullptr);
    if (!slotDevice || !ring) {
        report.fail("   [FAIL] could not attach to the published device");
        return toggleOff();
    }
    // The slot may run at another rate than the main device, and the windows are counted in its
    // frames. The main rate is the fallback when the slot's cannot be read.
    const double rate2 = rateOr(*slotDevice, rate);
    DeviceCaptureSource capture(*slotDevice, InputChannelMode::stereo, false);
    if (!capture.start(ring.get(), rate2, 2)) {
        capture.stop();
        report.fail("   [FAIL] could not start capturing Tavrin Output's input");
        return toggleOff();
    }

    (void)measureRing(ring.get(), framesOf(0.8, rate2), kLimitSeconds);
    // Read after the first 0.8 s were discarded, so frames dropped while the mirror was starting
    // are left out. The counter only matters as a difference: 512 before and 512 after is a drop
    // count of 0.
    const std::uint64_t before = audioEngine.virtualTapOverrunFrames(s);
    const RingLevel running = measureRing(ring.get(), framesOf(0.8, rate2), kLimitSeconds);
    const double rms = running.rms;
    // Taken right after the window, before any logging or editing, so it covers the same stretch
    // as the level.
    const std::uint64_t dropped = audioEngine.virtualTapOverrunFrames(s) - before;
    report.log(fmt::format("   published input RMS with the engine running: L {:.5f} · R {:.5f}",
                           running.left, running.right));
    report.check(running.bothAbove(0.05),
                 "the processed master bus is AUDIBLE on Tavrin Output's input, both channels");
    report.check(running.left < 0.5 && running.right < 0.5, "level is sane (no runaway/feedback)");
    report.log(fmt::format("   virtual-output mirror frames dropped in steady state: {}", dropped));
    report.check(dropped == 0,
                 "the published mirror kept up with the engine (no frames dropped in steady "
                 "state)");

    if (const RoutingSource* master = vdev->masterMixSource()) {
        // The id is copied out because the edit works on the stored device, where the source must
        // be found again.
        const QUuid masterID = master->id;
        // Flips the state instead of setting it, so the calls have to come in pairs to leave the
        // source as it was.
        const auto toggleMute = [&] {
            routing.updateVirtualDevice(vdev->id, [&](VirtualDevice& d) {
                d.updateSource(masterID, [](RoutingSource& src) { src.isMuted = !src.isMuted; });
            });
        };
        toggleMute();
        (void)measureRing(ring.get(), framesOf(0.6, rate2), kLimitSeconds);
        const double muted = measureRing(ring.get(), framesOf(0.6, rate2), kLimitSeconds).rms;
        report.log(fmt::format("   muted published RMS: {:.5f}", muted));
        // With the tone at 0.177 the limit is about 0.035; 0.002 is the lowest it can become.
        report.check(std::max(0.002, 0.2 * rms) > muted,
                     "muting the master source silenced the published mix live (feed push, "
                     "rebuild-free)");
        // The source has to sound again before the engine is stopped. Left muted, it would keep
        // the device silent by itself, and the last measurement would say nothing about the
        // engine.
        toggleMute();
    }

    stopEngine(audioEngine);
    (void)measureRing(ring.get(), framesOf(0.8, rate2), kLimitSeconds);
    // The window before this one took the audio still under way when the engine stopped. What
    // remains is what the published device carries with no engine behind it.
    const double off = measureRing(ring.get(), framesOf(0.6, rate2), kLimitSeconds).rms;
    report.log(fmt::format("   published RMS with the engine OFF: {:.5f}", off));
    // The limit is absolute, roughly 1 % of the tone, because with the engine off not even a faint
    // remainder of it is acceptable.
    report.check(off < 0.002, "engine off ⇒ the published device carries clean silence");
    // The capture writes into the ring, so it stops before the ring is freed, and both are done
    // with the device before the toggle takes it away.
    capture.stop();
    ring.reset();
    toggleOff();
}

} // namespace tavrin::selfcheck
