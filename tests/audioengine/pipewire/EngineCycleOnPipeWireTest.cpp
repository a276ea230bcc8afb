// Tavrin's engine in the graph's own cycle, on a private PipeWire session: what its capture
// leg takes is played in the same cycle. Each test hears the engine's path and, at the same
// moment, a reference path through the same daemon that Tavrin does not touch (a stream of
// this process on the headset), and judges what the engine's path alone shows: a tone's
// pitch, a click's lateness, and that lateness after Tavrin's own thread stalled.
#include "audioengine/AudioEngine.h"
#include "audioengine/pipewire/TavrinServer.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/ClickListener.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ThreadStall.h"
#include "platform/pipewire/TonePitch.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace cycle {

namespace audio = platform::audio;
namespace pw = platform::audio::pipewire;
using platform::dispatch::waitUntil;
using test::kHeadsetNode;
using test::kSessionRate;
using test::kSpeakersNode;
using test::PipeWireTestSession;

using test::EventTimes;
using test::framesToNs;
using test::graphNow;
using test::lateness;
using test::median;
using test::Pitch;
using test::pitch;

constexpr double kTone = test::kPitchTone;
constexpr std::size_t kClickPeriod = 12000;
/// How far a click's lateness on the engine's path may stray from the reference's: the
/// chain is flat (no latency of its own), and one quantum of the session is 21 ms.
constexpr double kLatenessToleranceMs = 0.5;

/// A player of this process: a 1 kHz tone at 0.1 on both channels and, when asked, a click
/// of 0.5 every quarter second, into `sink` (empty: the default output, followed as the
/// session manager moves it). Records the graph time of every click it plays.
class TonePlayer {
public:
    TonePlayer(PipeWireTestSession& session, const std::string& sink, bool clicks)
        : clicks_(clicks)
        , stream_(session.loop, session.core, 0, target(sink), &TonePlayer::proc, this,
                  {{"node.name", "tavrin-test-tone-" + (sink.empty() ? "default" : sink)},
                   {"application.name", "Tone"}}) {
        EXPECT_TRUE(stream_.start());
    }
    const EventTimes& clicks() const { return emitted_; }

private:
    static pw::StreamTarget target(const std::string& sink) {
        pw::StreamTarget t;
        t.nodeName = sink;
        t.rate = std::uint32_t(kSessionRate);
        t.followsDefault = sink.empty();
        return t;
    }
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp* now,
                                const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                audio::AudioBufferList* out, const audio::AudioTimeStamp*,
                                void* data) {
        auto& self = *static_cast<TonePlayer*>(data);
        auto* samples = static_cast<float*>(out->buffers[0].data);
        const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        for (std::size_t f = 0; f < frames; ++f, ++self.frame_) {
            auto s = float(0.1 * std::sin(2 * M_PI * kTone * double(self.frame_) / kSessionRate));
            if (self.clicks_ && self.frame_ % kClickPeriod == 0) {
                s = 0.5f;
                self.emitted_.add(std::int64_t(now->hostTime) + framesToNs(f));
            }
            samples[2 * f] = samples[2 * f + 1] = s;
        }
        return 0;
    }

    const bool clicks_;
    std::uint64_t frame_ = 0;
    EventTimes emitted_;
    pw::PipeWireStream stream_;
};

/// What a sink plays, heard on its monitor by a stream of this process.
class Listener : public test::ClickListener {
public:
    Listener(PipeWireTestSession& session, const char* sink)
        : ClickListener(session.loop, session.core, sink) {}
};

