// The real AudioEngine on a private PipeWire session, end to end: another client plays
// 100 Hz and 1 kHz into the default output while the engine, taken over as the program
// does (the virtual device the default, its monitor read, the speakers played), boosts
// 100 Hz by 6 dB; the test hears the speakers' monitor. Power off, a killed engine and a
// restarted daemon each leave the player heard on the speakers.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/EngineWithAppMixer.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "capture/AppAudioCapture.h"
#include "devices/AudioProperties.h"
#include "engine/effects/EQStage.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireConnection.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/MonitorListener.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {

namespace audio = platform::audio;
namespace pw = platform::audio::pipewire;
using platform::dispatch::waitUntil;
using test::bridgedToneAmplitude;
using test::kSessionRate;
using test::kSpeakersNode;
using test::PipeWireTestSession;
using test::waitFor;

constexpr double kToneAmplitude = 0.15;
constexpr double kLow = 100, kHigh = 1000;
/// 100 ms: a whole number of periods of both tones.
constexpr std::size_t kBlock = 4800;

double dB(double ratio) {
    return 20 * std::log10(std::max(ratio, 1e-9));
}

using test::configureDefaultSink;
using test::defaultSink;
using test::effectiveDefaultSink;

/// Whether another client lists Tavrin's virtual device (`pw-cli ls Node`).
bool virtualDeviceListed() {
    const auto listed = test::runTool("pw-cli", {"ls", "Node"}).value_or(std::string());
    return listed.find(std::string("\"") + audio::kPluginDeviceUID + "\"") != std::string::npos;
}

/// Another application: 100 Hz and 1 kHz on both channels, into whatever the default
/// output is, following it as the session manager moves it.
class Player {
public:
    Player(pw_thread_loop* loop, pw_core* core)
        : stream_(loop, core, 0, target(), &Player::proc, this,
                  {{"node.name", "tavrin-test-player"}, {"application.name", "Test Player"}}) {
        EXPECT_TRUE(stream_.start());
    }

private:
    static pw::StreamTarget target() {
        pw::StreamTarget t;
        t.rate = std::uint32_t(kSessionRate);
        t.followsDefault = true;
        return t;
    }
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                audio::AudioBufferList* out, const audio::AudioTimeStamp*,
                                void* data) {
        auto& self = *static_cast<Player*>(data);
        auto* samples = static_cast<float*>(out->buffers[0].data);
        const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        for (std::size_t f = 0; f < frames; ++f, ++self.phase_) {
            const double t = double(self.phase_) / kSessionRate;
            const auto s = float(kToneAmplitude *
                                 (std::sin(2 * M_PI * kLow * t) + std::sin(2 * M_PI * kHigh * t)));
            samples[2 * f] = s;
            samples[2 * f + 1] = s;
        }
        return 0;
    }

    std::uint64_t phase_ = 0;
    pw::PipeWireStream stream_;
};

/// The speakers' monitor, read in blocks as it comes.
class Speakers {
public:
    Speakers(pw_thread_loop* loop, pw_core* core)
        : stream_(loop, core, 0, target(), &Speakers::proc, this) {
        EXPECT_TRUE(stream_.start());
    }

    /// The levels of both tones on both channels, in dB against what the player plays.
    struct Levels {
        double low[2] = {-200, -200};
        double high[2] = {-200, -200};
    };
    static Levels levels(const std::vector<float>& frames) {
        Levels l;
        for (std::uint32_t c = 0; c < 2; ++c) {
            l.low[c] = dB(bridgedToneAmplitude(frames, 2, c, kLow, kSessionRate) / kToneAmplitude);
            l.high[c] =
                dB(bridgedToneAmplitude(frames, 2, c, kHigh, kSessionRate) / kToneAmplitude);
        }
        return l;
    }
    /// Whether both channels carry 100 Hz at `lowDB` and 1 kHz at 0 dB, ±`tolerance`.
    static bool sounds(const Levels& l, double lowDB, double tolerance) {
        for (int c = 0; c < 2; ++c)
            if (std::abs(l.low[c] - lowDB) > tolerance || std::abs(l.high[c]) > tolerance)
                return false;
        return true;
    }

