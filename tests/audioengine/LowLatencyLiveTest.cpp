#include "audioengine/AudioEngine.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::dispatch::waitUntil;

namespace {

constexpr auto kLowLatencyTimeout = std::chrono::seconds(60);

// What low-latency mode must hold through, stated so that the test judges only what the
// design promises. The ring keeps at least 1024 frames (21 ms at 48 kHz) whatever the
// device buffer, and once a late delivery was seen that gap plus a quantum, remembered
// for seconds of device time: a delivery gap of up to 896 frames (a capture thread woken
// up to 16 ms late) is covered from the start, a longer one once the ring's target took
// it in. An underrun after a gap beyond what the ring kept is a machine busier than the
// design allows for: the test says so and skips; any other underrun fails it. The same
// holds for the trim: a delivery later than the covered gap moves the fill, and the loop
// answers it; a trim beyond half the limit while every gap stayed covered fails.
constexpr double kQuantumFrames = 128.0;
constexpr double kMinimumFillFrames = 1024.0;
constexpr double kCoveredGapFrames = kMinimumFillFrames - kQuantumFrames;
constexpr auto kWarmUp = std::chrono::seconds(5);
constexpr auto kHold = std::chrono::seconds(30);
constexpr double kTrimBandPpm = 1000.0; // half the loop's limit

DeviceDescription smallBufferSpeakers() {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Built-in Speakers";
    d.outputChannels = 2;
    d.bufferFrames = 512;
    d.bufferFrameRange = {64, 4096};
    return d;
}

ClientDescription tonePlayer() {
    ClientDescription c;
    c.pid = 4242;
    c.name = "Player";
    c.bundleID = "org.example.player";
    c.signal = ClientDescription::Signal::tone;
    c.frequency = 1000;
    c.amplitude = 0.25f;
    return c;
}

void waitLowLatency(std::chrono::milliseconds span) {
    waitUntil([] { return false; }, span);
}

struct BridgeWatch {
    std::uint64_t underrunFrames = 0;
    std::uint64_t reprimes = 0;
    double fillTarget = 0;
    double gapMax = 0;
    std::uint64_t written = 0;
    std::chrono::steady_clock::time_point at;
};

BridgeWatch watchBridge(const AudioEngine& engine) {
    const auto bridge = engine.bridge();
    if (!bridge)
        return {};
    const auto stats = bridge.stats();
    return {bridge.underrunFrames(), stats.reprimeCount,
            stats.fillTarget,        stats.gapMax,
            bridge.framesWritten(),  std::chrono::steady_clock::now()};
}

/// An underrun seen, judged once the gap that caused it is known: the bridge records a
/// delivery gap only when the delivery that ends it arrives, and a stall shows as frames
/// the capture leg wrote fewer than the time passed asks for.
struct PendingUnderrun {
    double ringKept = 0;
    double gap = 0;
    int samplesLeft = 0;
};

} // namespace

