/*
 * Puts sound sources on the private PipeWire session and measures what reaches a device. Players
 * run as processes apart from the test, either through machine control or as a pacat client of the
 * PulseAudio socket. Hearing goes through one path: frames are taken from machine control's
 * monitor and judged against the reference path. The expect functions repeat listen() until the
 * levels fit, then assert on the last frames heard. listen() starts the monitoring itself, while
 * hearOnceSounding() reads a monitor without starting one.
 */
#include "platform/pipewire/PipeWirePlayers.h"

#include "platform/audio/AudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavrin::test {

namespace audio = platform::audio;
using platform::dispatch::waitUntil;

// The tone is one second long and looped by the constructor below, so a whole number of hertz
// joins without a click: 440 Hz ends after exactly 440 periods.
Player::Player(audio::pipewire::PipeWireMachineControl& machine, const std::string& name,
               double frequency, const std::string& sink)
    : Player(machine, name, stereoTone(frequency), sink) {}

Player::Player(audio::pipewire::PipeWireMachineControl& machine, const std::string& name,
               std::vector<float> frames, const std::string& sink)
    : machine_(machine) {
    audio::TestClientDescription description;
    description.name = name;
    description.bundleID = "test." + name;
    description.frames = std::move(frames);
    description.sampleRate = kSessionRate;
    description.loops = true;
    description.deviceUID = sink;
    client_ = machine.playTestClient(description);
    // A non-fatal check, since a constructor cannot return early through ASSERT. A refused player
    // keeps client_ at 0, which end() takes as nothing to stop.
    EXPECT_NE(client_, 0u) << "machine control refused the player " << name;
    pid_ = machine.testClientPID(client_);
    std::error_code error;
    // The error_code overload does not throw: when the link cannot be read, program_ is left
    // empty.
    program_ = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
}

void Player::end() {
    if (client_ != 0)
        machine_.stopTestClient(client_);
    // Zeroed so that the destructor, which calls end() again, does not stop the same client twice.
    // The pid and program stay readable after the end.
    client_ = 0;
}

std::string pulseSocket() {
    const char* server = std::getenv("PULSE_SERVER");
    // Only a local socket counts: "unix:/run/pulse" yields "/run/pulse", while a TCP address or a
    // bare path yields an empty result.
    if (server == nullptr || std::string_view(server).substr(0, 5) != "unix:")
        return {};
    const std::string path = server + 5;
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) ? path : std::string();
}

