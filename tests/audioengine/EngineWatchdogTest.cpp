/*
 * Runs the engine's watchdog against a simulated speaker device, with the main queue on virtual
 * time so that half-second evaluations happen when a test asks for them. Each fixture test starts
 * a direct bridge fed by a scripted leg, then alternates device cycles with time steps and reads
 * the outcome from the strike count, the captured log lines and the engine's signals. The cycles
 * have to come before the time step, because an evaluation compares the counters as they stand
 * with those of the sample before. The classification itself is tested apart, on bare pairs of
 * samples.
 */
#include "audioengine/EngineWatchdog.h"

#include "audioengine/AudioEngine.h"
#include "audioengine/AudioEngineAccess.h"
#include "devices/FilePlayerSource.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/AudioFileFixtures.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
using tavrin::platform::log::CapturingSink;
using Health = EngineWatchdog::Health;
using Sample = EngineWatchdog::Sample;

namespace {

/// A leg that writes nothing into the ring (a starving capture), optionally declaring
/// that it may idle while nothing plays.
class SilentLeg final : public ImmediateInputSource {
public:
    explicit SilentLeg(bool mayIdle)
        : mayIdle_(mayIdle) {}
    // Reports success and ignores the ring, so the bridge runs while every cycle finds nothing to
    // play and is zero-filled.
    bool start(FrameRing*, double, std::int64_t) override { return true; }
    void stop() override {}
    bool mayIdleWhenSilent() const override { return mayIdle_; }
    bool mayIdle_;
};

/// A leg that keeps the ring full from the test's thread: what a healthy capture does.
/// It fills an interval ahead at a time, as a file player runs ahead.
class FeedingLeg final : public ImmediateInputSource {
public:
    bool runsAhead() const override { return true; }
    bool start(FrameRing* ring, double, std::int64_t) override {
        // Each start hands over the ring of the bridge being built, so a leg reused across a
        // recovery writes into the new ring. feed() uses the pointer unchecked and must be called
        // between start and stop.
        ring_ = ring;
        return true;
    }
    void stop() override { ring_ = nullptr; }
    void feed(std::uint32_t frames) {
        // Two interleaved samples per frame: 24064 frames take 48128 floats.
        std::vector<float> block(std::size_t(frames) * 2, 0.1f);
        ringBufferWrite(ring_, block.data(), frames);
    }
    FrameRing* ring_ = nullptr;
};

DeviceDescription watchdogSpeakers() {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Speakers";
    d.outputChannels = 2;
    d.sampleRate = 48000;
    d.bufferFrames = 512;
    return d;
}

// 0.5 s is 24000 frames; 46 cycles give 23552 and 47 give 24064, the first whole number to cover
// it. It depends on the rate and buffer size in watchdogSpeakers().
constexpr std::uint32_t kCyclesPerInterval = 47; // 0.5 s of 512-frame cycles at 48 kHz

class EngineWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any test body builds an engine, so the watchdog's timing follows `time`
        // rather than the clock.
        dispatch::mainQueue().setScheduler(&time);
        output = server->addDevice(watchdogSpeakers());
    }
    // The main queue outlives the fixture, so it must let go of `time` before that member is
    // destroyed. Engines are locals of the test bodies and are already gone by now.
    void TearDown() override { dispatch::mainQueue().setScheduler(nullptr); }

    /// A direct bridge to the speakers fed by `leg` (made afresh by every start).
    void start(AudioEngine& engine, std::function<std::shared_ptr<EngineInputSource>()> leg) {
        engine.startDirectBridge(output, std::move(leg), 2, true, 48000);
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    }
    /// One watchdog interval of device time, then its evaluation.
    void interval(std::uint32_t cycles = kCyclesPerInterval) {
        // With zero cycles the device asks for nothing, the read counter stands still, and the
        // evaluation sees a stall.
        if (cycles > 0)
            server->tick(output, cycles);
        time.advance(dispatch::Seconds(0.5));
    }
    // Counts lines equal to the whole message, so the text here must change together with the
    // watchdog's.
    static std::size_t recoveries(const CapturingSink& sink) {
        std::size_t n = 0;
        for (const auto& line : sink.messages("engine-watchdog"))
            n += line == "Watchdog: recovering — re-initializing the engine (FR-ENG-10).";
        return n;
    }

    dispatch::VirtualTimeScheduler time;
    test::ScopedAudioServer server;
    AudioObjectID output = 0;
};

} // namespace

// A direct bridge samples with the watchdog only when its caller asks for it.
TEST_F(EngineWatchdogTest, ADirectBridgeStartsTheWatchdogOnlyWhenAsked) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        AudioEngine engine;
        engine.startDirectBridge(
            output, [] { return std::make_shared<test::StubInputSource>(true); }, 2, asked, 48000);
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        EXPECT_EQ(engine.watchdog().isSampling(), asked);
        engine.stop();
        EXPECT_FALSE(engine.watchdog().isSampling());
    }
}