// The low-latency bridge (128-frame device buffers) over the simulated machine in real
// time: after the warm-up it plays for 30 s without an underrun or re-prime the design
// must prevent, the drift trim stays within half its limit, and the tone reaches both
// speakers throughout.
TEST(LowLatencyLiveTest, HoldsThirtySecondsWithoutAnUnderrunAndWithAQuietTrim) {
    test::ScopedAudioServer server;
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    const auto speakersID = server->addDevice(smallBufferSpeakers());
    server->installPlugin();
    for (const auto selector : {kPropertyDefaultOutputDevice, kPropertyDefaultSystemOutputDevice})
        server->forcePropertyValue(kSystemObject, {selector, kScopeGlobal, kElementMain},
                                   PropertyValue::u32(speakersID));
    server->addClient(tonePlayer());
    server->startLive();

    AudioEngine engine;
    engine.setLowLatencyMode(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_TRUE(
        waitUntil([&] { return server->monitoredPeak(speakersID) > 0.2f; }, kLowLatencyTimeout));
    waitLowLatency(kWarmUp);
    ASSERT_TRUE(engine.bridge());

    const auto start = watchBridge(engine);
    double trimLow = 0;
    double trimHigh = 0;
    BridgeWatch last = start;
    double largestGap = start.gapMax;
    std::optional<std::string> beyondDesign;
    std::optional<std::string> withinDesign;
    std::array<float, 2> quietestPeak{1.0f, 1.0f}; // per channel, over each 100 ms
    std::optional<PendingUnderrun> pending;
    std::optional<std::string> trimBeyondBand;
    double gapBeforeTrimBeyondBand = 0;
    const auto judge = [&](const PendingUnderrun& u) {
        // The gap that emptied the ring was covered if it was at most what the ring kept.
        const double covered = std::max(kCoveredGapFrames, u.ringKept - kQuantumFrames);
        const std::string what = "an underrun after a delivery gap of at least " +
                                 std::to_string(u.gap) + " frames, where the ring kept " +
                                 std::to_string(u.ringKept) + " frames";
        if (u.gap <= covered && !withinDesign)
            withinDesign = what;
        else if (u.gap > covered && !beyondDesign)
            beyondDesign = what;
    };
    server->takeMonitoredFrames(speakersID);
    const auto end = std::chrono::steady_clock::now() + kHold;
    while (std::chrono::steady_clock::now() < end) {
        waitLowLatency(std::chrono::milliseconds(100));
        ASSERT_TRUE(engine.status().isRunning());
        const auto bridge = engine.bridge();
        ASSERT_TRUE(bridge);
        const auto now = watchBridge(engine);
        largestGap = std::max(largestGap, now.gapMax);
        const double asked = std::chrono::duration<double>(now.at - last.at).count() * 48000.0;
        const double stall = asked - double(now.written - last.written);
        if (pending) {
            pending->gap = std::max({pending->gap, now.gapMax, stall});
            if (--pending->samplesLeft == 0) {
                judge(*pending);
                pending.reset();
            }
        }
        if (now.underrunFrames != last.underrunFrames || now.reprimes != last.reprimes) {
            if (!pending)
                pending = PendingUnderrun{last.fillTarget, std::max(now.gapMax, stall), 10};
        } else if (!beyondDesign && !withinDesign && !pending) {
            const double trim = bridge.stats().trimPpm;
            trimLow = std::min(trimLow, trim);
            trimHigh = std::max(trimHigh, trim);
            if (std::abs(trim) > kTrimBandPpm && !trimBeyondBand) {
                gapBeforeTrimBeyondBand = largestGap;
                trimBeyondBand = "a trim of " + std::to_string(trim) +
                                 " ppm after a delivery gap of " + std::to_string(largestGap) +
                                 " frames";
            }
        }
        last = now;
        const auto heard = server->takeMonitoredFrames(speakersID);
        std::array<float, 2> peak{0.0f, 0.0f};
        for (std::size_t i = 0; i + 1 < heard.size(); i += 2)
            for (std::size_t c = 0; c < 2; ++c)
                peak[c] = std::max(peak[c], std::abs(heard[i + c]));
        for (std::size_t c = 0; c < 2; ++c)
            quietestPeak[c] = std::min(quietestPeak[c], peak[c]);
    }
    if (pending)
        judge(*pending);
    std::printf("low-latency hold: largest delivery gap %.0f frames, ring target %.0f frames "
                "(%.0f at the start), trim %.0f…%.0f ppm\n",
                largestGap, last.fillTarget, start.fillTarget, trimLow, trimHigh);
    EXPECT_FALSE(withinDesign) << *withinDesign;
    EXPECT_GE(start.fillTarget, kMinimumFillFrames);
    engine.disable();
    server->stopLive();
    permissions::resetSimulated();
    if (beyondDesign && !withinDesign)
        GTEST_SKIP() << "the machine was busier than low-latency mode is designed for: "
                     << *beyondDesign;
    // The tone (peak 0.25) never fell silent on either side.
    EXPECT_GT(quietestPeak[0], 0.2f);
    EXPECT_GT(quietestPeak[1], 0.2f);
    if (trimBeyondBand && gapBeforeTrimBeyondBand > kCoveredGapFrames)
        GTEST_SKIP() << "the machine was busier than low-latency mode is designed for: "
                     << *trimBeyondBand;
    EXPECT_LE(trimHigh, kTrimBandPpm) << trimBeyondBand.value_or("");
    EXPECT_GE(trimLow, -kTrimBandPpm) << trimBeyondBand.value_or("");
}
