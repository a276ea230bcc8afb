// How late a routed application reaches its output on PipeWire: a player program plays a
// click every half second, routing sends it to the headset, and the same stream's ports
// are linked by hand straight into the reference sink at the same moment. The headset's
// monitor must hear each click at most one quantum (and the monitor chain's own latency)
// after the reference sink's monitor does, and as late as before once Tavrin's thread
// stalled for 300 ms: nothing it missed stays standing on the way, and no delivery lost
// leaves a ring short (its margin gone). The application plays on the speakers, where
// nothing of Tavrin's cycle plays: the send hears it on the speakers' clock (moved onto
// the headset's, PipeWire 0.3.65 at times stopped it) and crosses to the headset's
// through the monitor's ring, which holds a delivery gap and a quantum (two quanta, three
// where the clocks' cycles fall unevenly), a quantum of phase between the clocks beyond
// that; its drift control takes its target again from the fill it finds after the stall.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWirePortLinks.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/ClickListener.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "platform/pipewire/ThreadStall.h"
#include "routing/RoutingEngine.h"
#include "support/WaitFor.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pipewire/keys.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin {
namespace {
// Its own names, beside the other files of this program in one unity source.
namespace routedlatency {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
namespace pw = platform::audio::pipewire;

/// The monitor's chain is a flat equalizer: no latency of its own. A click's onset is
/// found to the frame on both paths; half a millisecond covers rounding of graph times.
constexpr double kToleranceMs = 0.5;
/// Clicks judged in each stretch.
constexpr std::size_t kClicks = 8;
/// How far apart the clicks are: a path later than this would be read against the
/// click before its own.
constexpr double kClickPeriodSeconds = 0.5;

/// A click of 0.5 every kClickPeriodSeconds over a quiet 1 kHz tone (whole periods: it
/// loops cleanly), on both channels.
std::vector<float> clicks() {
    auto frames = test::stereoTone(1000, 0.1f, kClickPeriodSeconds);
    frames[0] = frames[1] = 0.5f;
    return frames;
}

/// Links `playerNode`'s output ports into the reference sink's inputs by hand, channel by
/// channel, on `session`: the same stream heard on a sink of its own, beside Tavrin.
class StraightToReference {
public:
    StraightToReference(test::PipeWireTestSession& session, pw::PipeWireAudioServer& server,
                        const std::string& playerNode)
        : links_(session.loop, session.core, [] { return true; }, [] {}) {
        std::set<pw::PipeWirePortLinks::Ends> wanted;
        linked_ = test::waitFor(
            "the ports of " + playerNode + " and of the reference sink",
            [&] {
                const auto snapshot = server.graph().snapshot();
                const auto* sink = snapshot.nodeNamed(test::kReferenceNode);
                std::uint32_t player = 0;
                for (const auto& [id, stream] : snapshot.streams)
                    if (stream.property(PW_KEY_NODE_NAME) == playerNode)
                        player = id;
                wanted.clear();
                if (sink == nullptr || player == 0)
                    return false;
                for (const auto& [outID, out] : snapshot.ports)
                    if (out.node == player && out.output)
                        for (const auto& [inID, in] : snapshot.ports)
                            if (in.node == sink->id && !in.output && !in.monitor &&
                                in.channel == out.channel)
                                wanted.insert({player, outID, sink->id, inID});
                return wanted.size() == 2;
            },
            std::chrono::seconds(30));
        pw_thread_loop_lock(session.loop);
        links_.reconcile(wanted);
        pw_thread_loop_unlock(session.loop);
    }
    bool linked() const { return linked_; }

private:
    pw::PipeWirePortLinks links_;
    bool linked_ = false;
};

/// How much later (ms, negative: earlier) each click heard on `heard` after `from` (graph
/// time) came than its twin heard beside Tavrin: the last click beside it at or before
/// `earliestMs` after it. The two monitors may be a quantum apart themselves, so Tavrin's
/// path may read that much earlier; a path up to a click period late reads as late as it
/// is.
std::vector<double> laterThanBeside(const test::EventTimes& beside, const test::EventTimes& heard,
                                    std::int64_t from, double earliestMs) {
    const auto slack = std::int64_t(earliestMs * 1e6);
    std::vector<double> later;
    const auto besides = beside.count.load(std::memory_order_acquire);
    const auto arrived = heard.count.load(std::memory_order_acquire);
    for (std::size_t a = 0; a < arrived; ++a) {
        const auto t = heard.at[a];
        // Judged once the reference has heard past it: its twin has arrived by then.
        if (t < from || besides == 0 || beside.at[besides - 1] <= t + slack)
            continue;
        std::optional<std::int64_t> twin;
        for (std::size_t b = 0; b < besides && beside.at[b] <= t + slack; ++b)
            twin = beside.at[b];
        if (twin)
            later.push_back(double(t - *twin) / 1e6);
    }
    return later;
}

class RoutedLatencyOnPipeWireTest : public test::PipeWireServerTest {
protected:
    void SetUp() override {
        PipeWireServerTest::SetUp();
        if (!notReady())
            installServer();
    }
};

TEST_F(RoutedLatencyOnPipeWireTest,
       ARoutedApplicationIsAtMostTheRingBetweenTheClocksLaterAndStaysSoAfterAStall) {
    // The reference sink carries this test's player alone: the shared path's tone, left
    // playing there by an earlier test of this program, read as thousands of clicks.
    test::endSharedReference();
    test::PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    auto& machine = test::pipeWireMachine(*server_);
    test::Player player(machine, "tavrin-click-sent", clicks(), test::kSpeakersNode);
    ASSERT_NE(test::playingProcess(*server_, player.pid()), 0u);
    StraightToReference reference(session, *server_,
                                  "tavrin-test-client-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(player.client()));
    ASSERT_TRUE(reference.linked());
    test::ClickListener beside(session.loop, session.core, test::kReferenceNode);
    test::ClickListener headset(session.loop, session.core, test::kHeadsetNode);

    // Sent as the one-click send does.
    RoutingEngine routing;
    routing.microphoneAuthorization = [] {
        return int(RoutingEngine::authorized);
    };
    RoutingState state;
    EXPECT_FALSE(state.applyQuickSend(QString::fromStdString(player.program()),
                                      QString::fromStdString(test::kHeadsetNode), "Send: clicks"));
    routing.lastState = state.normalized();
    routing.arm();
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return routing.mode() == RoutingEngine::Mode::active(1) &&
                   routing.activeMonitors() == 1;
        },
        dispatch::Seconds(20)))
        << "routing did not engage";
    ASSERT_TRUE(dispatch::waitUntil([&] { return beside.clicks().count.load() > 4; },
                                    dispatch::Seconds(20)))
        << "no click reached the reference sink: nothing to judge against";
    ASSERT_TRUE(dispatch::waitUntil([&] { return headset.clicks().count.load() > 4; },
                                    dispatch::Seconds(20)))
        << "no click reached the headset through routing";

