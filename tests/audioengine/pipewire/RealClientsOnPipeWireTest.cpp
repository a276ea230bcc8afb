// The desktop's own players through Tavrin's processing on a private PipeWire session:
// three `pw-play` processes (one program) and a fourth that asks for 128 frames as a
// low-latency program does, a `paplay` and a `pacat` (PulseAudio clients of
// pipewire-pulse), as people run them. Their buffer counts, stream flags and PulseAudio's
// timing are not those of Tavrin's test players, and the links Tavrin makes and unmakes as
// it rebuilds can stop one for good: its file position freezes while every link looks
// active. So after every step (processing
// on, each of twenty switches of per-app volume, a player started while the capture is
// rebuilt) each player must still be running, its file read on at its rate, and heard on
// the speakers at its level with the others unchanged; and no application's port may be
// linked into two inputs of one node.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioProperties.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <pipewire/version.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace realclients {

namespace audio = platform::audio;
namespace permissions = platform::permissions;
using platform::dispatch::waitUntil;

using test::DesktopPlayer;
using test::kDesktopPlayerLevel;
using test::TavrinServer;

// For a failure's message: the cycles from `from` to `to` in runs of like cycles (driver,
// quantum, nodes), with the links and nodes that came and went among them.
std::string whatTheCyclesSaw(std::int64_t from, std::int64_t to) {
    const auto& watch = test::sharedProfiler();
    const auto changes = watch.changes(from, to);
    std::string text, last;
    std::size_t c = 0;
    int run = 0;
    std::int64_t runStart = 0;
    const auto at = [&](std::int64_t t) {
        return "\n  +" + std::to_string((t - from) / 1000000) + " ms ";
    };
    const auto flush = [&] {
        if (run > 0)
            text += at(runStart) + std::to_string(run) + " × " + last;
        run = 0;
    };
    for (const auto& cycle : watch.cycles(from, to)) {
        for (; c < changes.size() && changes[c].at < cycle.start; ++c) {
            flush();
            text +=
                at(changes[c].at) + (changes[c].added ? "added " : "removed ") + changes[c].what;
        }
        std::string key = cycle.driver + " at " + std::to_string(cycle.quantum / 1000) + " µs:";
        for (const auto& node : cycle.nodes)
            key += " " + std::to_string(node.id) + " " + node.name;
        if (key != last) {
            flush();
            last = key;
            runStart = cycle.start;
        }
        ++run;
    }
    flush();
    return text;
}

// For a failure's message: the quantum each node asks of the graph (pw-dump).
std::string whatEachNodeAsks() {
    const auto dump = test::graphDump();
    if (!dump)
        return " pw-dump failed";
    std::string text;
    for (const auto& entry : *dump) {
        const auto object = entry.toObject();
        const auto props = object["info"].toObject()["props"].toObject();
        if (object["type"].toString() == "PipeWire:Interface:Node" &&
            props.contains("node.latency"))
            text += "\n  " + std::to_string(object["id"].toInt()) + " " +
                    props["node.name"].toString().toStdString() + ": " +
                    props["node.latency"].toString().toStdString();
    }
    return text;
}

class RealClientsOnPipeWireTest : public test::EngineOnPipeWireTest,
                                  public ::testing::WithParamInterface<CapturePosture> {};

INSTANTIATE_TEST_SUITE_P(Postures, RealClientsOnPipeWireTest, test::kPerAppPostures,
                         test::postureName);