    /// The next whole block once it has arrived, waiting at most `timeout`; pumps the
    /// main queue meanwhile (the engine's own work runs there).
    std::optional<std::vector<float>> nextBlock(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (ring_.available() < kBlock) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            waitUntil([] { return false; }, std::chrono::milliseconds(5));
        }
        return ring_.take(kBlock);
    }
    /// Waits (up to `timeout`) until a block sounds as `lowDB` says; when it does, the
    /// time it arrived.
    std::optional<std::chrono::steady_clock::time_point>
    waitUntilSounds(double lowDB, std::chrono::seconds timeout, double tolerance = 1.0) {
        ring_.take();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto block = nextBlock(std::chrono::milliseconds(500));
            if (block && sounds(levels(*block), lowDB, tolerance))
                return std::chrono::steady_clock::now();
        }
        return std::nullopt;
    }

private:
    static pw::StreamTarget target() {
        pw::StreamTarget t;
        t.kind = pw::StreamTarget::Kind::captureMonitor;
        t.nodeName = kSpeakersNode;
        t.rate = std::uint32_t(kSessionRate);
        return t;
    }
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                const audio::AudioBufferList* in, const audio::AudioTimeStamp*,
                                audio::AudioBufferList*, const audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<Speakers*>(data);
        self.ring_.push(static_cast<const float*>(in->buffers[0].data),
                        in->buffers[0].dataByteSize / (2 * sizeof(float)));
        return 0;
    }

    pw::MonitorRing ring_{2, std::size_t(kSessionRate) * 10};
    pw::PipeWireStream stream_;
};

/// The player's tones, a second of them (whole periods of both: it loops cleanly).
std::vector<float> playersTones() {
    std::vector<float> tones;
    for (std::size_t f = 0; f < std::size_t(kSessionRate); ++f) {
        const double t = double(f) / kSessionRate;
        const auto s = float(kToneAmplitude *
                             (std::sin(2 * M_PI * kLow * t) + std::sin(2 * M_PI * kHigh * t)));
        tones.insert(tones.end(), {s, s});
    }
    return tones;
}

