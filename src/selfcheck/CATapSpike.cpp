/*
 * Tries out system-wide audio capture through process taps in two separate chains, both driven
 * from runSteps on the main thread. Each chain builds upward from tap to private aggregate device
 * to IO callback, then plays a tone from an outside process and judges what the callbacks
 * measured. The callbacks write their results into a CATapSpikeContext on the chain's own stack,
 * so they must be stopped before the function returns. The first chain measures capture alone; the
 * second also passes the captured audio through a ring to the default output. Every early return
 * undoes what its chain has created so far.
 */
#include "selfcheck/CATapSpike.h"

#include "audioengine/AudioEngine.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/MachineControl.h"
#include "selfcheck/CATapSpikeContext.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <unistd.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;

namespace {

// Compared with the bundle ID of running processes to find other instances of the application.
constexpr const char* kOwnBundleID = "com.quarrowhill.tavrin";

void spikeSleep(double seconds) {
    eqcheck::pace(seconds);
}

/// The nominal rate of the default output; 48000 when it cannot be had.
double defaultRate() {
    // A reported rate of zero counts as unavailable, because captureChain divides by the value
    // returned here.
    if (const auto device = defaultDevice(audio::kPropertyDefaultOutputDevice))
        if (const auto rate = nominalSampleRate(*device); rate && *rate > 0)
            return *rate;
    return 48000.0;
}

/// A tap created and named, or nothing (its status in `status`).
std::optional<AudioObjectID> createTap(const std::vector<AudioObjectID>& exclude, const char* name,
                                       audio::ProcessTapDescription::MuteBehavior mute,
                                       audio::OSStatus& status) {
    // An empty exclude list gives a tap that covers this process too, so the caller decides
    // whether that is acceptable.
    auto description = audio::ProcessTapDescription::stereoGlobalTapButExcludeProcesses(exclude);
    description.name = name;
    description.isPrivate = true;
    description.muteBehavior = mute;
    AudioObjectID tap = 0;
    status = audio::AudioServer::current().createProcessTap(description, tap);
    if (status != audio::kStatusOK || tap == 0) {
        // A nonzero handle that comes with a failed status is still destroyed, so the caller never
        // has to clean up after an empty result.
        if (tap != 0)
            audio::AudioServer::current().destroyProcessTap(tap);
        return std::nullopt;
    }
    return tap;
}

/// A callback registered and started on a device, or nothing (nothing is left behind).
std::optional<audio::IOProcID> startProc(AudioObjectID device, audio::AudioDeviceIOProc proc,
                                         CATapSpikeContext& context) {
    // The context's address is handed over as the client data of the callback, so the context must
    // stay alive and in place until the callback is stopped and destroyed.
    auto& server = audio::AudioServer::current();
    audio::IOProcID id = 0;
    if (server.createIOProc(device, proc, &context, id) != audio::kStatusOK || id == 0)
        return std::nullopt;
    if (server.startIOProc(device, id) != audio::kStatusOK) {
        // A callback that was registered but did not start is unregistered here, since the caller
        // gets no ID with which to do it.
        server.destroyIOProc(device, id);
        return std::nullopt;
    }
    return id;
}

// Stops before unregistering, and must run before the device is destroyed or the context goes out
// of scope. Both statuses are dropped; step 6 makes the same calls itself because it reports the
// stop statuses.
void stopProc(AudioObjectID device, audio::IOProcID id) {
    auto& server = audio::AudioServer::current();
    server.stopIOProc(device, id);
    server.destroyIOProc(device, id);
}

} // namespace

std::string tapFormatLine(const std::optional<TapStreamFormat>& format) {
    if (!format)
        return "  NOTE — tap format property unreadable (not fatal — the aggregate defines "
               "delivery)";
    // The rate is cut to whole hertz, so 44100.0 prints as 44100; the flags print in hexadecimal,
    // so 9 prints as 0x9.
    return fmt::format("  tap format: {} Hz, {} ch, flags 0x{:x}",
                       static_cast<long long>(format->sampleRate), format->channels,
                       format->formatFlags);
}

