#include "engine/realtime/RenderContext.h"

#include "engine/realtime/EffectChain.h"
#include "engine/realtime/FrameRingTesting.h"
#include "platform/audio/AudioBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tavrin {
namespace {

namespace audio = platform::audio;

using ::tavrin::test::RingPtr;

// Frame i of the test signal: different in each channel, within ±1, exact in float.
float signal(std::uint64_t frame, std::uint32_t channel) {
    const std::uint32_t h = std::uint32_t(frame * 2654435761u) ^ (channel * 0x9E3779B9u);
    return float(int(h >> 9) - (1 << 22)) / float(1 << 22);
}

// A capture leg and an output device around one context: the test plays both clocks.
struct Bridge {
    RingPtr ring;
    EffectChain chain;
    std::unique_ptr<RenderContext> context;
    std::uint64_t produced = 0;

    Bridge(double chainRate, double deviceRate, std::int64_t quantum, std::int64_t minimumFill,
           std::uint32_t ringFrames = 32768)
        : ring(ringBufferCreate(ringFrames, 2))
        , context(std::make_unique<RenderContext>(ring.get(), &chain, 2, chainRate, deviceRate,
                                                  quantum, minimumFill)) {}

    void produce(std::uint32_t frames) {
        std::vector<float> block(std::size_t(frames) * 2);
        for (std::uint32_t i = 0; i < frames; ++i) {
            block[2 * i] = signal(produced + i, 0);
            block[2 * i + 1] = signal(produced + i, 1);
        }
        produced += ringBufferWrite(ring.get(), block.data(), frames);
    }

    std::vector<float> pull(std::int64_t frames) {
        std::vector<float> out(std::size_t(frames) * 2, 99.0f);
        context->pull(out.data(), frames);
        return out;
    }

    // Produces or drops frames so the next pull sees exactly `frames` available.
    void setFill(std::uint32_t frames) {
        const std::uint32_t now = available();
        if (now < frames) {
            produce(frames - now);
            return;
        }
        std::vector<float> dropped(std::size_t(now - frames) * 2);
        ringBufferRead(ring.get(), dropped.data(), now - frames);
    }

    std::uint64_t consumed() const { return ringBufferReadPosition(ring.get()); }

    RenderContext::Stats stats() const { return context->statsSnapshot(); }
    std::uint32_t available() const { return ringBufferAvailableFrames(ring.get()); }
    std::uint64_t underruns() const { return ringBufferUnderrunFrames(ring.get()); }
};

bool allZero(const std::vector<float>& block) {
    for (float s : block) {
        if (s != 0.0f)
            return false;
    }
    return true;
}

TEST(RenderContext, StartsFromTheDeviceBufferAndMinimumFill) {
    const struct {
        std::int64_t quantum;
        std::int64_t minimumFill;
        double deviceRate;
        double fillTarget;
        double latchCap;
        std::int64_t holdMax;
    } cases[] = {
        {128, 256, 48000, 256, 12000, 16800},     // low-latency mode
        {512, 1024, 48000, 1024, 12000, 16800},   // the usual device
        {4096, 1024, 48000, 8192, 12000, 16800},  // 2 × quantum
        {16384, 1024, 48000, 16384, 0, 16800},    // capped; no headroom left to latch
        {512, 1024, 44100, 1024, 11025, 15434},   // 0.35 × 44100 is 15434.99… in double
        {8192, 1024, 192000, 16384, 8192, 67200}, // the headroom bounds the latch
    };
    for (const auto& tc : cases) {
        Bridge b(48000, tc.deviceRate, tc.quantum, tc.minimumFill);
        const RenderContext& c = *b.context;
        EXPECT_EQ(c.floorTarget(), tc.fillTarget) << tc.quantum;
        EXPECT_EQ(c.quantumFrames(), double(tc.quantum));
        EXPECT_EQ(c.capacityCap(), 16384.0);
        EXPECT_EQ(c.latchCapFrames(), tc.latchCap) << tc.quantum;
        EXPECT_EQ(c.holdMaxFrames(), tc.holdMax) << tc.quantum;
        EXPECT_EQ(c.rhoBase(), 48000.0 / tc.deviceRate);
        EXPECT_EQ(c.internalChannels(), 2);
        EXPECT_EQ(c.scratchFrameCapacity(), 32768);
        const auto stats = b.stats();
        EXPECT_EQ(stats.fillTarget, tc.fillTarget);
        EXPECT_EQ(stats.fillAvg, tc.fillTarget);
        EXPECT_FALSE(stats.locked);
        EXPECT_EQ(stats.reprimeCount, 0u);
        EXPECT_EQ(stats.rhoBase, 48000.0 / tc.deviceRate);
    }
}

TEST(RenderContext, PrimeSilenceFillsTheRingAndIsNoDelivery) {
    Bridge b(48000, 48000, 512, 1024, 65536);
    b.context->primeSilence(0);
    b.context->primeSilence(-5);
    EXPECT_EQ(b.available(), 0u);
    b.context->primeSilence(40000);
    EXPECT_EQ(b.available(), 32768u);
    b.pull(512);
    EXPECT_EQ(b.stats().gapMax, 0.0); // the prime is not an arrival
}

// Equal clocks, a steady producer, fill on target: the context locks at once and the
// output is the input, delayed by the pre-fill and the filter, bit for bit.
TEST(RenderContext, LocksAtOnceWithEqualRatesAndPassesAudioBitExact) {
    Bridge b(48000, 48000, 512, 1024);
    b.context->primeSilence(1024);
    const std::size_t delay = 1024 + std::size_t(b.context->resampler().half() + 1);
    std::vector<float> played;
    for (int cycle = 0; cycle < 200; ++cycle) {
        const auto block = b.pull(512);
        ASSERT_TRUE(b.stats().locked) << "cycle " << cycle;
        ASSERT_EQ(b.stats().trimPpm, 0.0);
        played.insert(played.end(), block.begin(), block.end());
        b.produce(512);
    }
    for (std::size_t f = 0; f < played.size() / 2; ++f) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float expected = f < delay ? 0.0f : signal(f - delay, c);
            ASSERT_EQ(played[2 * f + c], expected) << "frame " << f << " channel " << c;
        }
    }
    EXPECT_EQ(b.stats().reprimeCount, 0u);
    EXPECT_EQ(ringBufferUnderrunFrames(b.ring.get()), 0u);
}

// After a burst the smoothed fill climbs: within 8 % the lock holds (hysteresis above
// the 2 % needed to lock), past it the context unlocks and trims.
TEST(RenderContext, UnlocksOnceTheFillErrorPassesEightPercentAndHalfADelivery) {
    Bridge b(48000, 48000, 512, 1024);
    b.context->primeSilence(1024);
    for (int cycle = 0; cycle < 10; ++cycle) {
        b.pull(512);
        b.produce(512);
    }
    ASSERT_TRUE(b.stats().locked);
    EXPECT_EQ(b.stats().lockLosses, 0u);
    b.produce(2048); // the fill seen by each pull is now 3072
    // Smoothed error after k cycles: 2048 · (1 − 0.99^k) frames. The lock keeps 8 % of
    // the 1024-frame target plus half a 512-frame delivery (338 frames): k = 17 gives
    // 322 frames, k = 18 gives 342.
    for (int k = 1; k <= 18; ++k) {
        b.pull(512);
        b.produce(512);
        if (k < 18) {
            ASSERT_TRUE(b.stats().locked) << k;
            ASSERT_EQ(b.stats().trimPpm, 0.0) << k;
        }
    }
    EXPECT_FALSE(b.stats().locked);
    EXPECT_NEAR(b.stats().trimPpm, 2000.0, 1e-6);
    EXPECT_EQ(b.stats().lockLosses, 1u) << "the views count each lock lost";
}

TEST(RenderContext, TrimSaturatesAtTwoThousandPartsPerMillion) {
    const struct {
        std::int64_t minimumFill;
        std::uint32_t prime;
        std::uint32_t extra;
        double expectedPpm;
    } cases[] = {
        {1024, 1024, 8192, +2000.0}, // far above the target
        {4096, 1024, 0, -2000.0},    // far below it, yet never empty
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, 512, tc.minimumFill);
        b.context->primeSilence(tc.prime);
        b.produce(tc.extra);
        for (int cycle = 0; cycle < 200; ++cycle) {
            b.pull(512);
            b.produce(512);
        }
        const auto stats = b.stats();
        EXPECT_FALSE(stats.locked) << tc.expectedPpm;
        EXPECT_NEAR(stats.trimPpm, tc.expectedPpm, 1e-6);
        EXPECT_NEAR(stats.trimIntegralPpm, tc.expectedPpm, 1e-9);
        EXPECT_EQ(stats.reprimeCount, 0u) << tc.expectedPpm;
    }
}