/// Ten seconds of the speakers judged as the user would hear them: both channels carry
/// 100 Hz at `lowDB` and 1 kHz at 0 dB, ± 0.5 dB over the whole, with no gap and no block
/// off its level by more than 1 dB that Tavrin's path alone shows. The references are
/// heard in the same ten seconds where Tavrin is not: what one of them loses at the same
/// moment (within a block) the machine lost, not Tavrin. `sameCycle` hears the player's
/// own stream in the cycle that plays it (the player's late wake-ups); `sink` plays the
/// player's tones into a sink of its own, whose cycle must end in time as the speakers'
/// must (the machine's stalls). The speakers are heard by two listeners of the test: a hole
/// one of them alone hears is that listener's, not the speakers'.
void judgeTenSeconds(test::ReferencePath& sameCycle, test::ReferencePath& sink, double lowDB) {
    test::MonitorListener speakers(kSpeakersNode);
    std::vector<std::vector<float>> blocks;
    const auto describe = [](const Speakers::Levels& l) {
        return "100 Hz " + std::to_string(l.low[0]) + " / " + std::to_string(l.low[1]) +
               " dB, 1 kHz " + std::to_string(l.high[0]) + " / " + std::to_string(l.high[1]) +
               " dB";
    };
    test::ReferenceJudgment judgment;
    judgment.path = "the speakers, through Tavrin";
    const auto verdict = test::judgeAgainstReference(
        [&] {
            sameCycle.restart();
            sink.restart();
            speakers.restart();
            constexpr std::size_t kTenSeconds = 10 * std::size_t(kSessionRate);
            EXPECT_TRUE(waitUntil([&] { return speakers.available() >= kTenSeconds; },
                                  std::chrono::seconds(30)))
                << "the speakers' monitor stopped";
            const auto taken = speakers.take(kTenSeconds);
            const auto& heard = taken.frames;
            // The stretch's end as the speakers played it, not as the test took it.
            const auto heardUntil =
                taken.positions.empty()
                    ? test::monotonicNow()
                    : test::playedAt(taken.positions.back() + 1).value_or(test::monotonicNow());
            blocks.clear();
            for (std::size_t b = 0; (b + 1) * kBlock * 2 <= heard.size(); ++b)
                blocks.emplace_back(heard.begin() + std::ptrdiff_t(b * kBlock * 2),
                                    heard.begin() + std::ptrdiff_t((b + 1) * kBlock * 2));
            const auto frames = blocks.size() * kBlock;
            test::PairedStretch stretch;
            for (auto* reference : {&sameCycle, &sink}) {
                EXPECT_TRUE(waitFor(
                    "the reference paths to hear the same ten seconds",
                    [&] { return reference->available() >= frames; }, std::chrono::seconds(30)));
                const auto broken = reference->brokenBlocks(reference->take(frames));
                stretch.reference.resize(std::max(stretch.reference.size(), broken.size()));
                for (std::size_t b = 0; b < broken.size(); ++b)
                    stretch.reference[b] = stretch.reference[b] || broken[b];
            }
            for (const auto& block : blocks) {
                const auto l = Speakers::levels(block);
                if (test::brokenByDropout(block, 2))
                    stretch.tested.push_back("a gap (" + describe(l) + ")");
                else if (!Speakers::sounds(l, lowDB, 1.0))
                    stretch.tested.push_back("a block off its level (" + describe(l) + ")");
                else
                    stretch.tested.emplace_back();
            }
            test::noteMachineDelays(stretch, heardUntil, taken.positions, kSpeakersNode);
            stretch.seen = [heard, heardUntil, positions = taken.positions](std::size_t b) {
                return test::seenAt(heard, b, heardUntil, positions);
            };
            return stretch;
        },
        judgment);
    EXPECT_TRUE(verdict);
    EXPECT_EQ(blocks.size(), 100u);
    // The level over the ten seconds: the median of the blocks' levels (blocks the machine
    // broke do not move it).
    for (int c = 0; c < 2; ++c) {
        std::vector<double> low, high;
        for (const auto& block : blocks) {
            const auto l = Speakers::levels(block);
            low.push_back(l.low[c]);
            high.push_back(l.high[c]);
        }
        if (blocks.empty())
            return;
        const auto median = [](std::vector<double>& v) {
            std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        EXPECT_NEAR(median(low), lowDB, 0.5) << "100 Hz on channel " << c;
        EXPECT_NEAR(median(high), 0.0, 0.5) << "1 kHz on channel " << c;
    }
}

/// What the engine says of itself, for a failure that it did not come back.
std::string engineState(const AudioEngine& engine) {
    return std::string("it says \"") + engine.status().message() +
           "\"; running: " + (engine.isRunning() ? "yes" : "no") +
           ", reconfiguring: " + (engine.isReconfiguring() ? "yes" : "no") +
           ", retry pending: " + (engine.hasPendingRerouteRetry() ? "yes" : "no") +
           ", default output: " + effectiveDefaultSink();
}

/// Lets the main queue run a moment (the engine's own work runs there).
void pumpMainQueue() {
    waitUntil([] { return false; }, std::chrono::milliseconds(5));
}

/// +6 dB at 100 Hz in the expert equalizer, as the user would set it.
void boostLowTone(AudioEngine& engine) {
    auto& eq = *engine.eqStage();
    EQBand band;
    band.type = FilterType::peaking;
    band.frequency = kLow;
    band.gainDB = 6;
    band.q = 2;
    eq.setExpert({{band}, 0.0});
    eq.setMode(EQMode::expert);
}

/// The engine's leg delivers in the speakers' own cycle, before the output: what it
/// captures is played in that cycle, so nothing stands in the ring and the bridge adds no
/// latency of its own, whatever a busy machine did meanwhile.
void expectOneCycleInTheRing(const AudioEngine& engine) {
    const auto bridge = engine.bridge();
    ASSERT_TRUE(bridge);
    const auto stats = bridge.stats();
    std::printf("the engine's ring: target %.0f frames, %.0f frames of latency, %llu holds\n",
                stats.fillTarget, stats.latencyFrames,
                static_cast<unsigned long long>(stats.reprimeCount));
    EXPECT_EQ(stats.latencyFrames, 0.0) << "the ring keeps what a cycle delivered";
    EXPECT_EQ(stats.reprimeCount, 0u) << "the bridge held";
}

/// Switches processing on as the program does; whether the engine runs.
::testing::AssertionResult enableProcessing(AudioEngine& engine) {
    engine.enable();
    waitUntil([&] { return !engine.isEnabling(); }, std::chrono::seconds(60));
    if (!engine.isRunning())
        return ::testing::AssertionFailure()
               << "the engine does not run: " << engine.status().message();
    return ::testing::AssertionSuccess();
}

using test::TavrinServer;

class AudioEngineOnPipeWireTest : public test::EngineOnPipeWireTest {};

TEST_F(AudioEngineOnPipeWireTest,
       TheSpeakersHearTheBoostOnBothChannelsWithoutAGapAndPowerOffGivesBack) {
    TavrinServer server;
    ASSERT_TRUE(server);
    Player player(session_->loop, session_->core);
    // The player's stream heard from its own ports in the very cycle that plays it, and the
    // player's tones through a sink of their own, both on the player's own connection and
    // data thread.
    test::ReferencePath sameCycle(playersTones(), *session_, "tavrin-test-player",
                                  [&server] { return server.graph().snapshot(); });
    test::ReferencePath reference(playersTones(), session_.get());
    Speakers speakers(session_->loop, session_->core);
    ASSERT_TRUE(speakers.waitUntilSounds(0, std::chrono::seconds(30)))
        << "the player is not heard on the speakers before processing";

    AudioEngine engine;
    boostLowTone(engine);
    // Connected, an engine made, processing never on: the desktop's sound settings list
    // nothing of Tavrin's.
    EXPECT_FALSE(virtualDeviceListed());
    ASSERT_TRUE(enableProcessing(engine));
    EXPECT_TRUE(virtualDeviceListed());
    EXPECT_EQ(engine.activeCaptureLeg(), AudioEngine::CaptureLeg::driverLoopback);
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == audio::kPluginDeviceUID; }))
        << "the virtual device did not become the default output";
    ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(30)))
        << "the speakers never heard the player boosted";

    judgeTenSeconds(sameCycle, reference, 6);
    expectOneCycleInTheRing(engine);

    engine.disable();
    // Power off holds no main thread: it returns while the output still fades (a cycle at
    // least), and the main queue runs meanwhile.
    EXPECT_TRUE(engine.isHandingBack()) << "power off waited for the hand-back";
    EXPECT_FALSE(engine.isRunning()) << "the switch does not show power off at once";
    bool ran = false, ranDuring = false;
    platform::dispatch::mainQueue().post([&] {
        ran = true;
        ranDuring = engine.isHandingBack();
    });
    EXPECT_TRUE(waitUntil([&] { return ran; }, std::chrono::seconds(5)));
    EXPECT_TRUE(ranDuring) << "the main queue waited for the hand-back";
    EXPECT_TRUE(waitUntil([&] { return !engine.isHandingBack(); }, std::chrono::seconds(5)))
        << "the hand-back never ended";
    EXPECT_FALSE(engine.bridge());
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == kSpeakersNode; }))
        << "power off did not give the default output back";
    EXPECT_EQ(defaultSink("default.configured.audio.sink"), kSpeakersNode);
    EXPECT_TRUE(speakers.waitUntilSounds(0, std::chrono::seconds(30), 0.5))
        << "after power off the speakers do not hear the player unprocessed";
    // With processing off the desktop's sound settings list nothing of Tavrin's again
    // (nothing reads the device: an application sent there is moved to a real output).
    EXPECT_TRUE(waitFor([] { return !virtualDeviceListed(); }))
        << "the virtual device stays listed with the power off";
}