namespace {

// --- Step 1 ---

void stepAvailability(SelfCheckReport& report) {
    report.stepHeader("1. AVAILABILITY");
    report.log("  OS: " + QSysInfo::prettyProductName().toStdString());
    report.note("the audio server offers process taps");
    std::string others;
    for (const auto& process : runningProcesses()) {
        if (process.bundleID != kOwnBundleID || process.pid == getpid())
            continue;
        // Appended piece by piece: GCC 12 misreads "," + temporary as an oversized copy.
        if (!others.empty())
            others += ',';
        others += std::to_string(process.pid);
    }
    // Processes 812 and 940 would appear as "812,940"; with no other instance the note is left
    // out.
    if (!others.empty())
        report.note("another Tavrin instance is running (pid " + others +
                    ") — its processing may color results");
}

// --- Steps 2 to 4 ---

void captureChain(SelfCheckReport& report) {
    auto& server = audio::AudioServer::current();
    report.stepHeader("2. TAP CREATE — global tap excluding self, format readback");
    std::vector<AudioObjectID> exclude;
    // A missing process object is tolerated here, because this chain replays nothing and so cannot
    // feed itself. muteChain treats the same case as fatal.
    if (const auto self = processObject(getpid()))
        exclude.push_back(*self);
    audio::OSStatus status = 0;
    const auto tap = createTap(exclude, "Tavrin-TapSpike-capture",
                               audio::ProcessTapDescription::MuteBehavior::unmuted, status);
    if (!tap) {
        report.fail(
            fmt::format("  FAIL — tap creation failed (status {}) — if audio capture is not "
                        "allowed, allow it (setup's \"Allow System Audio Access\") and "
                        "re-run",
                        status));
        return;
    }
    report.log(
        fmt::format("  PASS — global tap created (excluding self: {})",
                    exclude.empty() ? "no self process object yet — none to exclude" : "yes"));
    // The aggregate device refers to its tap by UID and not by object ID, so without the UID the
    // chain cannot go on.
    const auto uid = tapUID(*tap);
    if (!uid) {
        report.fail("  FAIL — tap UID unreadable");
        server.destroyProcessTap(*tap);
        return;
    }
    report.log(tapFormatLine(tapStreamFormat(*tap)));

    report.stepHeader("3. LIVE CAPTURE — unmuted tap in an aggregate, afplay tone as the producer");
    // The same value sets the aggregate's nominal rate and serves as the reference for the
    // effective-rate check below.
    const double rate = defaultRate();
    // The null ring means that captured audio is measured and then dropped. At most 8192 frames
    // are taken from one callback, and no priming silence is needed.
    CATapSpikeContext context(nullptr, 8192, 0);
    const auto aggregate = makeSpikeAggregate(*uid, report, "capture", rate);
    if (!aggregate) {
        server.destroyProcessTap(*tap);
        return;
    }
    const auto proc = startProc(*aggregate, &spikeCaptureIOProc, context);
    if (!proc) {
        report.fail("  FAIL — capture IOProc create/start failed");
        server.destroyAggregateDevice(*aggregate);
        server.destroyProcessTap(*tap);
        return;
    }
    SelfTestTonePlayer player;
    // The window is cleared before the producer starts, so the RMS below covers the whole wait,
    // including any silence delivered while the player process starts up.
    context.resetWindow();
    context.armWake();
    report.check(player.start(8, 440), "afplay tone producer spawned");
    spikeSleep(3.0);
    const std::int64_t callbacks = context.captureCallbackCount.load();
    report.check(callbacks > 0, fmt::format("tap delivered callbacks ({} in 3 s)", callbacks));
    const double left = context.windowRMS(0), right = context.windowRMS(1);
    // Each side is judged alone, so one dead channel fails the check even when the other is loud.
    // The threshold of 0.01 is -40 dB relative to an RMS of 1.0.
    report.check(left > 0.01 && right > 0.01,
                 fmt::format("live audio captured on both channels (window RMS L {:.4f}, R {:.4f})",
                             left, right));
    const std::int64_t frames = context.captureFramesTotal.load();
    report.log(fmt::format("  delivered: {} ch, {} frames, avg {} frames/callback",
                           context.deliveredChannels.load(), frames,
                           callbacks > 0 ? frames / callbacks : 0));
    const std::uint64_t first = context.captureFirstHostTime.load();
    const std::uint64_t last = context.captureLastHostTime.load();
    // Two distinct stamps and some frames are needed to work out a rate; otherwise the check is
    // left out, and the callback and level checks above carry the verdict.
    if (first < last && frames > 0) {
        const double elapsed = double(last - first) * hostTickSeconds();
        // The frames of all callbacks are divided by the time from the first stamp to the last,
        // which is one callback period short. With 281 callbacks of 512 frames at 48000 Hz, 143872
        // frames over 2.987 s give about 48171 Hz, well inside the 5% allowed. A span of 0.5 s or
        // less yields 0 and fails the check.
        const double effective = elapsed > 0.5 ? double(frames) / elapsed : 0.0;
        report.check(std::fabs(effective - rate) / rate < 0.05,
                     fmt::format("effective capture rate {:.0f} Hz ≈ aggregate nominal {:.0f} Hz",
                                 effective, rate));
    }

    report.stepHeader("4. DORMANCY — callbacks at system silence, wake latency on resume");
    player.stop();
    // Gives the tail of the tone time to pass before the quiet window opens.
    spikeSleep(2.0);
    context.resetWindow();
    // resetWindow leaves the callback counter running, so the quiet period is counted as a
    // difference between two readings.
    const std::int64_t c0 = context.captureCallbackCount.load();
    spikeSleep(1.5);
    const std::int64_t quiet = context.captureCallbackCount.load() - c0;
    const double quietRMS = context.windowRMS();
    // Sound from another program would keep the tap busy and say nothing about silence, so a
    // window louder than 0.001 is noted as unmeasurable and not judged.
    if (context.windowFrames.load() > 0 && quietRMS > 0.001)
        report.note(fmt::format("other system audio was active during the quiet window (RMS "
                                "{:.4f}) — dormancy unmeasurable this run",
                                quietRMS));
    else
        report.log(fmt::format("  quiet window: {} callbacks in 1.5 s → {}", quiet,
                               quiet != 0
                                   ? "tap keeps ticking with silence (no dormancy on this OS)"
                                   : "tap goes fully DORMANT at silence (watchdog contract "
                                     "required on the main path)"));
    // Clears any wake stamp left from the step 3 tone, so that the next nonzero capture sets a new
    // one.
    context.armWake();
    // Read before the player is launched, which is why the reported latency includes the start of
    // its process.
    const std::uint64_t t0 = audio::hostTimeNow();
    player.start(3, 440);
    spikeSleep(1.5);
    const std::uint64_t woke = context.wakeFirstNonzeroHostTime.load();
    // The stamp stays 0 when nothing was heard, so this comparison also keeps the unsigned
    // subtraction below from wrapping. A stamp 180000000 ticks after t0 is reported as 180 ms.
    if (woke > t0)
        report.log(fmt::format("  PASS — capture woke with audio {:.0f} ms after afplay spawn "
                               "(includes process startup)",
                               double(woke - t0) * hostTickSeconds() * 1000.0));
    else
        report.fail("  FAIL — no audio captured within 1.5 s of the producer resuming");
    player.stop();
    // Taken down in reverse order of creation: the callback, then the aggregate that uses the tap,
    // then the tap.
    stopProc(*aggregate, *proc);
    server.destroyAggregateDevice(*aggregate);
    server.destroyProcessTap(*tap);
    report.note("capture-phase teardown done");
}

// --- Steps 5 and 6 ---

void muteChain(SelfCheckReport& report) {
    auto& server = audio::AudioServer::current();
    report.stepHeader("5. MUTE + REPLAY — .mutedWhenTapped global tap, replay on the physical "
                      "default output");
    const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!output) {
        report.fail("  FAIL — no default output device");
        return;
    }
    const std::string uid = deviceUID(*output).value_or("?");
    // Judged by what the device is, not by its name: a server's own speakers may carry any
    // name (a test session's are "tavrin-test-speakers"), and every device of Tavrin's is
    // virtual.
    if (AudioEngine::findProductDeviceID() == output || isVirtualDevice(*output)) {
        report.note("default output is a loopback (" + uid +
                    ") — replaying into it would feed it back. Disable Tavrin routing and "
                    "re-run; §5 SKIPPED");
        return;
    }
    const auto nominal = nominalSampleRate(*output);
    // Falls back to 48000 when the rate is missing or zero, because the cushion latency below
    // divides by it.
    const double rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    report.log(fmt::format("  replay device: {} @ {} Hz", uid, std::int64_t(rate)));
    // Declared before the context, so it is destroyed after the context that holds a plain pointer
    // to it. The capture callback writes to it and the output callback reads from it.
    const detail::RingPtr ring(ringBufferCreate(16384, 2));
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    // The last argument is a cushion of 2048 silent frames, written ahead of the first captured
    // audio; at 48000 Hz that is 42.7 ms.
    CATapSpikeContext context(ring.get(), 8192, 2048);
    // The replay runs before there is anything to play. Its reads find the ring empty until
    // capture begins, which is the startup zero-fill mentioned in the underrun line.
    const auto outputProc = startProc(*output, &spikeOutputIOProc, context);
    if (!outputProc) {
        report.fail("  FAIL — output IOProc create/start failed on the default output");
        return;
    }
    std::optional<AudioObjectID> self = processObject(getpid());
    // One immediate lookup is followed by up to 14 more, 0.1 s apart, so the process object has
    // about 1.4 s to appear.
    for (int i = 0; i < 14 && !self; ++i) {
        spikeSleep(0.1);
        self = processObject(getpid());
    }
    if (!self) {
        spikeSleep(0.1);
        report.fail("  FAIL — own process object never appeared — cannot safely create a muted "
                    "global tap (feedback risk); §5 aborted");
        stopProc(*output, *outputProc);
        return;
    }
    report.log("  PASS — self process object resolved for exclusion");
    audio::OSStatus status = 0;
    // This process must be excluded: it plays the captured audio on the very output being tapped,
    // and capturing that again would form a loop.
    const auto tap = createTap({*self}, "Tavrin-TapSpike-mute",
                               audio::ProcessTapDescription::MuteBehavior::mutedWhenTapped, status);
    const auto tapUIDText = tap ? tapUID(*tap) : std::nullopt;
    if (!tap || !tapUIDText) {
        report.fail(fmt::format("  FAIL — muted tap creation failed (status {})", status));
        if (tap)
            server.destroyProcessTap(*tap);
        stopProc(*output, *outputProc);
        return;
    }
    report.log("  PASS — muted-when-tapped global tap created");
    const auto aggregate = makeSpikeAggregate(*tapUIDText, report, "mute+replay", rate);
    if (!aggregate) {
        server.destroyProcessTap(*tap);
        stopProc(*output, *outputProc);
        return;
    }
    // Uses the same context as the output callback, which is what joins capture to replay through
    // the ring.
    const auto captureProc = startProc(*aggregate, &spikeCaptureIOProc, context);
    if (!captureProc) {
        report.fail("  FAIL — mute-phase capture IOProc create/start failed");
        server.destroyAggregateDevice(*aggregate);
        server.destroyProcessTap(*tap);
        stopProc(*output, *outputProc);
        return;
    }
    // What the speakers hear over the same window: the replay alone, at the level the tap
    // captured. A tap that did not mute would add the tone itself.
    audio::MachineControl& machine = server.machineControl();
    // At least two channels are required because the level loop below reads samples 0 and 1 of
    // every frame.
    const bool listening =
        machine.monitorOutput(*output) && machine.monitoredChannels(*output) >= 2;
    SelfTestTonePlayer player;
    (void)machine.takeMonitoredFrames(*output);
    // The window is reset right after the old monitored frames are discarded, so that the captured
    // and the heard levels describe the same stretch of time.
    context.resetWindow();
    player.start(8, 330);
    spikeSleep(4.0);
    const double left = context.windowRMS(0), right = context.windowRMS(1);
    const std::vector<float> heard = machine.takeMonitoredFrames(*output);
    report.check(left > 0.01 && right > 0.01,
                 fmt::format("tap still receives audio on both channels while muting the source "
                             "(window RMS L {:.4f}, R {:.4f})",
                             left, right));
    const std::int64_t outputs = context.outputCallbackCount.load();
    report.check(outputs > 0, fmt::format("replay output IOProc ran ({} callbacks)", outputs));
    const std::uint64_t written = ringBufferWritePosition(ring.get());
    const std::uint64_t read = ringBufferReadPosition(ring.get());
    const std::uint64_t underrun = ringBufferUnderrunFrames(ring.get());
    const std::uint64_t overrun = ringBufferOverrunFrames(ring.get());
    report.log(fmt::format("  ring: written {}, underrun {}, dropped {}, fill {} frames", written,
                           underrun, overrun, ringBufferAvailableFrames(ring.get())));
    // The priming silence alone accounts for 2048 frames, so only a larger count shows that
    // captured audio reached the ring.
    report.check(written > 2048, "captured audio flowed through the ring");
    report.check(overrun == 0, "no ring overflow");
    // Guards the division when the output callback has read nothing yet.
    if (read > 0)
        report.check(double(underrun) / double(read) < 0.5,
                     fmt::format("post-start underrun fraction sane ({:.1f}% of frames read, "
                                 "startup zero-fill included)",
                                 100.0 * double(underrun) / double(read)));
    report.log(fmt::format("  cushion latency (spike-chosen prime): ≈ {:.1f} ms + device buffers",
                           2048.0 / rate * 1000.0));
    // Without the monitored speakers nothing can show that the tone is heard just once, so this
    // counts as a failure and not as a skip.
    if (!listening) {
        report.fail(std::string("  FAIL — the speakers ") + eqcheck::kCannotListenLine);
    } else {
        const std::uint32_t channels = machine.monitoredChannels(*output);
        // The heard samples are interleaved by the device's channel count; channels after the
        // first two are left out of the sums.
        const std::size_t frames = heard.size() / channels;
        std::array<double, 2> sum{};
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t side = 0; side < 2; ++side)
                sum[side] +=
                    double(heard[f * channels + side]) * double(heard[f * channels + side]);
        const auto db = [](double rms) {
            // The floor turns silence into -180 dB where log10(0) would give minus infinity, so
            // the difference of two silent levels is 0 and not NaN. That case passes the
            // comparison below, but the capture level check above has already failed it.
            return 20.0 * std::log10(std::max(rms, 1e-9));
        };
        std::array<double, 2> offDB{};
        for (std::size_t side = 0; side < 2; ++side)
            offDB[side] = db(frames > 0 ? std::sqrt(sum[side] / double(frames)) : 0.0) -
                          db(context.windowRMS(side));
        // Heard level minus captured level. Speakers at 0.1 against a capture of 0.1 give 0 dB and
        // pass; twice the amplitude, 0.2 against 0.1, gives +6.0 dB and fails.
        report.check(std::fabs(offDB[0]) < 1.0 && std::fabs(offDB[1]) < 1.0,
                     fmt::format("the speakers hear the tone once, through the replay, on both "
                                 "channels (L {:+.1f} dB, R {:+.1f} dB from what the tap captured)",
                                 offDB[0], offDB[1]));
    }
    player.stop();
    // Lets the tone and the audio still in the ring run out before the decay window is opened.
    spikeSleep(1.5);
    context.resetWindow();
    spikeSleep(1.0);
    const double decay = context.windowRMS();
    // If the replay were captured again, the tone would keep circulating through the ring after
    // its source had stopped. A tap that delivers no callbacks at all reads as 0 and passes.
    report.check(decay < 0.001, fmt::format("no self-capture feedback: capture decays to silence "
                                            "after the source stops (RMS {:.5f})",
                                            decay));

    report.stepHeader("6. TEARDOWN");
    // The calls are made one by one, and not through stopProc, so that their statuses can be
    // checked. Capture is dismantled first and the replay last; the ring and the context outlive
    // both, being locals of this function.
    const audio::OSStatus s1 = server.stopIOProc(*aggregate, *captureProc);
    server.destroyIOProc(*aggregate, *captureProc);
    const audio::OSStatus s2 = server.destroyAggregateDevice(*aggregate);
    const audio::OSStatus s3 = server.destroyProcessTap(*tap);
    const audio::OSStatus s4 = server.stopIOProc(*output, *outputProc);
    server.destroyIOProc(*output, *outputProc);
    report.check(s1 == 0 && s2 == 0 && s3 == 0 && s4 == 0,
                 fmt::format("all audio server objects destroyed cleanly (statuses {}/{}/{}/{})",
                             s1, s2, s3, s4));
}

} // namespace

// Neither chain returns a result, so a failure in the first does not keep the second from running.
// The verdict comes last, once every check has been reported.
void CATapSpike::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — process-tap capture spike", kRuleLength);
    stepAvailability(report);
    captureChain(report);
    muteChain(report);
    report.log("");
    report.log("BY-EAR CHECKLIST (the spike cannot assert these):");
    report.log("  • Any audio played NOW must be audible directly (taps destroyed ⇒ the audio "
               "server unmuted).");
    report.result(kRuleLength);
}

} // namespace tavrin::selfcheck
