/*
 * Checks the ringBuffer functions against counts and float streams worked out in advance. Most
 * tests use one thread: they write numbered frames, read them back and compare the returned
 * counts, the two positions and the overrun and underrun counters. Positions count frames accepted
 * and frames taken, keep growing past the capacity, and differ by the fill. The last two threaded
 * tests put one writer and one reader on the same ring, each thread keeping its own tallies, which
 * are compared after the joins.
 */
#include "engine/realtime/FrameRing.h"

#include "engine/realtime/FrameRingTesting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using ::tavrin::test::RingPtr;

// Ownership goes straight to a RingPtr, so the ring is released even when a failing ASSERT returns
// early from the test. A null result is fine here, since unique_ptr does not call its deleter on
// null.
RingPtr makeRing(std::uint32_t capacity, std::uint32_t channels) {
    return RingPtr(ringBufferCreate(capacity, channels));
}

// Frame i of a stream carries i in channel 0 and -i - 0.5 in channel 1, so that order,
// channel placement and interleaving are all visible. Values stay exact below 2^22.
std::vector<float> stereoStream(std::uint32_t first, std::uint32_t frames) {
    // Widened before the multiplication so that the sample count is not computed in 32 bits. Zero
    // frames gives an empty vector, which the wrap test relies on when a round reads nothing.
    std::vector<float> out(std::size_t(frames) * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[2 * i] = float(first + i);
        // Channel 1 is never zero, while channel 0 is zero at frame 0 (the pair is 0, -0.5). Tests
        // that look for zeroed samples therefore start their stream at 1.
        out[2 * i + 1] = -float(first + i) - 0.5f;
    }
    return out;
}

TEST(FrameRing, RoundsCapacityUpToAPowerOfTwo) {
    const struct {
        std::uint32_t requested;
        std::uint32_t expected;
    } cases[] = {{0, 2},       {1, 2},       {2, 2},       {3, 4},
                 {1000, 1024}, {1024, 1024}, {1025, 2048}, {32768, 32768}};
    for (const auto& c : cases) {
        RingPtr ring = makeRing(c.requested, 2);
        // Must stop the test on null, because the mask check below dereferences the ring.
        ASSERT_NE(ring, nullptr) << c.requested;
        EXPECT_EQ(ringBufferCapacityFrames(ring.get()), c.expected) << c.requested;
        // Capacity minus one works as a bit mask for slots only when the capacity is a power of
        // two: a request of 1000 gives 1024 and mask 1023. Requests of 0 and 1 still get two
        // frames.
        EXPECT_EQ(ring->mask, c.expected - 1) << c.requested;
        EXPECT_EQ(ringBufferChannelCount(ring.get()), 2u);
        EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
    }
}

TEST(FrameRing, ZeroChannelsGivesNoRing) {
    EXPECT_EQ(ringBufferCreate(1024, 0), nullptr);
}

TEST(FrameRing, PartialWriteDropsTheNewestFramesAndCountsOverrun) {
    RingPtr ring = makeRing(128, 2);
    const auto first = stereoStream(0, 68);
    ASSERT_EQ(ringBufferWrite(ring.get(), first.data(), 68), 68u); // 60 free slots left

    const auto second = stereoStream(68, 100);
    EXPECT_EQ(ringBufferWrite(ring.get(), second.data(), 100), 60u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), 40u);
    // The position advances by accepted frames alone: 68 + 60 = 128. Counting the 40 refused ones
    // would give 168.
    EXPECT_EQ(ringBufferWritePosition(ring.get()), 128u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 128u);

    std::vector<float> out(128 * 2);
    ASSERT_EQ(ringBufferRead(ring.get(), out.data(), 128), 128u);
    EXPECT_EQ(out, stereoStream(0, 128)); // frames 0..127: the first 60 of the second block
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
}

TEST(FrameRing, FullRingRefusesTheWholeBlockAndKeepsItsContents) {
    RingPtr ring = makeRing(64, 2);
    const auto fill = stereoStream(0, 64);
    ASSERT_EQ(ringBufferWrite(ring.get(), fill.data(), 64), 64u);

    // Numbered from 1000 so that a refused frame that overwrote one of frames 0 to 63 would show
    // in the final comparison.
    const auto extra = stereoStream(1000, 10);
    EXPECT_EQ(ringBufferWrite(ring.get(), extra.data(), 10), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), 10u);
    EXPECT_EQ(ringBufferWritePosition(ring.get()), 64u);

    std::vector<float> out(64 * 2);
    ASSERT_EQ(ringBufferRead(ring.get(), out.data(), 64), 64u);
    EXPECT_EQ(out, fill);
}