// The driverless leg: with system-audio recording allowed the engine captures every other
// application through a muted global tap and plays the result on the speakers, which stay
// the default output. The player is a process of its own (the tap leaves Tavrin's out).
TEST_F(AudioEngineOnPipeWireTest, TheSystemTapLegBoostsAnotherProcessAndTheSpeakersHearItOnce) {
    TavrinServer server(platform::permissions::PermissionState::authorized);
    ASSERT_TRUE(server);
    pw::PipeWireMachineControl players(session_->loop, session_->core, {}, {});
    test::Player player(players, "tavrin-test-player", playersTones(), "");
    ASSERT_NE(player.pid(), ::getpid());
    // The player itself, heard from its stream's own ports by this process (which the
    // system tap leaves out as it leaves Tavrin out): the player's process runs in the
    // speakers' cycle, late at times on a busy machine, and a cycle it missed is the
    // machine's on both paths. Beside it, the player's tones played from this process
    // into a sink of their own, on the data thread that hears the speakers.
    test::ReferencePath sameCycle(playersTones(), *session_,
                                  "tavrin-test-client-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(player.client()),
                                  [&server] { return server.graph().snapshot(); });
    test::ReferencePath reference(playersTones(), session_.get());
    Speakers speakers(session_->loop, session_->core);
    ASSERT_TRUE(speakers.waitUntilSounds(0, std::chrono::seconds(30)))
        << "the player is not heard on the speakers before processing";

    AudioEngine engine;
    boostLowTone(engine);
    ASSERT_TRUE(enableProcessing(engine));
    ASSERT_EQ(engine.activeCaptureLeg(), AudioEngine::CaptureLeg::processTap)
        << "the engine did not take the system tap";
    EXPECT_EQ(effectiveDefaultSink(), kSpeakersNode) << "the driverless leg moved the default";
    ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(30)))
        << "the speakers never heard the player boosted";
    // Heard once: a tap that did not mute would add the player's own sound, 1 kHz 6 dB up
    // and 100 Hz near 9.5 dB.
    judgeTenSeconds(sameCycle, reference, 6);
    expectOneCycleInTheRing(engine);

    engine.disable();
    EXPECT_TRUE(speakers.waitUntilSounds(0, std::chrono::seconds(30), 0.5))
        << "after power off the speakers do not hear the player unprocessed";
    EXPECT_EQ(effectiveDefaultSink(), kSpeakersNode);
}

