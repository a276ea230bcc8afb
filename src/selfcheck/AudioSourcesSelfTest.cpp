/*
 * Runs five steps in a fixed order and reports each finding as a pass or fail check. Settings are
 * saved by one app state and read back by a second, the chooser is asked for producers, a
 * generated tone is played through a real ring, and the input devices are listed and the first one
 * recorded. The steps share no state, and each one that needs a tone writes its own file and
 * removes it. Signal checks follow one pattern: a producer fills a ring, readRing drains it on the
 * calling thread into counters, and the verdict is drawn once the window has ended.
 */
#include "selfcheck/AudioSourcesSelfTest.h"

#include "appstate/AppState.h"
#include "appstate/MixerController.h"
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/AudioSourcesCapture.h"
#include "devices/FilePlayerSource.h"
#include "devices/InputDeviceCaptureSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "selfcheck/FloatWavFile.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/SelfTestAppState.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/AppMixerStateJson.h"
#include "state/AudioSourcesState.h"
#include "state/json/JsonText.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

constexpr double kEngineRate = 48000.0;
// Also sizes the scratch buffer in readRing: 1024 stereo frames are 2048 floats.
constexpr std::uint32_t kReadFrames = 1024;
// The producers run in real time; a loaded two-core machine gets twice the time a
// quiet one needs before a window counts as ended. These are limits, not verdicts.
constexpr double kToneWindowSeconds = 10.0;
constexpr double kSilenceWindowSeconds = 6.0;
constexpr double kLiveWindowSeconds = 6.0;
constexpr double kPollSeconds = 0.005;

// A random UUID in the name keeps two calls, or two runs at the same time, from sharing a file.
// The prefix is joined straight onto the folder string; no separator is added here.
QString freshName(const char* prefix, const char* suffix) {
    return SelfCheckSandbox::suiteTemporaryFolder() + QString::fromLatin1(prefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces) + QString::fromLatin1(suffix);
}

// Takes the optional that writeTone returns, so callers can clean up without testing whether the
// tone was written.
void removeFile(const std::optional<QString>& path) {
    if (path)
        QFile::remove(*path);
}

/// Reads what the ring holds, at most kReadFrames at a time, until `enough` says so or
/// `seconds` pass; `take` sees each chunk (interleaved stereo). Empty polls wait 5 ms
/// in the event loop.
template <class Take, class Enough>
void readRing(FrameRing* ring, double seconds, Take&& take, Enough&& enough) {
    // Reused for every chunk, so the span given to `take` is valid only during that call.
    std::array<float, 2 * kReadFrames> scratch{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // `enough` is asked first, so a condition that already holds reads nothing. Running out of
    // time is not reported: callers must judge by what `take` gathered.
    while (!enough() && std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t available = std::min(ringBufferAvailableFrames(ring), kReadFrames);
        if (available == 0) {
            // The predicate is never true, which turns the wait into a plain pause that still lets
            // events be handled.
            dispatch::waitUntil([] { return false; }, dispatch::Seconds(kPollSeconds));
            continue;
        }
        // The span is built from the count actually read, so a short read never passes on stale
        // samples from an earlier chunk.
        const std::uint32_t got = ringBufferRead(ring, scratch.data(), available);
        take(std::span<const float>(scratch.data(), std::size_t(2 * got)));
    }
}

} // namespace

std::vector<float> AudioSourcesSelfTest::toneSamples(std::int64_t frames, double sampleRate) {
    // A negative frame count gives an empty vector instead of wrapping to a huge size.
    std::vector<float> out(std::size_t(2 * std::max<std::int64_t>(frames, 0)));
    const double w = 2764.601535159018 / sampleRate; // 2π·440 / rate
    // The phase is computed from the index rather than summed up, so rounding errors do not build
    // up over a long tone.
    for (std::int64_t i = 0; i < frames; ++i) {
        const float s = float(std::sin(double(i) * w)) * 0.5f;
        out[std::size_t(2 * i)] = s;
        out[std::size_t(2 * i + 1)] = s;
    }
    return out;
}

std::optional<QString> AudioSourcesSelfTest::writeTone(std::int64_t frames, double sampleRate) {
    const QString path = freshName("tavrin-sources-selftest-", ".wav");
    // The writer answers with an error text; an empty one means success.
    if (!writeFloatWAV(path, toneSamples(frames, sampleRate), sampleRate).isEmpty())
        return std::nullopt;
    return path;
}

// A step that returns early does not hold back the later ones, and the result line must come last
// because it closes the report.
void AudioSourcesSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Audio Sources self-test", kRuleLength);
    stepState(report);
    stepChooser(report);
    stepFileFeed(report);
    stepInputList(report);
    stepLiveInput(report);
    report.result(kRuleLength);
}

