// An application sent to the headset, as the one-click send does, while processing runs
// with per-app volume off, on a private PipeWire session: it plays on the headset alone and
// every other application on the speakers alone, a process of it that starts after the
// send too; back in the main mix, all of them play on the speakers again. Where Tavrin
// captures through the system tap, that tap hears every application, the sent one too,
// and its main mix played the sent one on the speakers beside the headset.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "routing/RoutingEngine.h"
#include "state/RoutingState.h"

#include <QString>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace sentapplication {

using platform::dispatch::waitUntil;
using test::DesktopPlayer;
using test::kDesktopPlayerLevel;
using test::ToneAt;

constexpr double kSentTone = 500, kLaterTone = 700, kStayingTone = 900;

class SentApplicationOnPipeWireTest : public test::EngineOnPipeWireTest,
                                      public ::testing::WithParamInterface<CapturePosture> {};

INSTANTIATE_TEST_SUITE_P(Postures, SentApplicationOnPipeWireTest, test::kPerAppPostures,
                         test::postureName);

TEST_P(SentApplicationOnPipeWireTest, PlaysOnlyOnItsOutputWithPerAppVolumeOff) {
    const CapturePosture posture = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    // Two programs, two rows: a PulseAudio client is sent, a native player stays.
    DesktopPlayer sent(DesktopPlayer::Kind::paplay, kSentTone);
    DesktopPlayer staying(DesktopPlayer::Kind::pwPlay, kStayingTone);
    ASSERT_TRUE(sent.waitUntilPlaying())
        << sent.name() << " never played: " << test::whyNotPlaying(sent);
    ASSERT_TRUE(staying.waitUntilPlaying())
        << staying.name() << " never played: " << test::whyNotPlaying(staying);
    const auto object = test::playingProcess(platform::audio::AudioServer::current(), sent.pid());
    ASSERT_NE(object, 0u);
    const auto key = processBundleID(object);
    ASSERT_TRUE(key);
    const auto speakers = deviceID(test::kSpeakersNode);
    const auto headset = deviceID(test::kHeadsetNode);
    ASSERT_TRUE(speakers && headset);
    auto& control = platform::audio::AudioServer::current().machineControl();
    std::vector<std::unique_ptr<DesktopPlayer>> later;
    const auto expectHeard = [&](bool onHeadset, const char* where) {
        const double level = kDesktopPlayerLevel;
        const double sentThere = onHeadset ? 0 : level, laterThere = later.empty() ? 0 : sentThere;
        test::expectHeardAt(
            control, *speakers,
            {{kSentTone, sentThere}, {kLaterTone, laterThere}, {kStayingTone, level}},
            (std::string("the speakers, ") + where).c_str());
        const double sentHere = onHeadset ? level : 0, laterHere = later.empty() ? 0 : sentHere;
        test::expectHeardAt(control, *headset,
                            {{kSentTone, sentHere}, {kLaterTone, laterHere}, {kStayingTone, 0}},
                            (std::string("the headset, ") + where).c_str());
    };

    test::EngineWithAppMixer app;
    app.levels.isEnabled = false;
    ASSERT_TRUE(app.enable(posture));
    AudioEngine& engine = app.engine;
    expectHeard(false, "processing on");

    // The one-click send as the application makes it: routing plays the row on the
    // headset, and once it does, the main mix leaves it out.
    const auto row = QString::fromStdString(*key);
    auto routing = std::make_unique<RoutingEngine>();
    routing->microphoneAuthorization = [] {
        return int(RoutingEngine::authorized);
    };
    RoutingState state;
    ASSERT_FALSE(state.applyQuickSend(row, QString::fromUtf8(test::kHeadsetNode), "Send: paplay"));
    routing->lastState = state.normalized();
    routing->arm();
    bool playing = false;
    routing->whenPlaying(state.quickSendDevice(row)->id, [&] {
        engine.setApplicationsLeftOut({*key});
        playing = true;
    });
    ASSERT_TRUE(waitUntil(
        [&] {
            return routing->mode() == RoutingEngine::Mode::active(1) &&
                   routing->activeMonitors() == 1 && playing && !engine.isReconfiguring();
        },
        std::chrono::seconds(20)))
        << "routing did not engage";
    ASSERT_TRUE(engine.isRunning()) << engine.status().message();
    expectHeard(true, "sent");

    // Another process of the sent program, started after the send, goes with it.
    later.push_back(std::make_unique<DesktopPlayer>(DesktopPlayer::Kind::paplay, kLaterTone));
    ASSERT_TRUE(later.back()->waitUntilPlaying())
        << later.back()->name() << " never played: " << test::whyNotPlaying(*later.back());
    expectHeard(true, "a process of the sent program started after the send");

    // Back in the main mix at once; routing lets the send's device go after its debounce.
    engine.setApplicationsLeftOut({});
    routing->lastState = RoutingState{};
    routing->reconcile(true);
    ASSERT_TRUE(waitUntil([&] { return routing->units().empty() && !engine.isReconfiguring(); },
                          std::chrono::seconds(5)))
        << "routing kept the send's device";
    routing->disarm();
    routing.reset();
    ASSERT_TRUE(engine.isRunning()) << engine.status().message();
    expectHeard(false, "back in the main mix");

    engine.disable();
    waitUntil([&] { return !engine.isHandingBack(); }, std::chrono::seconds(2));
    app.capture.setEngaged(false, posture);
}

} // namespace sentapplication
} // namespace
} // namespace tavrin
