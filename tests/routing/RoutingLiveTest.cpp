/*
 * Runs the routing engine against a simulated audio server and measures what arrives at both ends
 * of the path. A microphone and an application's tone are routed to separate bus channels. The
 * resulting mix is captured twice, once by an IOProc on the mix device and once from the frames
 * the server reports for the speakers. The test records only after the engine has reached its
 * active mode, then stops the recording before comparing levels, so the two threads do not share
 * the captured audio while it is measured.
 */
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "routing/RoutingEngine.h"
#include "routing/RoutingTestMachine.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
namespace permissions = tavrin::platform::permissions;

namespace {

/// Another application recording the mix device's input.
struct Recorder {
    // Sized up front for 20 seconds of stereo at 48 kHz, so the callback writes into it without
    // growing it.
    std::vector<float> frames = std::vector<float>(48000 * 2 * 20);
    std::atomic<std::size_t> used{0};

    // Appends one cycle of interleaved stereo; other shapes are skipped. The copy is clamped to
    // the space left, so a full recorder takes zero samples instead of overrunning. The counter is
    // stored after the copy, so a thread that reads it sees only samples already written.
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<Recorder*>(data);
        if (!input || input->numberBuffers == 0 || !input->buffers[0].data ||
            input->buffers[0].numberChannels != 2)
            return 0;
        const std::size_t at = self->used.load();
        const std::size_t n =
            std::min<std::size_t>(input->buffers[0].dataByteSize / 4, self->frames.size() - at);
        std::copy_n(static_cast<const float*>(input->buffers[0].data), n, self->frames.data() + at);
        self->used.store(at + n);
        return 0;
    }
};

/// The median of the peaks of the last ten 100 ms blocks: one block disturbed by a
/// loaded machine (a late cycle, a re-prime) does not decide the level.
float peakOfLast(const std::vector<float>& audio, std::size_t samples, std::size_t channel,
                 std::size_t) {
    const std::size_t block = 4800;
    const std::size_t total = samples / 2;
    std::vector<float> peaks;
    // Blocks are counted back from the end, and a partial block at the front is left out. With
    // 192000 samples there are 96000 frames, so the ten blocks cover frames 48000 to 95999.
    for (std::size_t b = 1; b <= 10 && b * block <= total; ++b) {
        float peak = 0;
        for (std::size_t f = total - b * block; f < total - (b - 1) * block; ++f)
            peak = std::max(peak, std::abs(audio[f * 2 + channel]));
        peaks.push_back(peak);
    }
    // Less than one whole block gives 0, which the decibel comparison in the test turns into an
    // infinite error, so a missing signal fails.
    if (peaks.empty())
        return 0;
    // Only the middle element has to be in place, so a full sort is not needed. With ten peaks
    // this picks index 5, the sixth smallest.
    std::nth_element(peaks.begin(), peaks.begin() + std::ptrdiff_t(peaks.size() / 2), peaks.end());
    return peaks[peaks.size() / 2];
}

} // namespace

TEST(RoutingLive, AClientAndTheMicrophoneReachTheMixDeviceAndTheMonitor) {
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    test::ScopedAudioServer server;
    test::routing::addOutput(*server, "speakers");
    test::routing::addOutput(*server, "dock");
    test::routing::addMicrophone(*server, "mic", 2, 1000);
    ClientDescription tone;
    tone.pid = test::simulatedPID(902);
    tone.bundleID = "org.example.tone";
    tone.deviceUID = "dock";
    tone.frequency = 440;
    tone.amplitude = 0.2f;
    server->addClient(tone);
    server->installPlugin();

    // The microphone on bus channel 0, the application's left channel on bus channel 1.
    RoutingSource micSource;
    micSource.kind = RoutingSourceKind::inputDevice("mic");
    micSource.channelCount = 1;
    micSource.routing = {{0}};
    RoutingSource appSource;
    appSource.kind = RoutingSourceKind::app("org.example.tone");
    appSource.channelCount = 1;
    appSource.routing = {{1}};
    MonitorTap monitor;
    monitor.deviceUID = "speakers";
    monitor.routing = {{0}, {1}};
    VirtualDevice device;
    device.name = "Stream mix";
    device.driverSlot = 0;
    device.sources = {micSource, appSource};
    device.monitors = {monitor};

    RoutingEngine engine;
    engine.microphoneAuthorization = [] {
        return int(RoutingEngine::authorized);
    };
    engine.lastState.isEnabled = true;
    engine.lastState.devices = {device};
    server->startLive();
    engine.arm();
    ASSERT_TRUE(dispatch::waitUntil([&] { return engine.mode() == RoutingEngine::Mode::active(2); },
                                    dispatch::Seconds(10)));
    EXPECT_EQ(engine.activeMonitors(), 1);

    Recorder recorder;
    const auto mix = server->deviceID("TavrinMixDevice_UID");
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(mix, &Recorder::proc, &recorder, proc), kStatusOK);
    ASSERT_EQ(server->startIOProc(mix, proc), kStatusOK);
    server->takeMonitoredFrames(server->deviceID("speakers"));
    // Two seconds of stereo are awaited while peakOfLast looks at the last second only, so the
    // start of the recording does not affect the level.
    ASSERT_TRUE(dispatch::waitUntil([&] { return recorder.used.load() >= 48000 * 2 * 2; },
                                    dispatch::Seconds(20)));
    // The callback holds a raw pointer to the local recorder, so it is stopped and destroyed
    // before the samples are read and before the recorder goes out of scope.
    server->stopIOProc(mix, proc);
    server->destroyIOProc(mix, proc);
    const auto heard = server->takeMonitoredFrames(server->deviceID("speakers"));
    engine.disarm();
    server->stopLive();

    const float expected[] = {0.25f, 0.2f};
    for (std::size_t c = 0; c < 2; ++c) {
        const float onMix = peakOfLast(recorder.frames, recorder.used.load(), c, 24000);
        // A tolerance of 0.1 dB is a ratio of about 1.0116, so the tone at 0.2 passes between
        // roughly 0.1977 and 0.2023.
        EXPECT_LT(std::abs(20 * std::log10(onMix / expected[c])), 0.1)
            << "mix channel " << c << ": " << onMix;
        const float onMonitor = peakOfLast(heard, heard.size(), c, 24000);
        EXPECT_LT(std::abs(20 * std::log10(onMonitor / expected[c])), 0.1)
            << "monitor channel " << c << ": " << onMonitor;
    }
    permissions::resetSimulated();
}