TEST(FrameRing, PartialReadZeroFillsEveryChannelAndCountsUnderrun) {
    RingPtr ring = makeRing(256, 2);
    const auto in = stereoStream(1, 30);
    ASSERT_EQ(ringBufferWrite(ring.get(), in.data(), 30), 30u);

    // Prefilled with a value that is neither silence nor part of the stream, so the zeros checked
    // below must come from the read. The 30 frames held fill samples 0 to 59; samples 60 to 199
    // are the 70 missing frames.
    std::vector<float> out(100 * 2, 7.0f);
    EXPECT_EQ(ringBufferRead(ring.get(), out.data(), 100), 30u);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 70u);
    // Zero-filled frames do not move the read position; otherwise it would pass the write position
    // and the fill would be wrong.
    EXPECT_EQ(ringBufferReadPosition(ring.get()), 30u);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 60), in);
    for (std::size_t i = 60; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(FrameRing, EmptyReadGivesZerosAndCountsTheWholeRequest) {
    // Three channels make the zero fill count samples, not frames: 20 frames are 60 samples, and a
    // fill sized for stereo would leave 20 of them at 9.
    RingPtr ring = makeRing(64, 3);
    std::vector<float> out(20 * 3, 9.0f);
    EXPECT_EQ(ringBufferRead(ring.get(), out.data(), 20), 0u);
    EXPECT_EQ(out, std::vector<float>(20 * 3, 0.0f));
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 20u);
    EXPECT_EQ(ringBufferReadPosition(ring.get()), 0u);
}

TEST(FrameRing, NullArgumentsAndZeroFramesChangeNothing) {
    RingPtr ring = makeRing(64, 2);
    const auto in = stereoStream(0, 10);
    ASSERT_EQ(ringBufferWrite(ring.get(), in.data(), 10), 10u);
    std::vector<float> out(16 * 2, 5.0f);

    EXPECT_EQ(ringBufferWrite(nullptr, in.data(), 10), 0u);
    EXPECT_EQ(ringBufferWrite(ring.get(), nullptr, 10), 0u);
    EXPECT_EQ(ringBufferWrite(ring.get(), in.data(), 0), 0u);
    // Unlike a read from an empty ring, which zero-fills and counts an underrun, a call refused
    // for a null ring writes nothing. A caller that needs silence in that case has to write it
    // itself.
    EXPECT_EQ(ringBufferRead(nullptr, out.data(), 16), 0u);
    EXPECT_EQ(ringBufferRead(ring.get(), nullptr, 16), 0u);
    EXPECT_EQ(ringBufferRead(ring.get(), out.data(), 0), 0u);
    ringBufferReset(nullptr);
    ringBufferDestroy(nullptr);

    EXPECT_EQ(out, std::vector<float>(16 * 2, 5.0f)); // a refused read leaves dst alone
    EXPECT_EQ(ringBufferWritePosition(ring.get()), 10u);
    EXPECT_EQ(ringBufferReadPosition(ring.get()), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), 0u);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 10u);
}

// Zero is also what an empty ring reports as its fill, so a caller cannot tell null from empty by
// that query alone.
TEST(FrameRing, QueriesOnNullReturnZero) {
    EXPECT_EQ(ringBufferAvailableFrames(nullptr), 0u);
    EXPECT_EQ(ringBufferCapacityFrames(nullptr), 0u);
    EXPECT_EQ(ringBufferChannelCount(nullptr), 0u);
    EXPECT_EQ(ringBufferReadPosition(nullptr), 0u);
    EXPECT_EQ(ringBufferWritePosition(nullptr), 0u);
    EXPECT_EQ(ringBufferUnderrunFrames(nullptr), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(nullptr), 0u);
}

// Block sizes that don't divide the capacity, so every copy eventually splits at the
// end of the storage, and a fill level that varies as positions run far past it.
TEST(FrameRing, KeepsOrderAndFillWhileTheSlotIndexWraps) {
    constexpr std::uint32_t kCapacity = 64;
    RingPtr ring = makeRing(kCapacity, 2);
    // A plain model of the ring: the two totals never wrap at the capacity, and their difference
    // is the fill every round is checked against.
    std::uint32_t written = 0, read = 0;
    const std::uint32_t writeSizes[] = {7, 33, 64, 1, 50};
    const std::uint32_t readSizes[] = {5, 40, 13, 64, 2};
    std::vector<float> out(kCapacity * 2);
    for (int round = 0; round < 2000; ++round) {
        const std::uint32_t w = writeSizes[round % 5];
        const std::uint32_t free = kCapacity - (written - read);
        const auto in = stereoStream(written, w);
        const std::uint32_t n = ringBufferWrite(ring.get(), in.data(), w);
        // The first short write comes in round 6: the ring holds 50 frames, so 14 of the 33
        // offered fit. The refused frames are generated again next round, because the stream
        // restarts at the accepted total.
        ASSERT_EQ(n, std::min(w, free));
        written += n;
        ASSERT_EQ(ringBufferAvailableFrames(ring.get()), written - read);

        // Capped at the fill so that no read falls short, which the zero underrun count at the end
        // depends on.
        const std::uint32_t r = std::min(readSizes[round % 5], written - read);
        ASSERT_EQ(ringBufferRead(ring.get(), out.data(), r), r);
        // Cut to the frames read so that vector equality compares nothing else. The size must be
        // restored before the next round, whose read may need room for the full capacity.
        out.resize(std::size_t(r) * 2);
        ASSERT_EQ(out, stereoStream(read, r)) << "round " << round;
        out.resize(kCapacity * 2);
        read += r;
    }
    // Guards the test itself: more than 32000 frames must have passed through 64 slots, or the
    // wrap was hardly exercised.
    EXPECT_GT(read, 500u * kCapacity);
    EXPECT_EQ(ringBufferWritePosition(ring.get()), written);
    EXPECT_EQ(ringBufferReadPosition(ring.get()), read);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
}

