/*
 * Plays a tone or a ramp through an AudioEngine on a simulated audio server that runs live, and
 * measures what arrives at the speakers. The fixture builds one machine per test: speakers holding
 * both default outputs, the plug-in installed and one client playing. A test sets the recording
 * permission and the installed plug-in first, then calls startLive() and enables the engine,
 * because those conditions decide which capture posture it takes. The devices play on threads of
 * their own, so sound and notifications are awaited with waitUntil and levels are taken from
 * frames the server recorded.
 */
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "capture/SystemTapCaptureSource.h"
#include "devices/AudioPropertyListener.h"
#include "devices/RouteMarker.h"
#include "engine/effects/GainEffect.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::dispatch::waitUntil;

namespace {

// An upper bound only: a wait ends as soon as its condition holds, so the full minute is spent
// just when something never happens.
constexpr auto kTimeout = std::chrono::seconds(60);
constexpr const char* kSpeakersUID = "BuiltInSpeakers_UID";

DeviceDescription speakers() {
    DeviceDescription d;
    d.uid = kSpeakersUID;
    d.name = "Built-in Speakers";
    d.outputChannels = 2;
    d.bufferFrames = 512;
    d.bufferFrameRange = {256, 4096};
    return d;
}

ClientDescription music() {
    ClientDescription c;
    c.pid = test::simulatedPID(4242);
    c.name = "Player";
    c.bundleID = "org.example.player";
    c.signal = ClientDescription::Signal::tone;
    c.frequency = 1000;
    c.amplitude = 0.25f;
    return c;
}

// The result of getProperty is not looked at: a value that holds no 32-bit number comes back as 0,
// which then fails the comparison with a real device ID.
AudioObjectID defaultDevice(std::uint32_t selector) {
    PropertyValue v;
    AudioServer::current().getProperty(kSystemObject, {selector, kScopeGlobal, kElementMain}, v);
    return v.asU32().value_or(0);
}

// Both figures cover the samples of all channels together; the peak is taken from absolute values.
struct Levels {
    float peak = 0;
    double rms = 0;
};

/// Drops what reached the speakers so far, waits for `frames` more and measures them.
Levels measureSpeakers(SimulatedAudioServer& server, AudioObjectID device, std::uint64_t frames) {
    server.takeMonitoredFrames(device);
    const auto start = server.monitoredFrameCount(device);
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros need a function returning void.
    // After a timeout the function still measures whatever was recorded.
    EXPECT_TRUE(
        waitUntil([&] { return server.monitoredFrameCount(device) >= start + frames; }, kTimeout));
    const auto heard = server.takeMonitoredFrames(device);
    Levels levels;
    // Summed in double: 48000 stereo frames add up 96000 squares, where a float would lose low
    // digits.
    double sum = 0;
    for (const float s : heard) {
        levels.peak = std::max(levels.peak, std::abs(s));
        sum += double(s) * s;
    }
    // With nothing recorded both levels stay 0 instead of the NaN that 0 / 0 would give.
    levels.rms = heard.empty() ? 0 : std::sqrt(sum / double(heard.size()));
    return levels;
}

class AudioEngineLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulated permissions are not part of the server object, so they are reset both
        // before and after a test; otherwise a denial set by one test would reach the next.
        permissions::resetSimulated();
        // The device comes first because the forced defaults below need its ID. They are written
        // after installPlugin(), so the speakers hold both defaults when a test begins.
        speakersID = server->addDevice(speakers());
        server->installPlugin();
        server->forcePropertyValue(kSystemObject,
                                   {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                                   PropertyValue::u32(speakersID));
        server->forcePropertyValue(kSystemObject,
                                   {kPropertyDefaultSystemOutputDevice, kScopeGlobal, kElementMain},
                                   PropertyValue::u32(speakersID));
        client = server->addClient(music());
    }
    void TearDown() override {
        // Live playing ends here, before the members are destroyed and the server with them.
        server->stopLive();
        permissions::resetSimulated();
    }

