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
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fmt/format.h>
#include <memory>
#include <optional>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

/// What one channel pair heard over a window.
struct Levels {
    double left = 0;
    double right = 0;
    /// A tone counts as heard only when the quieter channel heard it ...
    double quietest() const { return std::min(left, right); }
    /// ... and as gone only when the louder one is silent.
    double loudest() const { return std::max(left, right); }
};

/// Running sums of squares of the first two channels of interleaved frames.
struct LevelSums {
    double left = 0;
    double right = 0;
    std::int64_t frames = 0;

    void add(const float* interleaved, std::size_t count, std::uint32_t channels) {
        for (std::size_t f = 0; f < count; ++f) {
            const float* frame = interleaved + f * channels;
            left += double(frame[0]) * double(frame[0]);
            right += double(frame[1]) * double(frame[1]);
        }
        frames += std::int64_t(count);
    }
    Levels rms() const {
        if (frames <= 0)
            return {};
        return {std::sqrt(left / double(frames)), std::sqrt(right / double(frames))};
    }
};

/// What hears whether a sound really reaches the output. The plug-in's device, when it
/// is the default output: a tone played to the default lands in it, and its loopback
/// returns what it received. Otherwise the default output's own speakers, where the
/// machine can hear them (a real server's monitor of a real output).
class Instrument {
public:
    enum class Kind { loopback, speakers };

    /// Nothing when neither can be used; `pluginMissing` says whether the plug-in's
    /// device exists at all.
    static std::optional<Instrument> find(bool* pluginMissing) {
        const auto device = AudioEngine::findProductDeviceID();
        *pluginMissing = !device;
        if (!device)
            return std::nullopt;
        const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
        if (!output)
            return std::nullopt;
        if (*output == *device)
            return Instrument(Kind::loopback, *device);
        auto& machine = audio::AudioServer::current().machineControl();
        if (isVirtualDevice(*output) || !machine.monitorOutput(*output) ||
            machine.monitoredChannels(*output) < 2)
            return std::nullopt;
        return Instrument(Kind::speakers, *output);
    }

    Instrument(Instrument&&) = default;
    ~Instrument() { stop(); }

    /// Begins listening. False when the loopback cannot be captured.
    bool start() {
        if (kind_ == Kind::speakers)
            return machine().monitorOutput(device_);
        if (!ring_)
            ring_.reset(ringBufferCreate(kRingFrames, 2));
        if (!ring_)
            return false;
        probe_ = std::make_unique<DeviceCaptureSource>(device_, InputChannelMode::stereo, false);
        return probe_->start(ring_.get(), kCaptureRate, 2);
    }
    void stop() {
        if (probe_)
            probe_->stop();
        probe_.reset();
    }
    bool hasRing() const { return kind_ == Kind::speakers || ring_ != nullptr; }

    /// What reached the output during a window of `seconds`, per channel: what was heard
    /// before is dropped, then fresh frames are taken (as many as the window holds, the
    /// loopback's at most its ring's capacity; a loaded machine gets a generous limit to
    /// deliver them).
    Levels measure(double seconds) {
        return kind_ == Kind::speakers ? measureSpeakers(seconds) : measureLoopback(seconds);
    }

    /// Returns once a tenth of a second heard sound on both channels, or at a generous
    /// limit: a player that a loaded machine starts late is not measured as silence.
    void waitUntilHeard() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (measure(0.1).quietest() <= 0.01 && std::chrono::steady_clock::now() < limit) {
        }
    }