// Per-app volume switched on and off, as the app mixer's switch does: each switch rebuilds
// the engine's capture leg (the app mixer's taps, or the system tap), and after every one
// each application must be heard on the speakers, on both channels, at its own level.
// In both postures: the system tap (applications stay on the speakers, muted by taps) and
// the virtual device (applications play into it; the taps only listen).
class PerAppSwitchOnPipeWireTest : public AudioEngineOnPipeWireTest,
                                   public ::testing::WithParamInterface<CapturePosture> {};

INSTANTIATE_TEST_SUITE_P(Postures, PerAppSwitchOnPipeWireTest, test::kPerAppPostures,
                         test::postureName);

TEST_P(PerAppSwitchOnPipeWireTest, EverySwitchOfPerAppVolumeKeepsEveryApplicationHeard) {
    namespace permissions = platform::permissions;
    const CapturePosture posture = GetParam();
    TavrinServer server(test::systemAudioFor(posture));
    ASSERT_TRUE(server);
    pw::PipeWireMachineControl players(session_->loop, session_->core, {}, {});
    test::Player first(players, "tavrin-tone-first", 500, "");
    test::Player second(players, "tavrin-tone-second", 1250, "");
    // A PulseAudio client beside them: heard, it keeps the taps' reader busy whatever the
    // native players' links deliver.
    ASSERT_FALSE(test::pulseSocket().empty())
        << "the private session runs no PulseAudio server (TAVRIN_PIPEWIRE_PULSE=1)";
    test::PulsePlayer pulse("Tavrin Pulse Tone", 800, "");
    ASSERT_TRUE(pulse.started()) << "pacat did not start";
    const auto speakers = deviceID(kSpeakersNode);
    ASSERT_TRUE(speakers);
    auto& control = audio::AudioServer::current().machineControl();
    const std::vector<test::ToneAt> everyone{{500, 0.25}, {1250, 0.25}, {800, 0.25}};
    test::expectHeardAt(control, *speakers, everyone, "the speakers, before processing");

    // The app mixer as the application wires it to the engine.
    test::EngineWithAppMixer app;
    AppMixerState& levels = app.levels;
    AppAudioCapture& capture = app.capture;
    AudioEngine& engine = app.engine;
    ASSERT_TRUE(app.enable(posture));

    capture.addLiveViewer();
    for (int i = 1; i <= 20; ++i) {
        waitUntil([] { return false; }, std::chrono::milliseconds(500 + 250 * (i % 7)));
        levels.isEnabled = !levels.isEnabled;
        capture.setMonitoring(levels.isEnabled);
        engine.reroute(AudioEngine::RerouteReason::inputSourceChanged);
        ASSERT_TRUE(waitUntil([&] { return !engine.isReconfiguring(); }, std::chrono::seconds(30)));
        ASSERT_TRUE(engine.isRunning()) << "switch " << i << ": " << engine.status().message();
        if (levels.isEnabled) {
            EXPECT_EQ(capture.source().mode(), AppMixerCaptureMode::capturing)
                << "switch " << i << ": the app mixer fell back";
        }
        const std::string where = "the speakers after switch " + std::to_string(i) + " (per-app " +
                                  (levels.isEnabled ? "on)" : "off)");
        test::expectHeardAt(control, *speakers, everyone, where.c_str());
        if (HasFailure())
            break;
    }
    engine.disable();
    capture.setEngaged(false, posture);
    test::expectHeardAt(control, *speakers, everyone, "the speakers, after power off");
}