// A file keeps the ring far above the target and has no clock: trimming toward the
// target would play it 0.2 % fast for good, and a re-prime would skip what it holds.
TEST(RenderContext, AProducerThatRunsAheadIsPlayedAtItsOwnPitch) {
    Bridge b(48000, 48000, 512, 1024);
    b.context->setProducerRunsAhead(true);
    b.context->primeSilence(1024);
    b.produce(8192);
    const auto start = b.consumed();
    std::uint64_t pulled = 0;
    for (int cycle = 0; cycle < 400; ++cycle) {
        const auto block = b.pull(512);
        pulled += 512;
        ASSERT_EQ(b.stats().trimPpm, 0.0) << cycle;
        if (b.available() < 7200) // the feeder's threshold, a block at a time
            b.produce(4096);
    }
    EXPECT_EQ(b.consumed() - start, pulled) << "frames were skipped or taken faster";
    EXPECT_TRUE(b.stats().locked);

    // After a starved stretch it holds, re-primes and still skips nothing.
    b.setFill(0);
    b.pull(512);
    ASSERT_TRUE(b.context->isHolding());
    b.produce(8192);
    const auto afterHold = b.consumed();
    for (int cycle = 0; cycle < 200; ++cycle) {
        b.pull(512);
        if (b.available() < 7200)
            b.produce(4096);
    }
    EXPECT_EQ(b.consumed() - afterHold, 200u * 512u);
    EXPECT_EQ(b.stats().reprimeCount, 1u);
}

// A signal the render writes itself: the test signal from frame 0 on, counting each
// call; the render must ask only for frames it then plays.
struct CountingInput final : RenderedInput {
    std::uint64_t written = 0;
    int calls = 0;
    void renderInto(FrameRing* ring, std::uint32_t frames) noexcept override {
        ++calls;
        std::vector<float> block(std::size_t(frames) * 2);
        for (std::uint32_t i = 0; i < frames; ++i) {
            block[2 * i] = signal(written + i, 0);
            block[2 * i + 1] = signal(written + i, 1);
        }
        written += ringBufferWrite(ring, block.data(), frames);
    }
};

// Nothing but the render feeds the ring: at the chain's own rate every frame plays in order
// after the primed floor, untouched; at another rate the ring never runs dry and the ratio
// stays nominal. Once detached, the input is never called again.
TEST(RenderContext, AnInputTheRenderWritesItselfNeverRunsDry) {
    struct Case {
        double chainRate, deviceRate;
        std::int64_t quantum;
    };
    for (const Case c : {Case{48000, 48000, 512}, Case{48000, 48000, 333}, Case{44100, 48000, 1024},
                         Case{96000, 48000, 256}}) {
        SCOPED_TRACE(std::to_string(c.chainRate) + " into " + std::to_string(c.deviceRate));
        Bridge b(c.chainRate, c.deviceRate, c.quantum, 1024);
        CountingInput input;
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->setProducerRunsAhead(true);
        b.context->expectProducerStart();
        b.context->setRenderedInput(&input);
        std::vector<float> heard;
        for (int cycle = 0; cycle < 600; ++cycle) {
            const auto block = b.pull(c.quantum);
            heard.insert(heard.end(), block.begin(), block.end());
            ASSERT_FALSE(b.context->isHolding()) << cycle;
            ASSERT_EQ(b.stats().trimPpm, 0.0) << cycle;
        }
        EXPECT_EQ(ringBufferUnderrunFrames(b.ring.get()), 0u);
        EXPECT_EQ(b.stats().reprimeCount, 0u);
        EXPECT_LE(b.available(), std::uint32_t(b.context->floorTarget() + 2 * c.quantum + 2));
        if (c.chainRate == c.deviceRate) {
            // After the primed floor and the resampler's delay, as any leg's audio plays.
            const auto delay = std::size_t(b.context->floorTarget()) +
                               std::size_t(b.context->resampler().half() + 1);
            for (std::size_t f = 0; f < heard.size() / 2; ++f)
                for (std::uint32_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(heard[2 * f + ch], f < delay ? 0.0f : signal(f - delay, ch))
                        << "frame " << f << " channel " << ch;
        }
        b.context->setRenderedInput(nullptr);
        const int calls = input.calls;
        for (int cycle = 0; cycle < 10; ++cycle)
            b.pull(c.quantum);
        EXPECT_EQ(input.calls, calls);
    }
}

TEST(RenderContext, DifferentRatesNeverLock) {
    Bridge b(48000, 44100, 512, 1024);
    b.context->primeSilence(1024);
    double owed = 0.0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        const auto block = b.pull(512);
        ASSERT_FALSE(b.stats().locked) << cycle;
        ASSERT_LE(std::fabs(b.stats().trimPpm), 2000.0 + 1e-6);
        owed += 512.0 * 48000.0 / 44100.0; // the capture leg's clock
        const auto frames = std::uint32_t(owed);
        b.produce(frames);
        owed -= frames;
    }
    EXPECT_EQ(b.stats().rhoBase, 48000.0 / 44100.0);
    EXPECT_EQ(b.stats().reprimeCount, 0u);
    EXPECT_EQ(ringBufferUnderrunFrames(b.ring.get()), 0u);
}

// Unlocked (the clocks differ nominally), with the fill a few frames off target so the
// trim stays inside its limit: the fill average moves 1 % of the way per cycle, the
// integral gathers 0.0005 of the error per cycle and the trim is half the error plus
// the integral. Worked out here from the fill each pull sees.
TEST(RenderContext, DriftTrimIsHalfTheErrorPlusItsIntegral) {
    Bridge b(48000, 44100, 512, 1024);
    b.context->primeSilence(1025);
    double fillAvg = 0.0;
    double integral = 0.0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        const double fill = b.available();
        fillAvg = cycle == 0 ? fill : fillAvg + (fill - fillAvg) * 0.01;
        const double error = (fillAvg - 1024.0) / 1024.0;
        integral += 0.0005 * error;
        const std::uint64_t before = b.consumed();
        b.pull(512);
        const auto stats = b.stats();
        ASSERT_EQ(stats.fillTarget, 1024.0) << cycle;
        ASSERT_NEAR(stats.fillAvg, fillAvg, 1e-9) << cycle;
        ASSERT_NEAR(stats.trimIntegralPpm, integral * 1e6, 1e-6) << cycle;
        ASSERT_NEAR(stats.trimPpm, (0.5 * error + integral) * 1e6, 1e-6) << cycle;
        // Give back what was taken, give or take a frame, so the fill wanders.
        const auto taken = std::uint32_t(b.consumed() - before);
        b.produce(cycle % 2 == 0 ? taken + 1 : taken - 1);
    }
}

// After a hold that ends on a large delivery the target starts at the fill minus half
// that delivery and falls by 0.001 frame per output frame; the gap the hold left decays
// by 0.998 per delivery while deliveries come every cycle.
TEST(RenderContext, TargetFallsAndGapDecaysAfterAHold) {
    Bridge b(48000, 44100, 512, 1024);
    int silentCycles = 0;
    for (; silentCycles < 10; ++silentCycles)
        b.pull(512);
    ASSERT_TRUE(b.context->isHolding());
    b.produce(16000);
    b.pull(512);
    ASSERT_EQ(b.stats().reprimeCount, 1u);
    const double gap0 = 512.0 * (silentCycles + 1);
    ASSERT_EQ(b.stats().gapMax, gap0);
    ASSERT_EQ(b.stats().fillTarget, 16000.0 - 0.5 * 16000.0);
    for (int k = 1; k <= 200; ++k) {
        b.setFill(16000);
        b.pull(512);
        const auto stats = b.stats();
        ASSERT_NEAR(stats.gapMax, gap0 * std::pow(0.998, k), 1e-6) << k;
        ASSERT_NEAR(stats.fillTarget, 8000.0 - 0.001 * 512.0 * k, 1e-9) << k;
        ASSERT_EQ(stats.reprimeCount, 1u);
    }
}

// A late delivery is remembered for the same device time whatever the quantum: a
// device that runs four times as many cycles a second must not forget it four times
// sooner (the gap decays by 0.998 per 512 frames of device time).
TEST(RenderContext, AGapDecaysPerDeviceTimeNotPerDelivery) {
    for (const std::int64_t quantum : {128, 256, 512, 1024}) {
        Bridge b(48000, 48000, quantum, 1024);
        b.context->primeSilence(8192);
        for (std::int64_t frames = 0; frames < 4096; frames += quantum)
            b.pull(quantum);
        b.produce(std::uint32_t(quantum));
        b.pull(quantum);
        const double gap0 = b.stats().gapMax;
        ASSERT_EQ(gap0, 4096.0 + double(quantum)) << quantum;
        const std::int64_t aboutASecond = 96 * 512;
        for (std::int64_t frames = 0; frames < aboutASecond; frames += quantum) {
            b.produce(std::uint32_t(quantum));
            b.pull(quantum);
        }
        EXPECT_NEAR(b.stats().gapMax, gap0 * std::pow(0.998, 96.0), 1e-6) << quantum;
    }
}

