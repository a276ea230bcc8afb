// An application sent to the headset, as the one-click send does, while processing runs
// with per-app volume off, on a private PipeWire session: it plays on the headset alone and
// every other application on the speakers alone, a process of it that starts after the
// send too; back in the main mix, all of them play on the speakers again. Where Tavrin
// captures through the system tap, that tap hears every application, the sent one too,
// and its main mix played the sent one on the speakers beside the headset. Neither output
// may go silent as a process of the sent program starts: routing was engaged anew for it,
// and both outputs went silent for a cycle.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/ProcessObjects.h"
#include "devices/AudioProperties.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "routing/RoutingCaptureSource.h"
#include "routing/RoutingEngine.h"
#include "routing/RoutingUnit.h"
#include "state/RoutingState.h"

#include <QString>
#include <algorithm>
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
using test::kSessionRate;
using test::ToneAt;

constexpr double kSentTone = 500, kLaterTone = 700, kStayingTone = 900;

/// Whether `node` is one of Tavrin's own.
bool tavrins(const std::string& node) {
    return node.rfind("Tavrin", 0) == 0 ||
           (node.rfind("tavrin-", 0) == 0 && node.rfind("tavrin-test-", 0) != 0);
}

/// What `ears` heard of `sink` since their restart, where a tone plays throughout: a run of
/// exact silence on a channel is a hole in what the sink played. A process of the sent
/// program makes the engine hand its capture over to a leg that leaves it out, and a switch
/// may lose a cycle: a hole of a cycle at most where Tavrin made or removed nodes is a NOTE,
/// a longer one fails. Elsewhere one the profiler saw the machine break (a node held up, a
/// driver late) is the machine's, a NOTE too; any other fails.
void expectNoHole(test::MonitorListener& ears, const char* sink, const char* where) {
    const auto until = test::monotonicNow();
    const auto heard = ears.take(ears.available());
    const std::size_t frames = heard.frames.size() / 2;
    ASSERT_GT(frames, std::size_t(kSessionRate)) << where << ": too little heard of " << sink;
    waitUntil([&] { return test::sharedProfiler().heardPast(until + 500'000'000); },
              std::chrono::seconds(3));
    constexpr std::size_t kBlock = std::size_t(kSessionRate) / 100;
    constexpr std::int64_t kBlockNanoseconds = 10'000'000;
    const std::int64_t from = until - std::int64_t(double(frames) * 1e9 / kSessionRate);
    const auto machine = test::machineDelays(
        test::sharedProfiler().cycles(from - 4 * kBlockNanoseconds, until + 500'000'000), from,
        frames / kBlock + 1, kBlockNanoseconds);
    for (std::size_t c = 0; c < 2; ++c) {
        std::size_t run = 0;
        for (std::size_t f = 0; f <= frames; ++f) {
            if (f < frames && heard.frames[2 * f + c] == 0.0f) {
                ++run;
                continue;
            }
            if (run >= 16) {
                const std::size_t start = f - run;
                const auto at = [&](std::size_t frame) {
                    return from + std::int64_t(double(frame) * 1e9 / kSessionRate);
                };
                const auto changes =
                    test::sharedProfiler().changes(at(start) - 100'000'000, at(f) + 50'000'000);
                const bool ownChange =
                    std::any_of(changes.begin(), changes.end(), [](const test::GraphChange& c) {
                        const auto open = c.what.find(" (");
                        return c.what.rfind("node ", 0) == 0 && open != std::string::npos &&
                               tavrins(c.what.substr(open + 2));
                    });
                bool machines = false;
                for (std::size_t b = start / kBlock; b <= f / kBlock && b < machine.blocks.size();
                     ++b)
                    machines = machines || machine.blocks[b];
                machines = machines && !ownChange;
                std::int64_t quantum = 0;
                for (const auto& cycle :
                     test::sharedProfiler().cycles(at(start) - 100'000'000, at(f) + 100'000'000))
                    quantum = std::max(quantum, cycle.quantum);
                const auto cycleFrames =
                    quantum > 0 ? std::size_t(double(quantum) * kSessionRate / 1e9 + 0.5) : 1024;
                const bool aSwitchs = ownChange && run <= cycleFrames + 16;
                const std::string said = std::string(where) + ": " + std::to_string(run) +
                                         " frames of exact silence on " + sink + "'s channel " +
                                         std::to_string(c) + ", " +
                                         std::to_string(start * 1000 / std::size_t(kSessionRate)) +
                                         " ms into the take";
                if (aSwitchs)
                    test::printNote(said + ", a cycle where Tavrin made or removed nodes (a "
                                           "capture leg handed over)");
                else if (machines)
                    test::printNote(said + ", where " + machine.said);
                else {
                    std::string seen;
                    for (const auto& change : test::sharedProfiler().changes(
                             at(start) - 1'000'000'000, at(f) + 300'000'000))
                        seen += std::string("\n    ") + (change.added ? "+ " : "- ") + change.what +
                                " at " + std::to_string((change.at - at(start)) / 100'000) +
                                " x0.1 ms";
                    ADD_FAILURE() << said << (ownChange ? ", as Tavrin made or removed nodes" : "")
                                  << "; the graph's changes around it:" << seen << "\n  "
                                  << test::cyclesSeenAround(at(start) + 20'000'000);
                }
            }
            run = 0;
        }
    }
}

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

    // Another process of the sent program, started after the send, goes with it, and the
    // outputs play on.
    ASSERT_EQ(routing->units().size(), 1u);
    const auto sendsCapture = routing->units().front()->source().aggregateID();
    test::MonitorListener speakersEars(test::kSpeakersNode), headsetEars(test::kHeadsetNode);
    speakersEars.restart();
    headsetEars.restart();
    later.push_back(std::make_unique<DesktopPlayer>(DesktopPlayer::Kind::paplay, kLaterTone));
    ASSERT_TRUE(later.back()->waitUntilPlaying())
        << later.back()->name() << " never played: " << test::whyNotPlaying(*later.back());
    expectHeard(true, "a process of the sent program started after the send");
    // Routing takes the process into the send's running capture: engaged anew for it, both
    // outputs went silent for a cycle.
    EXPECT_TRUE(waitUntil(
        [&] {
            return routing->units().size() == 1 &&
                   routing->units().front()->source().currentPlan().size() == 1 &&
                   routing->units().front()->source().currentPlan()[0].backing.objects.size() == 2;
        },
        std::chrono::seconds(5)))
        << "routing never took the second process of the sent program";
    EXPECT_EQ(routing->units().front()->source().aggregateID(), sendsCapture)
        << "routing engaged the send anew for a process of the sent program";
    expectNoHole(speakersEars, test::kSpeakersNode, "a process of the sent program started");
    expectNoHole(headsetEars, test::kHeadsetNode, "a process of the sent program started");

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