private:
    Instrument(Kind kind, AudioObjectID device)
        : kind_(kind)
        , device_(device) {
        if (kind == Kind::speakers)
            rate_ = nominalSampleRate(device).value_or(kCaptureRate);
    }
    static audio::MachineControl& machine() {
        return audio::AudioServer::current().machineControl();
    }

    Levels measureLoopback(double seconds) {
        FrameRing* ring = ring_.get();
        TapCaptureSelfTest::drainRing(ring);
        const auto wanted = std::min<std::uint32_t>(std::uint32_t(seconds * kCaptureRate),
                                                    ringBufferCapacityFrames(ring));
        dispatch::waitUntil([ring, wanted] { return ringBufferAvailableFrames(ring) >= wanted; },
                            dispatch::Seconds(10.0));
        std::array<float, 8192> scratch{};
        LevelSums sums;
        while (const std::uint32_t available = ringBufferAvailableFrames(ring)) {
            const std::uint32_t got =
                ringBufferRead(ring, scratch.data(), std::min<std::uint32_t>(available, 4096));
            if (got == 0)
                break;
            sums.add(scratch.data(), got, 2);
        }
        return sums.rms();
    }

    Levels measureSpeakers(double seconds) {
        auto& control = machine();
        const std::uint32_t channels = control.monitoredChannels(device_);
        if (channels < 2)
            return {};
        (void)control.takeMonitoredFrames(device_);
        const std::uint64_t from = control.monitoredFrameCount(device_);
        const auto wanted = std::uint64_t(seconds * rate_);
        dispatch::waitUntil([&] { return control.monitoredFrameCount(device_) - from >= wanted; },
                            dispatch::Seconds(10.0));
        const std::vector<float> heard = control.takeMonitoredFrames(device_, wanted);
        LevelSums sums;
        sums.add(heard.data(), heard.size() / channels, channels);
        return sums.rms();
    }

    Kind kind_;
    AudioObjectID device_;
    double rate_ = kCaptureRate;
    detail::RingPtr ring_;
    std::unique_ptr<DeviceCaptureSource> probe_;
};

/// Starts the step's instrument, or says why the step cannot measure (nothing when it
/// can).
std::optional<Instrument> startInstrument(SelfCheckReport& report, Instrument instrument) {
    if (!instrument.start()) {
        if (!instrument.hasRing()) {
            report.fail("  FAIL — probe ring create failed");
            return std::nullopt;
        }
        report.note("could not capture the Tavrin loopback (mic consent missing?); SKIPPED");
        return std::nullopt;
    }
    return instrument;
}

} // namespace

// --- Step 6 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepMuteProof(SelfCheckReport& report) {
    report.stepHeader("6. MUTE PROOF — the Tavrin loopback measures the device going silent while "
                      "tapped");
    bool pluginMissing = false;
    auto found = Instrument::find(&pluginMissing);
    if (pluginMissing) {
        report.note("Tavrin driver not installed — no instrument to measure with; SKIPPED");
        return;
    }
    if (!found) {
        report.note("default output is not the Tavrin device — a tone would not land in the "
                    "loopback; SKIPPED (select Tavrin as output and re-run)");
        return;
    }
    auto probe = startInstrument(report, std::move(*found));
    if (!probe)
        return;
    SelfTestTonePlayer player;
    player.start(12, 440);
    probe->waitUntilHeard();
    sleep(1.5);
    const Levels baseline = probe->measure(0.8);
    report.check(baseline.quietest() > 0.01,
                 fmt::format("baseline: the tone reaches the output device untapped (RMS {:.4f})",
                             baseline.quietest()));

    SystemTapCaptureSource muter(SystemTapCaptureSource::Role::capture);
    const detail::RingPtr muterRing(ringBufferCreate(kRingFrames, 2));
    if (!muterRing || !startTap(muter, muterRing.get(), kCaptureRate)) {
        report.fail("  FAIL — mute-tap failed to start");
        muter.stop();
        player.stop();
        return;
    }
    sleep(1.2);
    resetMeter(muter);
    const Levels tapped = probe->measure(0.8);
    const double tapRMS = meterRMS(muter);
    report.check(tapRMS > 0.01,
                 fmt::format("while tapped, the TAP still hears the tone (RMS {:.4f})", tapRMS));
    report.check(tapped.loudest() < 0.05 * baseline.quietest(),
                 fmt::format("while tapped, the DEVICE goes silent — muting is real, nothing plays "
                             "twice (RMS {:.5f} vs baseline {:.4f})",
                             tapped.loudest(), baseline.quietest()));
    muter.stop();
    sleep(1.0);
    const Levels after = probe->measure(0.8);
    report.check(after.quietest() > 0.01, fmt::format("after teardown the device hears the tone "
                                                      "again — unmute is automatic (RMS {:.4f})",
                                                      after.quietest()));
    player.stop();
}

