// A PulseAudio application on PipeWire, end to end: `pacat` plays a tone through the
// session's PulseAudio server (pipewire-pulse) beside a native player. Tavrin must list it
// by its own name and pid (the daemon vouches only for the server's), mute it from the app
// mixer and send it to another output as it does a native application.
#include "capture/AppAudioCapture.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/MixOnSpeakersTest.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "routing/RoutingEngine.h"
#include "support/WaitFor.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace tavrin {
namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using test::level;
using test::Player;
using test::PulsePlayer;
using test::pulseSocket;

constexpr double kPulseTone = 500;
constexpr double kNativeTone = 1250;

// Both tests play one tone through pacat and one through a native player, then measure each tone
// on an output: finding both, or one without the other, tells whose sound got there.
class PulseClientsOnPipeWireTest : public test::MixOnSpeakersTest {
protected:
    std::string unavailable() const override {
        return pulseSocket().empty()
                   ? "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)"
                   : std::string();
    }

    // The test:: is needed: inside the class the bare name would find this member and call it
    // again. The tests take 0 to mean that no object was found.
    audio::AudioObjectID playingProcess(pid_t pid) { return test::playingProcess(*server_, pid); }
    std::string text(audio::AudioObjectID object, std::uint32_t selector) {
        audio::PropertyValue value;
        server_->getProperty(object, audio::globalAddress(selector), value);
        return value.asString().value_or("");
    }
    std::vector<float> heardOn(audio::AudioObjectID device) {
        return test::listen(server_->machineControl(), device);
    }
    /// `device` carries `present` at its level and `absent` 40 dB below it (0.0025), on
    /// both channels.
    void expectOnly(audio::AudioObjectID device, double present, double absent, const char* where) {
        // 40 dB is a factor of 100 in amplitude, so 0.0025 is the limit for a tone heard at 0.25.
        // A change of the players' loudness must move this number too.
        test::expectHeardAlone(server_->machineControl(), device, present, absent, 0.0025, where);
    }
};

