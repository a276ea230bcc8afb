#pragma once

#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tavrin::test {

/// The private session's nodes (tests/platform/pipewire/session) and its graph rate.
inline constexpr const char* kSpeakersNode = "tavrin-test-speakers";
inline constexpr const char* kHeadsetNode = "tavrin-test-headset";
inline constexpr const char* kMicrophoneNode = "tavrin-test-microphone";
inline constexpr double kSessionRate = 48000;

/// A connection of the test's own to the private session the test program runs under
/// (cmake/tests/run-on-private-pipewire): one thread loop, one core. `core` is null when
/// no PipeWire answers; the tests then skip, printed as SKIP.
class PipeWireTestSession {
public:
    PipeWireTestSession() {
        pw_init(nullptr, nullptr);
        loop = pw_thread_loop_new("tavrin-test", nullptr);
        // As a player would: its streams' data thread at real-time priority.
        context =
            pw_context_new(pw_thread_loop_get_loop(loop),
                           pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
        pw_thread_loop_start(loop);
        pw_thread_loop_lock(loop);
        core = pw_context_connect(context, nullptr, 0);
        pw_thread_loop_unlock(loop);
    }
    ~PipeWireTestSession() {
        pw_thread_loop_lock(loop);
        if (core != nullptr)
            pw_core_disconnect(core);
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }
    PipeWireTestSession(const PipeWireTestSession&) = delete;
    PipeWireTestSession& operator=(const PipeWireTestSession&) = delete;

    /// Why the tests cannot run here, empty when they can.
    static std::string unavailableReason() {
        if (std::getenv("PIPEWIRE_RUNTIME_DIR") == nullptr)
            return "not on a private session (run under cmake/tests/run-on-private-pipewire)";
        return {};
    }

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
};

/// Level of `frequency` in one channel of interleaved frames (Goertzel), as the
/// amplitude of a sine that would give it.
inline double exactToneAmplitude(const std::vector<float>& interleaved, std::uint32_t channels,
                                 std::uint32_t channel, double frequency, double rate) {
    const std::size_t frames = interleaved.size() / channels;
    if (frames == 0)
        return 0;
    const double w = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        const double s = interleaved[f * channels + channel] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(frames);
}

/// A tone's amplitude after Tavrin's bridge, which may trim its rate by up to 0.2 %
/// while it settles (inaudible, but at 1 kHz over 100 ms an exact-frequency measure
/// reads it as half a decibel lost, and over half a second as nothing): the strongest
/// of the frequencies across that band, a sixteenth of the window's resolution apart.
inline double bridgedToneAmplitude(const std::vector<float>& interleaved, std::uint32_t channels,
                                   std::uint32_t channel, double frequency, double rate) {
    constexpr double kTrimLimit = 0.002;
    const double seconds = double(interleaved.size() / std::max(channels, 1u)) / rate;
    const int steps = std::max(1, int(std::ceil(kTrimLimit * frequency * seconds * 16)));
    double strongest = 0;
    for (int k = -steps; k <= steps; ++k)
        strongest =
            std::max(strongest, exactToneAmplitude(interleaved, channels, channel,
                                                   frequency * (1 + kTrimLimit * k / steps), rate));
    return strongest;
}

/// A tone's amplitude in what was heard: the median of its 100 ms blocks as heard after
/// Tavrin's bridges, so that a glitch of a busy machine (a late period turns a tone's
/// phase) costs a block, not the stretch; silence or a wrong level over most of the
/// stretch still shows. Shorter stretches are measured whole.
inline double toneAmplitude(const std::vector<float>& interleaved, std::uint32_t channels,
                            std::uint32_t channel, double frequency, double rate) {
    const std::size_t width = std::max(channels, 1u);
    const auto block = std::size_t(rate / 10) * width;
    const std::size_t blocks = block ? interleaved.size() / block : 0;
    if (blocks < 3)
        return bridgedToneAmplitude(interleaved, channels, channel, frequency, rate);
    std::vector<double> levels;
    for (std::size_t b = 0; b < blocks; ++b)
        levels.push_back(bridgedToneAmplitude(
            std::vector<float>(interleaved.begin() + std::ptrdiff_t(b * block),
                               interleaved.begin() + std::ptrdiff_t((b + 1) * block)),
            channels, channel, frequency, rate));
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(blocks / 2), levels.end());
    return levels[blocks / 2];
}

} // namespace tavrin::test

