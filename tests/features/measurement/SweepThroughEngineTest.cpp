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
#include <string>
#include <vector>

namespace tavrin {
namespace {

using namespace platform::audio;
namespace rm = RoomMeasurement;
using platform::dispatch::waitUntil;

constexpr double kRate = 48000;
constexpr auto kTimeout = std::chrono::seconds(60);

// The sweep travels the engine's real path (its ring, render context and drift control)
// to the simulated speakers. Played at any speed but the sweep's own, its deconvolution
// is no longer flat: the low end falls by decibels and the impulse smears.
TEST(SweepThroughEngineLiveTest, ReachesTheSpeakersAtItsOwnSpeedAndDeconvolvesFlat) {
    const auto sweep = rm::makeSweep(kRate, 2.0, 20, 20000, -12);
    // A take that the host's scheduler starved (the engine re-primed its ring: a dropout)
    // says nothing about the sweep's speed; such a take is played again, a few times at most.
    std::vector<float> heard;
    std::string lastTake;
    for (int attempt = 0; attempt < 4; ++attempt) {
        test::ScopedAudioServer server;
        DeviceDescription d;
        d.uid = "BuiltInSpeakers_UID";
        d.name = "Built-in Speakers";
        d.outputChannels = 2;
        d.bufferFrames = 512;
        const auto speakers = server->addDevice(d);
        server->startLive();

        auto source = std::make_shared<SweepPlaybackSource>(sweep);
        AudioEngine engine;
        // A measurement plays the sweep unprocessed (through the A/B compare): no stages.
        for (std::uint8_t slot = 0; slot < 11; ++slot)
            engine.chain().setSlot(nullptr, slot);
        engine.chain().rebuildRealtimeNodes();
        std::optional<bool> started;
        engine.startDirectBridge(
            speakers, [source] { return source; }, 2, kRate, [&](bool ok) { started = ok; });
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, kTimeout));
        ASSERT_TRUE(*started);
        const std::uint64_t wanted = sweep.samples.size() + std::uint64_t(kRate);
        ASSERT_TRUE(
            waitUntil([&] { return server->monitoredFrameCount(speakers) >= wanted; }, kTimeout));
        const auto stats = engine.renderContext()->statsSnapshot();
        lastTake = "render: reprimes " + std::to_string(stats.reprimeCount) + ", trim " +
                   std::to_string(stats.trimPpm) + " ppm, fill " + std::to_string(stats.fillAvg) +
                   " of " + std::to_string(stats.fillTarget);
        engine.stop();
        server->stopLive();
        if (stats.reprimeCount == 0) {
            heard = server->takeMonitoredFrames(speakers);
            break;
        }
    }
    SCOPED_TRACE(lastTake);
    ASSERT_FALSE(heard.empty()) << "every take was starved by the host";

    std::vector<float> left;
    for (std::size_t i = 0; i < heard.size(); i += 2)
        left.push_back(heard[i]);
    const auto ir = rm::fadeOut(rm::impulseResponse(left, sweep.inverse, kRate, 0.5, 0.005), 0.25);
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
        rm::normalized(rm::withoutSweepResponse(rm::magnitudeDB(ir, kRate),
                                                rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25)),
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
