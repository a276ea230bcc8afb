#include "audioengine/AudioEngine.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/SweepPlaybackSource.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "support/ScopedAudioServer.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace tavrin {
namespace {

using namespace platform::audio;
namespace rm = RoomMeasurement;
using platform::dispatch::waitUntil;

constexpr double kSweepRate = 48000;
constexpr auto kSweepTimeout = std::chrono::seconds(60);

// The sweep travels the engine's real path (its ring, render context and drift control)
// to the simulated speakers, in stepped time: device cycles one by one, and nothing but
// the render runs between them (no thread of the sweep's own could feed it), yet the
// sweep is heard whole. Played at any speed but the sweep's own, its deconvolution is no
// longer flat: the low end falls by decibels and the impulse smears.
TEST(SweepThroughEngineTest, ReachesTheSpeakersAtItsOwnSpeedAndDeconvolvesFlat) {
    const auto sweep = rm::makeSweep(kSweepRate, 2.0, 20, 20000, -12);
    test::ScopedAudioServer server;
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Built-in Speakers";
    d.outputChannels = 2;
    d.bufferFrames = 512;
    const auto speakers = server->addDevice(d);

    auto source = std::make_shared<SweepPlaybackSource>(sweep);
    AudioEngine engine;
    // A measurement plays the sweep unprocessed (through the A/B compare): no stages.
    for (std::uint8_t slot = 0; slot < 11; ++slot)
        engine.chain().setSlot(nullptr, slot);
    engine.chain().rebuildRealtimeNodes();
    std::optional<bool> started;
    engine.startDirectBridge(
        speakers, [source] { return source; }, 2, false, kSweepRate,
        [&](bool ok) { started = ok; });
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, kSweepTimeout));
    ASSERT_TRUE(*started);
    const std::uint64_t wanted = sweep.samples.size() + std::uint64_t(kSweepRate);
    for (int cycle = 0; server->monitoredFrameCount(speakers) < wanted; ++cycle) {
        ASSERT_LT(cycle, 100000) << "the speakers stopped taking audio";
        server->tick(speakers, 1);
    }
    const auto stats = engine.bridge().stats();
    EXPECT_EQ(stats.reprimeCount, 0u);
    EXPECT_EQ(engine.bridge().underrunFrames(), 0u);
    EXPECT_LT(std::abs(stats.trimPpm), 100.0)
        << "fill " << stats.fillAvg << " of " << stats.fillTarget;
    engine.stop();
    const std::vector<float> heard = server->takeMonitoredFrames(speakers);

    std::vector<float> left;
    for (std::size_t i = 0; i < heard.size(); i += 2)
        left.push_back(heard[i]);
    const auto ir =
        rm::fadeOut(rm::impulseResponse(left, sweep.inverse, kSweepRate, 0.5, 0.005), 0.25);
    ASSERT_FALSE(ir.empty());

    double total = 0, near = 0;
    std::size_t peak = 0;
    for (std::size_t i = 0; i < ir.size(); ++i)
        if (std::abs(ir[i]) > std::abs(ir[peak]))
            peak = i;
    for (std::size_t i = 0; i < ir.size(); ++i) {
        total += double(ir[i]) * ir[i];
        if (i + 96 >= peak && i <= peak + 96)
            near += double(ir[i]) * ir[i];
    }
    EXPECT_GT(near / total, 0.9);

    const auto response =
        rm::normalized(rm::withoutSweepResponse(rm::magnitudeDB(ir, kSweepRate),
                                                rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25),
                                                sweep.startHz, sweep.endHz),
                       200, 2000);
    const auto& f = rm::frequencies();
    for (std::size_t j = 0; j < f.size(); ++j) {
        if (f[j] >= 30 && f[j] <= 16000) {
            EXPECT_NEAR(response[j], 0.0, 0.5) << f[j] << " Hz";
        }
    }
}

} // namespace
} // namespace tavrin