TEST(FrameRing, ResetZeroesPositionsCountersAndSamples) {
    RingPtr ring = makeRing(32, 2);
    const auto in = stereoStream(1, 40);
    ringBufferWrite(ring.get(), in.data(), 40); // 8 overrun
    std::vector<float> out(30 * 2);
    ringBufferRead(ring.get(), out.data(), 10);
    // 32 frames were accepted and 10 taken, so 22 remain for a request of 30.
    ringBufferRead(ring.get(), out.data(), 30); // 8 underrun
    ASSERT_GT(ringBufferOverrunFrames(ring.get()), 0u);
    ASSERT_GT(ringBufferUnderrunFrames(ring.get()), 0u);

    ringBufferReset(ring.get());
    EXPECT_EQ(ringBufferWritePosition(ring.get()), 0u);
    EXPECT_EQ(ringBufferReadPosition(ring.get()), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), 0u);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), 0u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
    // Looks at the storage directly, since a read from the emptied ring would return zeros
    // whatever the slots held. Before the reset every slot had a non-zero frame, as 32 accepted
    // frames fill the ring.
    for (std::uint32_t i = 0; i < 32 * 2; ++i)
        ASSERT_EQ(ring->samples[i], 0.0f) << i;
}

TEST(FrameRing, DiscardDropsWhatIsHeldAndKeepsCountersAndOrder) {
    RingPtr ring = makeRing(16, 2);
    const auto in = stereoStream(0, 20);
    ringBufferWrite(ring.get(), in.data(), 20); // 4 overrun
    EXPECT_EQ(ringBufferDiscardAvailable(ring.get()), 16u);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), 4u);
    EXPECT_EQ(ringBufferDiscardAvailable(ring.get()), 0u);
    EXPECT_EQ(ringBufferDiscardAvailable(nullptr), 0u);
    // Numbered from 100 so that any discarded frame, 0 to 15, coming back would be noticed.
    const auto next = stereoStream(100, 3);
    ringBufferWrite(ring.get(), next.data(), 3);
    std::vector<float> out(3 * 2);
    ASSERT_EQ(ringBufferRead(ring.get(), out.data(), 3), 3u);
    EXPECT_EQ(out, next);
}

// Emptying from the consumer's side while the producer keeps writing: whatever the
// consumer reads afterwards is a run of the producer's frames in order, never stale or
// torn positions (a reset under a running producer gives both).
TEST(FrameRing, DiscardWhileTheProducerWritesKeepsTheRingConsistent) {
    constexpr std::uint32_t kCapacity = 64;
    constexpr std::uint64_t kTotal = 200000;
    RingPtr ring = makeRing(kCapacity, 2);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<float> block(16 * 2);
        std::uint64_t next = 0;
        while (next < kTotal) {
            for (std::uint32_t i = 0; i < 16; ++i)
                block[2 * i] = block[2 * i + 1] = float(next + i);
            const std::uint32_t n = ringBufferWrite(ring.get(), block.data(), 16);
            // Refused frames open the next block, so overruns leave no gap in the numbering. Any
            // gap the consumer sees comes from its own discards.
            next += n;
            if (n == 0)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    std::uint64_t disorder = 0;
    // Below the first frame's value, 0, which would otherwise count as out of order.
    float last = -1.0f;
    std::vector<float> out(8 * 2);
    for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
        if (round % 3 == 0)
            ringBufferDiscardAvailable(ring.get());
        const std::uint32_t n = ringBufferRead(ring.get(), out.data(), 8);
        for (std::uint32_t i = 0; i < n; ++i) {
            // Asks for growth, not for steps of one, because a discard skips frames. Differing
            // channels would mean a frame mixed from two writes.
            disorder += !(out[2 * i] > last) || out[2 * i] != out[2 * i + 1];
            last = out[2 * i];
        }
        // This thread is the one that moves the read position, so it stands still between the two
        // queries while the producer may advance the other.
        EXPECT_LE(ringBufferWritePosition(ring.get()) - ringBufferReadPosition(ring.get()),
                  std::uint64_t(kCapacity));
    }
    producer.join();
    EXPECT_EQ(disorder, 0u);
    // The loop ends on the flag without draining, so up to a full ring may remain.
    EXPECT_LE(ringBufferAvailableFrames(ring.get()), kCapacity);
}

