// The app mixer end to end on PipeWire: two player programs play into the virtual device
// (where applications play while processing is on), the mixer's capture leg hears each
// on a lane of its own, and what it mixes is played on the speakers.
#include "capture/AppAudioCapture.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/MixOnSpeakersTest.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using audio::pipewire::PipeWireAudioServer;
using test::level;
using test::Player;

class AppMixerOnPipeWireTest : public test::MixOnSpeakersTest {
protected:
    // Asks the capture for its list on each call, so it can be polled while applications come and
    // go.
    bool listed(const AppAudioCapture& capture, const std::string& name) const {
        const auto& apps = capture.apps();
        return std::any_of(apps.begin(), apps.end(),
                           [&](const MixerApp& app) { return app.name == name; });
    }
    /// Half a second of the speakers, a quarter second from now.
    std::vector<float> speakers() { return test::listen(server_->machineControl(), speakers_); }
};

TEST_F(AppMixerOnPipeWireTest, ListsThePlayersMutesOneAndSetsTheOthersLevel) {
    AppMixerState state;
    AppAudioCapture capture;
    // The lambda refers to the test's own state and returns a copy of it. Changes made to state
    // below take effect through applyLevels(), and state is declared before capture so that it
    // outlives it.
    capture.setLevelsProvider([&] { return state; });
    // With no fallback source on offer, a capture that cannot start is not covered up by another
    // one.
    capture.setFallbackFactory([](CapturePosture) { return nullptr; });
    capture.setMonitoring(true);

    auto& machine = test::pipeWireMachine(*server_);
    // Each player has a frequency of its own, so the level of each application can be read out of
    // the mixed signal by looking at its tone.
    Player first(machine, "tavrin-tone-first", 500, audio::kPluginDeviceUID);
    Player second(machine, "tavrin-tone-second", 1250, audio::kPluginDeviceUID);
    // Listed by name within a second of playing.
    const auto playingNow = [&](const Player& player) {
        // One value serves both ways: the pid goes in, and the process object that the server
        // knows it by comes out.
        audio::PropertyValue pid = audio::PropertyValue::i32(player.pid());
        server_->getProperty(audio::kSystemObject,
                             audio::globalAddress(audio::kPropertyTranslatePIDToProcessObject),
                             pid);
        audio::PropertyValue running;
        return server_->getProperty(pid.asU32().value_or(0),
                                    audio::globalAddress(audio::kPropertyProcessIsRunningOutput),
                                    running) == audio::kStatusOK &&
               running.asU32() == 1u;
    };
    // The time until the players actually run is waited out first, so the one-second limit below
    // measures only how long the listing takes.
    ASSERT_TRUE(test::waitFor([&] { return playingNow(first) && playingNow(second); }));
    EXPECT_TRUE(dispatch::waitUntil(
        [&] {
            return listed(capture, "tavrin-tone-first") && listed(capture, "tavrin-tone-second");
        },
        dispatch::Seconds(1.0)))
        << "the players were not listed within a second";
    // The same condition with more patience. The check above reports a slow listing without ending
    // the test, while this one stops it, because the rest needs both applications in the list.
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return listed(capture, "tavrin-tone-first") && listed(capture, "tavrin-tone-second");
        },
        dispatch::Seconds(10)));

    auto leg = capture.setEngaged(true, CapturePosture::driverLoopback);
    ASSERT_TRUE(leg);
    bool started = false;
    // The result arrives later through the callback, which writes to a local, so the test waits
    // for it before going on. A start that reports false leaves started false and fails as a
    // timeout.
    leg->startAsync(ring_, 48000, 2, [&](bool ok) { started = ok; });
    ASSERT_TRUE(dispatch::waitUntil([&] { return started; }, dispatch::Seconds(10)));
    EXPECT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing) << "it fell back";
    // A fatal assertion inside a helper only returns from the helper. This wrapper makes the test
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(playMixOnSpeakers());

    std::vector<float> heard;
    // Each poll listens anew and takes about three quarters of a second. The threshold of 0.2 lies
    // a little under the expected 0.25, so it only tells that both tones have arrived, and the
    // closer check follows on the same recording.
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            heard = speakers();
            return level(heard, 500).left > 0.2 && level(heard, 1250).left > 0.2;
        },
        dispatch::Seconds(20)))
        << "the mix did not reach the speakers";
    // Kept as the reference for the halved volume further down, so that the comparison does not
    // depend on the exact level of the player.
    const auto before = level(heard, 500);
    for (const auto& [tone, at] :
         {std::pair{500.0, level(heard, 500)}, {1250.0, level(heard, 1250)}}) {
        EXPECT_NEAR(at.left, 0.25, 0.03) << tone << " Hz";
        EXPECT_NEAR(at.right, 0.25, 0.03) << tone << " Hz";
    }

    // Muted in the mixer: only the other one on the speakers.
    state.levels[QString::fromStdString(first.program())].isMuted = true;
    // Changing state alone does nothing audible until the capture is told to read the levels
    // again.
    capture.applyLevels();
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            heard = speakers();
            // Against the usual 0.25 this limit is a fiftieth, about 34 dB down, which leaves room
            // for measurement noise but not for an audible tone.
            return level(heard, 500).left < 0.005 && level(heard, 500).right < 0.005;
        },
        dispatch::Seconds(10)))
        << "the muted application is still heard";
    EXPECT_NEAR(level(heard, 1250).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, 1250).right, 0.25, 0.03);

    // Half its volume: 6 dB down, on both channels.
    state.levels[QString::fromStdString(first.program())] = AppLevel{};
    // The entry was reset to a default AppLevel just before, which takes the mute off, so the
    // volume is the only change left.
    state.levels[QString::fromStdString(first.program())].volume = 0.5;
    capture.applyLevels();
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            heard = speakers();
            // Waits for the tone to return from silence. At half volume about 0.125 is expected,
            // so 0.05 is passed without presuming the exact result.
            return level(heard, 500).left > 0.05;
        },
        dispatch::Seconds(10)));
    const auto after = level(heard, 500);
    const auto dB = [](double a, double b) {
        return 20 * std::log10(a / b);
    };
    // Half the amplitude is 20 * log10(0.5), about -6.02 dB, and half a decibel either way is
    // accepted.
    EXPECT_NEAR(dB(after.left, before.left), 20 * std::log10(0.5), 0.5);
    EXPECT_NEAR(dB(after.right, before.right), 20 * std::log10(0.5), 0.5);
    EXPECT_NEAR(level(heard, 1250).left, 0.25, 0.03) << "the other application moved";

    // An application that ends leaves the list (after the mixer's grace period).
    second.end();
    // The application stays listed for kRemovalSeconds after it ends, and the five seconds on top
    // allow for noticing the end.
    EXPECT_TRUE(dispatch::waitUntil([&] { return !listed(capture, "tavrin-tone-second"); },
                                    dispatch::Seconds(AppAudioCapture::kRemovalSeconds + 5)));
    EXPECT_TRUE(listed(capture, "tavrin-tone-first"));

    // The leg is stopped before the capture is disengaged, while the ring it was given still
    // exists.
    leg->stop();
    capture.setEngaged(false, CapturePosture::driverLoopback);
}