    const double quantumMs =
        1000.0 * server_->graph().snapshot().clock.effectiveQuantum() / test::kSessionRate;
    // The two monitors may run a quantum apart: a click heard that much sooner is its twin.
    const double earliest = quantumMs + kToleranceMs;
    // The send's two rings: the bus's into the device, the monitor's out of it.
    const auto rings = [&] {
        std::vector<const RenderContext*> contexts;
        if (!routing.units().empty()) {
            const auto& unit = *routing.units()[0];
            contexts.push_back(unit.bridgeRender());
            contexts.push_back(unit.monitors().empty() ? nullptr
                                                       : unit.monitors()[0].context.get());
        }
        return contexts;
    };
    // What they held, for a failure.
    const auto monitorRing = [&] {
        const auto described = [](const RenderContext* render) {
            char text[300] = "none";
            if (render != nullptr) {
                const auto s = render->statsSnapshot();
                std::snprintf(
                    text, sizeof text,
                    "fill %.0f, target %.0f, gap %.0f (last %.0f), latency %.0f frames, %s, %llu "
                    "re-primes, for missed cycles %llu frames skipped and %llu padded, %llu "
                    "settling",
                    s.fillAvg, s.fillTarget, s.gapMax, s.lastGap, s.latencyFrames,
                    s.locked ? "locked" : "trimming",
                    static_cast<unsigned long long>(s.reprimeCount),
                    static_cast<unsigned long long>(s.missedSkippedFrames),
                    static_cast<unsigned long long>(s.missedPaddedFrames),
                    static_cast<unsigned long long>(s.settleSkippedFrames));
            }
            return std::string(text);
        };
        const auto contexts = rings();
        if (contexts.empty())
            return std::string("no unit");
        return "the bus: " + described(contexts[0]) + "; the monitor: " + described(contexts[1]);
    };
    // Settled: each ring locked, or at its target. A ring that started short of it (a
    // producer that started late on a busy machine) climbs there at the drift control's
    // 0.2 % for seconds, and a stretch taken meanwhile reads that climb as the stall's. A
    // locked ring may stand half a delivery above its target for good. One that a late
    // start left holding more than its deliveries now need (their last gap and a cycle, and
    // a cycle and a half more) drops that once their gaps are back to the cycle.
    const double quantumFrames = quantumMs * test::kSessionRate / 1000.0;
    const auto atTargets = [&] {
        const auto contexts = rings();
        return contexts.size() == 2 && std::all_of(contexts.begin(), contexts.end(), [&](auto* c) {
                   if (c == nullptr)
                       return false;
                   const auto s = c->statsSnapshot();
                   const double need = std::max(c->floorTarget(), s.lastGap + c->quantumFrames());
                   if (s.locked)
                       return s.fillTarget <= need + 1.5 * quantumFrames;
                   return std::fabs(s.fillAvg - s.fillTarget) <= quantumFrames / 16;
               });
    };
    // Twice, a little apart: a delivery's gap alone says little of the rhythm.
    const auto settledTwice = [&] {
        if (!atTargets())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return atTargets();
    };
    ASSERT_TRUE(dispatch::waitUntil(settledTwice, dispatch::Seconds(30)))
        << "the send's rings never reached their targets: " << monitorRing();
    // Then a stretch of clicks on both paths at the same moment.
    const auto from = test::graphNow();
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return laterThanBeside(beside.clicks(), headset.clicks(), from, earliest).size() >=
                   kClicks;
        },
        dispatch::Seconds(20)))
        << "too few clicks reached the headset to judge";
    const auto late = laterThanBeside(beside.clicks(), headset.clicks(), from, earliest);
    const auto routed = test::median(late);
    std::printf("a routed click: %.2f ms after the same click beside Tavrin (quantum %.2f ms, "
                "%zu clicks, from %.2f to %.2f ms)\n",
                routed, quantumMs, late.size(), *std::min_element(late.begin(), late.end()),
                *std::max_element(late.begin(), late.end()));
    EXPECT_LE(routed, 4 * quantumMs + kToleranceMs)
        << "the routed application reaches the headset later than the ring between the "
           "clocks and a quantum past the reference";

    const auto ringBefore = monitorRing();
    std::printf("the rings before the stall: %s\n", ringBefore.c_str());

    // Tavrin's thread stalls, as a busy machine stalls it; a second later the clicks are
    // as late as they were.
    test::Stall stall(microphone_);
    const auto stalled = stall.stall(std::chrono::milliseconds(300));
    ASSERT_TRUE(stalled) << "Tavrin's thread never ran the stall";
    const auto settled = *stalled + 1'000'000'000;
    ASSERT_TRUE(dispatch::waitUntil(
        [&] {
            return laterThanBeside(beside.clicks(), headset.clicks(), settled, earliest).size() >=
                   kClicks;
        },
        dispatch::Seconds(20)))
        << "too few clicks reached the headset after the stall to judge";
    const auto after =
        test::median(laterThanBeside(beside.clicks(), headset.clicks(), settled, earliest));
    std::printf("a second after a stall of Tavrin's thread: %.2f ms; the rings: %s\n", after,
                monitorRing().c_str());
    // The ring's re-prime takes its target half a delivery (a quantum) below the fill it
    // finds: within half a quantum of where it stood. A cycle missed and left standing is a
    // whole one.
    EXPECT_NEAR(after, routed, kToleranceMs + quantumMs / 2)
        << "the stall left the routed application later or sooner than it was";
    routing.disarm();
}

} // namespace routedlatency
} // namespace
} // namespace tavrin
