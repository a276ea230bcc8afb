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
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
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

constexpr double kTone = 1000;
/// 10 ms: a whole number of periods of the tone and of any tone on a 100 Hz grid.
constexpr std::size_t kWindow = 480;
/// 100 ms, the blocks a stretch is judged in.
constexpr std::size_t kBlock = 4800;
constexpr std::size_t kClickPeriod = 12000;
/// How far a click's lateness on the engine's path may stray from the reference's: the
/// chain is flat (no latency of its own), and one quantum of the session is 21 ms.
constexpr double kLatenessToleranceMs = 0.5;

std::int64_t framesToNs(std::size_t frames) {
    return std::int64_t(frames) * 1'000'000'000 / std::int64_t(kSessionRate);
}

/// Graph times (ns) of events, written by one real-time thread, read once it is stopped or
/// behind the count's release.
struct Times {
    static constexpr std::size_t kMax = 4096;
    std::vector<std::int64_t> at = std::vector<std::int64_t>(kMax);
    std::atomic<std::size_t> count{0};
    void add(std::int64_t t) noexcept {
        const auto n = count.load(std::memory_order_relaxed);
        if (n < kMax) {
            at[n] = t;
            count.store(n + 1, std::memory_order_release);
        }
    }
};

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
    const Times& clicks() const { return emitted_; }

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
    Times emitted_;
    pw::PipeWireStream stream_;
};

/// What a sink plays, heard on its monitor: the frames (the last 15 s), the graph time of
/// every click, and the longest run of exact silence with the graph time it ended.
class Listener {
public:
    Listener(PipeWireTestSession& session, const char* sink)
        : stream_(session.loop, session.core, 0, target(sink), &Listener::proc, this) {
        EXPECT_TRUE(stream_.start());
    }
    pw::MonitorRing& ring() { return ring_; }
    const Times& clicks() const { return arrived_; }
    /// Frames in the longest run of silence since the last call, and when it ended.
    std::pair<std::size_t, std::int64_t> takeLongestSilence() {
        const auto longest = std::pair{longestSilence_.load(), longestSilenceEnd_.load()};
        longestSilence_ = 0;
        return longest;
    }

private:
    static pw::StreamTarget target(const char* sink) {
        pw::StreamTarget t;
        t.kind = pw::StreamTarget::Kind::captureMonitor;
        t.nodeName = sink;
        t.rate = std::uint32_t(kSessionRate);
        return t;
    }
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp* now,
                                const audio::AudioBufferList* in, const audio::AudioTimeStamp*,
                                audio::AudioBufferList*, const audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<Listener*>(data);
        const auto* samples = static_cast<const float*>(in->buffers[0].data);
        const std::size_t frames = in->buffers[0].dataByteSize / (2 * sizeof(float));
        self.ring_.push(samples, frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const bool loud = samples[2 * f] > 0.3f;
            if (loud && !self.inClick_)
                self.arrived_.add(std::int64_t(now->hostTime) + framesToNs(f));
            self.inClick_ = loud;
            const bool silent = samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f;
            self.silence_ = silent ? self.silence_ + 1 : 0;
            if (self.silence_ > self.longestSilence_.load(std::memory_order_relaxed)) {
                self.longestSilence_.store(self.silence_, std::memory_order_relaxed);
                self.longestSilenceEnd_.store(std::int64_t(now->hostTime) + framesToNs(f),
                                              std::memory_order_relaxed);
            }
        }
        return 0;
    }

    pw::MonitorRing ring_{2, std::size_t(kSessionRate) * 15};
    Times arrived_;
    bool inClick_ = false;
    std::size_t silence_ = 0;
    std::atomic<std::size_t> longestSilence_{0};
    std::atomic<std::int64_t> longestSilenceEnd_{0};
    pw::PipeWireStream stream_;
};

/// The lateness (ms) of every click that arrived after `from` (graph time): each arrival
/// against the latest click played before it.
std::vector<double> lateness(const Times& played, const Times& heard, std::int64_t from) {
    std::vector<double> late;
    const auto emitted = played.count.load(std::memory_order_acquire);
    const auto arrived = heard.count.load(std::memory_order_acquire);
    for (std::size_t a = 0; a < arrived; ++a) {
        const auto t = heard.at[a];
        if (t < from)
            continue;
        std::int64_t best = -1;
        for (std::size_t e = 0; e < emitted && played.at[e] <= t; ++e)
            best = played.at[e];
        if (best >= 0)
            late.push_back(double(t - best) / 1e6);
    }
    return late;
}