// The same fill error, in frames, held for the same device time, trims the same
// whatever the quantum and however small the target: the loop's gain does not grow
// with the cycle rate nor with a small target, so delivery jitter of a few frames
// cannot swing a low-latency bridge from one trim limit to the other.
TEST(RenderContext, TheLoopGainDependsOnDeviceTimeAndFramesNotOnQuantumOrTarget) {
    const struct {
        std::int64_t quantum;
        std::int64_t minimumFill;
    } cases[] = {{128, 256}, {128, 512}, {256, 512}, {512, 1024}};
    const double errorFrames = 2.0;
    // Half the error over 1024 frames, plus its integral over 48 cycles of 512 frames
    // (0.0005 of the error each): 977 + 47 ppm, inside the limit.
    const double expectedIntegralPpm = 0.0005 * 48 * errorFrames / 1024.0 * 1e6;
    const double expectedTrimPpm = 0.5 * errorFrames / 1024.0 * 1e6 + expectedIntegralPpm;
    for (const auto& tc : cases) {
        Bridge b(48000, 44100, tc.quantum, tc.minimumFill);
        const double target = b.context->floorTarget();
        for (std::int64_t frames = 0; frames < 48 * 512; frames += tc.quantum) {
            b.setFill(std::uint32_t(target + errorFrames));
            b.pull(tc.quantum);
        }
        const auto stats = b.stats();
        ASSERT_EQ(stats.fillTarget, target) << tc.quantum << "/" << tc.minimumFill;
        EXPECT_NEAR(stats.trimIntegralPpm, expectedIntegralPpm, 1e-6)
            << tc.quantum << "/" << tc.minimumFill;
        EXPECT_NEAR(stats.trimPpm, expectedTrimPpm, 1e-6) << tc.quantum << "/" << tc.minimumFill;
    }
}

// Entering the lock with the phase between frames: one block at ratio
// (round(phase + n) − phase) / n takes round(phase + n) frames (one fewer where the
// block's rounding leaves it a hair short) and lands the phase on a whole frame.
TEST(RenderContext, EnteringTheLockLandsThePhaseInOneBlock) {
    bool landedAbove = false;
    bool landedBelow = false;
    for (const std::uint32_t steer : {1008u, 1011u, 1014u, 1017u}) {
        Bridge b(48000, 48000, 512, 1024);
        b.context->primeSilence(1024);
        b.pull(512);
        ASSERT_TRUE(b.stats().locked);
        // Overfill until the lock breaks, then steer below the target until it returns.
        for (int cycle = 0; cycle < 20 && b.stats().locked; ++cycle) {
            b.setFill(3072);
            b.pull(512);
        }
        ASSERT_FALSE(b.stats().locked);
        for (int cycle = 0; cycle < 3; ++cycle) {
            b.setFill(3072);
            b.pull(512);
        }
        double phase = 0.0;
        std::uint64_t taken = 0;
        for (int cycle = 0; cycle < 5000 && !b.stats().locked; ++cycle) {
            b.setFill(steer);
            phase = b.context->resampler().frac();
            const std::uint64_t before = b.consumed();
            b.pull(512);
            taken = b.consumed() - before;
        }
        ASSERT_TRUE(b.stats().locked) << steer;
        ASSERT_GT(phase, 1e-6) << steer;
        const double whole = std::round(phase + 512.0);
        const double landed = b.context->resampler().frac();
        if (landed < 1e-9)
            EXPECT_EQ(double(taken), whole) << steer << ", phase " << phase;
        else
            EXPECT_EQ(double(taken), whole - 1.0) << steer << ", phase " << phase;
        EXPECT_TRUE(landed < 1e-9 || landed > 1.0 - 1e-9) << steer << ": " << landed;
        (phase < 0.5 ? landedBelow : landedAbove) = true;
        EXPECT_TRUE(b.stats().locked) << steer;
    }
    // Both roundings were exercised.
    EXPECT_TRUE(landedBelow);
    EXPECT_TRUE(landedAbove);
}

class RenderContextHold : public ::testing::Test {
protected:
    // Plays steadily (deliveries every 512 frames, fill 1024 when pulled), then stops
    // the producer until the context holds in silence.
    void playThenStarve() {
        b.context->primeSilence(512);
        for (int cycle = 0; cycle < 50; ++cycle) {
            b.produce(512);
            b.pull(512);
        }
        ASSERT_EQ(b.stats().gapMax, 512.0);
        for (int cycle = 0; cycle < 10 && !b.context->isHolding(); ++cycle)
            b.pull(512);
        ASSERT_TRUE(b.context->isHolding());
        for (int cycle = 0; cycle < 100; ++cycle) {
            ASSERT_TRUE(allZero(b.pull(512))) << cycle;
            ASSERT_EQ(b.stats().reprimeCount, 0u);
        }
    }

    Bridge b{48000, 48000, 512, 1024};
};

TEST_F(RenderContextHold, AudioReturningToTheTargetEndsTheHold) {
    playThenStarve();
    b.produce(512);
    ASSERT_TRUE(allZero(b.pull(512))); // 512 of 1024 frames back: counting down
    EXPECT_EQ(b.stats().reprimeCount, 0u);
    b.produce(512);
    b.pull(512); // 1024: refilled
    EXPECT_FALSE(b.context->isHolding());
    EXPECT_EQ(b.stats().reprimeCount, 1u);
    bool heard = false;
    for (int cycle = 0; cycle < 4 && !heard; ++cycle) {
        b.produce(512);
        heard = !allZero(b.pull(512));
    }
    EXPECT_TRUE(heard);
    EXPECT_EQ(b.stats().reprimeCount, 1u);
}

TEST_F(RenderContextHold, SomeAudioEndsTheHoldAfter350Milliseconds) {
    playThenStarve();
    b.produce(100);
    // 16800 frames of countdown at 512 per cycle: the 33rd cycle ends it.
    int cycles = 0;
    while (b.stats().reprimeCount == 0 && cycles < 100) {
        b.pull(512);
        ++cycles;
    }
    EXPECT_EQ(cycles, 33);
    EXPECT_EQ(b.stats().fillAvg, 100.0);
    EXPECT_EQ(b.stats().fillTarget, 1024.0);
}

TEST_F(RenderContextHold, ChainKeepsRunningOnSilence) {
    struct CountingEffect final : AudioEffect {
        void prepare(std::int64_t, double, std::int64_t) override {}
        void reset() override {}
        void process(float*, std::int64_t frames, std::int64_t channels) noexcept override {
            ++blocks;
            lastFrames = frames;
            lastChannels = channels;
        }
        int blocks = 0;
        std::int64_t lastFrames = 0;
        std::int64_t lastChannels = 0;
    };
    auto probe = std::make_shared<CountingEffect>();
    b.chain.setSlot(probe, 10);
    playThenStarve();
    const int before = probe->blocks;
    for (int cycle = 0; cycle < 20; ++cycle)
        b.pull(256);
    b.produce(100);
    b.pull(256); // counting down with some audio present
    EXPECT_TRUE(b.context->isHolding());
    EXPECT_EQ(probe->blocks, before + 21);
    EXPECT_EQ(probe->lastFrames, 256);
    EXPECT_EQ(probe->lastChannels, 2);
}

// The stages are prepared for a maximum block; a longer pull reaches them in pieces no
// longer than that, and every frame is processed.
TEST(RenderContext, ChainRunsInBlocksNoLongerThanItsMaximum) {
    struct BlockProbe final : AudioEffect {
        void prepare(std::int64_t, double, std::int64_t) override {}
        void reset() override {}
        void process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept override {
            longest = std::max(longest, frames);
            for (std::int64_t i = 0; i < frames * channels; ++i)
                buffer[i] = 1.0f;
        }
        std::int64_t longest = 0;
    };
    for (const std::int64_t maxBlock : {std::int64_t(512), std::int64_t(4096)}) {
        RingPtr ring(ringBufferCreate(32768, 2));
        EffectChain chain;
        chain.prepare(2, 48000.0, maxBlock);
        auto probe = std::make_shared<BlockProbe>();
        chain.setSlot(probe, 10);
        RenderContext context(ring.get(), &chain, 2, 48000, 48000, 512, 1024);
        std::vector<float> out(10000 * 2, 0.0f);
        context.pull(out.data(), 10000);
        EXPECT_EQ(probe->longest, maxBlock);
        EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), 20000) << maxBlock;
    }
}

// A capture leg that delivers 4096 frames every eighth cycle: the gap becomes the
// rhythm the target must cover, and after a starve the context restarts from the fill
// it finds minus half a burst.
TEST(RenderContext, BurstsRaiseTheGapAndSetTheTargetAfterAHold) {
    Bridge b(48000, 48000, 512, 1024);
    b.context->primeSilence(1024);
    for (int cycle = 0; cycle < 64; ++cycle) {
        if (cycle % 8 == 0)
            b.produce(4096);
        b.pull(512);
    }
    EXPECT_EQ(b.stats().gapMax, 4096.0);

    // A 40-cycle stall is longer than the latch cap: it starves the context but must
    // not count as a delivery gap.
    for (int cycle = 0; cycle < 40; ++cycle)
        b.pull(512);
    ASSERT_TRUE(b.context->isHolding());
    const std::uint64_t reprimes = b.stats().reprimeCount;
    for (int cycle = 0; cycle < 64 && b.stats().reprimeCount == reprimes; ++cycle) {
        if (cycle % 8 == 0)
            b.produce(4096);
        const double fill = b.available();
        b.pull(512);
        if (b.stats().reprimeCount != reprimes) {
            EXPECT_GE(fill, 4096.0 + 512.0); // the desired fill
            EXPECT_EQ(b.stats().fillTarget, std::max(1024.0, fill - 2048.0));
            EXPECT_EQ(b.stats().fillAvg, b.stats().fillTarget);
            EXPECT_EQ(b.stats().trimIntegralPpm, 0.0);
        }
    }
    EXPECT_EQ(b.stats().reprimeCount, reprimes + 1);
    EXPECT_EQ(b.stats().gapMax, 4096.0);
}