// --- Step 1 ----------------------------------------------------------------------------

void AudioSourcesSelfTest::stepState(SelfCheckReport& report) {
    report.stepHeader("1. STATE — round-trip, tolerant decode, relaunch recall", true);
    const QString stateFile = freshName("tavrin-sources-state-", ".json");
    const QString presets = freshName("tavrin-sources-presets-", "");

    const auto unknown = json::parseJsonText(R"({"kind": "quantumLink"})");
    // A parse failure becomes an empty optional, so it fails the check below instead of
    // dereferencing a missing value.
    const auto decoded = unknown.ok() ? json::decodeJson<AudioSourcesState>(*unknown.value)
                                      : std::optional<AudioSourcesState>{};
    report.check("unknown future kind decodes to .system",
                 decoded && decoded->kind == AudioSourceKind::system, {});

    const std::optional<QString> tone = writeTone(4800, 48000);
    {
        // The inner scope ends this state before the second one opens the same two paths, which
        // imitates quitting and starting again.
        const auto first = makeSelfTestAppState(stateFile, presets);
        MixerController& mixer = first->state().mixer();
        mixer.setAudioSourceKind(AudioSourceKind::file);
        if (tone)
            mixer.setAudioSourceFilePath(*tone);
        mixer.setAudioSourceFileLoops(false);
        // The second state learns the choices through the files at these paths, so they must be
        // written before this state is destroyed.
        first->state().flushOnTerminate();
    }
    {
        const auto second = makeSelfTestAppState(stateFile, presets);
        const MixerController& mixer = second->state().mixer();
        const AudioSourcesState& recalled = mixer.audioSources();
        report.check("file mode recalled", recalled.kind == AudioSourceKind::file, {});
        // A missing path counts as an empty string on both sides: with no tone written, a recalled
        // state without a path matches too.
        report.check("file path recalled",
                     recalled.filePath.value_or(QString()) == tone.value_or(QString()), {});
        report.check("loop choice recalled", !recalled.fileLoops, {});
        // No player object may exist after merely loading a state in file mode; restoring the
        // choice must not build one.
        report.check("relaunch never auto-plays (transport is transient)",
                     mixer.audioSourcesCapture().filePlayer() == nullptr, {});
    }
    removeFile(tone);
    QFile::remove(stateFile);
    QDir(presets).removeRecursively();
}

// --- Step 2 ----------------------------------------------------------------------------

void AudioSourcesSelfTest::stepChooser(SelfCheckReport& report) {
    report.stepHeader("2. CHOOSER — precedence + graceful degradation", true);
    AudioSourcesCapture capture(
        [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); });
    const CapturePosture posture = CapturePosture::driverLoopback;
    // Stands for the system choice. The two states below are copies of it that change the kind and
    // the one parameter that kind needs.
    const AudioSourcesState defaults;
    report.check("system yields no override (mixer/loopback decide)",
                 capture.inputSource(defaults, posture) == nullptr, {});

    AudioSourcesState missingDevice = defaults;
    missingDevice.kind = AudioSourceKind::inputDevice;
    // Matches no device, so the lookup has to fail, and the chooser must answer with null as it
    // does for the system choice.
    missingDevice.inputDeviceUID = QStringLiteral("not-a-real-device-uid");
    report.check("missing input device degrades to no override",
                 capture.inputSource(missingDevice, posture) == nullptr, {});

    const std::optional<QString> tone = writeTone(4800, 48000);
    if (!tone) {
        report.check("tone WAV generated", false, {});
        return;
    }
    AudioSourcesState file = defaults;
    file.kind = AudioSourceKind::file;
    file.filePath = *tone;
    report.check("file mode yields a producer", capture.inputSource(file, posture) != nullptr, {});
    // Holding a shared pointer keeps the first player alive, so a replacement could not land at
    // the same address and pass the comparison below.
    const std::shared_ptr<FilePlayerSource> before = capture.filePlayer();
    // Same state and posture a second time. The returned source is ignored; what matters is
    // whether the call replaced the player.
    capture.inputSource(file, posture);
    report.check("player survives re-engagement (reroute posture)",
                 before != nullptr && capture.filePlayer() == before, {});
    removeFile(tone);
}

// --- Step 3 ----------------------------------------------------------------------------