/// Waits, pumping the main queue (the engine's work runs there), `span` long.
void pump(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

using test::Stall;

using test::TavrinServer;

class EngineCycleOnPipeWireTest : public test::EngineOnPipeWireTest {
protected:
    /// Switches processing on; the engine's leg as asked.
    void enable(AudioEngine& engine, AudioEngine::CaptureLeg leg) {
        engine.enable();
        waitUntil([&] { return !engine.isEnabling(); }, std::chrono::seconds(10));
        ASSERT_TRUE(engine.isRunning()) << engine.status().message();
        ASSERT_EQ(engine.activeCaptureLeg(), leg);
    }
};

// A click played into the default output while the engine runs (the virtual device read,
// the speakers played) reaches the speakers as late as the same click played straight into
// the headset at the same moment: the bridge adds nothing to the path but the chain's own
// latency (none: the chain is flat). Then Tavrin's thread stalls for 300 ms, as a busy
// machine stalls it: a second later the clicks are as late as before, not later by what
// the stall cost (a ring that kept the gap it had to wait for).
TEST_F(EngineCycleOnPipeWireTest, AClickIsAsLateThroughTheEngineAsBesideItAndStaysSoAfterAStall) {
    TavrinServer server(platform::permissions::PermissionState::denied);
    ASSERT_TRUE(server);
    AudioEngine engine;
    ASSERT_NO_FATAL_FAILURE(enable(engine, AudioEngine::CaptureLeg::driverLoopback));
    const auto microphone = server->deviceForNodeName(test::kMicrophoneNode);
    ASSERT_NE(microphone, 0u);
    Stall stall(microphone);

    Listener speakers(*session_, kSpeakersNode), headset(*session_, kHeadsetNode);
    TonePlayer played(*session_, "", true), reference(*session_, kHeadsetNode, true);
    ASSERT_TRUE(
        waitUntil([&] { return speakers.clicks().count.load() > 4; }, std::chrono::seconds(10)))
        << "no click reached the speakers through the engine";
    pump(std::chrono::milliseconds(500));

    // Steady: three seconds of clicks on both paths.
    const auto steadyFrom = graphNow();
    pump(std::chrono::seconds(3));
    const auto through = median(lateness(played.clicks(), speakers.clicks(), steadyFrom));
    const auto beside = median(lateness(reference.clicks(), headset.clicks(), steadyFrom));
    std::printf("a click through the engine: %.2f ms; beside it: %.2f ms\n", through, beside);
    ASSERT_FALSE(std::isnan(beside)) << "no click reached the headset: the reference is broken";
    ASSERT_FALSE(std::isnan(through)) << "no click reached the speakers through the engine";
    const auto breakdown = engine.latencyBreakdown();
    ASSERT_TRUE(breakdown);
    const double chainMs = 1000 * (breakdown->convolution + breakdown->linearPhaseEQ +
                                   breakdown->plugins + breakdown->truePeak);
    EXPECT_NEAR(through, beside + chainMs, kLatenessToleranceMs)
        << "the engine's path is later than the reference by more than its chain";
    // The engine says the same of itself: nothing buffered in its bridge.
    EXPECT_EQ(breakdown->buffering, 0.0);

    // A stall of Tavrin's own thread; the reference path, in another process's thread of
    // the daemon's, goes on.
    speakers.takeLongestSilence();
    headset.takeLongestSilence();
    const auto stalled = stall.stall(std::chrono::milliseconds(300));
    ASSERT_TRUE(stalled) << "Tavrin's thread never ran the stall";
    pump(std::chrono::seconds(1));
    const auto [gap, gapEnd] = speakers.takeLongestSilence();
    const auto [referenceGap, referenceGapEnd] = headset.takeLongestSilence();
    std::printf("the stall left %.0f ms of silence on the speakers, %.0f ms on the headset\n",
                double(gap) * 1000 / kSessionRate, double(referenceGap) * 1000 / kSessionRate);
    EXPECT_GE(double(gap), 0.1 * kSessionRate) << "the stall never reached the engine's path";
    (void)gapEnd;
    (void)referenceGapEnd;

    // A second after it, the clicks are as late as they were before it.
    pump(std::chrono::seconds(2));
    const auto after = lateness(played.clicks(), speakers.clicks(), *stalled + 1'000'000'000);
    const auto afterBeside =
        lateness(reference.clicks(), headset.clicks(), *stalled + 1'000'000'000);
    std::printf("a second after the stall: %.2f ms through the engine (%zu clicks), %.2f ms "
                "beside it\n",
                median(after), after.size(), median(afterBeside));
    ASSERT_GE(after.size(), 4u) << "too few clicks after the stall to judge";
    EXPECT_NEAR(median(after), median(afterBeside) + chainMs, kLatenessToleranceMs)
        << "the stall left the engine's path later than it was";
    EXPECT_EQ(engine.bridge().stats().latencyFrames, 0.0)
        << "the stall left something standing in the engine's ring";
}

// A 1 kHz tone, from another process, comes out of the speakers at 1 kHz within 0.01 %
// over ten seconds, whichever leg the engine captures it with (the virtual device's
// monitor, or its system tap), and a stall of Tavrin's thread two seconds in changes
// nothing of it: on one clock there is no drift to trim. The same tone played at the same
// moment by this process on the headset (the global tap leaves this process out) is the
// reference: it shows the measure holds there.
TEST_F(EngineCycleOnPipeWireTest, ATonePassesTheEngineAtItsOwnPitchThroughAStall) {
    const struct {
        const char* leg;
        platform::permissions::PermissionState systemAudio;
        AudioEngine::CaptureLeg expected;
    } cases[] = {
        {"the virtual device's monitor", platform::permissions::PermissionState::denied,
         AudioEngine::CaptureLeg::driverLoopback},
        {"the system tap", platform::permissions::PermissionState::authorized,
         AudioEngine::CaptureLeg::processTap},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.leg);
        TavrinServer server(tc.systemAudio);
        ASSERT_TRUE(server);
        pw::PipeWireMachineControl players(session_->loop, session_->core, {}, {});
        test::Player player(players, "tavrin-test-tone", test::stereoTone(kTone, 0.1f), "");
        AudioEngine engine;
        ASSERT_NO_FATAL_FAILURE(enable(engine, tc.expected));
        const auto microphone = server->deviceForNodeName(test::kMicrophoneNode);
        ASSERT_NE(microphone, 0u);
        Stall stall(microphone);
        Listener speakers(*session_, kSpeakersNode), headset(*session_, kHeadsetNode);
        TonePlayer reference(*session_, kHeadsetNode, false);
        pump(std::chrono::seconds(1));

        Pitch through, beside;
        for (int take = 0; take < 3; ++take) {
            speakers.ring().take();
            headset.ring().take();
            pump(std::chrono::seconds(2));
            ASSERT_TRUE(stall.stall(std::chrono::milliseconds(300)))
                << "Tavrin's thread never ran the stall";
            pump(std::chrono::seconds(8));
            through = pitch(speakers.ring().take());
            beside = pitch(headset.ring().take());
            std::printf("%s: %zu blocks through the engine within %.5f %% (%zu broken); %zu "
                        "beside it within %.5f %% (%zu broken)\n",
                        tc.leg, through.frequencies.size(), 100 * through.worstError(),
                        through.broken, beside.frequencies.size(), 100 * beside.worstError(),
                        beside.broken);
            // A stretch mostly broken (the stall's blocks and a busy machine's) is heard
            // again, twice at most.
            if (through.frequencies.size() >= 80 && beside.frequencies.size() >= 80)
                break;
        }
        ASSERT_GE(beside.frequencies.size(), 80u)
            << "the reference path was broken in most blocks of every stretch";
        ASSERT_LE(beside.worstError(), 1e-4) << "the reference path is off pitch: no measure";
        EXPECT_GE(through.frequencies.size(), 80u)
            << "the engine's path was broken in most blocks of every stretch";
        EXPECT_LE(through.worstError(), 1e-4) << "the tone left the engine off its pitch";
    }
}

} // namespace cycle
} // namespace
} // namespace tavrin