// A producer that stalls until the context holds, then catches up in one burst: the
// hold ends on the burst, whose half the target takes for delivery rhythm. What stays
// beyond the target afterwards is skipped, not drained at the trim's limit (a 0.2 %
// pitch shift for half a minute). A producer whose rhythm really is bursts keeps all of
// its audio.
TEST(RenderContext, ACatchUpBurstThatEndsAHoldIsSkippedDownToTheTarget) {
    const struct {
        const char* what;
        std::uint32_t burst;
        std::uint32_t rhythm; // cycles between deliveries afterwards
        bool skips;
    } cases[] = {
        {"catch-up after a 100 ms stall", 5120, 1, true},
        {"catch-up after a 200 ms stall", 10240, 1, true},
        {"bursts of 4096 frames", 4096, 8, false},
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, 512, 1024);
        b.context->primeSilence(1024);
        for (int cycle = 0; cycle < 50; ++cycle) {
            b.produce(512);
            b.pull(512);
        }
        for (int cycle = 0; cycle < 3; ++cycle)
            b.pull(512);
        ASSERT_TRUE(b.context->isHolding()) << tc.what;
        b.produce(tc.burst);
        std::uint64_t skipped = 0;
        for (int cycle = 0; cycle < 400; ++cycle) {
            if (cycle > 0 && cycle % int(tc.rhythm) == 0)
                b.produce(512 * tc.rhythm);
            const std::uint64_t before = b.consumed();
            b.pull(512);
            const std::uint64_t taken = b.consumed() - before;
            if (taken > 600)
                skipped += taken - 512;
        }
        EXPECT_EQ(skipped > 0, tc.skips) << tc.what << ": " << skipped;
        if (!tc.skips)
            continue;
        const auto stats = b.stats();
        EXPECT_EQ(stats.reprimeCount, 1u) << tc.what;
        EXPECT_TRUE(stats.locked) << tc.what;
        EXPECT_EQ(stats.trimPpm, 0.0) << tc.what;
        EXPECT_LE(std::abs(stats.fillAvg - stats.fillTarget), 0.08 * stats.fillTarget) << tc.what;
    }
}

// The output starts first and plays the primed silence; the capture leg starts a cycle
// later with a delivery or a burst more than the reader takes. That surplus is the
// start's, not drift: it is skipped at the first delivery (oldest first, the silence
// left) and the bridge locks at once, instead of draining it at the trim's limit, a
// 0.2 % pitch shift for seconds. Without the notice it is drained.
TEST(RenderContext, WhatAProducerStartingLateBringsAboveTheTargetIsSkippedAtOnce) {
    const struct {
        const char* what;
        std::uint32_t first; // frames delivered before the second pull
        bool notified;
        std::uint64_t skipped;
    } cases[] = {
        {"one delivery", 1024, true, 0},
        {"two deliveries", 2048, true, 1024},
        {"a burst of four deliveries", 4096, true, 3072},
        {"a burst, without the notice (drained)", 4096, false, 0},
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, 1024, 1024);
        ASSERT_EQ(b.context->floorTarget(), 2048.0);
        b.context->primeSilence(2048);
        b.pull(1024);
        if (tc.notified)
            b.context->expectProducerStart();
        b.produce(tc.first);
        bool trimmed = false;
        constexpr int kCycles = 200;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle > 0)
                b.produce(1024);
            b.pull(1024);
            trimmed = trimmed || b.stats().trimPpm != 0.0;
        }
        const auto stats = b.stats();
        EXPECT_EQ(trimmed, !tc.notified) << tc.what;
        EXPECT_EQ(stats.reprimeCount, 0u) << tc.what;
        if (tc.notified) {
            EXPECT_EQ(b.consumed() - (kCycles + 1) * 1024u, tc.skipped) << tc.what;
            EXPECT_TRUE(stats.locked) << tc.what;
            EXPECT_EQ(stats.fillAvg, stats.fillTarget) << tc.what;
        }
    }
}

// Whether `block` is frames first…first+n of the test signal, bit for bit.
bool isSignal(const std::vector<float>& block, std::uint64_t first) {
    for (std::size_t i = 0; i < block.size() / 2; ++i)
        if (block[2 * i] != signal(first + i, 0) || block[2 * i + 1] != signal(first + i, 1))
            return false;
    return true;
}

// On a clock of its own the capture leg may start some cycles after the output, which
// meanwhile played part of the primed silence: the ring is short of its target by what
// was played. That shortfall is the start's, not drift. The reader plays silence a little
// longer, until the ring holds the target, and from there passes the leg's audio bit for
// bit from its first frame; made up by the trim instead, it took seconds at 0.2 % off
// pitch and the loop then rang about the target for half a minute.
TEST(RenderContext, AProducerStartingCyclesLateWaitsForTheTargetInsteadOfTrimming) {
    constexpr std::uint32_t kQuantum = 128; // low-latency mode: the fill is 8 cycles
    for (const int lateCycles : {2, 3, 6}) {
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->expectProducerStart();
        std::vector<float> played;
        const auto pull = [&] {
            const auto block = b.pull(kQuantum);
            played.insert(played.end(), block.begin(), block.end());
        };
        for (int cycle = 0; cycle < lateCycles; ++cycle)
            pull();
        std::uint64_t trimmedCycles = 0;
        constexpr int kCycles = 4000; // 10.7 s
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            b.produce(kQuantum);
            pull();
            trimmedCycles += b.stats().trimPpm != 0.0 ? 1 : 0;
        }
        const auto stats = b.stats();
        EXPECT_EQ(trimmedCycles, 0u) << lateCycles;
        EXPECT_TRUE(stats.locked) << lateCycles;
        EXPECT_EQ(stats.reprimeCount, 0u) << lateCycles;
        EXPECT_EQ(stats.fillAvg, stats.fillTarget) << lateCycles;
        b.produce(kQuantum);
        EXPECT_EQ(b.available(), 1024u) << lateCycles; // what the next pull sees
        // Silence, then the leg's audio from its first frame on, nothing skipped.
        std::size_t first = 0;
        while (first < played.size() / 2 && played[2 * first] == 0.0f)
            ++first;
        ASSERT_LT(first, played.size() / 2) << lateCycles;
        for (std::size_t f = first; f < played.size() / 2; ++f)
            for (std::uint32_t c = 0; c < 2; ++c)
                ASSERT_EQ(played[2 * f + c], signal(f - first, c))
                    << lateCycles << " cycles late, frame " << f << " channel " << c;
    }
}

// A leg that one clock runs before the output in every cycle (the server orders the two
// nodes): each pull plays what the leg delivered for that very cycle, bit for bit, with
// nothing left standing in the ring and no resampler in the way, so the bridge adds no
// frame of latency. Told before the start, or once the leg runs after drift control held
// the floor, it gets there at the first pull. Not told, or at another rate, the ring keeps
// its floor and the delay that goes with it.
TEST(RenderContext, ALegInTheOutputsCycleIsPlayedInTheSameCycleUntouched) {
    constexpr std::uint32_t kQuantum = 256;
    const struct {
        const char* what;
        int toldAtCycle; // -1: never
        std::int64_t deviceBuffer;
        double deviceRate;
        bool sameCycle;
    } cases[] = {
        {"told before the start", 0, kQuantum, 48000, true},
        {"told once the leg runs", 40, kQuantum, 48000, true},
        {"the graph runs a smaller quantum than the device's buffer", 0, 1024, 48000, true},
        {"not told", -1, kQuantum, 48000, false},
        {"told, at another rate", 0, kQuantum, 44100, false},
    };
    for (const auto& tc : cases) {
        Bridge b(48000, tc.deviceRate, tc.deviceBuffer, 1024);
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->expectProducerStart();
        int played = 0;
        double owed = 0; // the leg delivers at the chain's rate
        constexpr int kCycles = 2000;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            if (cycle == tc.toldAtCycle)
                b.context->setProducerInOutputCycle(true);
            owed += kQuantum * 48000 / tc.deviceRate;
            const auto delivery = std::uint32_t(owed);
            owed -= delivery;
            b.produce(delivery);
            const auto first = b.produced - delivery;
            const auto block = b.pull(kQuantum);
            if (cycle < std::max(tc.toldAtCycle, 0))
                continue;
            if (isSignal(block, first) && b.available() == 0)
                ++played;
            const auto stats = b.stats();
            if (tc.sameCycle) {
                EXPECT_TRUE(stats.locked) << tc.what << " at cycle " << cycle;
                EXPECT_EQ(stats.trimPpm, 0.0) << tc.what << " at cycle " << cycle;
                EXPECT_EQ(stats.latencyFrames, 0.0) << tc.what << " at cycle " << cycle;
                EXPECT_EQ(stats.fillTarget, kQuantum) << tc.what << " at cycle " << cycle;
            }
            if (::testing::Test::HasFailure())
                break;
        }
        if (tc.sameCycle) {
            EXPECT_EQ(played, kCycles - std::max(tc.toldAtCycle, 0)) << tc.what;
        } else {
            EXPECT_EQ(played, 0) << tc.what;
            EXPECT_GE(b.stats().latencyFrames, 1024.0) << tc.what;
        }
        EXPECT_EQ(b.stats().reprimeCount, 0u) << tc.what;
    }
}