void AudioSourcesSelfTest::stepFileFeed(SelfCheckReport& report) {
    report.stepHeader("3. FILE FEED — signal, looping, SRC, paused silence (real ring)", true);
    // Half a second at 44.1 kHz, deliberately not the engine's rate, so the player has to
    // resample: 22050 · 48000 / 44100 = 24000 frames.
    const std::optional<QString> tone = writeTone(22050, 44100);
    // Declared before the player, so it is destroyed after it, and the player's feeder never
    // outlives the ring it writes to.
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!tone || !ring) {
        report.check("fixtures created", false, {});
        removeFile(tone);
        return;
    }
    FilePlayerSource player(tone->toStdString(), true);
    player.playPause(); // playing from the start
    report.check("player starts", player.start(ring.get(), kEngineRate, 2), {});
    const std::int64_t total = player.transport().totalFrames;
    // The margin of under 100 frames, about 2 ms, leaves room for rounding in the resampler. An
    // unconverted length of 22050 would miss by 1950 and fail.
    report.check("length is engine-rate (≈24 000 frames for 0.5 s)",
                 std::llabs(total - 24000) < 100, std::to_string(total));

    std::int64_t frames = 0;
    bool toneSeen = false;
    // 48000 frames are twice the 24000-frame length, more than one pass of the file can supply.
    // The window stays open until a loud chunk has been seen as well.
    readRing(
        ring.get(), kToneWindowSeconds,
        [&](std::span<const float> chunk) {
            frames += std::int64_t(chunk.size() / 2);
            double sum = 0;
            for (const float s : chunk)
                sum += double(s) * double(s);
            // RMS over the samples of both channels in one chunk. A full 0.5 sine gives about
            // 0.354, so 0.1 is passed easily by the tone but not by silence or faint residue. Once
            // set, the flag stays set.
            if (sum > 0 && !toneSeen && !chunk.empty())
                toneSeen = std::sqrt(sum / double(chunk.size())) > 0.1;
        },
        [&] { return frames >= 48000 && toneSeen; });
    report.check("tone reaches the ring", toneSeen, {});
    report.check("looping keeps producing past EOF (≥2× file length)", frames > 47999,
                 std::to_string(frames) + " frames");

    player.playPause(); // paused
    dispatch::waitUntil([] { return false; }, dispatch::Seconds(0.1));
    // The feeder keeps running: the ring is emptied from this, the reading side. What
    // it queued before it saw the pause (a block under way and the short fade a pause
    // plays) is let through until a stretch of silence shows the pause took hold; a
    // feeder that never falls silent still fails the window below.
    ringBufferDiscardAvailable(ring.get());
    // Counts the silent frames in a row up to the newest one, and carries on across chunks. One
    // nonzero sample in either channel sets it back to 0. A single zero proves nothing, since the
    // sine itself passes through zero; 2048 frames, about 43 ms, do.
    std::int64_t quietRun = 0;
    readRing(
        ring.get(), kSilenceWindowSeconds,
        [&](std::span<const float> chunk) {
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
                quietRun = chunk[i] == 0.0f && chunk[i + 1] == 0.0f ? quietRun + 1 : 0;
        },
        [&] { return quietRun >= 2048; });
    // From here every sample counts: the settling is over, so any nonzero value is a failure.
    std::int64_t silent = 0;
    float peak = 0.0f;
    readRing(
        ring.get(), kSilenceWindowSeconds,
        [&](std::span<const float> chunk) {
            silent += std::int64_t(chunk.size() / 2);
            // std::max(peak, NaN) would return the old peak and hide a NaN. Storing the NaN makes
            // it stick, because later comparisons with it are false, and the peak == 0 check then
            // fails.
            for (const float s : chunk)
                peak = std::isnan(s) ? s : std::max(peak, std::fabs(s));
        },
        [&] { return silent >= 8192; });
    report.check("paused source still feeds the ring", silent > 8191,
                 std::to_string(silent) + " frames");
    // The peak would also be 0 had no frames arrived, so this verdict has meaning only together
    // with the frame count above.
    report.check("paused frames are pure silence", peak == 0.0f, "peak " + shortestFloatText(peak));
    player.stop();
    // Once stop() has returned its feeder is gone: nothing more reaches the ring.
    const std::uint64_t writtenAtStop = ringBufferWritePosition(ring.get());
    // Gives a straggling writer 0.1 s to move the write position; nothing reads the ring
    // meanwhile, and equal positions mean no frame was added.
    dispatch::waitUntil([] { return false; }, dispatch::Seconds(0.1));
    const std::uint64_t writtenAfter = ringBufferWritePosition(ring.get());
    report.check("stop() joins the feeder cleanly", writtenAfter == writtenAtStop,
                 std::to_string(writtenAfter - writtenAtStop) + " frames written after stop()");
    removeFile(tone);
}

