#include "platform/audio/pipewire/PipeWireGraph.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace pw = tavrin::platform::audio::pipewire;

namespace {

// A latency is what another node states of itself: whatever it states, the frames are
// a count a frame counter holds.
TEST(PipeWireNodeLatencyTest, FramesAreACountWhateverANodeStates) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<pw::NodeLatency, std::uint32_t> cases[] = {
        {{1.0, 64, 0}, 1024 + 64},
        {{0.0, 0, 1'000'000}, 48},
        {{0.5, 0, 0}, 512},
        {{std::nan(""), 0, 0}, 0},
        {{-inf, 0, 0}, 0},
        {{-2.0, 0, 0}, 0},
        {{inf, 0, 0}, pw::NodeLatency::kMaxLatencyFrames},
        {{1e300, 0, 0}, pw::NodeLatency::kMaxLatencyFrames},
        {{0.0, double(0xFFFFFFFFu), double(std::numeric_limits<std::uint64_t>::max())},
         pw::NodeLatency::kMaxLatencyFrames},
        // PipeWire 1.4 states its parts signed: a negative part shortens the sum, and a sum
        // below nothing is none.
        {{1.0, -64, 0}, 1024 - 64},
        {{1.0, 0, -1'000'000}, 1024 - 48},
        {{0.0, -64, 0}, 0},
        {{0.0, double(std::numeric_limits<std::int32_t>::min()),
          double(std::numeric_limits<std::int64_t>::min())},
         0},
    };
    for (const auto& [latency, frames] : cases)
        EXPECT_EQ(latency.frames(48000.0, 1024.0), frames)
            << latency.quantum << " quanta, " << latency.rate << " frames, " << latency.nanoseconds
            << " ns";
}

} // namespace