// One clock may still lose a cycle: the leg's delivery (the server skipped its node, or ran
// it after the output), or the output's pull (two deliveries before it), or many cycles of
// a stalled output. Each costs that cycle and nothing after it: the next pull plays its own
// cycle's delivery, with nothing standing in the ring; no hold, no re-prime, no fill kept
// for the gap. After a lost delivery's silence the sound comes back over the 5 ms ramp, not
// as a step.
TEST(RenderContext, ALostCycleInTheOutputsCycleCostsThatCycleOnly) {
    constexpr std::uint32_t kQuantum = 256;
    const struct {
        const char* what;
        int deliveries; // before the pull that follows the hiccup
        bool pulled;    // whether the hiccup's own pull happens
    } cases[] = {
        {"the leg's delivery is lost", 0, true},
        {"the output misses a cycle", 2, false},
        {"the output stalls for fifty cycles", 50, false},
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->setProducerInOutputCycle(true);
        const auto cycle = [&b] {
            b.produce(kQuantum);
            const auto first = b.produced - kQuantum;
            return isSignal(b.pull(kQuantum), first) && b.available() == 0;
        };
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(cycle()) << tc.what;
        const auto underrunsBefore = ringBufferUnderrunFrames(b.ring.get());
        for (int i = 0; i < tc.deliveries; ++i)
            b.produce(kQuantum);
        if (tc.pulled) {
            EXPECT_TRUE(allZero(b.pull(kQuantum))) << tc.what;
            EXPECT_EQ(ringBufferUnderrunFrames(b.ring.get()) - underrunsBefore, kQuantum)
                << tc.what;
            b.produce(kQuantum);
            const auto first = b.produced - kQuantum;
            const auto back = b.pull(kQuantum);
            constexpr std::uint64_t kFade = 240;
            for (std::uint64_t f = 0; f < kQuantum; ++f) {
                const float gain = f < kFade ? float(f + 1) / float(kFade + 1) : 1.0f;
                ASSERT_NEAR(back[2 * f], gain * signal(first + f, 0), 1e-6f)
                    << tc.what << ", frame " << f << " after the lost one";
            }
            EXPECT_EQ(b.available(), 0u) << tc.what;
        }
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(cycle()) << tc.what << ", cycle " << i << " after it";
        const auto stats = b.stats();
        EXPECT_EQ(stats.reprimeCount, 0u) << tc.what;
        EXPECT_EQ(stats.fillTarget, kQuantum) << tc.what;
        EXPECT_EQ(stats.latencyFrames, 0.0) << tc.what;
    }
}

// A leg that leaves the output's cycle (a leg on a clock of its own takes its place) gets
// the drift control back: the ring is built up to the floor again, once, and the bridge
// locks there.
TEST(RenderContext, ALegLeavingTheOutputsCycleGetsTheFloorBack) {
    constexpr std::uint32_t kQuantum = 256;
    Bridge b(48000, 48000, kQuantum, 1024);
    b.context->primeSilence(std::int64_t(b.context->floorTarget()));
    b.context->setProducerInOutputCycle(true);
    for (int i = 0; i < 100; ++i) {
        b.produce(kQuantum);
        b.pull(kQuantum);
    }
    ASSERT_EQ(b.available(), 0u);
    b.context->setProducerInOutputCycle(false);
    for (int i = 0; i < 4000; ++i) {
        b.produce(kQuantum);
        b.pull(kQuantum);
    }
    const auto stats = b.stats();
    EXPECT_EQ(stats.reprimeCount, 1u);
    EXPECT_TRUE(stats.locked);
    EXPECT_GE(stats.fillTarget, b.context->floorTarget());
    EXPECT_GE(stats.latencyFrames, b.context->floorTarget());
}

// A new leg handed over while the old one plays on: the render reads the old ring until
// the new one holds what a pull needs, and sound (a leg's first cycles may be silence),
// then crossfades from the old leg to the new within
// one pull, never a step, and reads the new ring from then on with what stood there
// beyond its fill gone (no latency gained). Each leg plays a level of its own.
TEST(RenderContext, AHandedOverLegTakesOverInOnePullWithACrossfade) {
    constexpr std::uint32_t kQuantum = 256;
    constexpr float kOld = 0.5f, kNew = -0.5f;
    const struct {
        const char* what;
        bool oldInCycle, newInCycle;
        std::uint32_t burst; // what the new leg delivered before the render took it
        int silentCycles;    // the new leg's first deliveries, silence (its links not yet made)
    } cases[] = {
        {"in the output's cycle, both", true, true, 0, 0},
        {"on clocks of their own, both", false, false, 0, 0},
        {"from the output's cycle to a clock of its own", true, false, 0, 0},
        {"from a clock of its own to the output's cycle", false, true, 0, 0},
        {"on clocks of their own, the new one far ahead", false, false, 8192, 0},
        {"in the output's cycle, the new leg silent at first", true, true, 0, 3},
    };
    const auto level = [](float value, std::uint32_t frames) {
        return std::vector<float>(std::size_t(frames) * 2, value);
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, kQuantum, 1024);
        RingPtr next(ringBufferCreate(32768, 2));
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->setProducerInOutputCycle(tc.oldInCycle);
        const auto deliverOld = [&] {
            ringBufferWrite(b.ring.get(), level(kOld, kQuantum).data(), kQuantum);
        };
        for (int i = 0; i < 400; ++i) {
            deliverOld();
            b.pull(kQuantum);
        }
        const auto reprimes = b.stats().reprimeCount;
        b.context->handOverTo(next.get(), tc.newInCycle);
        // Until the new ring holds a pull (in the cycle) or the fill and a pull, the old
        // leg is heard, whole.
        const std::uint32_t needed =
            tc.newInCycle ? kQuantum
                          : std::uint32_t(b.context->statsSnapshot().fillTarget) + kQuantum + 1;
        std::uint32_t delivered = 0;
        int silent = tc.silentCycles;
        while (delivered + kQuantum < needed || silent > 0) {
            const bool sound = delivered + kQuantum < needed || silent-- == 0;
            ringBufferWrite(next.get(), level(sound ? kNew : 0.0f, kQuantum).data(), kQuantum);
            delivered += kQuantum;
            deliverOld();
            const auto block = b.pull(kQuantum);
            ASSERT_EQ(b.context->ringInUse(), b.ring.get()) << tc.what;
            for (const float sample : block)
                ASSERT_NEAR(sample, kOld, 1e-4) << tc.what << ": the old leg, whole";
        }
        // Both in the cycle, legs that hear other sounds (here their own levels) are given
        // a tenth of a second to hear the same; the old leg is heard whole meanwhile.
        if (tc.oldInCycle && tc.newInCycle)
            for (std::uint32_t waited = 0; waited < 4800; waited += kQuantum) {
                ringBufferWrite(next.get(), level(kNew, kQuantum).data(), kQuantum);
                deliverOld();
                const auto block = b.pull(kQuantum);
                ASSERT_EQ(b.context->ringInUse(), b.ring.get()) << tc.what;
                for (const float sample : block)
                    ASSERT_NEAR(sample, kOld, 1e-4) << tc.what << ": the old leg while apart";
            }
        const auto rest = (delivered < needed ? needed - delivered : kQuantum) + tc.burst;
        ringBufferWrite(next.get(), level(kNew, rest).data(), rest);
        deliverOld();
        const auto fade = b.pull(kQuantum);
        EXPECT_EQ(b.context->ringInUse(), next.get()) << tc.what;
        // From the old level to the new, falling, in steps no larger than a 5 ms fade's
        // (240 frames here; a few frames of it may be the old leg's, read through the
        // resampler, before it starts).
        float largestStep = 0;
        for (std::size_t f = 1; f < kQuantum; ++f)
            for (std::size_t c = 0; c < 2; ++c) {
                const float step = fade[2 * (f - 1) + c] - fade[2 * f + c];
                EXPECT_GE(step, -1e-4f) << tc.what << " at frame " << f;
                largestStep = std::max(largestStep, step);
            }
        EXPECT_LT(largestStep, (kOld - kNew) / 200.0f) << tc.what << ": a step, no fade";
        EXPECT_NEAR(fade.front(), kOld, 0.01) << tc.what;
        EXPECT_NEAR(fade.back(), kNew, 0.01) << tc.what;
        // The new leg from then on, at the old one's latency.
        for (int i = 0; i < 40; ++i) {
            ringBufferWrite(next.get(), level(kNew, kQuantum).data(), kQuantum);
            const auto block = b.pull(kQuantum);
            for (const float sample : block)
                ASSERT_NEAR(sample, kNew, 1e-4) << tc.what << ": the new leg, cycle " << i;
        }
        EXPECT_LE(ringBufferAvailableFrames(next.get()),
                  tc.newInCycle ? 0u : std::uint32_t(b.context->floorTarget()) + kQuantum)
            << tc.what;
        EXPECT_EQ(b.stats().reprimeCount, reprimes) << tc.what << ": no hold on the way";
    }
}