TEST_F(AudioEngineOnPipeWireTest, AKilledEngineLeavesThePlayerOnTheSpeakersWithinTwoSeconds) {
    Player player(session_->loop, session_->core);
    Speakers speakers(session_->loop, session_->core);
    // The child runs its one test whole, whichever shard this is.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=DISABLED_EngineHolder.*"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(60)))
        << "the engine in the child process never played the player boosted";

    child.end(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    const auto heard = speakers.waitUntilSounds(0, std::chrono::seconds(30));
    ASSERT_TRUE(heard) << "the player is not heard on the speakers after the engine died";
    EXPECT_LT(*heard - killed, std::chrono::seconds(2))
        << "the player came back after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*heard - killed).count() << " ms";
    EXPECT_NE(effectiveDefaultSink(), audio::kPluginDeviceUID);
}

TEST_F(AudioEngineOnPipeWireTest, TheEngineComesBackAfterTheDaemonRestarts) {
    TavrinServer server;
    ASSERT_TRUE(server);
    AudioEngine engine;
    boostLowTone(engine);
    {
        Player player(session_->loop, session_->core);
        Speakers speakers(session_->loop, session_->core);
        ASSERT_TRUE(enableProcessing(engine));
        ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(30)));
    }
    session_.reset();

    // The daemon goes, and a new one answers with the session manager's defaults; the
    // engine's own work runs on the main queue meanwhile.
    ASSERT_TRUE(test::restartSession(pumpMainQueue));

    session_ = std::make_unique<PipeWireTestSession>();
    ASSERT_NE(session_->core, nullptr);
    Player player(session_->loop, session_->core);
    Speakers speakers(session_->loop, session_->core);
    // Tavrin's connection tries the daemon again every second; the engine then rebuilds.
    const auto heard = speakers.waitUntilSounds(6, std::chrono::seconds(60));
    EXPECT_TRUE(heard) << "the engine did not come back after the daemon restarted; "
                       << engineState(engine);
    if (heard) {
        EXPECT_TRUE(engine.isRunning());
        EXPECT_EQ(effectiveDefaultSink(), audio::kPluginDeviceUID);
    }
    engine.disable();
    // The hand-back runs on the main queue.
    EXPECT_TRUE(
        waitUntil([] { return effectiveDefaultSink() == kSpeakersNode; }, std::chrono::seconds(30)))
        << "power off after the restart did not give the default output back";
}

/// The longest the main thread went without answering while it waited: the engine's
/// own work runs there, so a stream side that hangs on a gone daemon shows here.
class MainThreadWatch {
public:
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return platform::dispatch::waitUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                longest_ = std::max(longest_, now - last_);
                last_ = now;
                return done();
            },
            timeout);
    }
    std::chrono::milliseconds longest() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_{};
};

