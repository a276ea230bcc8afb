/*
 * Checks audio capture through process taps: alone into a ring, when it is forced to fail, and
 * inside a running engine. run stores the step filter that runSteps later reads, and runSteps goes
 * through stepOrder, skipping the steps the filter leaves out. Starting a tap is asynchronous, so
 * the helpers turn its callback into a plain bool through a shared answer and a time limit. Levels
 * are mostly judged from the source's own meter, which leaves the ring's contents alone.
 * holdMuteChild is the body of a separate process that ends with its tap still live.
 */
#include "selfcheck/TapCaptureSelfTest.h"

#include "audioengine/AudioEngine.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <array>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <memory>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

// How long a tap's build or a bridge's start may take on a loaded machine: a limit on
// waiting for the answer, never part of a verdict.
constexpr dispatch::Seconds kAnswerLimit{10.0};

// Holds the filter between run, which receives the arguments, and runSteps, which receives only
// the report. Until run sets it, the filter is a default one.
StepFilter& stepFilter() {
    static StepFilter filter;
    return filter;
}

// Gives a step its heading and a note but no check, so it can neither pass nor fail.
void noteOnlyStep(SelfCheckReport& report, const char* heading, const char* note) {
    report.stepHeader(heading);
    report.note(note);
}

// Waits for a start callback and returns its result. No answer within the limit reads as false,
// the same as a reported failure, so callers have one failure path to handle.
bool waitForAnswer(const std::shared_ptr<std::optional<bool>>& answer) {
    dispatch::waitUntil([answer] { return answer->has_value(); }, kAnswerLimit);
    return answer->value_or(false);
}

} // namespace

// --- Frame -----------------------------------------------------------------------------

int TapCaptureSelfTest::run(const QStringList& arguments) {
    // Must come before the suite runs, since runSteps reads the filter to choose its steps.
    stepFilter() = StepFilter::fromArguments(arguments);
    SelfCheckReport report(SelfCheckReport::Kind::linesFirst);
    return SelfCheckSuite::run(arguments, report);
}

// The running order, which is not the numeric one: 11 comes before 9, and 8 after 10. A new step
// needs an entry here as well as a case in runSteps; with the case alone it would never be
// reached.
const std::vector<int>& TapCaptureSelfTest::stepOrder() {
    static const std::vector<int> order{2, 3, 4, 5, 6, 7, 11, 9, 10, 8, 12, 13};
    return order;
}

void TapCaptureSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Tap Capture self-test", kRuleLength);
    report.log("");
    report.log("1. SUPPORT");
    report.log("  OS: " + QSysInfo::prettyProductName().toStdString());
    report.note("the audio server offers process taps");
    for (const int step : stepOrder()) {
        // A skipped step leaves no heading behind, since the headings are written inside the
        // steps.
        if (!stepFilter().shouldRunStep(step))
            continue;
        switch (step) {
        case 2:
            stepSource(report);
            break;
        case 3:
            stepHonestFailure(report);
            break;
        case 4:
            stepEngine(report);
            break;
        case 5:
            stepDriverlessEnable(report);
            break;
        case 6:
            stepMuteProof(report);
            break;
        case 7:
            stepCrashSafety(report);
            break;
        case 8:
            stepRerouteSurvival(report);
            break;
        case 9:
            stepTwoTap(report);
            break;
        case 10:
            stepTapChurn(report);
            break;
        case 11:
            stepBitExactness(report);
            break;
        case 12:
            stepFailureRecovery(report);
            break;
        case 13:
            // The speakers' monitor carries no time stamps, so the delay the pane claims
            // cannot be measured against the path; the transparency claim is step 4's.
            noteOnlyStep(report, "13. LATENCY + TRANSPARENCY — the claims the Devices pane makes",
                         "the machine cannot time what its speakers hear, so the latency "
                         "claimed is not measured here; the transparency claim is judged in "
                         "step 4");
            break;
        }
    }
    report.result(kRuleLength);
}

// --- Shared routines -------------------------------------------------------------------

void TapCaptureSelfTest::sleep(double seconds) {
    eqcheck::pace(seconds);
}

// Discards what the ring holds. The scratch array has room for 4096 frames of two channels, hence
// the cap on each read: 10000 waiting frames go in reads of 4096, 4096 and 1808.
void TapCaptureSelfTest::drainRing(FrameRing* ring) {
    std::array<float, 8192> scratch{};
    while (const std::uint32_t available = ringBufferAvailableFrames(ring)) {
        // A read that yields nothing despite frames being reported would otherwise repeat forever.
        if (ringBufferRead(ring, scratch.data(), std::min<std::uint32_t>(available, 4096)) == 0)
            break;
    }
}