// One producer and one consumer on their own threads for about two seconds, with
// ragged block sizes and a small ring so that both overrun and underrun happen. The
// consumer checks every frame it gets; the counters must add up exactly.
TEST(FrameRing, ThreadedProducerAndConsumerKeepOrderAndCounts) {
    constexpr std::uint32_t kCapacity = 256;
    // Larger than the ring, so a block of 257 frames or more is cut short even when the ring is
    // empty, and a read that long falls short even when it is full.
    constexpr std::uint32_t kMaxBlock = 300;
    constexpr std::uint32_t kWrap = 1u << 22; // keeps the float values exact
    RingPtr ring = makeRing(kCapacity, 2);

    std::atomic<bool> producerDone{false};
    // Plain integers suffice: the producer thread alone touches them until the join, after which
    // this thread reads them.
    std::uint64_t produced = 0, expectedOverrun = 0;
    std::thread producer([&] {
        std::vector<float> block(kMaxBlock * 2);
        std::uint32_t seed = 12345;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            seed = seed * 1664525u + 1013904223u;
            // Gives 1 to 300 frames. The shift drops the generator's low bits, which repeat with
            // short periods modulo a power of two.
            const std::uint32_t frames = 1 + (seed >> 8) % kMaxBlock;
            for (std::uint32_t i = 0; i < frames; ++i) {
                const auto v = float((produced + i) % kWrap);
                block[2 * i] = v;
                block[2 * i + 1] = -v;
            }
            const std::uint32_t n = ringBufferWrite(ring.get(), block.data(), frames);
            produced += n;
            // Counts refusals, not lost audio: a block of 300 into an empty ring adds 44, and
            // those 44 frames are offered again at the head of the next block.
            expectedOverrun += frames - n;
            if (n == 0)
                std::this_thread::yield();
        }
        producerDone.store(true, std::memory_order_release);
    });

    std::uint64_t consumed = 0, expectedUnderrun = 0, mismatches = 0, dirtyTails = 0;
    std::thread consumer([&] {
        std::vector<float> block(kMaxBlock * 2);
        std::uint32_t seed = 999;
        for (;;) {
            // Loaded before the read on purpose. If the flag were checked after an empty read, the
            // producer could write its last block in between, and the loop would end with frames
            // still held.
            const bool done = producerDone.load(std::memory_order_acquire);
            seed = seed * 1664525u + 1013904223u;
            const std::uint32_t frames = 1 + (seed >> 8) % kMaxBlock;
            const std::uint32_t n = ringBufferRead(ring.get(), block.data(), frames);
            for (std::uint32_t i = 0; i < n; ++i) {
                const auto v = float((consumed + i) % kWrap);
                // Frame 0 carries 0 and -0, which compare equal, so it passes like the others.
                mismatches += block[2 * i] != v || block[2 * i + 1] != -v;
            }
            // The block is reused, so a tail the read failed to clear would still hold samples
            // from earlier rounds.
            for (std::uint32_t i = 2 * n; i < 2 * frames; ++i)
                dirtyTails += block[i] != 0.0f;
            consumed += n;
            // Added before the exit test, because the last empty read also counts its whole
            // request as underrun in the ring.
            expectedUnderrun += frames - n;
            if (done && n == 0)
                break;
            if (n == 0)
                std::this_thread::yield();
        }
    });
    // Both joins must come before the checks: they end the threads that use the ring and make the
    // tallies visible here.
    producer.join();
    consumer.join();

    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(dirtyTails, 0u);
    EXPECT_GT(produced, std::uint64_t(kCapacity));
    EXPECT_EQ(consumed, produced);
    EXPECT_EQ(ringBufferWritePosition(ring.get()), produced);
    EXPECT_EQ(ringBufferReadPosition(ring.get()), consumed);
    EXPECT_EQ(ringBufferOverrunFrames(ring.get()), expectedOverrun);
    EXPECT_EQ(ringBufferUnderrunFrames(ring.get()), expectedUnderrun);
    EXPECT_EQ(ringBufferAvailableFrames(ring.get()), 0u);
}

} // namespace
} // namespace tavrin
