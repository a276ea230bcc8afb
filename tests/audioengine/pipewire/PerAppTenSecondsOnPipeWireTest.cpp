// Ten seconds of processing with per-app volume on, on a private PipeWire session: four
// player processes, each its own application with its own tone, reach the speakers through
// the app mixer's taps and the engine. Every 100 ms block must carry every tone at its level
// on both channels with no gap, and the 1 kHz tone at 1 kHz within 0.01 %, where the
// reference paths heard at the same moment played on: a block they lost too is the
// machine's.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioProperties.h"
#include "platform/audio/pipewire/CycleTrace.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/DesktopPlayers.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ProfilerWatch.h"
#include "platform/pipewire/ReferencePath.h"
#include "platform/pipewire/TonePitch.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace perapp {

namespace audio = platform::audio;
namespace permissions = platform::permissions;
namespace pw = platform::audio::pipewire;
using platform::dispatch::waitUntil;
using test::kSessionRate;

constexpr float kLevel = 0.1f;
/// The pitch tone first; all on the 100 Hz grid, so none moves another's phase over the
/// pitch judge's 10 ms windows nor its level over a 100 ms block.
constexpr double kTones[] = {test::kPitchTone, 300, 500, 700};
constexpr std::size_t kTenSeconds = std::size_t(kSessionRate) * 10;

double dB(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-9));
}

/// One channel of stereo frames.
std::vector<float> channelOf(const std::vector<float>& stereo, std::size_t channel) {
    std::vector<float> mono(stereo.size() / 2);
    for (std::size_t f = 0; f < mono.size(); ++f)
        mono[f] = stereo[2 * f + channel];
    return mono;
}