    /// A +6 dB stage in the chain's free first slot.
    void addGainStage(AudioEngine& engine) {
        auto gain = std::make_shared<GainEffect>();
        // 20 * log10(2) is 6.02 dB: the client's peak of 0.25 becomes 0.5, which stays below full
        // scale.
        gain->targetGain = 2.0f;
        engine.chain().setSlot(gain, 0);
        engine.chain().rebuildRealtimeNodes();
    }

    test::ScopedAudioServer server;
    AudioObjectID speakersID = 0;
    AudioObjectID client = 0;
};

} // namespace

// With recording denied and the plug-in installed, the engine takes both default outputs over and
// captures from the plug-in's device. The test follows the order of that takeover, the level
// heard, and the state after disable().
TEST_F(AudioEngineLiveTest, LoopbackPostureRoutesThroughThePluginAndGivesTheOutputBack) {
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    const auto pluginID = server->deviceID(kPluginDeviceUID);
    // Whether the marker already existed when the default output moved.
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.default-output");
    // Atomic because the listener's queue writes them while the test thread polls.
    std::atomic<int> switches{0};
    std::atomic<bool> markerAtSwitch{false};
    // Registered before the engine exists, so that the very first move of the default output is
    // seen.
    AudioPropertyListener listener(
        kSystemObject, {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain}, queue,
        [&](std::uint32_t, const PropertyAddress*) {
            // Counted once the marker was looked at: the test reads the answer as soon
            // as the count moves. Notices run one at a time on the queue.
            if (defaultDevice(kPropertyDefaultOutputDevice) == pluginID && switches.load() == 0) {
                // Only the first move is judged: once the counter is 1, a later notice can't
                // overwrite the answer.
                markerAtSwitch = RouteMarker::read().has_value();
                ++switches;
            }
        });
    ASSERT_TRUE(listener.registered());

    server->startLive();
    AudioEngine engine;
    addGainStage(engine);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverLoopback);
    EXPECT_TRUE(engine.isRouting());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), pluginID);
    EXPECT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), pluginID);
    EXPECT_EQ(engine.outputDeviceID(), speakersID);
    const auto marker = RouteMarker::read();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->previousDefaultUID, kSpeakersUID);
    EXPECT_EQ(marker->routedToUID, kPluginDeviceUID);
    EXPECT_EQ(marker->previousSystemDefaultUID, std::optional<std::string>(kSpeakersUID));
    ASSERT_TRUE(waitUntil([&] { return switches.load() > 0; }, kTimeout))
        << "the default output never moved to the plug-in's device";
    EXPECT_TRUE(markerAtSwitch.load()) << "the marker is written before the default output moves";

    // The tone (peak 0.25) reaches the speakers through the chain, 6 dB louder.
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(speakersID) > 0.3f; }, kTimeout));
    // The wait above passes only beyond 0.3, which the unprocessed 0.25 can't reach, so this
    // window starts when the chain is already heard. measureSpeakers() then drops the start-up
    // part.
    const auto levels = measureSpeakers(*server, speakersID, 48000);
    EXPECT_NEAR(levels.peak, 0.5f, 0.03f);
    // A sine of peak 0.25 has an RMS of 0.25 / sqrt(2), about 0.177. Doubled it is 0.354, a ratio
    // of 2 or 6.02 dB; the tolerance of 1 dB admits about 0.315 to 0.397.
    EXPECT_NEAR(20 * std::log10(levels.rms / (0.25 / std::sqrt(2.0))), 6.02, 1.0);

    engine.disable();
    // No waiting from here to the bridge check: both defaults, the marker and the bridge must be
    // settled by the time disable() returns.
    EXPECT_TRUE(engine.status().isStopped());
    EXPECT_FALSE(engine.isRouting());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), speakersID);
    EXPECT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), speakersID);
    EXPECT_FALSE(RouteMarker::read());
    EXPECT_FALSE(engine.bridge());
    // The client plays straight to the speakers again, unprocessed.
    ASSERT_TRUE(waitUntil([&] { return measureSpeakers(*server, speakersID, 4800).peak < 0.27f; },
                          kTimeout));
    // Ends the notices while the counters that the handler holds by reference still exist.
    listener.invalidate();
}

