// The audio-flow verifier against the simulated machine: the plug-in's device loops
// back what is played into it, cycles are stepped by hand and time is virtual.
#include "onboarding/AudioFlowVerifier.h"

#include "platform/audio/AudioServer.h"
#include "support/ScopedAudioServer.h"

#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

using namespace platform::audio;
using platform::dispatch::mainQueue;
using platform::dispatch::Seconds;
using platform::dispatch::VirtualTimeScheduler;
using Kind = AudioFlowVerifier::Outcome::Kind;

// Fixture that drives the verifier without real time or hardware. The verifier's delayed work runs
// on the main queue, which takes its time from clock, while server supplies the device; a test
// moves both forward by ticking the device and then advancing the clock.
class AudioFlowVerifierTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().setScheduler(&clock); }
    // The queue holds a pointer to a member of this fixture, so it must let go of it before the
    // fixture is destroyed.
    void TearDown() override { mainQueue().setScheduler(nullptr); }

    // The status is copied into the view and stays fixed, while the counters are read through this
    // at each call. A test can therefore change counters during a verification and the verifier
    // sees the new figures.
    AudioFlowVerifier::EngineView engine(AudioEngine::Status status) {
        return {[status] { return status; },
                [this] {
                    return counters;
                }};
    }
    // Zero stands for no device; run() tests for it and then skips the tick.
    AudioObjectID device() { return AudioEngine::findProductDeviceID().value_or(0); }

    /// Runs a verification, stepping `cyclesPerPoll` device cycles before each poll.
    std::optional<AudioFlowVerifier::Outcome> run(const AudioFlowVerifier::EngineView& view,
                                                  double listen, std::uint32_t cyclesPerPoll) {
        std::optional<AudioFlowVerifier::Outcome> outcome;
        verifier.verify(view, listen, [&](auto o) { outcome = o; });
        // At most 200 steps of 0.05 s, that is 10 virtual seconds. If no outcome has come by then
        // the optional stays empty, which the callers' ASSERT_TRUE reports instead of hanging.
        for (int i = 0; i < 200 && !outcome; ++i) {
            // The device is ticked before the clock moves, so a poll that falls due in this step
            // already finds the new cycles' audio. The device is looked up afresh each time.
            if (const auto d = device(); d && cyclesPerPoll)
                server->tick(d, cyclesPerPoll);
            clock.advance(Seconds(0.05));
        }
        return outcome;
    }

    VirtualTimeScheduler clock;
    ScopedAudioServer server;
    AudioFlowVerifier verifier;
    std::optional<AudioEngine::BridgeDiagnostics> counters;
};

TEST_F(AudioFlowVerifierTest, TheToneComesBackThroughTheLoopback) {
    server->installPlugin();
    AudioEngine::BridgeDiagnostics before;
    before.framesWritten = 1000;
    counters = before;
    std::optional<AudioFlowVerifier::Outcome> outcome;
    // verify is called directly, not through run(), because the counters have to change after it
    // has taken its starting figure: 5000 written later minus 1000 before gives the delta of 4000
    // expected below.
    verifier.verify(engine(AudioEngine::Status::running()), 3, [&](auto o) { outcome = o; });
    AudioEngine::BridgeDiagnostics later;
    later.framesWritten = 5000;
    counters = later;
    // 100 steps of 0.05 s cover 5 s, more than the 3 s listening time, so the loop cannot end
    // before the verifier has had its full time.
    for (int i = 0; i < 100 && !outcome; ++i) {
        server->tick(device(), 4);
        clock.advance(Seconds(0.05));
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::success);
    ASSERT_TRUE(outcome->metrics);
    EXPECT_NEAR(outcome->metrics->peak, AudioFlowVerifier::kToneAmplitude, 0.01);
    EXPECT_GE(outcome->metrics->capturedFrames, 9600);
    EXPECT_EQ(outcome->metrics->ringFramesWrittenDelta, 4000u);
}

TEST_F(AudioFlowVerifierTest, NoSoundIsSilentWithItsFigures) {
    server->installPlugin();
    // The device runs no cycles: nothing is heard within the listening time.
    const auto outcome = run(engine(AudioEngine::Status::running()), 0.6, 0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::silent);
    EXPECT_EQ(outcome->metrics->capturedFrames, 0);
    // The end may be noticed up to one poll interval after the 0.6 s, and the clock moves in steps
    // of 0.05 s, hence the two allowances.
    EXPECT_LE(clock.now(), 0.6 + AudioFlowVerifier::kPollSeconds + 0.05);
}

TEST_F(AudioFlowVerifierTest, ListeningTimeOfZeroChecksNothing) {
    server->installPlugin();
    // The device does run, four cycles a step, so the zeros below come from the listening time and
    // not from an idle device.
    const auto outcome = run(engine(AudioEngine::Status::running()), 0, 4);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::silent);
    EXPECT_EQ(outcome->metrics->peak, 0);
    EXPECT_EQ(outcome->metrics->capturedBlocks, 0);
}