// --- Step 7 ----------------------------------------------------------------------------

void TapCaptureSelfTest::stepCrashSafety(SelfCheckReport& report) {
    report.stepHeader("7. CRASH SAFETY — SIGKILL with a live mute-tap must not strand the user's "
                      "audio");
    bool pluginMissing = false;
    auto found = Instrument::find(&pluginMissing);
    if (!found) {
        report.note("needs the Tavrin device as the default output to measure; SKIPPED");
        return;
    }
    auto probe = startInstrument(report, std::move(*found));
    if (!probe)
        return;
    SelfTestTonePlayer player;
    player.start(14, 440);
    probe->waitUntilHeard();
    sleep(1.5);
    const Levels baseline = probe->measure(0.6);
    if (!(baseline.quietest() > 0.01)) {
        report.fail(fmt::format("  FAIL — baseline tone not reaching the device (RMS {:.4f}) — "
                                "cannot run the experiment",
                                baseline.quietest()));
        player.stop();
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
        return;
    }
    dispatch::waitUntil([&] { return live || failed || child.state() == QProcess::NotRunning; },
                        dispatch::Seconds(30.0));
    report.check(live, fmt::format("the hold-mute child came up with its tap live (pid {})",
                                   child.processId()));
    const auto killChild = [&] {
        const bool running = child.state() == QProcess::Running;
        if (running)
            ::kill(pid_t(child.processId()), SIGKILL);
        child.waitForFinished(10000);
        const bool killed = running && child.exitStatus() == QProcess::CrashExit;
        report.check(killed, "child SIGKILLed with its tap still live (no teardown ran)");
    };

    if (audio::AudioServer::current().machineControl().sharedWithChildProcesses()) {
        // The child's tap is on the server this process hears: its muting, and what the
        // server gives back when the child dies, are measured as they are.
        sleep(1.2);
        const Levels muted = probe->measure(0.6);
        report.check(muted.loudest() < 0.05 * baseline.quietest(),
                     fmt::format("the child's tap really muted the device (RMS {:.5f} vs "
                                 "baseline {:.4f})",
                                 muted.loudest(), baseline.quietest()));
        killChild();
        sleep(2.0);
        const Levels after = probe->measure(0.8);
        report.check(after.quietest() > 0.5 * baseline.loudest(),
                     fmt::format("audio RETURNED on its own after the kill — a crash cannot "
                                 "strand the computer muted (RMS {:.4f} vs baseline {:.4f})",
                                 after.quietest(), baseline.loudest()));
        player.stop();
        return;
    }
    killChild();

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
    const Levels muted = probe->measure(0.6);
    report.check(muting && muted.loudest() < 0.05 * baseline.quietest(),
                 fmt::format("the held tap really muted the device (RMS {:.5f} vs baseline {:.4f})",
                             muted.loudest(), baseline.quietest()));
    if (!audio::AudioServer::current().machineControl().endOwnAudioObjects()) {
        report.note("SKIP — this audio server cannot end a living process's audio objects, so "
                    "whether audio returns after a kill is not measured here");
        muter.stop();
        player.stop();
        return;
    }
    // The probe's own callback went with the process; it is started again, as a relaunch
    // would, to listen.
    probe->stop();
    const bool listening = probe->start();
    sleep(1.0);
    const Levels after = listening ? probe->measure(0.8) : Levels{};
    report.check(after.quietest() > 0.5 * baseline.loudest(),
                 fmt::format("audio RETURNED on its own after the kill — a crash cannot strand the "
                             "computer muted (RMS {:.4f} vs baseline {:.4f})",
                             after.quietest(), baseline.loudest()));
    muter.stop();
    player.stop();
}

} // namespace tavrin::selfcheck