bool pulseServerAnswers() {
    const std::string path = pulseSocket();
    sockaddr_un address{};
    // The path must be strictly shorter than sun_path, so that at least one zero of the zeroed
    // address remains to end it.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    // Close-on-exec keeps the descriptor out of child processes started meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

namespace {

/// Two minutes of `frequency` at 0.25 on both channels, raw 16-bit stereo at the session's
/// rate, written once into the session's folder.
std::string toneFile(double frequency) {
    // Needs XDG_RUNTIME_DIR to be set. The name holds whole hertz, so 440.0 gives
    // pulse-tone-440.raw.
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse-tone-" +
                             std::to_string(int(frequency)) + ".raw";
    struct stat info{};
    // A file under the final name is complete, because it only gets that name once written, so it
    // can be reused as it is.
    if (::stat(path.c_str(), &info) == 0)
        return path;
    // One second, whole periods, repeated.
    const auto second = stereoTone(frequency, 0.25f, 1.0);
    std::vector<std::int16_t> pcm(second.size());
    // Full scale is 32767, so a peak of 0.25 becomes 8191.75 and is rounded to 8192.
    std::transform(second.begin(), second.end(), pcm.begin(),
                   [](float s) { return std::int16_t(std::lround(s * 32767)); });
    std::ofstream out(path + ".part", std::ios::binary);
    for (int i = 0; i < 120; ++i)
        out.write(reinterpret_cast<const char*>(pcm.data()),
                  std::streamsize(pcm.size() * sizeof(std::int16_t)));
    // Closing flushes the stream before the rename. Renaming within one folder swaps the name in
    // one step, so no reader finds a half-written tone under it.
    out.close();
    std::rename((path + ".part").c_str(), path.c_str());
    return path;
}

std::vector<std::string> pacatArguments(const std::string& name, double frequency,
                                        const std::string& sink) {
    // Raw data carries no header, so format, rate and channels are spelled out here and must match
    // what toneFile() writes. A rate other than kSessionRate would shift the tone's pitch.
    std::vector<std::string> argv{"pacat",          "--playback",   "--raw",
                                  "--format=s16le", "--rate=48000", "--channels=2"};
    // Without --device the stream follows the default output.
    if (!sink.empty())
        argv.push_back("--device=" + sink);
    for (const std::string& more : {"--client-name=" + name, "--stream-name=" + name,
                                    "--property=application.name=" + name, toneFile(frequency)})
        argv.push_back(more);
    return argv;
}

} // namespace

PulsePlayer::PulsePlayer(const std::string& name, double frequency, const std::string& sink)
    : process_(pacatArguments(name, frequency, sink)) {}

audio::pipewire::PipeWireMachineControl& pipeWireMachine(audio::AudioServer& server) {
    // The cast is to a reference, so a server with another kind of machine control throws
    // std::bad_cast instead of giving null.
    return dynamic_cast<audio::pipewire::PipeWireMachineControl&>(server.machineControl());
}

std::vector<float> stereoTone(double frequency, float amplitude, double seconds) {
    std::vector<float> frames;
    // Frames, not samples: half a second at 48000 is 24000 frames and 48000 floats. A fraction of
    // a frame is cut off.
    const auto n = std::size_t(seconds * kSessionRate);
    frames.reserve(2 * n);
    for (std::size_t f = 0; f < n; ++f) {
        // The phase comes from the frame index rather than a running sum, so rounding errors do
        // not build up over a long tone.
        const auto s = amplitude * float(std::sin(2 * M_PI * frequency * double(f) / kSessionRate));
        frames.push_back(s);
        frames.push_back(s);
    }
    return frames;
}

namespace {

/// `frames` of what reaches `device`, `skip` frames from now, heard together with the
/// reference path and judged against it as a level measurement: a stretch a dropout broke
/// is heard again.
std::vector<float> hearJudged(audio::MachineControl& machine, audio::AudioObjectID device,
                              std::size_t skip, std::size_t frames, bool steady) {
    return measureAgainstReference(
        "what reached device " + std::to_string(device),
        [&](std::size_t from) {
            // Throws away what was buffered before now, so that the stretch heard starts at this
            // call and not in the past.
            machine.takeMonitoredFrames(device);
            const auto start = machine.monitoredFrameCount(device);
            // With from = 12000 and frames = 24000 the count must grow by 36000 before anything is
            // read. The next two takes then drop the first 12000 and return the 24000 after them.
            EXPECT_TRUE(waitUntil(
                [&] { return machine.monitoredFrameCount(device) >= start + from + frames; },
                platform::dispatch::Seconds(30)))
                << "the monitor of device " << device << " stopped";
            machine.takeMonitoredFrames(device, from);
            return machine.takeMonitoredFrames(device, frames);
        },
        skip, frames, 2, steady);
}

} // namespace

std::vector<float> listen(audio::MachineControl& machine, audio::AudioObjectID device) {
    EXPECT_TRUE(machine.monitorOutput(device));
    // At 48000 frames a second this skips 12000 frames, letting a change just made reach the
    // device, and measures the next 24000.
    const auto quarter = std::size_t(kSessionRate) / 4;
    // Steady tones: measured without the blocks the machine broke.
    return hearJudged(machine, device, quarter, 2 * quarter, true);
}

std::vector<float> hearOnceSounding(audio::MachineControl& machine, audio::AudioObjectID device,
                                    std::size_t frames) {
    // The reference path is made before the sound is waited for: made after, it would
    // cost a sound that plays once part of its length.
    sharedReference();
    // Each poll consumes the frames it looks at, so the hearing starts after the first sound above
    // 0.01, not at its very first frame.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto got = machine.takeMonitoredFrames(device);
            return std::any_of(got.begin(), got.end(), [](float s) { return std::abs(s) > 0.01f; });
        },
        platform::dispatch::Seconds(30)))
        << "nothing reached the device within 30 s";
    // Not steady: the sound may change or end, so no blocks are left out of the measurement.
    return hearJudged(machine, device, 0, frames, false);
}