TEST_F(AudioEngineOnPipeWireTest, TheEngineComesBackAfterTheDaemonDiesAgainWhileItReconnects) {
    const char* runner = std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER");
    ASSERT_NE(runner, nullptr) << "not under cmake/tests/run-on-private-pipewire";
    TavrinServer server;
    ASSERT_TRUE(server);
    AudioEngine engine;
    boostLowTone(engine);
    {
        Player player(session_->loop, session_->core);
        Speakers speakers(session_->loop, session_->core);
        ASSERT_TRUE(enableProcessing(engine));
        ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(30)));
    }
    session_.reset();

    MainThreadWatch watch;
    // The session the runner started before the last restart asked for.
    std::uint64_t before = 0;
    const auto restartAndWaitForTavrin = [&](const char* what) {
        const auto generation = server.connection().generation();
        before = test::runnerSession().started;
        ASSERT_EQ(::kill(pid_t(std::atoi(runner)), SIGUSR1), 0);
        // Tavrin reconnects once the new daemon answers, before the session manager is
        // up: the runner's bound on a start is the bound here.
        const auto bound = test::sessionStartBound();
        ASSERT_TRUE(watch.waitUntil(
            [&] {
                return server.connection().isConnected() &&
                       server.connection().generation() > generation;
            },
            bound))
            << "waited " << bound.count() << " s for Tavrin to connect to the daemon again after "
            << what << "; the runner says \"" << test::runnerSession().said << "\"";
    };
    restartAndWaitForTavrin("the first restart");
    // The daemon dies again as soon as Tavrin holds the new one, and at points where the
    // stream side is starting again (it waits 300 ms for a connection to hold; the
    // engine's reroute on the main thread does not wait) and the engine rebuilds its
    // bridge on the main thread.
    for (const int delayMs : {0, 150, 400}) {
        SCOPED_TRACE("died again " + std::to_string(delayMs) + " ms after Tavrin reconnected");
        watch.waitUntil([] { return false; }, std::chrono::milliseconds(delayMs));
        restartAndWaitForTavrin("a restart");
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(watch.waitUntil(
        [&] {
            const auto now = test::runnerSession();
            return now.up && now.started > before;
        },
        test::sessionStartBound()))
        << "waited for the runner to say the last restarted session answers; it says \""
        << test::runnerSession().said << "\"";

    session_ = std::make_unique<PipeWireTestSession>();
    ASSERT_NE(session_->core, nullptr);
    Player player(session_->loop, session_->core);
    Speakers speakers(session_->loop, session_->core);
    const auto heard = speakers.waitUntilSounds(6, std::chrono::seconds(60));
    EXPECT_TRUE(heard) << "the engine did not come back after the daemon died twice; "
                       << engineState(engine);
    // Every wait on the daemon is bounded by a few seconds; a hang is not.
    EXPECT_LT(watch.longest(), std::chrono::seconds(10))
        << "the main thread did not answer for " << watch.longest().count() << " ms";
    if (heard) {
        EXPECT_EQ(effectiveDefaultSink(), audio::kPluginDeviceUID);
    }
    engine.disable();
    // The hand-back runs on the main queue.
    EXPECT_TRUE(
        waitUntil([] { return effectiveDefaultSink() == kSpeakersNode; }, std::chrono::seconds(30)))
        << "power off after the restarts did not give the default output back";
}

/// The daemon's nodes and links as any client sees them (pw-dump), with the nodes' names,
/// so a figure that differs says what stands out.
struct GraphFigure {
    int nodes = -1;
    int links = -1;
    std::multiset<std::string> nodeNames;

    bool operator==(const GraphFigure& other) const {
        return nodes == other.nodes && links == other.links && nodeNames == other.nodeNames;
    }
    std::string said() const {
        std::string text = std::to_string(nodes) + " nodes, " + std::to_string(links) + " links:";
        for (const auto& name : nodeNames)
            text += " " + name;
        return text;
    }
};

GraphFigure graphFigure() {
    GraphFigure figure;
    const auto dump = test::graphDump();
    if (!dump)
        return figure;
    figure.nodes = figure.links = 0;
    for (const auto& entry : *dump) {
        const auto object = entry.toObject();
        const auto type = object["type"].toString();
        if (type == "PipeWire:Interface:Link") {
            ++figure.links;
        } else if (type == "PipeWire:Interface:Node") {
            ++figure.nodes;
            figure.nodeNames.insert(object["info"]
                                        .toObject()["props"]
                                        .toObject()["node.name"]
                                        .toString()
                                        .toStdString());
        }
    }
    return figure;
}

/// The figure once it holds still: the same in three reads in a row.
::testing::AssertionResult settledFigure(GraphFigure& figure) {
    GraphFigure last = graphFigure();
    int same = 0;
    const bool settled = waitFor(
        [&] {
            waitUntil([] { return false; }, std::chrono::milliseconds(200));
            const auto now = graphFigure();
            same = now == last && now.nodes >= 0 ? same + 1 : 0;
            last = now;
            return same >= 2;
        },
        std::chrono::seconds(30));
    figure = last;
    if (settled)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "waited 30 s for the daemon's nodes and links to hold still; last read "
           << last.said();
}