// Both legs in the output's cycle hear the same players, but the new one's link to a player
// carries its sound a cycle or two late (PipeWire 1.4's asynchronous players): taken over at
// its first sound, the crossfade went to a leg without that player, and the player came back
// a cycle later, a hole and a step. The render waits for the first pull in which the new
// leg's frames are the old one's and takes over there: what is heard never steps.
TEST(RenderContext, ALegInTheCycleThatDoesNotYetHearEveryPlayerIsTakenOnceItDoes) {
    constexpr std::uint32_t kQuantum = 128;
    constexpr int kLateCycles = 2;
    Bridge b(48000, 48000, kQuantum, 1024);
    RingPtr next(ringBufferCreate(32768, 2));
    b.context->setProducerInOutputCycle(true);
    // Two players: a tone each; the late one is missing from the new leg at first.
    std::uint64_t frame = 0;
    const auto players = [&](bool withLate) {
        std::vector<float> block(std::size_t(kQuantum) * 2);
        for (std::uint32_t i = 0; i < kQuantum; ++i) {
            const double t = double(frame + i) / 48000.0;
            const float early = float(0.2 * std::sin(2 * std::numbers::pi * 300 * t));
            const float late =
                withLate ? float(0.2 * std::sin(2 * std::numbers::pi * 1000 * t)) : 0.0f;
            block[2 * i] = block[2 * i + 1] = early + late;
        }
        return block;
    };
    std::vector<float> heard, played;
    const auto cycle = [&](bool newLegHearsLate, bool deliverNew) {
        const auto whole = players(true);
        if (deliverNew)
            ringBufferWrite(next.get(), players(newLegHearsLate).data(), kQuantum);
        ringBufferWrite(b.ring.get(), whole.data(), kQuantum);
        const auto block = b.pull(kQuantum);
        heard.insert(heard.end(), block.begin(), block.end());
        played.insert(played.end(), whole.begin(), whole.end());
        frame += kQuantum;
    };
    for (int i = 0; i < 50; ++i)
        cycle(true, false);
    b.context->handOverTo(next.get(), true);
    for (int i = 0; i < kLateCycles; ++i) {
        cycle(false, true);
        EXPECT_EQ(b.context->ringInUse(), b.ring.get()) << "taken without the late player";
    }
    cycle(true, true);
    EXPECT_EQ(b.context->ringInUse(), next.get()) << "not taken once it heard every player";
    EXPECT_LE(b.context->handOverApart(), 1e-6f);
    for (int i = 0; i < 20; ++i)
        cycle(true, true);
    ASSERT_EQ(heard.size(), played.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_NEAR(heard[i], played[i], 1e-5f) << "at sample " << i;
}

// The machine skips cycles of the reader and of the producer, and the two miss as many,
// or one more or less, as their cycles fall. The producer running one more leaves a
// delivery standing in the ring: drained by the trim it stayed as latency for seconds (a
// routed application a cycle later after a stall). Told its device's position, the reader
// drops it, whether it is there at its first pull back or comes a pull later. The producer
// missing one more leaves the ring a delivery short, with no margin left while the trim
// made it up: the reader plays that as silence once, and the ring stands where it stood. A
// burst of what the producer queued over the stall, or a delivery late and the next two
// together, stand as far off at first, but the next cycles make up for it: taken, either
// left the ring off for good.
TEST(RenderContext, ADeliveryLeftStandingOrMissingByCyclesTheMachineSkippedIsMadeUp) {
    constexpr std::int64_t kQuantum = 512;
    constexpr int kMissed = 13;
    const struct {
        const char* what;
        int before;                 // deliveries before the first pull back
        std::vector<int> afterPull; // deliveries after each pull back, then one each
        int madeUp;                 // deliveries dropped; negative: played as silence
    } cases[] = {
        {"one more, there at the first pull back", 1, {}, 1},
        {"one more, a pull later", 0, {2}, 1},
        {"both missed as many", 0, {}, 0},
        {"one less", 0, {0}, -1},
        {"a burst its next cycle makes up for", 1, {0}, 0},
        {"a burst of two its next two cycles make up for", 2, {0, 0}, 0},
        {"a delivery late, then two together", 0, {0, 2}, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(1024);
        double position = 0;
        std::size_t silentFrames = 0;
        std::vector<float> played; // after the stall
        const auto cycle = [&](int deliveries) {
            b.context->noteDevicePosition(position);
            const auto block = b.pull(kQuantum);
            for (std::int64_t f = 0; f < kQuantum; ++f)
                silentFrames += block[2 * f] == 0.0f && block[2 * f + 1] == 0.0f ? 1 : 0;
            played.insert(played.end(), block.begin(), block.end());
            position += kQuantum;
            for (int d = 0; d < deliveries; ++d)
                b.produce(kQuantum);
        };
        for (int i = 0; i < 200; ++i)
            cycle(1);
        ASSERT_TRUE(b.stats().locked);
        const std::uint32_t steady = b.available();
        const std::uint64_t consumedBefore = b.consumed();
        const std::uint64_t underrunsBefore = b.underruns();
        const std::uint64_t lockLossesBefore = b.stats().lockLosses;
        silentFrames = 0;
        played.clear();

        position += kMissed * kQuantum;
        for (int d = 0; d < tc.before; ++d)
            b.produce(kQuantum);
        for (std::size_t i = 0; i < 50; ++i)
            cycle(i < tc.afterPull.size() ? tc.afterPull[i] : 1);
        EXPECT_EQ(b.available(), steady);
        const auto skipped = std::int64_t(b.consumed() - consumedBefore) - 50 * kQuantum;
        EXPECT_EQ(skipped, std::int64_t(tc.madeUp) * kQuantum);
        EXPECT_EQ(silentFrames, tc.madeUp < 0 ? std::size_t(-tc.madeUp * kQuantum) : 0u);
        EXPECT_EQ(b.underruns(), underrunsBefore);
        EXPECT_EQ(b.stats().reprimeCount, 0u);
        EXPECT_TRUE(b.stats().locked);
        EXPECT_EQ(b.stats().lockLosses, lockLossesBefore) << "the loop took it for drift";
        // The silence's edges: the sound fades into it and out of it over the engine's 5 ms
        // ramp (the noise played reaches full scale).
        constexpr std::size_t kRamp = 240;
        const auto level = [&](std::size_t f) {
            return std::max(std::fabs(played[2 * f]), std::fabs(played[2 * f + 1]));
        };
        const std::size_t frames = played.size() / 2;
        for (std::size_t f = 1; f + 1 < frames; ++f) {
            const bool opens = level(f) == 0.0f && level(f - 1) != 0.0f;
            const bool closes = level(f) == 0.0f && level(f + 1) != 0.0f;
            for (std::size_t d = 1; d <= kRamp && (opens || closes); ++d) {
                const std::size_t at = opens ? f - d : f + d;
                if (at >= frames)
                    break;
                ASSERT_LE(level(at), 1.05f * float(d) / float(kRamp + 1))
                    << d << " frames " << (opens ? "before" : "after") << " the silence";
            }
        }
    }
}

TEST(RenderContext, OnlyGapsWithinTheLatchCapCount) {
    const struct {
        int stallCycles;
        double expectedGap;
    } cases[] = {
        {20, 21 * 512.0}, // 10752 frames ≤ 12000: counted
        {30, 512.0},      // 15872 frames > 12000: a stall, ignored
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, 512, 1024);
        b.context->primeSilence(512);
        for (int cycle = 0; cycle < 20; ++cycle) {
            b.produce(512);
            b.pull(512);
        }
        ASSERT_EQ(b.stats().gapMax, 512.0);
        for (int cycle = 0; cycle < tc.stallCycles; ++cycle)
            b.pull(512);
        b.produce(512);
        b.pull(512);
        EXPECT_EQ(b.stats().gapMax, tc.expectedGap) << tc.stallCycles;
    }
}
// The render handed over to another output's context on the same ring and chain, both IO
// procs running: the old output plays on whole until told, then plays its next cycle faded
// out over its last 5 ms and silence after, reading nothing more; the new one plays silence and
// reads nothing until then, and fades in from its first cycle of its own, at most a cycle
// after the old one's fade; from then on it plays what the leg delivers. In the cycle, each
// of its pulls is the leg's own delivery, untouched.
TEST(RenderContext, AnOutputHandedOverFadesOutOnTheOldOneAndInOnTheNextAtMostACycleLater) {
    constexpr std::uint32_t kQuantum = 256;
    const struct {
        const char* what;
        bool inCycle;
        bool newFirst; // the new output runs before the old one in each cycle
        std::int64_t newQuantum;
        int silentCycles; // the new output's, after the old one's last
    } cases[] = {
        // The old one's last block is played on the new output too, in the same cycle.
        {"in the outputs' cycle, the new output run after the old", true, false, kQuantum, 0},
        {"in the outputs' cycle, the new output run before the old", true, true, kQuantum, 1},
        {"on a clock of its own", false, false, kQuantum, 0},
        {"on a clock of its own, the new output with a larger buffer", false, true, 1024, 1},
    };
    const auto rendered = [](RenderContext& context) {
        audio::AudioBufferListStorage storage(2, kQuantum, true);
        context.render(&storage.list());
        const float* data = storage.channelData(0);
        return std::vector<float>(data, data + 2 * kQuantum);
    };
    const auto silent = [](const std::vector<float>& block) {
        return std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; });
    };
    // A frame's level: its louder channel.
    const auto levelOf = [](const std::vector<float>& block, std::size_t f) {
        return std::max(std::fabs(block[2 * f]), std::fabs(block[2 * f + 1]));
    };
    for (const auto& tc : cases) {
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->setProducerInOutputCycle(tc.inCycle);
        for (int i = 0; i < 400; ++i) {
            b.produce(kQuantum);
            b.pull(kQuantum);
        }
        RenderContext next(b.ring.get(), &b.chain, 2, 48000, 48000, tc.newQuantum, 1024);
        next.setProducerInOutputCycle(tc.inCycle);
        next.standBy();
        EXPECT_FALSE(next.renders()) << tc.what;
        // One graph cycle: the leg delivers, then both outputs render in their order.
        std::vector<float> old, arriving;
        const auto cycle = [&] {
            b.produce(kQuantum);
            if (tc.newFirst)
                arriving = rendered(next);
            old = rendered(*b.context);
            if (!tc.newFirst)
                arriving = rendered(next);
        };
        for (int i = 0; i < 5; ++i) {
            const auto read = b.consumed();
            cycle();
            EXPECT_TRUE(silent(arriving)) << tc.what << ": the new output stands by";
            // Off the cycle the trim may read a frame more or less.
            EXPECT_NEAR(double(b.consumed() - read), kQuantum, 2.0)
                << tc.what << ": the old output alone reads";
            for (std::size_t f = 0; f < kQuantum; ++f)
                ASSERT_GT(levelOf(old, f), 0.0f) << tc.what << ": the old output plays whole";
        }
        b.context->letGoTo(&next);
        cycle();
        const std::uint64_t lastFirst = b.produced - kQuantum;
        EXPECT_TRUE(next.renders()) << tc.what;
        EXPECT_FALSE(b.context->renders()) << tc.what;
        // The old output's last cycle, faded out over its last 5 ms (240 frames).
        for (std::size_t f = 0; f < kQuantum; ++f) {
            const std::size_t left = kQuantum - 1 - f;
            const float gain = left < 240 ? float(left + 1) / 241.0f : 1.0f;
            ASSERT_LE(levelOf(old, f), gain + 1e-6f) << tc.what << ": the old fades, frame " << f;
            ASSERT_GT(levelOf(old, f), 0.0f) << tc.what << ": the old plays, frame " << f;
        }
        // The new output's first cycle with frames of its own fades in, this one or the next.
        int cycles = 0;
        while (silent(arriving) && cycles < 2) {
            cycle();
            ++cycles;
            EXPECT_TRUE(silent(old)) << tc.what << ": the old output let go";
        }
        EXPECT_EQ(cycles, tc.silentCycles) << tc.what << ": cycles of silence";
        for (std::size_t f = 0; f < kQuantum; ++f) {
            const float gain = f < 240 ? float(f + 1) / 241.0f : 1.0f;
            ASSERT_LE(levelOf(arriving, f), gain + 1e-6f)
                << tc.what << ": the new fades in, frame " << f;
            if (tc.inCycle && cycles == 0) {
                for (std::uint32_t c = 0; c < 2; ++c)
                    ASSERT_NEAR(arriving[2 * f + c], gain * signal(lastFirst + f, c), 1e-6)
                        << tc.what << ": the old output's last block, frame " << f;
            }
        }
        EXPECT_GT(levelOf(arriving, kQuantum - 1), 0.0f) << tc.what;
        // Then the leg's frames, whole; in the cycle, each pull is the cycle's delivery.
        for (int i = 0; i < 40; ++i) {
            const auto read = b.consumed();
            cycle();
            EXPECT_TRUE(silent(old)) << tc.what;
            EXPECT_NEAR(double(b.consumed() - read), kQuantum, 2.0)
                << tc.what << ": the new output alone reads";
            if (tc.inCycle) {
                ASSERT_TRUE(isSignal(arriving, b.produced - kQuantum))
                    << tc.what << ", cycle " << i;
            }
        }
        EXPECT_EQ(b.stats().reprimeCount, 0u) << tc.what;
        EXPECT_EQ(next.statsSnapshot().reprimeCount, 0u) << tc.what << ": no hold on the way";
    }
}

