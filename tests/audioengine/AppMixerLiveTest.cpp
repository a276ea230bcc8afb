/*
 * Plays two simulated applications through the per-application mixer and judges the result by what
 * arrives at the speakers. The level state is edited in the test, read by the capture through a
 * provider, and heard again as tone amplitudes after the engine has rendered it. Each application
 * has its own frequency, so one mixed recording shows both levels. The machine runs live, so each
 * change is first awaited and then measured on a fresh stretch. Tearing down must leave no tap or
 * aggregate device behind.
 */
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/MachineListener.h"
#include "support/ScopedAudioServer.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::dispatch::waitUntil;

namespace {

// An upper limit for each wait, not a delay: waitUntil() returns as soon as its condition holds.
constexpr auto kLiveTimeout = std::chrono::seconds(60);
constexpr double kRate = 48000;
constexpr float kAmplitude = 0.2f;
// Whole cycles of both tones, so each is measured alone.
constexpr std::size_t kWindowFrames = 4800;

} // namespace

TEST(AppMixerLiveTest, TwoApplicationsThroughTheirOwnTapsOneMutedThenTurnedDown) {
    // The simulated permissions outlive the server object, so they are reset both here and at the
    // end.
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
        // At 48 kHz the window lasts 0.1 s, which holds 100 cycles of 1000 Hz and 250 of 2500 Hz.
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
    // The state is captured by reference, so later edits to it are what the provider returns the
    // next time it is asked. It must therefore outlive the capture, which is why it is declared
    // first.
    capture.setLevelsProvider([&state] { return state; });
    capture.setFallbackFactory(
        [](CapturePosture posture) { return AudioEngine::makeCaptureSource(posture); });
    capture.setMonitoring(true);
    server->startLive();
    AudioEngine engine;
    // The tap is engaged only when the engine asks for its input, and the source this returns
    // becomes the engine's input.
    engine.setInputSourceOverride(
        [&] { return capture.setEngaged(true, CapturePosture::systemTap); });
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    // A running engine does not yet prove that the taps deliver, so the capture's own mode is
    // awaited as well.
    ASSERT_TRUE(
        waitUntil([&] { return capture.mode() == AppMixerCaptureMode::capturing; }, kLiveTimeout));
    EXPECT_EQ(capture.source().currentPlan().size(), 3u);
    // The diagnostics name the app mixer as the source and its first stage.
    EXPECT_EQ(engine.activeCaptureLeg(), AudioEngine::CaptureLeg::otherSource);
    const auto stages = engine.activeStageNames();
    ASSERT_TRUE(stages);
    ASSERT_FALSE(stages->names.empty());
    EXPECT_EQ(stages->names.front(), "App Mixed");

    // Each judgment hears a stretch the machine played keeping its deadlines: a gap of
    // the machine's own would smear one tone into the other's measure.
    test::MachineListener speakersOut(*server, speakers);
    const auto tones = [](const std::vector<float>& heard) {
        return std::pair{test::toneAmplitudeAt(heard, 2, 0, 1000, kRate),
                         test::toneAmplitudeAt(heard, 2, 0, 2500, kRate)};
    };
    const auto hearNow = [&] {
        const auto heard = speakersOut.hear(kWindowFrames);
        // A stretch that could not be heard counts as silence, so the waits below try again
        // instead of failing.
        return heard ? tones(*heard) : std::pair{0.0, 0.0};
    };
    // The muted application is gone from the speakers; the other plays at its level.
    ASSERT_TRUE(waitUntil([&] { return hearNow().second > kAmplitude * 0.9; }, kLiveTimeout))
        << "the unmuted application never reached the speakers at its level; "
        << speakersOut.report();
    // The wait only shows that the tone rose above 0.18; the strict limits are judged on a new
    // recording.
    auto heard = speakersOut.hearInTime(kWindowFrames);
    ASSERT_TRUE(heard) << speakersOut.report();
    auto [low, high] = tones(*heard);
    // The muted tone must stay below 0.0002, which is 60 dB under its source level, and the other
    // must lie between 0.19 and 0.21.
    EXPECT_LT(low, kAmplitude * 1e-3) << speakersOut.report();
    EXPECT_NEAR(high, kAmplitude, kAmplitude * 0.05) << speakersOut.report();

    // Unmuted at −12 dB: that tone only comes back 12 dB down.
    state.levels[QString("org.example.low")] = AppLevel{};
    state.levels[QString("org.example.low")].volume = std::pow(10.0, -12.0 / 20.0);
    // Editing the state alone tells the capture nothing; this call makes it take up the new
    // levels.
    capture.applyLevels();
    ASSERT_TRUE(waitUntil([&] { return hearNow().first > kAmplitude * 0.2; }, kLiveTimeout))
        << "the application unmuted at -12 dB never came back; " << speakersOut.report();
    heard = speakersOut.hearInTime(kWindowFrames);
    ASSERT_TRUE(heard) << speakersOut.report();
    std::tie(low, high) = tones(*heard);
    EXPECT_NEAR(20 * std::log10(low / kAmplitude), -12.0, 0.5) << speakersOut.report();
    EXPECT_NEAR(20 * std::log10(high / kAmplitude), 0.0, 0.5) << speakersOut.report();

    // The engine stops reading before its source is disengaged, and the counts are checked while
    // the simulated machine is still live.
    engine.disable();
    capture.setEngaged(false, CapturePosture::systemTap);
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    server->stopLive();
    permissions::resetSimulated();
}