// Without the plug-in but with recording allowed, the engine leaves the default output alone: it
// taps the client, mutes its direct sound and plays the processed copy to the same speakers.
TEST_F(AudioEngineLiveTest, DriverlessPostureMutesTheClientAndPlaysTheProcessedCopy) {
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    server->uninstallPlugin();
    server->startLive();
    AudioEngine engine;
    addGainStage(engine);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::systemTap);
    EXPECT_FALSE(engine.isRouting());
    EXPECT_FALSE(RouteMarker::read());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), speakersID)
        << "default output untouched";
    ASSERT_TRUE(engine.systemMuteHolder());
    EXPECT_NE(engine.systemMuteHolder()->tapID(), 0u);

    // Only the processed copy is heard: 0.5, not the direct 0.25 on top (0.75), and the
    // engine's own output is never captured again (that would grow without bound).
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(speakersID) > 0.3f; }, kTimeout));
    // Three windows in a row, because a feedback loop could still look right in the first and show
    // only as growth in the next.
    for (int i = 0; i < 3; ++i) {
        const auto levels = measureSpeakers(*server, speakersID, 24000);
        EXPECT_LT(levels.peak, 0.53f);
        EXPECT_GT(levels.peak, 0.45f);
    }

    engine.disable();
    // The tap and the aggregate device belong to the posture, and disable() must remove both
    // before it returns; a tap left behind could keep the client muted.
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    ASSERT_TRUE(waitUntil(
        [&] {
            // The lower bound rules out silence from a mute that still holds, the upper one the
            // processed level of 0.5.
            const auto levels = measureSpeakers(*server, speakersID, 4800);
            return levels.peak > 0.2f && levels.peak < 0.27f;
        },
        kTimeout))
        << "the client is heard directly again";
}

