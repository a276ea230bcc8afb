// A leg whose feeder a busy machine holds up while the output plays on: the file player's
// feeder keeps enough in the ring that 300 ms off the cores costs the speakers nothing. (The
// measurement sweep has no feeder: SweepThroughEngineTest plays it with nothing but the
// render running.)
#include "audioengine/AudioEngine.h"
#include "devices/FilePlayerSource.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "support/AudioFileFixtures.h"
#include "support/ScopedAudioServer.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {
namespace {

using namespace platform::audio;
using platform::dispatch::waitUntil;

constexpr int kRate = 48000;
constexpr std::int64_t kQuantum = 512;

TEST(FeederStallTest, AFilePlayerWhoseFeederIsHeldUp300MillisecondsIsHeardWhole) {
    const auto file = test::freshFolder("feeder-stall") / "tones.wav";
    const auto signal = test::testSignal(2, kRate, kRate);
    test::writeWav(file, signal, kRate, test::WavEncoding::float32);
    test::ScopedAudioServer server;
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Built-in Speakers";
    d.outputChannels = 2;
    d.sampleRate = kRate;
    d.bufferFrames = std::uint32_t(kQuantum);
    const auto speakers = server->addDevice(d);

    auto player = std::make_shared<FilePlayerSource>(file, true);
    AudioEngine engine;
    for (std::uint8_t slot = 0; slot < 11; ++slot) // unprocessed: what the file holds
        engine.chain().setSlot(nullptr, slot);
    engine.chain().rebuildRealtimeNodes();
    std::optional<bool> started;
    engine.startDirectBridge(
        speakers, [player] { return player; }, 2, false, kRate, [&](bool ok) { started = ok; });
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(*started);
    player->playPause();

    const auto threshold = FilePlayerSource::fillThreshold(kRate, AudioEngine::kRingCapacityFrames);
    // Device cycles one by one, each once the feeder has caught up, as a machine with time
    // to spare runs it.
    const auto play = [&](int cycles) {
        for (int c = 0; c < cycles; ++c) {
            ASSERT_TRUE(waitUntil([&] { return engine.bridge().availableFrames() >= threshold; },
                                  std::chrono::seconds(30)));
            server->tick(speakers, 1);
        }
    };
    play(100);
    player->holdFeederForTest(true);
    ASSERT_TRUE(waitUntil([&] { return player->feederParkedForTest(); }, std::chrono::seconds(30)));
    // 300 ms of the speakers' cycles with the feeder writing nothing.
    const int held = int(std::ceil(0.3 * kRate / double(kQuantum)));
    for (int c = 0; c < held; ++c)
        server->tick(speakers, 1);
    player->holdFeederForTest(false);
    play(100);

    const auto bridge = engine.bridge();
    EXPECT_EQ(bridge.underrunFrames(), 0u) << "the ring ran dry while the feeder was held";
    EXPECT_EQ(bridge.stats().reprimeCount, 0u);
    engine.stop();
    const std::vector<float> heard = server->takeMonitoredFrames(speakers);

    // From its first sound on, the file in order, looped, every frame of it.
    std::size_t first = 0;
    while (2 * first < heard.size() && heard[2 * first] == 0.0f && heard[2 * first + 1] == 0.0f)
        ++first;
    ASSERT_LT(2 * first + 2 * std::size_t(kRate / 2), heard.size()) << "the file was not heard";
    for (std::size_t f = first; 2 * f + 1 < heard.size(); ++f) {
        const std::size_t i = (f - first) % signal[0].size();
        ASSERT_NEAR(heard[2 * f], signal[0][i], 1e-6f) << "frame " << f - first;
        ASSERT_NEAR(heard[2 * f + 1], signal[1][i], 1e-6f) << "frame " << f - first;
    }
}

} // namespace
} // namespace tavrin
