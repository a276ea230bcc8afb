#include "features/measurement/SweepPlaybackSource.h"

#include "engine/realtime/FrameRing.h"
#include "support/TestValues.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <memory>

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

using tavrin::test::waitFor;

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

TEST(SweepPlaybackSource, HoldsTheRingAtTheFillTheEnginePrimed) {
    SweepPlaybackSource source(rampSweep(10000));
    Ring ring(8192);
    const std::vector<float> primed(2 * 1024, 0.0f);
    ringBufferWrite(ring.ring, primed.data(), 1024); // the engine's silence
    ASSERT_TRUE(source.attach(ring.ring));
    EXPECT_EQ(source.holdFrames(), 1024u);
    EXPECT_EQ(source.refill(), 0u); // the target is met: the sweep waits
    EXPECT_EQ(source.position(), 0);

    ring.read(1024 - 100); // the render took most of the silence
    EXPECT_EQ(source.refill(), 924u);
    EXPECT_EQ(source.refill(), 0u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.ring), 1024u);
    const auto frames = ring.read(1024);
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(frames[2 * i], 0.0f);
    for (std::uint32_t i = 0; i < 924; ++i) {
        EXPECT_EQ(frames[2 * (100 + i)], float(i + 1) / 10000.0f) << i;
        EXPECT_EQ(frames[2 * (100 + i) + 1], frames[2 * (100 + i)]) << i;
    }
    EXPECT_EQ(source.position(), 924);
}

TEST(SweepPlaybackSource, WritesSilenceAfterTheSweepAndNeverOverfills) {
    SweepPlaybackSource source(rampSweep(1000));
    Ring ring(64);
    ASSERT_TRUE(source.attach(ring.ring));
    EXPECT_EQ(source.holdFrames(), 32u); // never more than half the ring
    std::vector<float> heard;
    for (int tick = 0; tick < 60; ++tick) {
        source.refill();
        const auto frames = ring.read(32);
        heard.insert(heard.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(ringBufferOverrunFrames(ring.ring), 0u);
    ASSERT_EQ(heard.size(), 2u * 32 * 60);
    EXPECT_EQ(heard[2 * 999], 1.0f);
    for (std::size_t i = 1000; i < heard.size() / 2; ++i)
        ASSERT_EQ(heard[2 * i] + heard[2 * i + 1], 0.0f) << i;
    EXPECT_EQ(source.position(), 32 * 60);

    // Without priming, a bare ring is held at the least hold level.
    SweepPlaybackSource bare(rampSweep(1000));
    Ring big(8192);
    ASSERT_TRUE(bare.attach(big.ring));
    EXPECT_EQ(bare.holdFrames(), std::uint32_t(SweepPlaybackSource::kMinHoldSeconds * kRate));
}

TEST(SweepPlaybackSource, RefusesRingsItCannotFillAndRestartsFromTheFirstSample) {
    SweepPlaybackSource source(rampSweep(1000));
    Ring mono(1024, 1), wide(1024, 6);
    EXPECT_FALSE(source.start(nullptr, kRate, 2));
    EXPECT_FALSE(source.start(mono.ring, kRate, 1));
    EXPECT_FALSE(source.start(wide.ring, kRate, 6));
    source.stop(); // never started: harmless

    Ring ring(1 << 16);
    ASSERT_TRUE(source.start(ring.ring, 22050, 2)); // any rate: the sweep has its own
    ASSERT_TRUE(waitFor([&] { return source.position() >= source.holdFrames(); }));
    source.stop();

    ringBufferReset(ring.ring);
    ASSERT_TRUE(source.start(ring.ring, kRate, 2));
    ASSERT_TRUE(waitFor([&] { return source.position() > 0; }));
    source.stop();
    EXPECT_EQ(ring.read(1)[0], 1.0f / 1000.0f);
}

} // namespace
} // namespace tavrin