namespace tavrin::test {

/// Writes interleaved stereo 16-bit PCM as a WAV file (what pw-cat plays).
inline void writeStereoWav(const std::string& path, const std::vector<float>& interleaved,
                           std::uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) {
        out.write(reinterpret_cast<const char*>(&v), 4);
    };
    const auto u16 = [&](std::uint16_t v) {
        out.write(reinterpret_cast<const char*>(&v), 2);
    };
    const std::uint32_t bytes = std::uint32_t(interleaved.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float s : interleaved)
        u16(std::uint16_t(std::int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767))));
}

/// A program the test starts; ended (SIGTERM, by its pid) and reaped when it goes.
class ChildProcess {
public:
    /// `output`: a descriptor its standard output goes to (-1: this process's own).
    explicit ChildProcess(std::vector<std::string> argv, int output = -1) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output >= 0)
            posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ChildProcess() { end(SIGTERM); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    /// Sends `signal` and waits for the child; its exit status (-1 when none ran).
    int end(int signal) {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }
    /// Waits for the child to end by itself; its exit status.
    int wait() {
        int status = 0;
        if (pid_ > 0)
            ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
};

/// Sound broken by a dropout: some sample above `threshold` and a run of at least 16
/// frames of exact silence on every channel (a tone has no such run).
inline bool brokenByDropout(const std::vector<float>& interleaved, std::size_t channels,
                            float threshold = 0.01f) {
    if (channels == 0 || std::none_of(interleaved.begin(), interleaved.end(),
                                      [&](float s) { return std::abs(s) > threshold; }))
        return false;
    std::size_t run = 0;
    for (std::size_t f = 0; f + 1 <= interleaved.size() / channels; ++f) {
        bool silent = true;
        for (std::size_t c = 0; c < channels; ++c)
            silent = silent && interleaved[f * channels + c] == 0.0f;
        run = silent ? run + 1 : 0;
        if (run >= 16)
            return true;
    }
    return false;
}

/// Waits until a sample above `threshold` arrives in `ring` (the streams feeding it may
/// link late on a busy machine), lets `settle` more frames pass, and returns the next
/// `frames`, heard together with the reference path (ReferencePath.h): a stretch a dropout
/// broke is heard again, a few times at most, and the test fails naming whose dropouts
/// they were when every stretch was broken. Fails the test when nothing is heard.
std::vector<float> recordOnceHeard(platform::audio::pipewire::MonitorRing& ring, std::size_t settle,
                                   std::size_t frames, float threshold = 0.01f);

/// What a sink plays, heard on its monitor by a stream of the test's own (stereo, at the
/// session's rate).
class RecordingStream {
public:
    RecordingStream(pw_thread_loop* loop, pw_core* core, const char* sink)
        : stream_(loop, core, 0, target(sink), &RecordingStream::proc, this) {
        EXPECT_TRUE(stream_.start());
    }

    /// Once the sink carries sound: see recordOnceHeard().
    std::vector<float> recordOnceHeard(std::size_t settle, std::size_t frames) {
        return test::recordOnceHeard(ring_, settle, frames);
    }

    /// Waits for `skip` + `frames` frames from now, and returns the last `frames`.
    std::vector<float> record(std::size_t skip, std::size_t frames) {
        ring_.take();
        const auto start = ring_.totalFrames();
        EXPECT_TRUE(waitFor([&] { return ring_.totalFrames() >= start + skip + frames; }))
            << "the monitor stopped";
        ring_.take(skip);
        return ring_.take(frames);
    }

private:
    static platform::audio::pipewire::StreamTarget target(const char* sink) {
        platform::audio::pipewire::StreamTarget t;
        t.kind = platform::audio::pipewire::StreamTarget::Kind::captureMonitor;
        t.nodeName = sink;
        t.rate = std::uint32_t(kSessionRate);
        return t;
    }
    static platform::audio::OSStatus
    proc(platform::audio::AudioObjectID, const platform::audio::AudioTimeStamp*,
         const platform::audio::AudioBufferList* in, const platform::audio::AudioTimeStamp*,
         platform::audio::AudioBufferList*, const platform::audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<RecordingStream*>(data);
        self.ring_.push(static_cast<const float*>(in->buffers[0].data),
                        in->buffers[0].dataByteSize / (2 * sizeof(float)));
        return 0;
    }

    platform::audio::pipewire::MonitorRing ring_{2, std::size_t(kSessionRate) * 10};
    platform::audio::pipewire::PipeWireStream stream_;
};

} // namespace tavrin::test