// ---- Spreading the block over the device's buffers ----

class RenderContextLayout : public ::testing::Test {
protected:
    static constexpr float kLeft = 0.5f;
    static constexpr float kRight = -0.25f;

    // A ring of constant left/right and a context whose filter history is already full
    // of it, so every frame it renders is (kLeft, kRight) up to rounding.
    explicit RenderContextLayout(std::uint32_t ringFrames = 32768)
        : ring_(ringBufferCreate(ringFrames, 2))
        , context_(ring_.get(), nullptr, 2, 48000, 48000, 512, 1024) {
        std::vector<float> dc(std::size_t(ringFrames) * 2);
        for (std::size_t i = 0; i < dc.size(); i += 2) {
            dc[i] = kLeft;
            dc[i + 1] = kRight;
        }
        ringBufferWrite(ring_.get(), dc.data(), ringFrames);
        std::vector<float> warm(64 * 2);
        context_.pull(warm.data(), 64);
    }

    RingPtr ring_;
    RenderContext context_;
};

TEST_F(RenderContextLayout, EveryDeviceLayoutGetsLeftAndRightThenSilence) {
    const struct {
        std::uint32_t channels;
        bool interleaved;
        const char* name;
    } cases[] = {{1, true, "mono"},
                 {2, true, "stereo interleaved"},
                 {6, true, "6 interleaved"},
                 {2, false, "2 buffers"},
                 {4, false, "4 buffers"}};
    for (const auto& tc : cases) {
        audio::AudioBufferListStorage storage(tc.channels, 512, tc.interleaved);
        for (std::uint32_t i = 0; i < storage.list().numberBuffers; ++i) {
            float* data = storage.channelData(i);
            std::fill(data, data + storage.list()[i].dataByteSize / 4, 9.0f);
        }
        context_.render(&storage.list());
        for (std::uint32_t f = 0; f < 512; ++f) {
            for (std::uint32_t c = 0; c < tc.channels; ++c) {
                const float got = tc.interleaved ? storage.channelData(0)[f * tc.channels + c]
                                                 : storage.channelData(c)[f];
                const float expected = tc.channels == 1 ? (kLeft + kRight) * 0.5f
                                       : c == 0         ? kLeft
                                       : c == 1         ? kRight
                                                        : 0.0f;
                ASSERT_NEAR(got, expected, 1e-6) << tc.name << " frame " << f << " ch " << c;
                if (expected == 0.0f) {
                    ASSERT_EQ(got, 0.0f) << tc.name << " frame " << f << " ch " << c;
                }
            }
        }
    }
}

// With several buffers the frame count is the smallest written buffer's: a short second
// buffer must not be written past its end (the first buffer's size alone would).
TEST_F(RenderContextLayout, ShortSecondBufferBoundsTheFrameCount) {
    std::vector<float> left(512, 9.0f);
    std::vector<float> right(256 + 64, 9.0f); // 64 guard samples past the declared size
    std::vector<float> third(1024, 9.0f);
    audio::AudioBuffer buffers[3] = {
        {1, 512 * 4, left.data()}, {1, 256 * 4, right.data()}, {1, 1024 * 4, third.data()}};
    audio::AudioBufferList list{3, buffers};
    const std::uint64_t before = ringBufferReadPosition(ring_.get());
    context_.render(&list);
    for (std::size_t f = 0; f < 256; ++f) {
        ASSERT_NEAR(left[f], kLeft, 1e-6) << f;
        ASSERT_NEAR(right[f], kRight, 1e-6) << f;
        ASSERT_EQ(third[f], 0.0f) << f;
    }
    for (std::size_t f = 256; f < right.size(); ++f)
        ASSERT_EQ(right[f], 9.0f) << "guard " << f;
    EXPECT_EQ(left[256], 9.0f);  // beyond the frame count: untouched
    EXPECT_EQ(third[256], 9.0f); // likewise
    EXPECT_NEAR(double(ringBufferReadPosition(ring_.get()) - before), 256.0, 2.0);
}

TEST_F(RenderContextLayout, BuffersWithoutDataAreSkippedButAudioIsStillPulled) {
    // One buffer without data: pulled and processed, nothing written.
    audio::AudioBuffer lone{2, 512 * 2 * 4, nullptr};
    audio::AudioBufferList single{1, &lone};
    std::uint64_t before = ringBufferReadPosition(ring_.get());
    context_.render(&single);
    EXPECT_NEAR(double(ringBufferReadPosition(ring_.get()) - before), 512.0, 2.0);

    // A missing buffer among several neither writes nor sets the frame count.
    std::vector<float> right(128, 9.0f);
    audio::AudioBuffer pair[2] = {{1, 4096 * 4, nullptr}, {1, 128 * 4, right.data()}};
    audio::AudioBufferList list{2, pair};
    before = ringBufferReadPosition(ring_.get());
    context_.render(&list);
    for (float s : right)
        ASSERT_NEAR(s, kRight, 1e-6);
    EXPECT_NEAR(double(ringBufferReadPosition(ring_.get()) - before), 128.0, 2.0);
}

