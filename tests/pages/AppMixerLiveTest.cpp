#include "appstate/AppState.h"
#include "appstate/TestShellHost.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "pages/mixer/MixerPages.h"
#include "platform/audio/MachineDescription.h"
#include "platform/permissions/Permissions.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace tavrin::pages::mixer {
namespace {

using platform::dispatch::Seconds;
using platform::dispatch::waitUntil;

constexpr Seconds kTimeout{60};
constexpr double kRate = 48000;
constexpr float kAmplitude = 0.2f;
// Whole cycles in a 4800-frame window, so each tone is measured alone.
constexpr double kLowHz = 1000;
constexpr double kHighHz = 2500;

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

// Two applications play through the app mixer on the simulated machine in real time;
// the app mixer page's model mutes one and the speakers carry only the other.
TEST(AppMixerLiveTest, anApplicationMutedFromThePageLeavesOnlyTheOtherOnTheSpeakers) {
    namespace permissions = platform::permissions;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    auto machine = platform::audio::MachineDescription::builtInDefault();
    for (auto& client : machine.clients)
        client.signal = platform::audio::ClientDescription::Signal::silence;
    const struct {
        std::int32_t pid;
        const char* bundle;
        double hz;
    } apps[] = {{5101, "org.example.low", kLowHz}, {5102, "org.example.high", kHighHz}};
    for (const auto& app : apps) {
        platform::audio::ClientDescription c;
        c.pid = app.pid;
        c.name = app.bundle;
        c.bundleID = app.bundle;
        c.signal = platform::audio::ClientDescription::Signal::tone;
        c.frequency = app.hz;
        c.amplitude = kAmplitude;
        machine.clients.push_back(c);
    }
    test::ScopedAudioServer server{
        std::make_shared<platform::audio::SimulatedAudioServer>(machine)};
    const auto speakers = server->deviceID("BuiltInSpeakerDevice");
    ASSERT_NE(speakers, 0u);
    server->startLive();

    QTemporaryDir home;
    test::pointHomeAt(home.path());
    Persistence persistence(home.filePath("state.json"));
    PresetStore presets(home.filePath("presets"));
    test::TestShellHost shell;
    auto state = std::make_unique<AppState>(persistence, presets);
    state->setShellHost(&shell);
    auto model = makeAppMixerViewModel(*state);
    model->pageShown();
    model->setMixingEnabled(true);
    state->setEnabled(true);
    ASSERT_TRUE(waitUntil([&] { return state->engine().isRunning(); }, kTimeout))
        << state->engine().status().message();
    ASSERT_TRUE(waitUntil(
        [&] { return state->mixer().appMixerCapture().mode() == AppMixerCaptureMode::capturing; },
        kTimeout));

    const auto measure = [&] {
        server->takeMonitoredFrames(speakers);
        const auto start = server->monitoredFrameCount(speakers);
        EXPECT_TRUE(waitUntil([&] { return server->monitoredFrameCount(speakers) >= start + 4800; },
                              kTimeout));
        auto heard = server->takeMonitoredFrames(speakers);
        heard.resize(4800 * 2);
        return std::pair{toneAmplitude(heard, kLowHz), toneAmplitude(heard, kHighHz)};
    };
    // Both play until one is muted.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto [low, high] = measure();
            return low > kAmplitude * 0.5 && high > kAmplitude * 0.5;
        },
        kTimeout));

    model->toggleMute("org.example.low");
    EXPECT_TRUE(state->mixer().appMixer().levels.at("org.example.low").isMuted);
    ASSERT_TRUE(waitUntil([&] { return measure().first < kAmplitude * 1e-3; }, kTimeout));
    const auto [low, high] = measure();
    EXPECT_LT(low, kAmplitude * 1e-3);
    EXPECT_GT(high, kAmplitude * 0.5) << "the other application still plays";

    model.reset();
    state->setEnabled(false);
    state.reset();
    persistence.flush();
    server->stopLive();
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::pages::mixer