/// The daemon killed and restarted under a running engine, in the ways a second death
/// meets Tavrin half way back: twice within a second, and while the stream side starts
/// again on the new core. Each time the engine is heard again by itself, and the
/// daemon's graph comes back to the figure it had before: nothing of Tavrin's is made
/// twice, and nothing made on a dead core is left to the next one.
TEST_F(AudioEngineOnPipeWireTest, TheEngineComesBackWholeAfterASecondDeathOnItsWayBack) {
    const char* runner = std::getenv("TAVRIN_PIPEWIRE_SESSION_RUNNER");
    ASSERT_NE(runner, nullptr) << "not under cmake/tests/run-on-private-pipewire";
    const auto restartDaemon = [runner] {
        return ::kill(pid_t(std::atoi(runner)), SIGUSR1) == 0;
    };
    TavrinServer server;
    ASSERT_TRUE(server);
    auto& connection = server.connection();
    AudioEngine engine;
    boostLowTone(engine);
    GraphFigure before;
    {
        Player player(session_->loop, session_->core);
        Speakers speakers(session_->loop, session_->core);
        ASSERT_TRUE(enableProcessing(engine));
        ASSERT_TRUE(speakers.waitUntilSounds(6, std::chrono::seconds(30)));
        ASSERT_TRUE(settledFigure(before));
    }

    // Holds a start of the stream side, once armed, until the daemon whose core it took
    // is gone: the start then goes on with a dead core.
    std::atomic<bool> armed{false};
    std::atomic<bool> diedInStart{false};
    // The runner's count of sessions when the last restart was asked for.
    std::atomic<std::uint64_t> sessionBefore{0};
    server->setStartingIOHook([&](std::uint64_t generation) {
        if (!armed.exchange(false))
            return;
        sessionBefore = test::runnerSession().started;
        if (!restartDaemon())
            return;
        diedInStart = waitFor(
            [&] { return !connection.isConnected() || connection.generation() != generation; },
            test::sessionStartBound());
    });

    enum class Death { twiceWithinASecond, duringTheStart };
    for (const auto death : {Death::twiceWithinASecond, Death::duringTheStart}) {
        const bool twice = death == Death::twiceWithinASecond;
        SCOPED_TRACE(twice ? "killed twice within a second"
                           : "killed while the stream side starts");
        session_.reset();
        const auto generation = connection.generation();
        sessionBefore = test::runnerSession().started;
        diedInStart = false;
        armed = !twice;
        ASSERT_TRUE(restartDaemon());
        const auto first = std::chrono::steady_clock::now();
        if (twice) {
            // Again as soon as Tavrin has seen the first one go.
            ASSERT_TRUE(waitFor(
                "Tavrin to see the daemon go",
                [&] { return !connection.isConnected() || connection.generation() != generation; },
                test::sessionStartBound()));
            sessionBefore = test::runnerSession().started;
            ASSERT_TRUE(restartDaemon());
            EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::seconds(1))
                << "the second death came too late to meet the first restart";
        }
        if (!twice) {
            ASSERT_TRUE(waitFor(
                "the daemon to go while the stream side started on the next one",
                [&] {
                    pumpMainQueue();
                    return diedInStart.load();
                },
                test::sessionStartBound() * 2));
        }
        ASSERT_TRUE(waitFor(
            "the runner to say a session started after the last death answers",
            [&] {
                pumpMainQueue();
                const auto now = test::runnerSession();
                return now.up && now.started > sessionBefore;
            },
            test::sessionStartBound()))
            << "; it says \"" << test::runnerSession().said << "\"";

        session_ = std::make_unique<PipeWireTestSession>();
        ASSERT_NE(session_->core, nullptr);
        {
            Player player(session_->loop, session_->core);
            Speakers speakers(session_->loop, session_->core);
            const auto heard = speakers.waitUntilSounds(6, std::chrono::seconds(60));
            ASSERT_TRUE(heard) << "the engine did not come back by itself; " << engineState(engine);
            GraphFigure after;
            EXPECT_TRUE(waitFor(
                [&] {
                    pumpMainQueue();
                    after = graphFigure();
                    return after == before;
                },
                std::chrono::seconds(30)))
                << "waited 30 s for the daemon's nodes and links to come back to their "
                   "figure before the restart\n  before: "
                << before.said() << "\n  now:    " << after.said();
        }
        if (HasFailure())
            break;
    }
    server->setStartingIOHook({});
    engine.disable();
    // The hand-back runs on the main queue.
    EXPECT_TRUE(
        waitUntil([] { return effectiveDefaultSink() == kSpeakersNode; }, std::chrono::seconds(30)))
        << "power off after the restarts did not give the default output back";
}

// Run only as the child of the kill test: processes until it is killed.
TEST(DISABLED_EngineHolder, ProcessesUntilKilled) {
    TavrinServer server;
    ASSERT_TRUE(server);
    AudioEngine engine;
    boostLowTone(engine);
    ASSERT_TRUE(enableProcessing(engine));
    for (;;)
        waitUntil([] { return false; }, std::chrono::seconds(1));
}

} // namespace
} // namespace tavrin