TEST_F(RenderContextLayout, EmptyListsAndZeroChannelsDoNothing) {
    const std::uint64_t before = ringBufferReadPosition(ring_.get());
    audio::AudioBufferList none{0, nullptr};
    context_.render(&none);
    context_.render(nullptr);
    std::vector<float> data(64, 9.0f);
    audio::AudioBuffer noChannels{0, 64 * 4, data.data()};
    audio::AudioBufferList zero{1, &noChannels};
    context_.render(&zero);
    audio::AudioBuffer tiny{2, 4, data.data()}; // less than one frame
    audio::AudioBufferList small{1, &tiny};
    context_.render(&small);
    EXPECT_EQ(ringBufferReadPosition(ring_.get()), before);
    EXPECT_EQ(data, std::vector<float>(64, 9.0f));
}

class RenderContextLargeRequest : public RenderContextLayout,
                                  public ::testing::WithParamInterface<bool> {
protected:
    RenderContextLargeRequest()
        : RenderContextLayout(65536) {}
};

TEST_P(RenderContextLargeRequest, PlaysAllOfARequestLongerThanTheScratchBlock) {
    const bool interleaved = GetParam();
    audio::AudioBufferListStorage storage(2, 40000, interleaved);
    for (std::uint32_t i = 0; i < storage.list().numberBuffers; ++i) {
        float* data = storage.channelData(i);
        std::fill(data, data + storage.list()[i].dataByteSize / 4, 9.0f);
    }
    context_.render(&storage.list());
    const auto sample = [&](std::uint32_t f, std::uint32_t c) {
        return interleaved ? storage.channelData(0)[2 * f + c] : storage.channelData(c)[f];
    };
    static_assert(RenderContext::kScratchFrameCapacity < 40000);
    for (std::uint32_t f = 0; f < 40000; ++f) {
        ASSERT_NEAR(sample(f, 0), kLeft, 1e-6) << f;
        ASSERT_NEAR(sample(f, 1), kRight, 1e-6) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RenderContextLargeRequest, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "Interleaved" : "OneBufferPerChannel";
                         });

TEST_F(RenderContextLayout, OutputIOProcRendersTheClientDataAndReturnsZero) {
#if defined(__x86_64__) || defined(__i386__)
    const unsigned savedCsr = _mm_getcsr();
    _mm_setcsr(savedCsr & ~0x8040u);
#endif
    audio::AudioBufferListStorage storage(2, 256, true);
    EXPECT_EQ(renderContextOutputIOProc(7, nullptr, nullptr, nullptr, &storage.list(), nullptr,
                                        &context_),
              0);
    EXPECT_NEAR(storage.channelData(0)[0], kLeft, 1e-6);
    EXPECT_NEAR(storage.channelData(0)[1], kRight, 1e-6);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u); // flush-to-zero and denormals-are-zero
    _mm_setcsr(savedCsr);
#endif

    storage.zero();
    EXPECT_EQ(
        renderContextOutputIOProc(7, nullptr, nullptr, nullptr, &storage.list(), nullptr, nullptr),
        0);
    EXPECT_EQ(storage.channelData(0)[0], 0.0f);
}

// A reader its machine wakes late pulls the cycles it missed back to back, on a ring the
// producer filled meanwhile: at the start and while the ring settles after it, that height
// is the reader's debt, not a surplus. Taken for one and skipped, it left the ring short
// by as much for good, and the trim at its limit made it up for seconds (the low-latency
// bridge over a loaded machine). Here the producer delivers a quantum every quantum, the
// reader sleeps once, by less than the floor covers, and catches up.
TEST(RenderContext, AReaderWokenLateAsTheRingSettlesKeepsItsLockAndItsFill) {
    constexpr std::int64_t kQuantum = 128;
    const struct {
        std::int64_t producerStartsAt; // frames after the reader's first pull
        std::int64_t sleepsAt;
        std::int64_t sleeps;
    } cases[] = {
        {37, 10, 300},    // before the first delivery
        {165, 260, 500},  // just after it
        {37, 5000, 500},  // while the ring settles
        {37, 10000, 700}, // late in the settling
        {37, 48000, 700}, // after it
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "producer from " << tc.producerStartsAt << ", reader asleep " << tc.sleeps
                     << " frames at " << tc.sleepsAt);
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(std::int64_t(b.context->floorTarget()));
        b.context->expectProducerStart();
        std::int64_t nextDelivery = tc.producerStartsAt;
        std::int64_t nextPull = 0;
        std::uint64_t trimmedAfterASecond = 0;
        for (std::int64_t t = 0; t < 48000 * 10; ++t) {
            while (nextDelivery <= t) {
                b.produce(kQuantum);
                nextDelivery += kQuantum;
            }
            const bool asleep = t >= tc.sleepsAt && t < tc.sleepsAt + tc.sleeps;
            while (nextPull <= t && !asleep) {
                b.pull(kQuantum);
                nextPull += kQuantum;
                if (t >= 48000 + tc.sleepsAt && b.stats().trimPpm != 0.0)
                    ++trimmedAfterASecond;
            }
        }
        const auto stats = b.stats();
        EXPECT_EQ(trimmedAfterASecond, 0u);
        EXPECT_TRUE(stats.locked);
        EXPECT_EQ(stats.reprimeCount, 0u);
        EXPECT_EQ(stats.fillTarget, 1024.0);
        EXPECT_NEAR(stats.fillAvg, stats.fillTarget, 2.0);
    }
}

// A producer late by a few cycles as the ring starts (a busy machine) leaves a gap that
// raises the target as the hold it caused ends, and the ring locks there. Once the gaps
// are back to the delivery rhythm, what stands more than a cycle above their need goes
// once: faded out and in over the engine's ramp, the lock kept, the samples on either side
// untouched. A rhythm of bursts keeps its fill.
TEST(RenderContext, ALockedRingAboveWhatItsRhythmNeedsDropsTheSurplusOnceFaded) {
    constexpr std::int64_t kQuantum = 1024;
    const struct {
        const char* what;
        std::uint32_t rhythm; // cycles between deliveries after the hold
        double targetAfter;   // what the rhythm needs, or 0: the raised target
    } cases[] = {
        {"deliveries every cycle", 1, 2048.0}, // the floor: two cycles
        {"bursts every fourth cycle", 4, 0.0}, // their gap and a cycle: about the hold's
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Bridge b(48000, 48000, kQuantum, 1024);
        b.context->primeSilence(2048);
        for (int cycle = 0; cycle < 20; ++cycle) {
            b.produce(kQuantum);
            b.pull(kQuantum);
        }
        // Four cycles late, within the latch cap: a gap, and the hold it empties the ring to.
        for (int cycle = 0; cycle < 4; ++cycle)
            b.pull(kQuantum);
        ASSERT_TRUE(b.context->isHolding());
        int cycle = 0;
        for (; b.context->isHolding() && cycle < 40; ++cycle) {
            b.produce(kQuantum);
            b.pull(kQuantum);
        }
        ASSERT_FALSE(b.context->isHolding());
        const double raised = b.stats().fillTarget;
        ASSERT_GE(raised, 4.0 * kQuantum) << "the hold's gap did not raise the target";

        const auto delay = std::uint64_t(b.context->resampler().half() + 1);
        std::uint64_t dropped = 0;
        int drops = 0;
        for (int k = 0; k < 1500; ++k) {
            if (k % int(tc.rhythm) == 0)
                b.produce(kQuantum * tc.rhythm);
            // The signal's frame the pull plays first (the resampler keeps a few), and how
            // many it reads.
            const std::uint64_t next = b.produced - b.available() - delay;
            const std::uint64_t before = b.consumed();
            const auto out = b.pull(kQuantum);
            const std::uint64_t taken = b.consumed() - before;
            if (taken == std::uint64_t(kQuantum)) {
                for (std::int64_t f = 0; f < kQuantum; ++f)
                    ASSERT_EQ(out[2 * f], signal(next + f, 0)) << k << ":" << f;
                continue;
            }
            ++drops;
            dropped += taken - kQuantum;
            // Faded out to silence where the skip falls, and in after it.
            const std::int64_t fade = 240;
            ASSERT_EQ(out[0], signal(next, 0) * (float(fade) / float(fade + 1)));
            EXPECT_LE(std::fabs(out[2 * (fade - 1)]), 1.0f / float(fade + 1));
            EXPECT_LE(std::fabs(out[2 * fade]), 1.0f / float(fade + 1));
            ASSERT_EQ(out[2 * (kQuantum - 1)], signal(next + taken - 1, 0));
        }
        const auto stats = b.stats();
        EXPECT_EQ(drops, tc.targetAfter > 0.0 ? 1 : 0);
        EXPECT_TRUE(stats.locked);
        EXPECT_EQ(stats.reprimeCount, 1u);
        EXPECT_EQ(stats.lockLosses, 0u);
        EXPECT_EQ(stats.fillTarget, tc.targetAfter > 0.0 ? tc.targetAfter : raised);
        EXPECT_NEAR(stats.fillAvg, stats.fillTarget + 0.5 * kQuantum * tc.rhythm,
                    0.5 * kQuantum * tc.rhythm + 1.0)
            << dropped;
    }
}

} // namespace
} // namespace tavrin