/// What the daemon's cycles of the speakers, its graph changes and Tavrin's traced cycles
/// were in the stretch before `at` (CLOCK_MONOTONIC ns), in ms from it: the failure's own
/// account of a ring that ran short, which a soak keeps.
std::string cyclesBefore(std::int64_t at) {
    auto& watch = test::sharedProfiler();
    waitUntil([&] { return watch.heardPast(at + 100'000'000); }, std::chrono::seconds(3));
    const std::int64_t from = at - 300'000'000, to = at + 50'000'000;
    const auto ms = [&](std::int64_t t) {
        return double(t - at) / 1e6;
    };
    std::string out;
    char line[512];
    for (const auto& cycle : watch.cycles(from, to)) {
        if (cycle.driver != test::kSpeakersNode)
            continue;
        std::snprintf(line, sizeof line, "\n  cycle at %+.1f ms, position %lld:", ms(cycle.start),
                      static_cast<long long>(cycle.position));
        out += line;
        for (const auto& node : cycle.nodes) {
            std::snprintf(line, sizeof line, " %s#%u(%d)", node.name.c_str(), node.id, node.status);
            out += line;
        }
    }
    for (const auto& change : watch.changes(at - 1'500'000'000, to)) {
        std::snprintf(line, sizeof line, "\n  %+.1f ms %s %s", ms(change.at),
                      change.added ? "+" : "-", change.what.c_str());
        out += line;
    }
    for (const auto& cycle : test::sharedProfiler().traced(from, to)) {
        std::snprintf(line, sizeof line,
                      "\n  traced %+.1f ms position %llu frames %u kind %d object %u ports %u "
                      "buffers %llx silent %llx",
                      ms(cycle.nsec), static_cast<unsigned long long>(cycle.position), cycle.frames,
                      int(cycle.kind), cycle.object, cycle.ports,
                      static_cast<unsigned long long>(cycle.buffers),
                      static_cast<unsigned long long>(cycle.silent));
        out += line;
    }
    return out;
}

/// Why a 100 ms block of the speakers is broken, empty when it is sound: a gap on either
/// channel, a tone more than 1 dB off its level on either channel, or the 1 kHz tone off
/// its pitch (or its phase jumping: a lost or repeated stretch). Both channels are looked
/// at, so a break on one side alone is told from one on both.
std::string whyBroken(const std::vector<float>& block) {
    const auto sides = [](bool left, bool right) -> std::string {
        return left && right ? "both sides" : (left ? "the left" : "the right");
    };
    const bool gapLeft = test::brokenByDropout(channelOf(block, 0), 1);
    const bool gapRight = test::brokenByDropout(channelOf(block, 1), 1);
    if (gapLeft || gapRight)
        return "a gap on " + sides(gapLeft, gapRight);
    for (const double tone : kTones) {
        double at[2];
        for (std::size_t c = 0; c < 2; ++c)
            at[c] = dB(test::bridgedToneAmplitude(block, 2, std::uint32_t(c), tone, kSessionRate) /
                       kLevel);
        const bool offLeft = std::abs(at[0]) > 1.0;
        const bool offRight = std::abs(at[1]) > 1.0;
        if (offLeft || offRight)
            return std::to_string(int(tone)) + " Hz at " + std::to_string(at[0]) + " dB left, " +
                   std::to_string(at[1]) + " dB right: off on " + sides(offLeft, offRight);
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const char* const side = c == 0 ? "left" : "right";
        const auto f = test::blockFrequency(block, c);
        if (!f)
            return std::string("the 1 kHz tone's phase jumped on the ") + side;
        if (std::abs(*f - test::kPitchTone) > 1e-4 * test::kPitchTone)
            return "1 kHz at " + std::to_string(*f) + " Hz on the " + side;
    }
    return {};
}

using test::TavrinServer;

class PerAppTenSecondsOnPipeWireTest : public test::EngineOnPipeWireTest,
                                       public ::testing::WithParamInterface<CapturePosture> {
protected:
    /// Who asks the graph for a small quantum.
    enum class Asker { aProgram, tavrin };
    /// The ten seconds judged; `lowLatency` > 0 runs the graph at that quantum all along:
    /// asked for by a silent pw-play on the speakers, as a low-latency program does, or by
    /// Tavrin's own low-latency setting (its 128 frames). With `programsComeAndGo`, a
    /// pw-play starts 1 s in, a paplay 3 s in, and the pw-play stops 5 s in: the app
    /// mixer's lanes change three times while the four are judged.
    void judgeTenSeconds(int lowLatency, bool programsComeAndGo = false,
                         Asker asker = Asker::aProgram);
};

INSTANTIATE_TEST_SUITE_P(Postures, PerAppTenSecondsOnPipeWireTest, test::kPerAppPostures,
                         test::postureName);

TEST_P(PerAppTenSecondsOnPipeWireTest, FourTappedPlayersKeepEveryToneWholeAndAtPitch) {
    judgeTenSeconds(0);
}

// The graph at 128 and at 64 frames (2.67 and 1.33 ms): a program beside Tavrin asks for it.
TEST_P(PerAppTenSecondsOnPipeWireTest, AtQuantum128BesideALowLatencyProgram) {
    judgeTenSeconds(128);
}

TEST_P(PerAppTenSecondsOnPipeWireTest, AtQuantum64BesideALowLatencyProgram) {
    judgeTenSeconds(64);
}

// Tavrin's own low-latency setting asks the graph for 128 frames itself.
TEST_P(PerAppTenSecondsOnPipeWireTest, AtQuantum128AsTavrinsOwnLowLatencySettingAsks) {
    judgeTenSeconds(128, false, Asker::tavrin);
}

// Each new set of programs builds the app mixer's lanes anew beside the running ones: the
// four keep playing through it, never with a gap of Tavrin's own nor a moment louder (the
// system-tap posture's mute let go, the sound heard twice).
TEST_P(PerAppTenSecondsOnPipeWireTest, ProgramsThatStartAndStopLeaveTheOthersWhole) {
    judgeTenSeconds(0, true);
}

// The same at 64 frames, where a cycle is short enough that the links a new set of lanes
// makes and removes take effect while the graph runs: a cycle whose output ran before the
// lanes' aggregate was a gap of Tavrin's own.
TEST_P(PerAppTenSecondsOnPipeWireTest, ProgramsThatStartAndStopAtQuantum64LeaveTheOthersWhole) {
    judgeTenSeconds(64, true);
}

void PerAppTenSecondsOnPipeWireTest::judgeTenSeconds(int lowLatency, bool programsComeAndGo,
                                                     Asker asker) {
    const CapturePosture posture = GetParam();
    TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    // A tone of 0 Hz: silence, which hides no gap of Tavrin's on the speakers.
    std::unique_ptr<test::DesktopPlayer> lowLatencyProgram;
    if (lowLatency > 0 && asker == Asker::aProgram) {
        lowLatencyProgram =
            std::make_unique<test::DesktopPlayer>(test::DesktopPlayer::Kind::pwPlay, 0, lowLatency);
        ASSERT_TRUE(lowLatencyProgram->waitUntilPlaying())
            << "the low-latency pw-play never played";
    }
    pw::PipeWireMachineControl players(session_->loop, session_->core, {}, {});
    std::vector<std::unique_ptr<test::Player>> four;
    for (const double tone : kTones)
        four.push_back(std::make_unique<test::Player>(players,
                                                      "tavrin-tone-" + std::to_string(int(tone)),
                                                      test::stereoTone(tone, kLevel), ""));
    // Each player's own stream, heard from its ports in the cycle that plays it (a player
    // that woke late breaks its own path as it breaks Tavrin's), and the tone the level
    // helpers share on the reference sink (the daemon's own stalls): where any of them
    // loses a block, the machine lost it.
    std::vector<std::unique_ptr<test::ReferencePath>> references;
    for (std::size_t p = 0; p < four.size(); ++p)
        references.push_back(std::make_unique<test::ReferencePath>(
            test::stereoTone(kTones[p], kLevel), *session_,
            "tavrin-test-client-" + std::to_string(::getpid()) + "-" +
                std::to_string(four[p]->client()),
            [&server] { return server.graph().snapshot(); }));
    auto& sink = test::sharedReference();
    const auto speakers = deviceID(test::kSpeakersNode);
    ASSERT_TRUE(speakers);
    auto& control = audio::AudioServer::current().machineControl();
    std::vector<test::ToneAt> everyone;
    for (const double tone : kTones)
        everyone.push_back({tone, kLevel});
    // The half-second level checks around the ten seconds, at the default quantum only:
    // at 128 and 64 frames a busy machine's own driver is late in up to one cycle in six, and
    // no take of half a second is left whole enough to judge ("cannot be judged on this
    // machine now", one full CI run in three). The ten seconds judge every tone's level in
    // each block against the reference there, as strictly as at the default quantum.
    const bool levelChecks = lowLatency == 0;
    if (levelChecks)
        test::expectHeardAt(control, *speakers, everyone, "the speakers, before processing");

    // What the speakers play, heard from before processing starts by two listeners: a
    // hole one of them alone hears is that listener's.
    test::MonitorListener heard(test::kSpeakersNode);

    // The app mixer as the application wires it to the engine, switched on once
    // processing runs.
    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    engine.setLowLatencyMode(asker == Asker::tavrin);
    ASSERT_TRUE(app.enable(posture));
    levels.isEnabled = true;
    capture.setMonitoring(true);
    engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
    ASSERT_TRUE(waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(engine.isRunning()) << engine.status().message();
    ASSERT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing)
        << "the app mixer fell back instead of tapping the players";
    if (levelChecks)
        test::expectHeardAt(control, *speakers, everyone, "the speakers, per-app volume on");
    else
        // The ten seconds are the steady state, as after the level check: the switch's own
        // first block, each player's tone at its level in it, is the handover test's
        // (HandoverWithSeveralPlayersOnPipeWireTest, at quantum 128).
        waitUntil([] { return false; }, std::chrono::seconds(1));

    // The programs that come and go, each take anew (on the main queue, which the take's
    // waits run), and the most lanes the app mixer ran meanwhile. Their tones lie well
    // above the judged ones: a newcomer is heard straight and through the lane of
    // everything else for the few cycles before its tap mutes it, which moved the 1 kHz
    // tone's phase as judged when it lay at 1300 Hz.
    std::vector<std::unique_ptr<test::DesktopPlayer>> newcomers;
    std::size_t mostLanes = 0;
    std::shared_ptr<bool> looking = std::make_shared<bool>(true);
    const auto comeAndGo = [&] {
        newcomers.clear();
        auto& queue = platform::dispatch::mainQueue();
        using platform::dispatch::Seconds;
        queue.postAfter(Seconds(1), [&, looking] {
            if (*looking)
                newcomers.push_back(
                    std::make_unique<test::DesktopPlayer>(test::DesktopPlayer::Kind::pwPlay, 2300));
        });
        queue.postAfter(Seconds(3), [&, looking] {
            if (*looking)
                newcomers.push_back(
                    std::make_unique<test::DesktopPlayer>(test::DesktopPlayer::Kind::paplay, 3100));
        });
        queue.postAfter(Seconds(5), [&, looking] {
            if (*looking && !newcomers.empty())
                newcomers.front().reset();
        });
    };
    // When the look first saw the engine's ring come up short: where the failure's account
    // of the cycles begins.
    std::int64_t shortSeenAt = 0;
    const auto shortBefore = engine.bridge() ? engine.bridge().underrunFrames() : 0;
    std::function<void()> look = [&, looking]() {
        if (!*looking)
            return;
        mostLanes = std::max(mostLanes, capture.source().currentPlan().size());
        if (const auto bridge = engine.bridge();
            shortSeenAt == 0 && bridge && bridge.underrunFrames() != shortBefore)
            shortSeenAt = test::monotonicNow();
        platform::dispatch::mainQueue().postAfter(platform::dispatch::Seconds(0.1), look);
    };
    if (programsComeAndGo)
        look();

    // The engine's ring short is Tavrin's own whatever the machine did: the aggregate
    // writes it in the cycle that reads it.
    const auto underrunsBefore = engine.bridge().underrunFrames();
    std::vector<float> stretch;
    // Why each block of the last take broke (empty: sound), as the judgment saw it.
    std::vector<std::string> why;
    test::ReferenceJudgment judgment;
    judgment.path = "the speakers, through the app mixer's taps and the engine";
    const auto judgedFrom = test::monotonicNow();
    const auto verdict = test::judgeAgainstReference(
        [&] {
            for (auto& reference : references)
                reference->restart();
            sink.restart();
            heard.restart();
            if (programsComeAndGo)
                comeAndGo();
            EXPECT_TRUE(waitUntil([&] { return heard.available() >= kTenSeconds; },
                                  std::chrono::seconds(30)))
                << "the speakers' monitor stopped";
            auto taken = heard.take(kTenSeconds);
            stretch = std::move(taken.frames);
            const auto positions = std::move(taken.positions);
            // The stretch's end as the speakers played it, not as the test took it.
            const auto heardUntil =
                positions.empty()
                    ? test::monotonicNow()
                    : test::playedAt(positions.back() + 1).value_or(test::monotonicNow());
            const auto frames = stretch.size() / 2;
            test::PairedStretch paired;
            std::vector<test::ReferencePath*> every{&sink};
            for (auto& reference : references)
                every.push_back(reference.get());
            for (auto* reference : every) {
                EXPECT_TRUE(test::waitFor(
                    "the reference paths to hear the same ten seconds",
                    [&] { return reference->available() >= frames; }, std::chrono::seconds(30)));
                const auto broken = reference->brokenBlocks(reference->take(frames));
                paired.reference.resize(std::max(paired.reference.size(), broken.size()));
                for (std::size_t b = 0; b < broken.size(); ++b)
                    paired.reference[b] = paired.reference[b] || broken[b];
            }
            for (std::size_t b = 0; (b + 1) * test::kJudgedBlock <= frames; ++b)
                paired.tested.push_back(whyBroken(
                    {stretch.begin() + std::ptrdiff_t(2 * b * test::kJudgedBlock),
                     stretch.begin() + std::ptrdiff_t(2 * (b + 1) * test::kJudgedBlock)}));
            why = paired.tested;
            test::noteMachineDelays(paired, heardUntil, positions, test::kSpeakersNode);
            paired.seen = [stretch, heardUntil, positions](std::size_t b) {
                return test::seenAt(stretch, b, heardUntil, positions);
            };
            return paired;
        },
        judgment);
    EXPECT_TRUE(verdict);
    *looking = false;
    if (asker == Asker::tavrin) {
        // Judged at the quantum Tavrin asked for, not at the graph's default.
        const auto judgedTo = test::monotonicNow();
        auto& watch = test::sharedProfiler();
        waitUntil([&] { return watch.heardPast(judgedTo); }, std::chrono::seconds(3));
        std::int64_t longest = 0;
        std::size_t cycles = 0;
        for (const auto& cycle : watch.cycles(judgedFrom, judgedTo))
            if (cycle.driver == test::kSpeakersNode && cycle.quantum > 0) {
                longest = std::max(longest, cycle.quantum);
                ++cycles;
            }
        EXPECT_GT(cycles, 0u) << "the profiler saw no cycle of the speakers";
        EXPECT_LE(double(longest), 1e9 * lowLatency / kSessionRate + 1e4)
            << "the speakers ran at " << double(longest) * kSessionRate / 1e9
            << " frames, not at Tavrin's own " << lowLatency;
    }
    if (programsComeAndGo) {
        // At 64 frames the machine's own late cycles leave the ring short too (the output
        // run twice in a cycle the driver started late): there the ten seconds' judgment,
        // against the references, tells a gap of Tavrin's own.
        if (lowLatency == 0) {
            const auto shortFrames = engine.bridge().underrunFrames() - underrunsBefore;
            EXPECT_EQ(shortFrames, 0u) << "the engine's ring ran short as the lanes changed";
            if (shortFrames != 0 && shortSeenAt != 0)
                std::printf("what the cycles saw as the ring ran short (seen at 0 ms):%s\n",
                            cyclesBefore(shortSeenAt).c_str());
        }
        EXPECT_GE(mostLanes, std::size(kTones) + 1 + 2)
            << "the newcomers never had lanes of their own: no handover was judged";
    }
    // Over the whole stretch, from the blocks that carried it whole: the tone's pitch. A
    // block the judgment let pass as the machine's (its driver woke late; at 64 frames one
    // read 1.2e-4 off) is not judged again here.
    const auto pitch = test::pitch(stretch);
    std::vector<float> judged;
    for (std::size_t b = 0; b < why.size() && (b + 1) * test::kJudgedBlock * 2 <= stretch.size();
         ++b)
        if (why[b].empty())
            judged.insert(judged.end(),
                          stretch.begin() + std::ptrdiff_t(2 * b * test::kJudgedBlock),
                          stretch.begin() + std::ptrdiff_t(2 * (b + 1) * test::kJudgedBlock));
    const auto judgedPitch = test::pitch(judged);
    std::printf("the 1 kHz tone: %zu blocks within %.5f %% (%zu broken); the %zu judged within "
                "%.5f %%\n",
                pitch.frequencies.size(), 100 * pitch.worstError(), pitch.broken,
                judgedPitch.frequencies.size(), 100 * judgedPitch.worstError());
    EXPECT_LE(judgedPitch.worstError(), 1e-4) << "the tone left the engine off its pitch";
    EXPECT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing);
    const auto bridge = engine.bridge();
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge.stats().latencyFrames, 0.0) << "the engine's ring keeps what a cycle gave";

    engine.disable();
    capture.setEngaged(false, posture);
    if (levelChecks)
        test::expectHeardAt(control, *speakers, everyone, "the speakers, after power off");
}

} // namespace perapp
} // namespace
} // namespace tavrin
