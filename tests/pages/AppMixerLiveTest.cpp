/*
 * Gives each application a tone of its own pitch and measures both pitches in what the speakers
 * play, so the mute is judged by sound as well as by the stored flag. The simulated machine is
 * described first and started live, then the application state and the page's model are built on
 * top of it. Listening begins only once the engine runs and the capture is active. Teardown takes
 * the layers down from the model to the machine.
 */
#include "appstate/AppState.h"
#include "appstate/TestShellHost.h"
#include "audioengine/AudioEngine.h"
#include "capture/AppAudioCapture.h"
#include "pages/mixer/MixerPages.h"
#include "platform/audio/MachineDescription.h"
#include "platform/permissions/Permissions.h"
#include "state/Persistence.h"
#include "state/presets/PresetStore.h"
#include "support/MachineListener.h"
#include "support/ScopedAudioServer.h"
#include "support/TestHome.h"

#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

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
// At 48000 frames a second this is a tenth of a second: 100 cycles of the low tone and 250 of the
// high one. A new rate, window or pitch has to keep both counts whole.
constexpr std::size_t kWindowFrames = 4800;

// Two applications play through the app mixer on the simulated machine in real time;
// the app mixer page's model mutes one and the speakers carry only the other.
TEST(AppMixerLiveTest, anApplicationMutedFromThePageLeavesOnlyTheOtherOnTheSpeakers) {
    namespace permissions = platform::permissions;
    // The simulated permissions are set through free functions, not an object this test owns, so
    // they are reset here and again at the end to keep the grant from reaching other tests.
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    auto machine = platform::audio::MachineDescription::builtInDefault();
    // Silences the clients the default machine comes with, leaving the two tones below as the only
    // signals.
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
    // Done before the state file and the presets are opened, so that what the test saves stays in
    // the temporary directory.
    test::pointHomeAt(home.path());
    Persistence persistence(home.filePath("state.json"));
    PresetStore presets(home.filePath("presets"));
    test::TestShellHost shell;
    // Takes both stores by reference, so they are declared earlier and outlive it. Holding it by
    // pointer lets the teardown destroy it before the flush.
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

    // The judgment hears a stretch the machine played keeping its deadlines: a gap of
    // the machine's own would smear one tone into the other's measure.
    test::MachineListener speakersOut(*server, speakers);
    const auto tones = [](const std::vector<float>& heard) {
        return std::pair{test::toneAmplitudeAt(heard, 2, 0, kLowHz, kRate),
                         test::toneAmplitudeAt(heard, 2, 0, kHighHz, kRate)};
    };
    const auto hearNow = [&] {
        const auto heard = speakersOut.hear(kWindowFrames);
        // No window heard counts as silence, which the wait for both tones simply takes as "not
        // yet".
        return heard ? tones(*heard) : std::pair{0.0, 0.0};
    };
    // Both play until one is muted.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto [low, high] = hearNow();
            // Half of 0.2 is 0.1: enough to prove a tone is present without demanding its exact
            // level.
            return low > kAmplitude * 0.5 && high > kAmplitude * 0.5;
        },
        kTimeout))
        << "both applications never reached the speakers; " << speakersOut.report();

    model->toggleMute("org.example.low");
    EXPECT_TRUE(state->mixer().appMixer().levels.at("org.example.low").isMuted);
    // The limit is 0.0002, a thousandth of the tone's level or 60 dB below it. Waiting allows for
    // sound already on its way when the mute is set.
    ASSERT_TRUE(waitUntil([&] { return hearNow().first < kAmplitude * 1e-3; }, kTimeout))
        << "the muted application never left the speakers; " << speakersOut.report();
    // A missing window would also have ended the wait above, so the verdict rests on a fresh one
    // that must exist. The high tone is checked in the same window, which rules out that
    // everything simply stopped.
    const auto heard = speakersOut.hearInTime(kWindowFrames);
    ASSERT_TRUE(heard) << speakersOut.report();
    const auto [low, high] = tones(*heard);
    EXPECT_LT(low, kAmplitude * 1e-3) << speakersOut.report();
    EXPECT_GT(high, kAmplitude * 0.5)
        << "the other application still plays; " << speakersOut.report();

    // The model was built on the state and goes first. The flush follows the state's destruction,
    // so changes recorded up to then are included, and the machine stops last, after its user is
    // gone.
    model.reset();
    state->setEnabled(false);
    state.reset();
    persistence.flush();
    server->stopLive();
    permissions::resetSimulated();
}

} // namespace
} // namespace tavrin::pages::mixer