// Health depends on the growth of both counters between two samples, not on their totals. From
// 1000 to 2000 frames read, 500 zero-filled is half and counts as silent, while 499 is still ok.
// Zero-filled frames without any read are silent too, not stalled. Unsigned subtraction carries
// the growth across a wrap: from kMax - 9 to 10 is 20 frames.
TEST(EngineWatchdogHealthTest, ClassifiesIntervalsByFramesReadAndZeroFilled) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        Sample previous;
        Sample current;
        Health health;
    } cases[] = {
        {{1000, 0}, {1000, 0}, Health::stalled},
        {{1000, 0}, {1000, 256}, Health::silent},
        {{1000, 0}, {2000, 500}, Health::silent}, // half zero-filled counts as starved
        {{1000, 0}, {2000, 499}, Health::ok},
        {{kMax - 9, 0}, {10, 0}, Health::ok},       // the read counter wraps
        {{0, kMax - 99}, {100, 0}, Health::silent}, // the underrun counter wraps: 100 of 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.previous.framesRead << "," << c.previous.underrunFrames << " -> "
                     << c.current.framesRead << "," << c.current.underrunFrames);
        EXPECT_EQ(EngineWatchdog::health(c.previous, c.current), c.health);
    }
}

TEST_F(EngineWatchdogTest, AStalledOutputIsRecoveredAfterExactlyTwoBadIntervals) {
    AudioEngine engine;
    auto leg = std::make_shared<FeedingLeg>();
    // The factory returns the same leg every time, so the test can still feed it after the
    // recovery has restarted it.
    start(engine, [&] { return leg; });
    int incidents = 0;
    int recovered = 0;
    QObject::connect(&engine, &AudioEngine::silenceIncident, [&] { ++incidents; });
    QObject::connect(&engine, &AudioEngine::autoRecovery, [&] { ++recovered; });
    // A changed proc ID is the evidence that the bridge was rebuilt; it must survive the first
    // strike and differ after the second.
    const auto procBefore = engine.outputProcID();
    server->setDeviceStalled(output, true);
    CapturingSink sink;

    interval();
    EXPECT_TRUE(
        sink.contains("engine-watchdog", "Watchdog: output stalled (no frames read) — strike 1/2"));
    EXPECT_EQ(recoveries(sink), 0u);
    EXPECT_EQ(engine.outputProcID(), procBefore);

    interval();
    EXPECT_TRUE(
        sink.contains("engine-watchdog", "Watchdog: output stalled (no frames read) — strike 2/2"));
    EXPECT_EQ(recoveries(sink), 1u);
    EXPECT_EQ(incidents, 1);
    EXPECT_EQ(recovered, 1);
    EXPECT_TRUE(engine.status().isRunning());
    EXPECT_NE(engine.outputProcID(), procBefore) << "the bridge was rebuilt";
    EXPECT_TRUE(engine.watchdog().isSampling());
    // The recovery clears the strikes, so the rebuilt bridge again gets two bad intervals before
    // it is touched.
    EXPECT_EQ(engine.watchdog().consecutiveBad(), 0);

    // The rebuilt bridge plays: the next intervals compare against its own baseline.
    server->setDeviceStalled(output, false);
    // Four intervals are twice what a recovery needs, so a baseline left over from the old bridge
    // would have time to show.
    for (int i = 0; i < 4; ++i) {
        // Exactly what the interval's 47 cycles pull, written first because the ticks drain it.
        leg->feed(kCyclesPerInterval * 512);
        interval();
    }
    EXPECT_EQ(recoveries(sink), 1u);
    engine.stop();
}