// Measures the level of what is waiting in the ring and uses it up on the way, so a second call
// sees only audio written since. The ring must have two channels, as both the scratch size and the
// sums assume.
double TapCaptureSelfTest::ringRMS(FrameRing* ring) {
    std::array<float, 8192> scratch{};
    double sum = 0;
    std::int64_t count = 0;
    while (const std::uint32_t available = ringBufferAvailableFrames(ring)) {
        const std::uint32_t got =
            ringBufferRead(ring, scratch.data(), std::min<std::uint32_t>(available, 4096));
        if (got == 0)
            break;
        // Frames are interleaved pairs, so got frames are 2 * got samples. Three frames at a
        // constant 0.5 give six samples, a sum of 1.5 and an RMS of sqrt(1.5 / 6) = 0.5.
        for (std::uint32_t i = 0; i < 2 * got; ++i)
            sum += double(scratch[i]) * double(scratch[i]);
        count += 2 * std::int64_t(got);
    }
    // An empty ring gives 0.0 instead of a division by zero, and so reads as silence.
    return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
}

// Takes the level from the source's running totals, so it can be read without consuming frames
// from the ring. It covers the time since the last resetMeter and is 0.0 while no sample has been
// counted.
double TapCaptureSelfTest::meterRMS(const SystemTapCaptureSource& source) {
    const std::int64_t n = source.meterSamples();
    return n >= 1 ? std::sqrt(source.meterSumSq() / double(n)) : 0.0;
}

void TapCaptureSelfTest::resetMeter(SystemTapCaptureSource& source) {
    source.resetMeter();
}

bool TapCaptureSelfTest::startTap(SystemTapCaptureSource& source, FrameRing* ring,
                                  double sampleRate) {
    // The answer is shared with the callback, not a plain local. If the wait runs out first, a
    // late callback still writes to live memory after this function has returned.
    auto answer = std::make_shared<std::optional<bool>>();
    source.startAsync(ring, sampleRate, 2, [answer](bool started) { *answer = started; });
    return waitForAnswer(answer);
}

// The counterpart of startTap for a source that only mutes: it passes no ring, as no audio is to
// be delivered.
bool TapCaptureSelfTest::startMuting(SystemTapCaptureSource& source, double sampleRate) {
    auto answer = std::make_shared<std::optional<bool>>();
    source.startMuting(sampleRate, [answer](bool muting) { *answer = muting; });
    return waitForAnswer(answer);
}

// --- Step 2 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepSource(SelfCheckReport& report) {
    report.stepHeader(
        "2. SOURCE — SystemTapCaptureSource into a standalone ring (mutes system ~3 s)");
    // Declared before the source, so it is destroyed after it; the source is handed a bare pointer
    // and must not outlive the ring.
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
    const bool started = startTap(source, ring.get(), kCaptureRate);
    report.check(started, started ? "tap capture started"
                                  : "source failed to start — allow system audio access "
                                    "and re-run");
    // The checks below need live audio. stop is called on a source that failed to start as well,
    // so anything it had set up is let go.
    if (!started) {
        source.stop();
        return;
    }
    report.check(source.tapID() != 0 && source.mayIdleWhenSilent(),
                 "mayIdleWhenSilent claimed while taps are live (watchdog contract)");
    SelfTestTonePlayer player;
    // Clears what was metered between the tap's start and the tone, since silence from that time
    // would pull the average down.
    resetMeter(source);
    report.check(player.start(4, 440), "afplay tone producer spawned");
    // The window ends once it holds a second and a half of audio (or at the limit).
    dispatch::waitUntil([&source] { return source.meterSamples() >= 2 * 72000; },
                        dispatch::Seconds(10.0));
    const double rms = meterRMS(source);
    report.check(rms > 0.01,
                 fmt::format("live audio captured while muting (meter RMS {:.4f})", rms));
    // Nothing reads this ring during the step, so the write position alone shows that frames
    // arrived.
    const std::uint64_t written = ringBufferWritePosition(ring.get());
    report.check(written != 0, fmt::format("frames flowed into the ring ({})", written));
    // The tone ends before the tap does. Destroying the tap lifts the mute, and a tone still
    // playing would then be heard.
    player.stop();
    source.stop();
    // The second call is deliberate: stopping a stopped source must do no harm and leave the tap
    // id at 0.
    source.stop();
    report.check(source.tapID() == 0,
                 "stop clears the tap (idempotent; unmute is tap destruction)");
}

// --- Step 3 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepHonestFailure(SelfCheckReport& report) {
    report.stepHeader("3. HONEST FAILURE — a tap that cannot be built reports failure");
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    {
        SystemTapCaptureSource capture(SystemTapCaptureSource::Role::capture);
        // Set before the start, so the failure is certain on a machine where taps would otherwise
        // work.
        capture.forceTapFailureForTest = true;
        const bool ok = startTap(capture, ring.get(), kCaptureRate);
        report.check(!ok, "capture role: a failed tap returns false rather than silently "
                          "capturing a device nothing plays to");
        // A source that claimed it may idle without having a tap would make missing audio pass for
        // ordinary silence.
        report.check(capture.tapID() == 0 && !capture.mayIdleWhenSilent(),
                     "a source with no tap claims no dormancy");
        capture.stop();
    }
    {
        // The other role reports through a different call, startMuting, so its failure is tried
        // separately and on a source of its own.
        SystemTapCaptureSource muter(SystemTapCaptureSource::Role::muteOnly);
        muter.forceTapFailureForTest = true;
        report.check(!startMuting(muter, kCaptureRate),
                     "mute role: startMuting reports the failure to build");
        muter.stop();
    }
    report.note("with taps available the engine prefers the DRIVERLESS posture");
    report.note("on an audio server without process taps it falls back to the driver loopback");
}

