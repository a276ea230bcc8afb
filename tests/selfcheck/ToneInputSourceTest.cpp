/*
 * Checks how the tone source keeps a FrameRing filled, mostly by calling tick() by hand after
 * attachForTest so that each top-up can be counted to the frame. A tick writes what is missing up
 * to half the ring's capacity and moves the phase on with it; a ring at that level or a suspended
 * source leaves both alone. One test runs the real producer through start() and stop() and waits
 * on the fill level instead. The last one covers the handle through which the newest source is
 * reached.
 */
#include "selfcheck/ToneInputSource.h"

#include "support/RealtimeGuard.h"
#include "support/WaitFor.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

namespace tavrin::selfcheck {
namespace {

// The ring comes from a create function, so it has to go back through the matching destroy call,
// not through delete.
struct ToneRingDeleter {
    void operator()(FrameRing* ring) const { ringBufferDestroy(ring); }
};
using ToneRing = std::unique_ptr<FrameRing, ToneRingDeleter>;

// The count returned by the read is dropped, so callers ask only for frames they expect to be
// there. Some call it just to make room in the ring.
std::vector<float> drain(FrameRing* ring, std::uint32_t frames) {
    std::vector<float> out(std::size_t(frames) * 2);
    ringBufferRead(ring, out.data(), frames);
    return out;
}

TEST(ToneInputSource, FirstTickFillsHalfTheRingStartingAtZero) {
    const ToneRing ring(ringBufferCreate(32768, 2));
    ToneInputSource source(440.0, 0.1f);
    source.attachForTest(ring.get(), 48000.0);
    std::uint32_t written = 0;
    {
        // The guard's scope holds only the tick, because drain() below allocates its vector.
        test::RealtimeGuard guard;
        written = source.tick();
        EXPECT_EQ(guard.allocations(), 0u) << "a tick allocates nothing";
    }
    EXPECT_EQ(written, 16384u);
    const auto frames = drain(ring.get(), written);
    EXPECT_EQ(frames[0], 0.0f);
    EXPECT_EQ(frames[1], 0.0f);
    const float second = float(std::sin(2.0 * std::numbers::pi * 440.0 / 48000.0)) * 0.1f;
    // Exact equality works because the expected value takes the same steps: the sine in double,
    // narrowed to float, then scaled in float. Another order could differ in the last bit.
    EXPECT_EQ(frames[2], second);
    for (std::size_t i = 0; i < frames.size(); i += 2)
        ASSERT_EQ(frames[i], frames[i + 1]) << "frame " << i / 2;
}

// The producer thread held up 300 ms (a busy machine) right after a tick that found the
// ring a tick short: the render's cycles meanwhile still find the tone, whole.
TEST(ToneInputSource, AProducerHeldUp300MillisecondsLeavesTheRenderEnough) {
    const ToneRing ring(ringBufferCreate(32768, 2));
    ToneInputSource source(1000.0, 0.2f);
    source.attachForTest(ring.get(), 48000.0);
    source.tick();
    drain(ring.get(), std::uint32_t(ToneInputSource::kTickSeconds * 48000.0));
    source.tick();
    // The second tick had brought the ring back to its target; this drain leaves it one tick short
    // with no refill to follow.
    drain(ring.get(), std::uint32_t(ToneInputSource::kTickSeconds * 48000.0));
    std::vector<float> heard;
    // 300 ms is 14400 frames, which takes 29 cycles of 512, or 14848 frames. Half the ring is
    // 16384, so the test holds only while a tick covers at most 1536 frames, 32 ms.
    for (std::uint32_t played = 0; played < 14400; played += 512) {
        std::vector<float> cycle(2 * 512);
        ASSERT_EQ(ringBufferRead(ring.get(), cycle.data(), 512), 512u) << played;
        heard.insert(heard.end(), cycle.begin(), cycle.end());
    }
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
    // A 1 kHz tone at 0.2 has no run of silence: the producer's audio all along.
    for (std::size_t f = 0; f + 1 < heard.size() / 2; ++f)
        ASSERT_FALSE(heard[2 * f] == 0.0f && heard[2 * f + 2] == 0.0f) << f;
}

TEST(ToneInputSource, ARingAtTargetGetsNothingAndThePhaseHolds) {
    const ToneRing ring(ringBufferCreate(1024, 2));
    ToneInputSource source(1000.0, 0.2f);
    source.attachForTest(ring.get(), 48000.0);
    ASSERT_EQ(source.tick(), 512u);
    const double phase = source.phase();
    EXPECT_EQ(source.tick(), 0u);
    // The phase moves only with frames written; otherwise the next top-up would start with a jump
    // in the wave.
    EXPECT_EQ(source.phase(), phase);
    drain(ring.get(), 100);
    EXPECT_EQ(source.tick(), 100u) << "only the shortfall is written";
}

TEST(ToneInputSource, ASuspendedSourceWritesNothingAndLetsTheRingDrain) {
    const ToneRing ring(ringBufferCreate(1024, 2));
    ToneInputSource source(330.0, 0.08f);
    source.attachForTest(ring.get(), 48000.0);
    source.tick();
    const double phase = source.phase();
    source.suspend();
    // Takes all 512 frames of the first tick; a source still running would write 512 again.
    drain(ring.get(), 512);
    EXPECT_EQ(source.tick(), 0u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
    EXPECT_EQ(source.phase(), phase);
}

TEST(ToneInputSource, TheProducerKeepsTheRingFedAndStopStartContinuesTheWave) {
    const ToneRing ring(ringBufferCreate(4096, 2));
    ToneInputSource source(440.0, 0.1f);
    ASSERT_TRUE(source.start(ring.get(), 48000.0, 2));
    // The producer fills the ring in its own time, so the test waits for the level instead of
    // assuming it.
    ASSERT_TRUE(test::waitFor([&] { return ringBufferAvailableFrames(ring.get()) >= 2048; }));
    drain(ring.get(), 2048);
    EXPECT_TRUE(test::waitFor([&] { return ringBufferAvailableFrames(ring.get()) >= 2048; }))
        << "ticks top the ring up again";
    source.stop();
    EXPECT_FALSE(source.isProducing());
    // Read after stop(), when the producer can no longer move it.
    const double phase = source.phase();
    const std::uint64_t written = ringBufferWritePosition(ring.get());

    const ToneRing second(ringBufferCreate(4096, 2));
    ASSERT_TRUE(source.start(second.get(), 48000.0, 2));
    ASSERT_TRUE(test::waitFor([&] { return ringBufferAvailableFrames(second.get()) >= 1; }));
    // `second` is destroyed before `source`, so the producer has to be stopped while that ring
    // still exists.
    source.stop();
    EXPECT_EQ(ringBufferWritePosition(ring.get()), written) << "the old ring is left alone";
    const auto frames = drain(second.get(), 1);
    EXPECT_EQ(frames[0], float(std::sin(phase)) * 0.1f) << "the wave goes on where it stopped";
}

// stop() without a start() must be harmless, and 48000 is the rate reported before any ring is
// attached.
TEST(ToneInputSource, StopOnANewSourceChangesNothing) {
    ToneInputSource source(440.0, 0.1f);
    source.stop();
    EXPECT_EQ(source.phase(), 0.0);
    EXPECT_EQ(source.capacity(), 0u);
    EXPECT_EQ(source.sampleRate(), 48000.0);
    EXPECT_FALSE(source.mayIdleWhenSilent());
    EXPECT_EQ(source.captureAgeSeconds(), 0.0);
}

// Replacing the source leaves the earlier one untouched: suspending through the handle reaches
// only the second.
TEST(ProducerHandle, HoldsTheNewestSource) {
    ProducerHandle handle;
    EXPECT_FALSE(handle.current());
    auto first = std::make_shared<ToneInputSource>(330.0, 0.08f);
    auto second = std::make_shared<ToneInputSource>(330.0, 0.08f);
    handle.replace(first);
    handle.replace(second);
    EXPECT_EQ(handle.current(), second);
    handle.current()->suspend();
    EXPECT_TRUE(second->isSuspended());
    EXPECT_FALSE(first->isSuspended());
}

} // namespace
} // namespace tavrin::selfcheck