// Permission to idle excuses a starved ring but not a stalled output: the same idle leg gives no
// recovery in the second case and one in the third.
TEST_F(EngineWatchdogTest, AStarvingLegIsRecoveredAfterTwoBadIntervalsUnlessItMayIdle) {
    const struct {
        const char* name;
        bool mayIdle;
        bool stalled;
        std::size_t recoveries;
    } cases[] = {
        {"a leg that should deliver starves the ring", false, false, 1},
        {"a leg that may idle starves the ring", true, false, 0},
        {"a leg that may idle, but the output stalls", true, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioEngine engine;
        start(engine, [&] { return std::make_shared<SilentLeg>(c.mayIdle); });
        server->setDeviceStalled(output, c.stalled);
        CapturingSink sink;
        interval();
        // An excused interval is not counted at all, so the idle leg stays at 0 instead of
        // collecting a strike that is later ignored.
        EXPECT_EQ(engine.watchdog().consecutiveBad(), c.recoveries > 0 ? 1 : 0);
        EXPECT_EQ(recoveries(sink), 0u);
        interval();
        EXPECT_EQ(recoveries(sink), c.recoveries);
        if (!c.stalled && c.recoveries > 0) {
            EXPECT_TRUE(sink.contains("engine-watchdog",
                                      "Watchdog: output silent (ring starved) — strike 2/2"));
        }
        engine.stop();
        // The stall belongs to the device, which all cases share, so it is cleared before the next
        // engine starts.
        server->setDeviceStalled(output, false);
    }
}

TEST_F(EngineWatchdogTest, AGoodIntervalBetweenTwoBadOnesStartsTheCountAgain) {
    AudioEngine engine;
    auto leg = std::make_shared<FeedingLeg>();
    start(engine, [&] { return leg; });
    CapturingSink sink;
    std::vector<int> strikes;
    // A bad step feeds nothing and runs no cycles, which reads as a stall; a good one feeds as
    // many frames as its cycles pull.
    const auto step = [&](bool plays) {
        if (plays)
            leg->feed(kCyclesPerInterval * 512);
        interval(plays ? kCyclesPerInterval : 0);
        strikes.push_back(engine.watchdog().consecutiveBad());
    };
    step(false);
    step(true);
    step(false);
    // Without the reset the third step would be the second strike and trigger a recovery.
    EXPECT_EQ(strikes, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(recoveries(sink), 0u);
    engine.stop();
}

TEST_F(EngineWatchdogTest, NothingChangesWhileTheEngineIsNotRunning) {
    AudioEngine engine;
    start(engine, [] { return std::make_shared<SilentLeg>(false); });
    engine.stop();
    EXPECT_FALSE(engine.watchdog().isSampling()) << "stop ends the loop";
    EXPECT_FALSE(engine.watchdog().last());

    // A loop started by hand with no bridge: evaluations of a non-running engine are
    // no-ops, and a first evaluation while running only records a sample.
    test::AudioEngineAccess::setStatus(engine, AudioEngine::Status::stopped());
    engine.watchdog().start();
    CapturingSink sink;
    // Four evaluations would be enough for two recoveries if a stopped engine collected strikes.
    for (int i = 0; i < 4; ++i)
        interval(0);
    EXPECT_FALSE(engine.watchdog().last());
    EXPECT_TRUE(sink.messages("engine-watchdog").empty());
    test::AudioEngineAccess::setStatus(engine, AudioEngine::Status::running());
    // No earlier sample exists to compare with, so even an interval without a single cycle gives
    // no strike.
    interval(0);
    EXPECT_TRUE(engine.watchdog().last());
    EXPECT_EQ(engine.watchdog().consecutiveBad(), 0);
    // The loop was started by hand, so it is ended by hand, and the status goes back to stopped
    // because no bridge stands behind it.
    engine.watchdog().stop();
    test::AudioEngineAccess::setStatus(engine, AudioEngine::Status::stopped());
}

// A paused player still writes frames of silence into the ring. They are read like any others and
// do not count as zero-filled, so the watchdog sees a healthy output.
TEST_F(EngineWatchdogTest, AnIdleFilePlayerFeedsSilenceAndIsNeverBlamed) {
    const auto file = test::freshFolder("watchdog-file") / "tone.wav";
    test::writeWav(file, test::testSignal(2, 4800, 48000), 48000, test::WavEncoding::pcm16);
    AudioEngine engine;
    std::shared_ptr<FilePlayerSource> player;
    start(engine, [&] {
        // Kept outside the factory so that the test can ask the player for its transport state.
        player = std::make_shared<FilePlayerSource>(file, false);
        return player;
    });
    ASSERT_FALSE(player->transport().isPlaying) << "a player starts paused";
    const auto threshold = FilePlayerSource::fillThreshold(48000, AudioEngine::kRingCapacityFrames);
    CapturingSink sink;
    for (int i = 0; i < 4; ++i) {
        // The output pulls one cycle at a time, each after the feeder has caught up.
        for (std::uint32_t cycle = 0; cycle < kCyclesPerInterval; ++cycle) {
            // The feeder works in real time while the device is ticked by hand. Ticking without
            // waiting could outrun it and empty the ring, which would look like starvation.
            ASSERT_TRUE(
                dispatch::waitUntil([&] { return engine.bridge().availableFrames() >= threshold; },
                                    std::chrono::seconds(30)));
            server->tick(output, 1);
        }
        // The 47 cycles have already run one by one, so this just advances time to the evaluation.
        interval(0);
    }
    EXPECT_TRUE(sink.messages("engine-watchdog").empty());
    EXPECT_EQ(engine.watchdog().consecutiveBad(), 0);
    engine.stop();
}