void expectHeardAlone(audio::MachineControl& machine, audio::AudioObjectID device, double present,
                      double absent, double absentMost, const char* where) {
    std::vector<float> heard;
    const auto settled = [&] {
        const auto there = level(heard, present);
        const auto gone = level(heard, absent);
        return std::abs(there.left - 0.25) < 0.03 && std::abs(there.right - 0.25) < 0.03 &&
               gone.left <= absentMost && gone.right <= absentMost;
    };
    // A stretch a busy machine broke short of its level is heard again.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Every poll is a whole listen(), at least three quarters of a second of audio, so the
            // 20 seconds hold a limited number of tries. The frames stay in `heard` for the checks
            // below.
            heard = listen(machine, device);
            return settled();
        },
        platform::dispatch::Seconds(20)))
        << where << " never heard only " << present << " Hz";
    // Measured again from the last stretch, so that a failure names the channel and the level it
    // had.
    const auto there = level(heard, present);
    const auto gone = level(heard, absent);
    EXPECT_NEAR(there.left, 0.25, 0.03) << where;
    EXPECT_NEAR(there.right, 0.25, 0.03) << where;
    EXPECT_LE(gone.left, absentMost) << where << ", left";
    EXPECT_LE(gone.right, absentMost) << where << ", right";
}

void expectHeardAt(audio::MachineControl& machine, audio::AudioObjectID device,
                   const std::vector<ToneAt>& tones, const char* where) {
    constexpr double kAbsentMost = 0.0025;
    // Compares in decibels, so the margin scales with the level: for 0.25 it accepts about 0.223
    // to 0.281. A wanted level of 0 is handled first because it cannot be divided by, and the
    // floor of 1e-9 keeps silence out of the logarithm.
    const auto fits = [](double heard, double wanted) {
        if (wanted <= 0)
            return heard <= kAbsentMost;
        return std::abs(20 * std::log10(std::max(heard, 1e-9) / wanted)) <= 1.0;
    };
    std::vector<float> heard;
    const auto settled = [&] {
        return std::all_of(tones.begin(), tones.end(), [&](const ToneAt& tone) {
            const auto at = level(heard, tone.frequency);
            return fits(at.left, tone.amplitude) && fits(at.right, tone.amplitude);
        });
    };
    // A stretch a busy machine broke short of its level is heard again.
    EXPECT_TRUE(waitUntil(
        [&] {
            heard = listen(machine, device);
            return settled();
        },
        platform::dispatch::Seconds(20)))
        << where << " never carried the tones at their levels";
    for (const auto& tone : tones) {
        const auto at = level(heard, tone.frequency);
        EXPECT_TRUE(fits(at.left, tone.amplitude) && fits(at.right, tone.amplitude))
            << where << ": " << tone.frequency << " Hz at " << at.left << " / " << at.right
            << ", wanted " << tone.amplitude;
    }
}

audio::AudioObjectID playingProcess(audio::AudioServer& server, pid_t pid) {
    audio::AudioObjectID object = 0;
    waitFor([&] {
        // The value carries the pid in and the process object out, so it is built anew for every
        // poll.
        audio::PropertyValue value = audio::PropertyValue::i32(pid);
        server.getProperty(audio::kSystemObject,
                           audio::globalAddress(audio::kPropertyTranslatePIDToProcessObject),
                           value);
        object = value.asU32().value_or(0);
        audio::PropertyValue running;
        // The running state is asked for only once the pid has an object. The process may be known
        // to the server before its stream plays.
        return object != 0 &&
               server.getProperty(object,
                                  audio::globalAddress(audio::kPropertyProcessIsRunningOutput),
                                  running) == audio::kStatusOK &&
               running.asU32() == 1u;
    });
    return object;
}

} // namespace tavrin::test