// --- Step 4 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepEngine(SelfCheckReport& report) {
    report.stepHeader(
        "4. ENGINE — startDirect(chain+volume+bridge) on the tap source (mute+replay, "
        "~3 s)");
    // Prefers the system's default output, but only if it is among the physical candidates;
    // otherwise the first candidate serves. With candidates [A, B] and default B the result is B;
    // with a default outside the list it is A.
    const auto candidates = physicalOutputDevices({audio::kPluginDeviceUID});
    std::optional<AudioObjectID> device;
    if (const auto fallback = defaultDevice(audio::kPropertyDefaultOutputDevice))
        for (const DeviceListEntry& entry : candidates)
            if (entry.id == *fallback)
                device = entry.id;
    if (!device && !candidates.empty())
        device = candidates.front().id;
    if (!device) {
        report.fail("  FAIL — no routable physical output device");
        return;
    }
    const std::string name = deviceName(*device).value_or("?");
    const auto nominal = nominalSampleRate(*device);
    // An unknown or zero nominal rate falls back to 48000, as the rate also sets how many frames
    // the step expects.
    const double rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    report.log(fmt::format("  output: {} @ {} Hz", name, std::int64_t(rate)));

    // The source is created inside the factory the engine calls, so the step cannot hold it
    // beforehand. The shared box lets the factory leave a reference here for the meter, and it
    // stays valid even if the call comes late.
    auto box = std::make_shared<std::shared_ptr<SystemTapCaptureSource>>();
    AudioEngine engine;
    auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(
        *device,
        [box]() -> std::shared_ptr<EngineInputSource> {
            *box = std::make_shared<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture);
            return *box;
        },
        2, false, rate, [answer](bool started) { *answer = started; });
    // A positive answer alone is not enough; the engine must also say it is running.
    const bool ok = waitForAnswer(answer) && engine.isRunning();
    report.check(ok, ok ? "engine running on " + name + " with tap capture"
                        : "engine.startDirect failed on " + name);
    if (!ok) {
        eqcheck::stopBridge(engine);
        return;
    }
    SelfTestTonePlayer player;
    // The box is still empty if the factory was never called, so it is tested before use here and
    // again for the level below.
    if (*box)
        resetMeter(**box);
    player.start(4, 330);
    // The counter may already have moved since the start, so progress is measured as a difference
    // from this reading.
    const std::uint64_t r0 = framesRead(engine);
    const auto expected = std::uint64_t(rate);
    // Done once more than a second of audio went out (or at the limit).
    dispatch::waitUntil([&] { return framesRead(engine) - r0 > expected + expected / 4; },
                        dispatch::Seconds(10.0));
    const std::uint64_t frames = framesRead(engine) - r0;
    report.check(frames > expected,
                 fmt::format("processed frames flowed end-to-end ({} read in 2.5 s)", frames));
    const double rms = *box ? meterRMS(**box) : 0.0;
    report.check(rms > 0.01,
                 fmt::format("the tap fed the chain live audio (meter RMS {:.4f})", rms));
    // Must be read while the engine runs. Two outcomes fail: no stage information at all, and a
    // claim of bit-perfect output, which this path has not proved.
    if (const auto transparency = engine.activeStageNames(); !transparency)
        report.fail("  FAIL — transparency surface unavailable while running");
    else
        report.check(!transparency->bitPerfect,
                     "transparency claim honestly WITHHELD on the tap path (unproven capture)");
    player.stop();
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "stopDirect tears the ride down");
}

// --- The child -------------------------------------------------------------------------

int TapCaptureSelfTest::holdMuteChild(const QStringList&) {
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    // Never stopped: the process ends with the tap live, as a crash would leave it.
    const auto source =
        std::make_unique<SystemTapCaptureSource>(SystemTapCaptureSource::Role::capture);
    // Returning normally on failure still destroys the source and the ring; only the success path
    // leaves without cleanup.
    if (!ring || !startTap(*source, ring.get(), kCaptureRate)) {
        std::fputs("hold-mute: FAILED to start\n", stderr);
        std::fflush(stderr);
        return 2;
    }
    // Written once the tap is live, so a process watching standard error knows from when the mute
    // holds. It is flushed because _Exit does not promise to do so.
    std::fputs("hold-mute: tap live\n", stderr);
    std::fflush(stderr);
    // Bounds the hold: if nothing ends this process earlier, it goes by itself after a minute and
    // does not keep the system muted.
    sleep(60.0);
    // Skips destructors and exit handlers. A plain return would destroy the source and with it the
    // state this process exists to leave behind.
    std::_Exit(0); // no teardown of the tap, the ring or the application
}

} // namespace tavrin::selfcheck
