#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::dispatch::waitUntil;

namespace {

constexpr auto kLiveTimeout = std::chrono::seconds(60);
constexpr double kRate = 48000;
constexpr float kAmplitude = 0.2f;

/// The amplitude of one frequency in the left channel (Goertzel over whole frames).
double toneAmplitude(const std::vector<float>& stereo, double hz) {
    const std::size_t n = stereo.size() / 2;
    const double w = 2 * std::numbers::pi * hz / kRate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s = stereo[2 * i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

} // namespace

TEST(AppMixerLiveTest, TwoApplicationsThroughTheirOwnTapsOneMutedThenTurnedDown) {
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    test::ScopedAudioServer server;
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.outputChannels = 2;
    d.bufferFrames = 512;
    const auto speakers = server->addDevice(d);
    server->forcePropertyValue(kSystemObject,
                               {kPropertyDefaultOutputDevice, kScopeGlobal, kElementMain},
                               PropertyValue::u32(speakers));
    // Frequencies that fit a whole number of cycles in the 4800-frame window.
    const struct {
        std::int32_t pid;
        const char* bundle;
        double hz;
    } apps[] = {{501, "org.example.low", 1000}, {502, "org.example.high", 2500}};
    for (const auto& app : apps) {
        ClientDescription c;
        c.pid = app.pid;
        c.name = app.bundle;
        c.bundleID = app.bundle;
        c.frequency = app.hz;
        c.amplitude = kAmplitude;
        server->addClient(c);
    }

    AppMixerState state;
    state.levels[QString("org.example.low")].isMuted = true;
    AppAudioCapture capture;
    capture.setLevelsProvider([&state] { return state; });
    capture.setFallbackFactory(&AudioEngine::makeCaptureSource);
    capture.setMonitoring(true);
    server->startLive();
    AudioEngine engine;
    engine.setInputSourceOverride(
        [&] { return capture.setEngaged(true, CapturePosture::systemTap); });
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_TRUE(
        waitUntil([&] { return capture.mode() == AppMixerCaptureMode::capturing; }, kLiveTimeout));
    EXPECT_EQ(capture.source().currentPlan().size(), 3u);
    // The diagnostics name the app mixer as the source and its first stage.
    EXPECT_EQ(engine.activeCaptureLeg(), AudioEngine::CaptureLeg::otherSource);
    const auto stages = engine.activeStageNames();
    ASSERT_TRUE(stages);
    ASSERT_FALSE(stages->names.empty());
    EXPECT_EQ(stages->names.front(), "App Mixed");

    const auto measure = [&] {
        server->takeMonitoredFrames(speakers);
        const auto start = server->monitoredFrameCount(speakers);
        EXPECT_TRUE(waitUntil([&] { return server->monitoredFrameCount(speakers) >= start + 4800; },
                              kLiveTimeout));
        auto heard = server->takeMonitoredFrames(speakers);
        heard.resize(4800 * 2);
        return std::pair{toneAmplitude(heard, 1000), toneAmplitude(heard, 2500)};
    };
    // The muted application is gone from the speakers; the other plays at its level.
    ASSERT_TRUE(waitUntil([&] { return measure().second > kAmplitude * 0.9; }, kLiveTimeout));
    auto [low, high] = measure();
    EXPECT_LT(low, kAmplitude * 1e-3);
    EXPECT_NEAR(high, kAmplitude, kAmplitude * 0.05);

    // Unmuted at −12 dB: that tone only comes back 12 dB down.
    state.levels[QString("org.example.low")] = AppLevel{};
    state.levels[QString("org.example.low")].volume = std::pow(10.0, -12.0 / 20.0);
    capture.applyLevels();
    ASSERT_TRUE(waitUntil([&] { return measure().first > kAmplitude * 0.2; }, kLiveTimeout));
    std::tie(low, high) = measure();
    EXPECT_NEAR(20 * std::log10(low / kAmplitude), -12.0, 0.5);
    EXPECT_NEAR(20 * std::log10(high / kAmplitude), 0.0, 0.5);

    engine.disable();
    capture.setEngaged(false, CapturePosture::systemTap);
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    server->stopLive();
    permissions::resetSimulated();
}