TEST_P(RealClientsOnPipeWireTest, TheDesktopsPlayersPlayOnThroughEverySwitchOfPerAppVolume) {
    const CapturePosture posture = GetParam();
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    using Kind = DesktopPlayer::Kind;
    std::vector<std::unique_ptr<DesktopPlayer>> players;
    for (const double tone : {300.0, 500.0, 700.0})
        players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, tone));
    // A low-latency program beside them: the graph runs at its 128 frames.
    players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, 1700, 128));
    players.push_back(std::make_unique<DesktopPlayer>(Kind::paplay, 900));
    players.push_back(std::make_unique<DesktopPlayer>(Kind::pacat, 1100));
    const auto speakers = deviceID(test::kSpeakersNode);
    ASSERT_TRUE(speakers);
    auto& control = audio::AudioServer::current().machineControl();
    const auto expectEveryoneHeard = [&](const std::string& where) {
        std::vector<test::ToneAt> tones;
        for (const auto& player : players)
            tones.push_back({player->tone(), kDesktopPlayerLevel});
        test::expectHeardAt(control, *speakers, tones, where.c_str());
        EXPECT_TRUE(test::everyoneAdvances(players, where));
        const auto twice = test::portsLinkedTwiceIntoOneNode();
        EXPECT_TRUE(twice.empty())
            << where << ": an application's port is linked twice, " << twice.front();
    };
    expectEveryoneHeard("the speakers, before processing");
    ASSERT_FALSE(HasFailure());

    // The app mixer as the application wires it to the engine.
    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    ASSERT_TRUE(app.enable(posture));
    expectEveryoneHeard("the speakers, processing on");

    capture.addLiveViewer();
    double lateTone = 1300;
    for (int i = 1; i <= 20 && !HasFailure(); ++i) {
        waitUntil([] { return false; }, std::chrono::milliseconds(300 + 200 * (i % 5)));
        levels.isEnabled = !levels.isEnabled;
        capture.setMonitoring(levels.isEnabled);
        engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
        // A PulseAudio client that starts while the capture is rebuilt.
        if (i == 5 || i == 12) {
            players.push_back(std::make_unique<DesktopPlayer>(Kind::paplay, lateTone));
            lateTone += 200;
        }
        ASSERT_TRUE(waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(engine.isRunning()) << "switch " << i << ": " << engine.status().message();
        if (levels.isEnabled) {
            EXPECT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing)
                << "switch " << i << ": the app mixer fell back";
        }
        expectEveryoneHeard("the speakers after switch " + std::to_string(i) + " (per-app " +
                            (levels.isEnabled ? "on)" : "off)"));
    }
    engine.disable();
    capture.setEngaged(false, posture);
    expectEveryoneHeard("the speakers, after power off");
}

// Beside a program that asks the speakers for a small quantum (pw-play --latency=128, as a
// low-latency program plays), every power switch moves the players' driver and, where
// Tavrin's nodes or sinks ask for another quantum, the graph's quantum with it: PipeWire
// 0.3.65 then stopped a pw-play for good. Twenty switches off and on: after each, every
// player runs and reads its file on at its rate.
TEST_P(RealClientsOnPipeWireTest,
       EveryPlayerPlaysOnThroughTwentyPowerSwitchesBesideALowLatencyOne) {
    const CapturePosture posture = GetParam();
    TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    using Kind = DesktopPlayer::Kind;
    std::vector<std::unique_ptr<DesktopPlayer>> players;
    players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, 1500, 128));
    for (const double tone : {300.0, 500.0, 700.0})
        players.push_back(std::make_unique<DesktopPlayer>(Kind::pwPlay, tone));
    for (const auto& player : players)
        ASSERT_TRUE(player->waitUntilPlaying())
            << player->name() << " never played: " << test::whyNotPlaying(*player);
    ASSERT_TRUE(test::everyoneAdvances(players, "before processing"));

    AudioEngine engine;
    test::sharedProfiler();
    const auto speakers = std::string(test::kSpeakersNode);
    // Each step's players must read on, and (below PipeWire 1.4, where Tavrin's cycle holds
    // the quantum such a program asks) the speakers run at 128 frames in every cycle of it.
    const auto step = [&](const std::string& where, std::int64_t from) {
        EXPECT_TRUE(test::everyoneAdvances(players, where))
            << "\nthe cycles:" << whatTheCyclesSaw(from - 1'000'000'000, test::monotonicNow())
            << "\nwhat the nodes ask:" << whatEachNodeAsks();
#if !PW_CHECK_VERSION(1, 4, 0)
        constexpr auto kLowLatencyCycle = std::int64_t(128 * 1e9 / test::kSessionRate);
        const auto until = test::monotonicNow();
        // The profiler tells of a cycle once it has ended.
        waitUntil([&] { return test::sharedProfiler().heardPast(until); }, std::chrono::seconds(3));
        for (const auto& cycle : test::sharedProfiler().cycles(from, until))
            if (cycle.driver == speakers && std::llabs(cycle.quantum - kLowLatencyCycle) > 20'000) {
                ADD_FAILURE() << where << ": the speakers ran a cycle of " << cycle.quantum / 1000
                              << " µs, not the low-latency program's 128 frames:"
                              << whatTheCyclesSaw(cycle.start - 50'000'000,
                                                  cycle.start + 50'000'000);
                break;
            }
#endif
    };
    for (int i = 1; i <= 20 && !HasFailure(); ++i) {
        auto switched = test::monotonicNow();
        engine.enable();
        waitUntil([&] { return !engine.isEnabling(); }, std::chrono::seconds(60));
        ASSERT_TRUE(engine.isRunning()) << "power on " << i << ": " << engine.status().message();
        ASSERT_EQ(engine.capturePosture(), posture);
        step("power on " + std::to_string(i), switched);
        switched = test::monotonicNow();
        engine.disable();
        step("power off " + std::to_string(i), switched);
    }
}

} // namespace realclients
} // namespace
} // namespace tavrin
