#include "features/measurement/SweepPlaybackSource.h"

#include "engine/realtime/FrameRing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tavrin {
namespace {

constexpr double kRate = 48000;

RoomMeasurement::SweepSignal rampSweep(std::size_t count) {
    RoomMeasurement::SweepSignal sweep;
    sweep.sampleRate = kRate;
    for (std::size_t i = 0; i < count; ++i)
        sweep.samples.push_back(float(i + 1) / float(count));
    sweep.inverse = sweep.samples;
    sweep.amplitude = 1;
    return sweep;
}

/// Polls a condition until it holds or a generous deadline passes.
template <class Predicate>
bool eventually(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

TEST(SweepPlaybackSource, WritesWhatTheClockHasMadeDueInStereo) {
    SweepPlaybackSource source(rampSweep(10000));
    Ring ring(8192);
    ASSERT_TRUE(source.attach(ring.ring));
    const auto lead = std::uint32_t(SweepPlaybackSource::kLeadSeconds * kRate);
    EXPECT_EQ(source.refill(0), lead);
    EXPECT_EQ(source.refill(0), 0u); // nothing more is due yet
    EXPECT_EQ(source.position(), lead);
    EXPECT_EQ(source.refill(0.01), 480u);
    const auto frames = ring.read(lead + 480);
    for (std::uint32_t i = 0; i < lead + 480; ++i) {
        EXPECT_EQ(frames[2 * i], float(i + 1) / 10000.0f) << i;
        EXPECT_EQ(frames[2 * i + 1], frames[2 * i]) << i;
    }
}

TEST(SweepPlaybackSource, NeverOverfillsAndWritesSilenceAfterTheSweep) {
    SweepPlaybackSource source(rampSweep(1000));
    Ring ring(4096);
    ASSERT_TRUE(source.attach(ring.ring));
    // A stalled reader: a second's worth is due, only the free space is written.
    EXPECT_EQ(source.refill(1.0), 4096u);
    EXPECT_EQ(source.refill(2.0), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.ring), 0u);
    EXPECT_EQ(source.position(), 4096);
    const auto frames = ring.read(4096);
    EXPECT_EQ(frames[2 * 999], 1.0f);
    for (std::size_t i = 1000; i < 4096; ++i)
        ASSERT_EQ(frames[2 * i] + frames[2 * i + 1], 0.0f) << i;
    EXPECT_GT(source.refill(2.0), 0u);
    EXPECT_GT(source.position(), 4096);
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
    ASSERT_TRUE(eventually([&] { return source.position() >= 1000; }));
    source.stop();

    ringBufferReset(ring.ring);
    ASSERT_TRUE(source.start(ring.ring, kRate, 2));
    ASSERT_TRUE(eventually([&] { return source.position() > 0; }));
    source.stop();
    EXPECT_EQ(ring.read(1)[0], 1.0f / 1000.0f);
}

} // namespace
} // namespace tavrin