double median(std::vector<double> v) {
    if (v.empty())
        return std::nan("");
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

/// The graph's time now, as the streams' time stamps state it.
std::int64_t graphNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

/// The tone's frequency in one block of the left channel, from the slope of its phase
/// over 10 ms windows; nothing for a block broken by a dropout or by a jump of its phase
/// (a lost or repeated period: a glitch, not a pitch).
std::optional<double> blockFrequency(const std::vector<float>& block) {
    if (test::brokenByDropout(block, 2))
        return std::nullopt;
    const std::size_t windows = block.size() / 2 / kWindow;
    std::vector<double> phase;
    for (std::size_t w = 0; w < windows; ++w) {
        double re = 0, im = 0;
        for (std::size_t n = 0; n < kWindow; ++n) {
            const double x = block[2 * (w * kWindow + n)];
            const double a = 2 * M_PI * kTone * double(w * kWindow + n) / kSessionRate;
            re += x * std::cos(a);
            im -= x * std::sin(a);
        }
        double p = std::atan2(im, re);
        if (!phase.empty()) // unwrapped
            p += 2 * M_PI * std::round((phase.back() - p) / (2 * M_PI));
        phase.push_back(p);
    }
    // Least squares over the windows: radians per window.
    const double n = double(windows);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t w = 0; w < windows; ++w) {
        sx += double(w);
        sy += phase[w];
        sxx += double(w) * double(w);
        sxy += double(w) * phase[w];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - slope * sx) / n;
    for (std::size_t w = 0; w < windows; ++w)
        if (std::abs(phase[w] - (intercept + slope * double(w))) > 0.05)
            return std::nullopt;
    return kTone + slope / (2 * M_PI) * kSessionRate / double(kWindow);
}

/// The blocks of a stretch: their frequencies, and how many were broken.
struct Pitch {
    std::vector<double> frequencies;
    std::size_t broken = 0;
    double worstError() const {
        double worst = 0;
        for (const auto f : frequencies)
            worst = std::max(worst, std::abs(f - kTone) / kTone);
        return worst;
    }
};
Pitch pitch(const std::vector<float>& frames) {
    Pitch p;
    for (std::size_t b = 0; (b + 1) * kBlock * 2 <= frames.size(); ++b) {
        const std::vector<float> block(frames.begin() + std::ptrdiff_t(b * kBlock * 2),
                                       frames.begin() + std::ptrdiff_t((b + 1) * kBlock * 2));
        if (const auto f = blockFrequency(block))
            p.frequencies.push_back(*f);
        else
            ++p.broken;
    }
    return p;
}

/// Waits, pumping the main queue (the engine's work runs there), `span` long.
void pump(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

/// Stalls the thread that runs Tavrin's IO procs, once, when asked: a proc of Tavrin's
/// server on the microphone (another driver's cycle, the same thread as the engine's
/// procs) that sleeps in its cycle, as a busy machine keeps a real-time thread from
/// running.
class Stall {
public:
    explicit Stall(audio::AudioObjectID microphone)
        : device_(microphone) {
        auto& server = audio::AudioServer::current();
        EXPECT_EQ(server.createIOProc(device_, &Stall::proc, this, procID_), audio::kStatusOK);
        EXPECT_EQ(server.startIOProc(device_, procID_), audio::kStatusOK);
    }
    ~Stall() {
        auto& server = audio::AudioServer::current();
        server.stopIOProc(device_, procID_);
        server.destroyIOProc(device_, procID_);
    }
    /// Stalls for `span` at the next cycle; true once it has, with the graph time it ended.
    std::optional<std::int64_t> stall(std::chrono::milliseconds span) {
        span_ = span;
        ended_ = 0;
        requested_ = true;
        if (!test::waitFor([&] { return ended_.load() != 0; }, std::chrono::seconds(5)))
            return std::nullopt;
        return ended_.load();
    }

private:
    static audio::OSStatus proc(audio::AudioObjectID, const audio::AudioTimeStamp*,
                                const audio::AudioBufferList*, const audio::AudioTimeStamp*,
                                audio::AudioBufferList*, const audio::AudioTimeStamp*, void* data) {
        auto& self = *static_cast<Stall*>(data);
        if (self.requested_.exchange(false)) {
            std::this_thread::sleep_for(self.span_.load());
            self.ended_ = graphNow();
        }
        return 0;
    }

    audio::AudioObjectID device_;
    audio::IOProcID procID_ = 0;
    std::atomic<bool> requested_{false};
    std::atomic<std::chrono::milliseconds> span_{std::chrono::milliseconds(0)};
    std::atomic<std::int64_t> ended_{0};
};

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
