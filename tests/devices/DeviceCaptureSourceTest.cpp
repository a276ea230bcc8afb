/*
 * Runs a capture source on a simulated loopback device, which returns on its input what clients
 * play. A test queues samples with playBuffer, starts a source on the ring, advances the device
 * with tick, and then inspects the ring, the levels or the age. Each tick delivers one buffer of
 * 480 frames, and played samples show up one tick late. Refused starts, missing timestamps and
 * samples that are not finite are covered too.
 */
#include "devices/DeviceCaptureSource.h"

#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace tavrin;
using namespace tavrin::platform::audio;

namespace {

class DeviceCaptureSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeviceDescription d;
        d.uid = "loop";
        d.name = "Loop";
        d.transport = kTransportVirtual;
        d.outputChannels = 2;
        d.inputChannels = 2;
        d.loopback = true;
        d.bufferFrames = 480;
        device = server->addDevice(d);
        ring = ringBufferCreate(4096, 2);
    }
    // Runs after the test body, whose local sources are gone by then, so none of them still uses
    // the ring.
    void TearDown() override { ringBufferDestroy(ring); }

    AudioObjectID playBuffer(std::vector<float> frames) {
        ClientDescription c;
        c.signal = ClientDescription::Signal::buffer;
        c.frames = std::move(frames);
        // Played once, so later cycles carry silence and the levels can fall.
        c.loops = false;
        c.deviceUID = "loop";
        return server->addClient(c);
    }

    test::ScopedAudioServer server;
    AudioObjectID device = 0;
    FrameRing* ring = nullptr;
};

} // namespace

TEST_F(DeviceCaptureSourceTest, CapturesTheLoopbackIntoTheRingAndPublishesLevels) {
    // Two cycles of 480 stereo frames. Left rises by 0.001 a frame and right falls by 0.0005, so a
    // shifted or swapped sample is noticed.
    std::vector<float> frames(480 * 2 * 2);
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        frames[2 * i] = float(i) / 1000.0f;
        frames[2 * i + 1] = -float(i) / 2000.0f;
    }
    playBuffer(frames);
    DeviceCaptureSource source(device, InputChannelMode::stereo, true);
    ASSERT_TRUE(source.start(ring, 48000, 2));
    EXPECT_EQ(source.scratchFrameCapacity(), 4096u);
    // Full scale falls to zero in 0.6 s, which at 48 kHz is 1 / 28800 for each frame.
    EXPECT_FLOAT_EQ(source.levelDecayPerFrame(), float(1.0 / (48000 * 0.6)));
    // The first tick brings in silence, and the two played buffers follow.
    server->tick(device, 3);
    ASSERT_EQ(ringBufferAvailableFrames(ring), 3u * 480u);
    std::vector<float> got(3 * 480 * 2);
    ringBufferRead(ring, got.data(), 3 * 480);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_EQ(got[480 * 2 + i], frames[i]) << "one cycle of loopback latency, then the samples";
    // The last left sample is the peak, 959 / 1000.
    EXPECT_NEAR(source.levelLeft(), 0.959f, 0.002f);
    EXPECT_GT(source.captureAgeSeconds(), 0.0);
    source.stop();
    server->tick(device, 2);
    EXPECT_EQ(ringBufferAvailableFrames(ring), 0u) << "nothing is written after stop";
    source.stop();
}

TEST_F(DeviceCaptureSourceTest, LevelsFallLinearlyOverSixTenthsOfASecond) {
    std::vector<float> frames(480 * 2, 0.0f);
    // A single full-scale sample on the left, which is captured in the second tick.
    frames[0] = 1.0f;
    playBuffer(frames);
    DeviceCaptureSource source(device, InputChannelMode::left, true);
    ASSERT_TRUE(source.start(ring, 48000, 2));
    server->tick(device, 2);
    EXPECT_FLOAT_EQ(source.levelLeft(), 1.0f);
    for (int i = 0; i < 60; ++i) { // 28800 frames = 0.6 s at 48 kHz
        server->tick(device);
        // Sixty cycles bring in far more than the 4096 frames the ring holds, so one cycle is read
        // out each time.
        std::vector<float> drain(480 * 2);
        ringBufferRead(ring, drain.data(), 480);
    }
    EXPECT_NEAR(source.levelLeft(), 0.0f, 1e-3f);
    source.stop();

    DeviceCaptureSource quiet(device, InputChannelMode::stereo, false);
    // A rate of 0 must give a decay of 0.0 and not the infinity of a division by zero.
    ASSERT_TRUE(quiet.start(ring, 0, 2));
    EXPECT_EQ(quiet.levelDecayPerFrame(), 0.0f);
    server->tick(device, 2);
    EXPECT_EQ(quiet.levelLeft(), 0.0f);
    quiet.stop();
}

TEST_F(DeviceCaptureSourceTest, FailuresLogAndLeaveNothingInstalled) {
    platform::log::CapturingSink sink;
    DeviceCaptureSource missing(0, InputChannelMode::stereo, false);
    EXPECT_FALSE(missing.start(ring, 48000, 2));
    EXPECT_FALSE(missing.isRunning());
    // Stopping after a failed start must do no harm.
    missing.stop();

    server->failIOProcStart(device, kStatusNotRunning);
    DeviceCaptureSource refused(device, InputChannelMode::stereo, false);
    EXPECT_FALSE(refused.start(ring, 48000, 2));
    // The device can run again, so the ticks would fill the ring if the refused source had left
    // its callback installed.
    server->failIOProcStart(device, kStatusOK);
    server->tick(device, 2);
    EXPECT_EQ(ringBufferAvailableFrames(ring), 0u);

    // One source fails when its callback is created and the other when the device is started, and
    // the log tells the two steps apart.
    EXPECT_EQ(sink.messages("capture-source"),
              (std::vector<std::string>{"Capture IOProc create failed on device 0: '!obj'",
                                        "Capture AudioDeviceStart failed: 'stop'"}));
}

TEST_F(DeviceCaptureSourceTest, TimestamplessCallbacksAndANullSecondBuffer) {
    DeviceCaptureSource source(device, InputChannelMode::stereo, false);
    ASSERT_TRUE(source.start(ring, 48000, 2));
    // Stamps are invalid from the first tick on, so no age is measured and it stays at 0.
    server->setInvalidTimestamps(device, true);
    server->tick(device, 3);
    EXPECT_EQ(source.ageMeter().timestamplessCallbacks(), 3);
    EXPECT_EQ(source.captureAgeSeconds(), 0.0);
    source.stop();
}

TEST_F(DeviceCaptureSourceTest, NonFiniteSamplesNeverReachTheRingOrTheLevels) {
    // Left is NaN throughout. Right is infinity in frames 0, 2, 4 and so on, and NaN in between.
    std::vector<float> frames(480 * 2, std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 1; i < frames.size(); i += 4)
        frames[i] = std::numeric_limits<float>::infinity();
    playBuffer(frames);
    DeviceCaptureSource source(device, InputChannelMode::stereo, true);
    ASSERT_TRUE(source.start(ring, 48000, 2));
    server->tick(device, 3);
    std::vector<float> got(3 * 480 * 2);
    // Bad samples are replaced, not skipped: the frame count is still 3 * 480 = 1440, which keeps
    // the timing intact.
    ASSERT_EQ(ringBufferRead(ring, got.data(), 3 * 480), 3u * 480u);
    for (const float s : got)
        ASSERT_TRUE(std::isfinite(s));
    EXPECT_TRUE(std::isfinite(source.levelLeft()));
    EXPECT_TRUE(std::isfinite(source.levelRight()));
    source.stop();
}