// --- Step 4 ----------------------------------------------------------------------------

void AudioSourcesSelfTest::stepInputList(SelfCheckReport& report) {
    report.stepHeader("4. INPUT LIST — hardware inputs only, no loopback rings", true);
    const std::vector<DeviceListEntry> inputs = inputDeviceList();
    std::string names;
    for (const DeviceListEntry& entry : inputs)
        names += (names.empty() ? "" : ", ") + entry.name;
    report.log(fmt::format("  (found {} input device(s): {})", inputs.size(), names));
    const auto product = AudioEngine::findProductDeviceID();
    // Passes when the product device is not installed. Both checks here also pass on an empty
    // list, so a machine without inputs does not fail this step.
    report.check("Tavrin's own loopback is never a pickable source",
                 !product ||
                     std::none_of(inputs.begin(), inputs.end(),
                                  [&](const DeviceListEntry& e) { return e.id == *product; }),
                 {});
    // The channel count is asked of the device itself, not taken from the list entry.
    report.check("every listed device really has input channels",
                 std::all_of(inputs.begin(), inputs.end(),
                             [](const DeviceListEntry& e) {
                                 return channelCount(e.id, audio::kScopeInput) > 0;
                             }),
                 {});
}

// --- Step 5 ----------------------------------------------------------------------------

void AudioSourcesSelfTest::stepLiveInput(SelfCheckReport& report) {
    report.stepHeader("5. LIVE INPUT — real hardware capture (guarded by existing mic consent)",
                      true);
    namespace permissions = platform::permissions;
    // The consent state is only read, never requested. Anything but authorized logs a line and
    // leaves without a check, so a skip does not count as a failure.
    if (permissions::state(permissions::PermissionKind::microphone) !=
        permissions::PermissionState::authorized) {
        report.log("  (skipped: microphone consent not already granted — the self-test never "
                   "prompts)");
        return;
    }
    const std::vector<DeviceListEntry> inputs = inputDeviceList();
    if (inputs.empty()) {
        report.log("  (skipped: no hardware input device present)");
        return;
    }
    const DeviceListEntry& device = inputs.front();
    const detail::RingPtr ring(ringBufferCreate(kRingFrames, 2));
    if (!ring) {
        report.check("ring created", false, {});
        return;
    }
    const auto nominal = nominalSampleRate(device.id);
    // Capture runs at the device's own rate; a missing, zero or negative one falls back to 48 kHz.
    const double rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    InputDeviceCaptureSource capture(device.id, InputChannelMode::stereo);
    // Shared with the callback because the answer may come after the wait has given up and this
    // method has returned. Empty means no answer yet, which is distinct from a refusal.
    auto answer = std::make_shared<std::optional<bool>>();
    capture.startAsync(ring.get(), rate, 2, [answer](bool started) { *answer = started; });
    dispatch::waitUntil([answer] { return answer->has_value(); }, dispatch::Seconds(10.0));
    // No answer within ten seconds counts as not started.
    const bool started = answer->value_or(false);
    report.check("live capture starts on “" + device.name + "”", started, {});
    if (!started) {
        // Stopped even here, since a start that was merely slow could still be pending while the
        // ring goes out of scope.
        capture.stop();
        return;
    }
    std::int64_t frames = 0;
    // One sum per channel, so a dead channel cannot hide behind a live one.
    std::array<double, 2> sumSq{};
    readRing(
        ring.get(), kLiveWindowSeconds,
        [&](std::span<const float> chunk) {
            frames += std::int64_t(chunk.size() / 2);
            for (std::size_t i = 0; i + 1 < chunk.size(); i += 2) {
                sumSq[0] += double(chunk[i]) * double(chunk[i]);
                sumSq[1] += double(chunk[i + 1]) * double(chunk[i + 1]);
            }
        },
        [&] { return frames > 4799; });
    capture.stop();
    // A live input always carries something, if only its own noise (−120 dBFS is far
    // below any microphone's): frames of exact silence are a capture that delivers nothing.
    const double leftRMS = frames > 0 ? std::sqrt(sumSq[0] / double(frames)) : 0.0;
    // Each sum covers one channel, so it is divided by frames, not samples. With no frames the
    // level is 0, which fails the check instead of dividing by zero.
    const double rightRMS = frames > 0 ? std::sqrt(sumSq[1] / double(frames)) : 0.0;
    report.check("frames flow from the hardware input",
                 frames > 4799 && leftRMS > 1e-6 && rightRMS > 1e-6,
                 fmt::format("{} frames, RMS L {:.6f} R {:.6f}", frames, leftRMS, rightRMS));
}

} // namespace tavrin::selfcheck
