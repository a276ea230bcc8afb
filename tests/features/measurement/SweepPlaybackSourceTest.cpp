#include "features/measurement/SweepPlaybackSource.h"

#include "engine/realtime/FrameRing.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using ::tavrin::test::kRate;

RoomMeasurement::SweepSignal rampSweep(std::size_t count) {
    RoomMeasurement::SweepSignal sweep;
    sweep.sampleRate = kRate;
    for (std::size_t i = 0; i < count; ++i)
        sweep.samples.push_back(float(i + 1) / float(count));
    sweep.inverse = sweep.samples;
    sweep.amplitude = 1;
    return sweep;
}

struct Ring {
    explicit Ring(std::uint32_t capacity, std::uint32_t channels = 2)
        : ring(ringBufferCreate(capacity, channels)) {}
    ~Ring() { ringBufferDestroy(ring); }
    std::vector<float> read(std::uint32_t frames) {
        std::vector<float> out(2 * std::size_t(frames));
        ringBufferRead(ring, out.data(), frames);
        return out;
    }
    FrameRing* ring;
};

// The render writes what it asks for, in pieces of any size (more than the source stages
// at once included): the sweep on both channels, then silence, never past a full ring.
TEST(SweepPlaybackSource, TheRenderWritesTheSweepOnBothSidesThenSilence) {
    SweepPlaybackSource source(rampSweep(1000));
    Ring ring(4096);
    ASSERT_TRUE(source.start(ring.ring, kRate, 2));
    ASSERT_NE(source.renderedInput(), nullptr);
    EXPECT_TRUE(source.runsAhead());
    std::vector<float> heard;
    for (const std::uint32_t frames : {1u, 255u, 700u, 1u, 43u}) {
        source.renderedInput()->renderInto(ring.ring, frames);
        const auto got = ring.read(frames);
        heard.insert(heard.end(), got.begin(), got.end());
    }
    ASSERT_EQ(heard.size(), 2u * 1000);
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(heard[2 * i], float(i + 1) / 1000.0f) << i;
        ASSERT_EQ(heard[2 * i + 1], heard[2 * i]) << i;
    }
    source.renderedInput()->renderInto(ring.ring, 600);
    for (const float s : ring.read(600))
        ASSERT_EQ(s, 0.0f);
    EXPECT_EQ(source.position(), 1600);

    // A full ring takes what fits; the sweep goes on from there, nothing skipped.
    source.renderedInput()->renderInto(ring.ring, 5000);
    EXPECT_EQ(ringBufferAvailableFrames(ring.ring), ringBufferCapacityFrames(ring.ring));
    EXPECT_EQ(source.position(), 1600 + std::int64_t(ringBufferCapacityFrames(ring.ring)));
}

TEST(SweepPlaybackSource, RefusesRingsItCannotFillAndRestartsFromTheFirstSample) {
    SweepPlaybackSource source(rampSweep(1000));
    Ring mono(1024, 1), wide(1024, 6);
    EXPECT_FALSE(source.start(nullptr, kRate, 2));
    EXPECT_FALSE(source.start(mono.ring, kRate, 1));
    EXPECT_FALSE(source.start(wide.ring, kRate, 6));
    source.stop(); // never started: harmless

    Ring ring(1 << 12);
    ASSERT_TRUE(source.start(ring.ring, 22050, 2)); // any rate: the sweep has its own
    source.renderedInput()->renderInto(ring.ring, 300);
    source.stop();
    ringBufferReset(ring.ring);
    ASSERT_TRUE(source.start(ring.ring, kRate, 2));
    source.renderedInput()->renderInto(ring.ring, 1);
    EXPECT_EQ(ring.read(1)[0], 1.0f / 1000.0f);
}

} // namespace
} // namespace tavrin