// The identity checks come first because the mute further down is keyed by the program string read
// here from the process object.
TEST_F(PulseClientsOnPipeWireTest, IsListedByItsNameAndPidAndMutedFromTheAppMixer) {
    AppMixerState state;
    AppAudioCapture capture;
    // The provider holds `state` by reference, so a later edit is seen at its next call; `state`
    // is declared before `capture` and so outlives it.
    capture.setLevelsProvider([&] { return state; });
    // This factory yields no leg, so the leg asserted below cannot be one it made.
    capture.setFallbackFactory([](CapturePosture) { return nullptr; });
    capture.setMonitoring(true);

    PulsePlayer pulse("Tavrin Pulse Tone", kPulseTone, audio::kPluginDeviceUID);
    ASSERT_TRUE(pulse.started()) << "pacat did not start";
    Player native(test::pipeWireMachine(*server_), "tavrin-tone-native", kNativeTone,
                  audio::kPluginDeviceUID);

    // Its own process object: its pid, its name, its program; not the server's.
    const auto process = playingProcess(pulse.pid());
    ASSERT_NE(process, 0u) << "no process object plays for the PulseAudio client's pid";
    audio::PropertyValue pid;
    server_->getProperty(process, audio::globalAddress(audio::kPropertyProcessPID), pid);
    EXPECT_EQ(pid.asI32().value_or(0), pulse.pid());
    EXPECT_EQ(text(process, audio::kPropertyName), "Tavrin Pulse Tone");
    // The property holds a path whose directory may differ between machines, so the last part
    // alone is compared. Without a slash, rfind gives npos, npos + 1 wraps to 0 and the whole
    // string is compared.
    const auto program = text(process, audio::kPropertyProcessBundleID);
    EXPECT_EQ(program.substr(program.rfind('/') + 1), "pacat");
    ASSERT_NE(playingProcess(native.pid()), 0u);

    const auto listed = [&](const std::string& name) {
        const auto& apps = capture.apps();
        return std::any_of(apps.begin(), apps.end(),
                           [&](const MixerApp& app) { return app.name == name; });
    };
    ASSERT_TRUE(dispatch::waitUntil(
        [&] { return listed("Tavrin Pulse Tone") && listed("tavrin-tone-native"); },
        dispatch::Seconds(10)))
        << "the mixer did not list both applications";

    auto leg = capture.setEngaged(true, CapturePosture::driverLoopback);
    ASSERT_TRUE(leg);
    bool started = false;
    // A start reported as failed leaves `started` false, so it shows as the ten second wait
    // running out.
    leg->startAsync(ring_, 48000, 2, [&](bool ok) { started = ok; });
    ASSERT_TRUE(dispatch::waitUntil([&] { return started; }, dispatch::Seconds(10)));
    // A fatal failure inside a helper returns from the helper alone; the wrapper makes it end this
    // test too.
    ASSERT_NO_FATAL_FAILURE(playMixOnSpeakers());

    std::vector<float> heard;
    EXPECT_TRUE(dispatch::waitUntil(
        [&] {
            // Each poll listens afresh. Both tones must be heard at once before the mute, or the
            // silence expected afterwards would prove nothing.
            heard = heardOn(speakers_);
            return level(heard, kPulseTone).left > 0.2 && level(heard, kPulseTone).right > 0.2 &&
                   level(heard, kNativeTone).left > 0.2 && level(heard, kNativeTone).right > 0.2;
        },
        dispatch::Seconds(20)))
        << "the mix did not carry both applications to the speakers";

    // The level is keyed by the program string, not by the name the mixer lists.
    state.levels[QString::fromStdString(program)].isMuted = true;
    capture.applyLevels();
    expectOnly(speakers_, kNativeTone, kPulseTone, "the speakers, the PulseAudio client muted");

    leg->stop();
    capture.setEngaged(false, CapturePosture::driverLoopback);
}

// The PulseAudio client starts on the speakers by name, so hearing it on the headset alone shows
// that the routing moved it.
TEST_F(PulseClientsOnPipeWireTest, IsSentToTheHeadsetAlone) {
    PulsePlayer pulse("Tavrin Pulse Sent", kPulseTone, test::kSpeakersNode);
    ASSERT_TRUE(pulse.started()) << "pacat did not start";
    Player native(test::pipeWireMachine(*server_), "tavrin-tone-stays", kNativeTone);
    const auto process = playingProcess(pulse.pid());
    ASSERT_NE(process, 0u) << "no process object plays for the PulseAudio client's pid";
    ASSERT_NE(playingProcess(native.pid()), 0u);
    const auto program = text(process, audio::kPropertyProcessBundleID);

    auto engine = std::make_unique<RoutingEngine>();
    // The answer is fixed to authorized so that arming does not depend on the permission of the
    // machine running the test.
    engine->microphoneAuthorization = [] {
        return int(RoutingEngine::authorized);
    };
    RoutingState rules;
    EXPECT_FALSE(rules.applyQuickSend(QString::fromStdString(program),
                                      QString::fromUtf8(test::kHeadsetNode), "Send: pulse"));
    // The rules are put in place before arm(), and the wait below expects them to yield one active
    // route and one monitor.
    engine->lastState = rules.normalized();
    engine->arm();
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return engine->mode() == RoutingEngine::Mode::active(1) &&
                   engine->activeMonitors() == 1;
        },
        dispatch::Seconds(20)))
        << "routing did not engage";
    // Both outputs are checked: a copy to the headset that left the tone on the speakers would
    // pass the first line and fail the second.
    expectOnly(headset_, kPulseTone, kNativeTone, "the headset");
    expectOnly(speakers_, kNativeTone, kPulseTone, "the speakers");
    engine->disarm();
}

} // namespace
} // namespace tavrin