TEST_F(AudioFlowVerifierTest, EarlyOutcomesNeedNoListening) {
    struct Case {
        const char* name;
        bool plugin;
        AudioEngine::Status status;
        // Left empty when a row needs no fault; the loop tests it before calling, since calling an
        // empty std::function throws.
        std::function<void(SimulatedAudioServer&, AudioObjectID)> fault;
        AudioFlowVerifier::Outcome expected;
    };
    const std::vector<Case> cases = {
        {"no device", false, AudioEngine::Status::running(), {}, {Kind::deviceMissing, {}, {}}},
        {"engine never started",
         true,
         AudioEngine::Status::stopped(),
         {},
         {Kind::engineNotRouting, "The audio engine is not running.", {}}},
        {"engine failed",
         true,
         AudioEngine::Status::failed(AudioEngine::Failure::none, "Output went away."),
         {},
         {Kind::engineNotRouting, "Output went away.", {}}},
        {"probe refused",
         true,
         AudioEngine::Status::running(),
         [](SimulatedAudioServer& s, AudioObjectID d) { s.failIOProcCreate(d, -50); },
         {Kind::captureUnavailable, "Could not open the Tavrin input to measure audio.", {}}},
        {"device will not start",
         true,
         AudioEngine::Status::running(),
         [](SimulatedAudioServer& s, AudioObjectID d) { s.failIOProcStart(d, -50); },
         {Kind::captureUnavailable, "Could not open the Tavrin input to measure audio.", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One server serves all rows. Without this, the refused creation from one row would still
        // be in force in the next, which expects the same outcome and so would pass without
        // reaching the start failure it is about.
        server->clearFaults();
        if (c.plugin && !server->pluginInstalled())
            server->installPlugin();
        if (!c.plugin && server->pluginInstalled())
            server->uninstallPlugin();
        // Faults are set on a device ID, so this has to follow the plug-in's installation.
        if (c.fault)
            c.fault(*server, device());
        const auto outcome = run(engine(c.status), 0.6, 0);
        ASSERT_TRUE(outcome);
        // The whole outcome is compared: kind, sentence and the absence of metrics.
        EXPECT_EQ(*outcome, c.expected);
    }
}

TEST_F(AudioFlowVerifierTest, UnreadableRateFallsBackTo48k) {
    server->installPlugin(PluginDescription{true, true, true, 96000});
    // The device runs at 96000 but its rate cannot be read, so the verifier has to work from its
    // fallback and still recognise the tone.
    server->failPropertyReads(device(), kPropertyNominalSampleRate, kScopeGlobal);
    const auto outcome = run(engine(AudioEngine::Status::running()), 3, 4);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::success);
    EXPECT_GE(outcome->metrics->capturedFrames, 9600);
}

TEST(AudioFlowVerifierToneTest, ToneHasItsLengthFadesAndLevel) {
    const auto tone = AudioFlowVerifier::makeToneBuffer(48000, 440, 0.18f, 2.2);
    // 48000 frames a second for 2.2 s make 105600 frames.
    ASSERT_EQ(tone.size(), 105600u);
    EXPECT_EQ(tone[0], 0.0f);
    EXPECT_EQ(tone.back(), 0.0f);
    // The 1440-frame fade-in keeps the start well below the full level.
    float early = 0, middle = 0;
    // Over a 1440-frame fade the gain at frame 200 is at most 200/1440, so the level stays under
    // about 0.025 of the full 0.18.
    for (std::size_t i = 0; i < 200; ++i)
        early = std::max(early, std::abs(tone[i]));
    // This stretch lies clear of both fades. At 440 Hz a period is about 109 frames, so 1000
    // frames hold some nine periods and are sure to pass close to the peak.
    for (std::size_t i = 50000; i < 51000; ++i)
        middle = std::max(middle, std::abs(tone[i]));
    EXPECT_LT(early, 0.18f * 200 / 1440 + 1e-4f);
    EXPECT_NEAR(middle, 0.18f, 1e-3f);
    // Very short tones fade over a quarter of their length; a zero length gives one frame.
    EXPECT_EQ(AudioFlowVerifier::makeToneBuffer(48000, 440, 0.18f, 0).size(), 1u);
    const auto shortTone = AudioFlowVerifier::makeToneBuffer(48000, 440, 0.18f, 0.01);
    // 0.01 s is 480 frames, shorter than one 1440-frame fade; a quarter of it is 120 frames.
    ASSERT_EQ(shortTone.size(), 480u);
    EXPECT_EQ(shortTone[0], 0.0f);
}

} // namespace
} // namespace tavrin::test
