// The bridge between two clocks that disagree: the plug-in's device (the producer) and
// the speakers (the consumer) run at the same nominal rate, the speakers' crystal off by
// a few hundred ppm. Minutes of stepped time must pass without a re-prime, with the ring
// fill bounded and the lock lost at most once; with equal clocks the lock holds.
#include "audioengine/AudioEngine.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;

namespace {

constexpr std::uint32_t kBufferFrames = 512;
constexpr double kRate = 48000;
constexpr double kSimulatedSeconds = 180;
constexpr double kStartSeconds = 10;

DeviceDescription driftSpeakers() {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Speakers";
    d.outputChannels = 2;
    d.sampleRate = kRate;
    d.sampleRateRanges = {{8000, 192000}};
    d.bufferFrames = kBufferFrames;
    d.bufferFrameRange = {256, 4096};
    return d;
}

struct DriftRun {
    std::uint64_t reprimes = 0;
    std::uint32_t maxFillAfterStart = 0; ///< once the start-up has passed
    int lockLosses = 0;
    bool lockedAtEnd = false;
};

DriftRun runWithOutputDrift(double ppm) {
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied); // the loopback posture
    test::ScopedAudioServer server;
    const auto output = server->addDevice(driftSpeakers());
    server->installPlugin();
    server->forcePropertyValue(kSystemObject,
                               {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                               PropertyValue::u32(output));
    const auto plugin = server->deviceID(kPluginDeviceUID);
    ClientDescription music;
    music.pid = test::simulatedPID(4242);
    music.amplitude = 0.25f;
    server->addClient(music);

    AudioEngine engine;
    engine.enable();
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverLoopback);
    if (!engine.status().isRunning())
        return {};

    // Each device cycle lasts kBufferFrames / rate on its own clock; the speakers' clock
    // runs (1 + ppm) fast, so they ask for that much more audio per producer second.
    const double producerPeriod = kBufferFrames / kRate;
    const double consumerPeriod = producerPeriod / (1.0 + ppm * 1e-6);
    double producerTime = 0;
    double consumerTime = 0;
    DriftRun run;
    bool locked = false;
    while (producerTime < kSimulatedSeconds) {
        server->tick(plugin, 1);
        producerTime += producerPeriod;
        while (consumerTime + consumerPeriod <= producerTime) {
            server->tick(output, 1);
            consumerTime += consumerPeriod;
            const auto stats = engine.bridge().stats();
            if (locked && !stats.locked)
                ++run.lockLosses;
            locked = stats.locked;
            if (consumerTime > kStartSeconds)
                run.maxFillAfterStart =
                    std::max(run.maxFillAfterStart, engine.bridge().availableFrames());
        }
        server->takeMonitoredFrames(output);
    }
    run.reprimes = engine.bridge().stats().reprimeCount;
    run.lockedAtEnd = locked;
    engine.disable();
    permissions::resetSimulated();
    return run;
}

} // namespace

void expectSteady(double ppm) {
    SCOPED_TRACE(ppm);
    const auto run = runWithOutputDrift(ppm);
    EXPECT_EQ(run.reprimes, 0u) << "a re-prime is a dropout";
    EXPECT_LE(run.maxFillAfterStart, 4096u) << "the fill stays near its target";
    EXPECT_LE(run.lockLosses, 1) << "a lock may be lost once the drift shows, no more";
}

TEST(AudioEngineDriftTest, AFiveHundredPpmOutputClockNeitherReprimesNorFlapsNorFillsTheRing) {
    expectSteady(500);
    expectSteady(-500);
}

// The drift shows only as one missed or doubled delivery every 100 s or so; between
// those the fill looks perfect and the drift term decays back into the lock band.
TEST(AudioEngineDriftTest, AHundredPpmOutputClockNeitherReprimesNorFlaps) {
    expectSteady(100);
    expectSteady(-100);
}

TEST(AudioEngineDriftTest, EqualClocksLockForGood) {
    const auto run = runWithOutputDrift(0);
    EXPECT_EQ(run.reprimes, 0u);
    EXPECT_TRUE(run.lockedAtEnd);
    EXPECT_EQ(run.lockLosses, 0);
}