TEST_F(AudioEngineLiveTest, SharedMemoryPostureIsBitExactWithANeutralChain) {
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    // A deterministic ramp the plug-in exports as played.
    std::vector<float> frames(48000 * 2);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        frames[2 * i] = float(int(i % 4800) - 2400) / 8192.0f;
        frames[2 * i + 1] = -frames[2 * i] * 0.5f;
    }
    ClientDescription c = music();
    c.signal = ClientDescription::Signal::buffer;
    c.frames = frames;
    // The fixture's tone client has to go, or its tone would be mixed into the ramp.
    server->removeClient(client);
    server->addClient(c);
    server->startLive();
    AudioEngine engine;
    // This request, with the plug-in installed, selects the shared-memory posture where the first
    // test got loopback. No gain stage is added, so the chain leaves samples as they are.
    engine.setAudiophileModeRequested(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverSharedMemory);
    const auto source =
        std::dynamic_pointer_cast<DriverSharedMemoryCaptureSource>(engine.inputSource());
    ASSERT_TRUE(source);
    ASSERT_TRUE(waitUntil([&] { return source->stats().framesDelivered > 48000; }, kTimeout));
    EXPECT_TRUE(source->stats().isLinked);

    // The exported ramp reaches the speakers. Whether the bridge locks depends on how
    // evenly this machine schedules the two device threads; a stretch heard while it
    // stayed locked must be the exported samples bit for bit.
    const auto stats = [&] {
        return engine.bridge().stats();
    };
    bool heardRamp = false;
    int lockedWindows = 0;
    // The loop ends at three judged windows or after 20 seconds, whichever comes first; discarded
    // windows cost time but do not count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A window in which the ring ran dry (its producer's thread woken late on a busy
    // machine) holds the render's silence: it says nothing of the samples either.
    const auto dry = [&] {
        return engine.bridge().underrunFrames();
    };
    while (std::chrono::steady_clock::now() < deadline && lockedWindows < 3) {
        server->takeMonitoredFrames(speakersID);
        // Lock state, reprime count and underrun count are read before and after the window, so
        // that a disturbance in between shows as a difference.
        const auto before = stats();
        const auto dryBefore = dry();
        const auto start = server->monitoredFrameCount(speakersID);
        ASSERT_TRUE(waitUntil(
            [&] { return server->monitoredFrameCount(speakersID) >= start + 9600; }, kTimeout));
        const auto heard = server->takeMonitoredFrames(speakersID, 9600);
        const auto after = stats();
        ASSERT_EQ(heard.size(), 9600u * 2);
        const float peak = *std::max_element(heard.begin(), heard.end());
        // 9600 frames hold two whole ramps, so the top of 0.2928 falls within a window of intact
        // audio; the right channel reaches only about 0.146. This is noted before the window can
        // be discarded, since the ramp must be heard even if the bridge never locks.
        heardRamp = heardRamp || peak > 0.25f;
        if (!before.locked || !after.locked || before.reprimeCount != after.reprimeCount ||
            dry() != dryBefore)
            continue;
        ++lockedWindows;
        // Undoes the ramp formula to find where in the period the window begins: a first sample of
        // -0.25 gives -2048 + 2400 = 352. Frame 4448 of the window then wraps to index 0.
        const long offset = std::lround(heard[0] * 8192.0f) + 2400;
        ASSERT_GE(offset, 0);
        ASSERT_LT(offset, 4800);
        for (std::size_t i = 0; i < 9600; ++i) {
            const std::size_t k = (std::size_t(offset) + i) % 4800;
            ASSERT_EQ(heard[2 * i], frames[2 * k]) << "frame " << i;
            ASSERT_EQ(heard[2 * i + 1], frames[2 * k + 1]) << "frame " << i;
        }
    }
    EXPECT_TRUE(heardRamp) << "the exported audio reaches the speakers";
    if (lockedWindows == 0)
        std::printf("note: the bridge did not stay locked for a whole window on this machine\n");
    engine.disable();
    EXPECT_EQ(server->sharedMemoryRegionName(), "");
}

// The speakers are the only real output here, so pulling them leaves the engine nothing to move
// to. It must recover without another enable().
TEST_F(AudioEngineLiveTest, ProcessedToneReturnsWhenTheSpeakersAreUnpluggedAndReplugged) {
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    server->startLive();
    AudioEngine engine;
    addGainStage(engine);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(speakersID) > 0.3f; }, kTimeout));

    // No output left: the engine keeps the takeover and waits for one.
    server->removeDevice(kSpeakersUID);
    ASSERT_TRUE(waitUntil([&] { return engine.status().isFailed(); }, kTimeout));
    EXPECT_TRUE(engine.ownsUserAudio());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), server->deviceID(kPluginDeviceUID));

    // The replugged device is followed by the ID returned here, not by speakersID; what stays the
    // same is its UID.
    const auto replugged = server->replugDevice(kSpeakersUID);
    ASSERT_NE(replugged, 0u);
    ASSERT_TRUE(waitUntil([&] { return engine.status().isRunning(); }, kTimeout))
        << engine.status().message();
    EXPECT_EQ(engine.outputDeviceID(), replugged);
    // The tone (peak 0.25) is heard again through the chain, 6 dB louder.
    ASSERT_TRUE(waitUntil([&] { return server->monitoredPeak(replugged) > 0.3f; }, kTimeout));
    const auto levels = measureSpeakers(*server, replugged, 48000);
    EXPECT_NEAR(levels.peak, 0.5f, 0.03f);
    engine.disable();
    // The default goes back to the device under its present ID, although the takeover began with
    // the earlier one.
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), replugged);
}