TEST_F(AppMixerOnPipeWireTest, OneRowReachesEveryProcessOfItsProgramEvenOnesThatStartLater) {
    // As in the test above, the levels come from this local by way of the provider, and there is
    // no fallback source.
    AppMixerState state;
    AppAudioCapture capture;
    capture.setLevelsProvider([&] { return state; });
    capture.setFallbackFactory([](CapturePosture) { return nullptr; });
    capture.setMonitoring(true);

    // Two processes of one program (one name, so one program path) and another application.
    auto& machine = test::pipeWireMachine(*server_);
    constexpr const char* kProgram = "tavrin-tone-program";
    Player first(machine, kProgram, 500, audio::kPluginDeviceUID);
    Player second(machine, kProgram, 1250, audio::kPluginDeviceUID);
    Player other(machine, "tavrin-tone-other", 2000, audio::kPluginDeviceUID);
    // The row's key is the program, so the rest of the test means something only if both processes
    // report the same one.
    ASSERT_EQ(first.program(), second.program());
    const auto rows = [&](const std::string& name) {
        const auto& apps = capture.apps();
        return std::count_if(apps.begin(), apps.end(),
                             [&](const MixerApp& app) { return app.name == name; });
    };
    // Counts the process objects in the lane whose key is the shared program, or gives 0 while
    // there is no such lane. The row count alone could not show whether the second process was
    // taken in.
    const auto processesOfTheRow = [&] {
        for (const auto& lane : capture.lanePlan())
            if (lane.key == first.program())
                return lane.processObjects.size();
        return std::size_t(0);
    };
    // Both processes have to be in the lane before the capture starts, and the other application
    // has to be listed too, as it is the control that must stay unchanged.
    ASSERT_TRUE(dispatch::waitUntil(
        [&] { return processesOfTheRow() == 2 && rows("tavrin-tone-other") == 1; },
        dispatch::Seconds(10)))
        << "the program's two processes were not both under its row";
    EXPECT_EQ(rows(kProgram), 1) << "one program, one row";

    auto leg = capture.setEngaged(true, CapturePosture::driverLoopback);
    ASSERT_TRUE(leg);
    bool started = false;
    leg->startAsync(ring_, 48000, 2, [&](bool ok) { started = ok; });
    ASSERT_TRUE(dispatch::waitUntil([&] { return started; }, dispatch::Seconds(10)));
    // Fatal here, since every level below is about what the capture leg delivers.
    ASSERT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing) << "it fell back";
    ASSERT_NO_FATAL_FAILURE(playMixOnSpeakers());
    auto& control = server_->machineControl();
    // Each process plays a tone of its own, so a level that reached just one of the program's
    // processes would show up at the other's frequency.
    test::expectHeardAt(control, speakers_, {{500, 0.25}, {1250, 0.25}, {2000, 0.25}},
                        "the speakers, nothing muted");

    const auto row = QString::fromStdString(first.program());
    state.levels[row].isMuted = true;
    capture.applyLevels();
    test::expectHeardAt(control, speakers_, {{500, 0}, {1250, 0}, {2000, 0.25}},
                        "the speakers, the program muted");

    state.levels[row] = AppLevel{};
    // The fresh AppLevel clears the mute. With 0.48 both tones of the program should fall from
    // 0.25 to 0.12, and the 2000 Hz tone should stay.
    state.levels[row].volume = 0.48;
    capture.applyLevels();
    test::expectHeardAt(control, speakers_, {{500, 0.25 * 0.48}, {1250, 0.25 * 0.48}, {2000, 0.25}},
                        "the speakers, the program at 48 %");

    // A process of the program that starts now follows the row at once it is listed.
    Player third(machine, kProgram, 800, audio::kPluginDeviceUID);
    ASSERT_TRUE(
        dispatch::waitUntil([&] { return processesOfTheRow() == 3; }, dispatch::Seconds(10)))
        << "the later process did not join the row";
    EXPECT_EQ(rows(kProgram), 1);
    test::expectHeardAt(control, speakers_,
                        {{500, 0.25 * 0.48}, {1250, 0.25 * 0.48}, {800, 0.25 * 0.48}, {2000, 0.25}},
                        "the speakers, a third process at the row's 48 %");
    // Only the flag changes and the volume stays at 0.48. The third process has to fall silent
    // together with the two that were there from the start.
    state.levels[row].isMuted = true;
    capture.applyLevels();
    test::expectHeardAt(control, speakers_, {{500, 0}, {1250, 0}, {800, 0}, {2000, 0.25}},
                        "the speakers, the program with its third process muted");

    leg->stop();
    capture.setEngaged(false, CapturePosture::driverLoopback);
}

} // namespace
} // namespace tavrin
