/*
 * Exercises the mixer that sums source lanes into an interleaved bus, and the splitter that sends
 * a bus to several monitors through a mixer and a ring for each. A matrix holds the wiring as one
 * bit mask per source channel, and gains are set apart from it, so wiring can change without
 * touching levels. The early tests compare samples on a single thread, while the last two replace
 * the wiring during rendering and look for blocks that carry a mixture. Several tests also require
 * that the rendering path neither allocates nor frees.
 */
#include "routing/RoutingMixer.h"

#include "platform/audio/AudioBuffers.h"
#include "routing/RoutingMonitorSplitter.h"
#include "support/RealtimeGuard.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

using namespace tavrin;

namespace {

// Values run from -0.37 to 0.626 in steps of 0.001 and repeat only after 997 samples, so a sample
// that lands on the wrong channel or frame nearly always shows up as a different number.
std::vector<float> ramp(std::int64_t frames, int channels, float scale = 1e-3f) {
    std::vector<float> v(std::size_t(frames * channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(i % 997) * scale - 0.37f;
    return v;
}

/// Mixes one lane into a bus followed by sentinels; checks nothing past the bus moved.
std::vector<float> mixOne(RoutingMixer& mixer, const std::vector<float>& input,
                          std::int64_t frames) {
    // The bus size comes from the mixer's current matrix, so setMatrix has to be called first. The
    // bus starts at 7, a value outside the ramp, which also exposes a bus channel that the mixer
    // failed to write.
    const std::size_t busSize = std::size_t(frames * mixer.matrix().outputChannelCount);
    std::vector<float> bus(busSize + 16, 7.0f);
    const float* sources[] = {input.data()};
    mixer.mix(sources, 1, frames, bus.data());
    for (std::size_t i = busSize; i < bus.size(); ++i)
        EXPECT_EQ(bus[i], 7.0f) << "written past the bus at " << i;
    bus.resize(busSize);
    return bus;
}

} // namespace

TEST(RoutingMixer, IdentityLaneAtUnityCopiesBitForBit) {
    RoutingMixer mixer;
    RoutingMixer::Matrix matrix;
    matrix.configureLane(0, 2, {{0}, {1}});
    matrix.activeLaneCount = 1;
    mixer.setMatrix(matrix);
    const auto input = ramp(512, 2);
    const auto bus = mixOne(mixer, input, 512);
    // The lane's gain is left at its default of 1. Comparing bytes is stricter than comparing
    // floats, since it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(bus.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(RoutingMixer, RoutingPlacesFansOutAndIgnoresEntriesOutsideTheBus) {
    const struct {
        const char* name;
        // Row k lists the bus channels for input channel k. Entries below zero, at 64 and above,
        // or past the bus width are dropped one by one, so {-1, 64, 0} still feeds channel 0.
        ChannelMatrix routing;
        int busWidth;
        // bus[c] = sum over k of in[k] * weight[k][c]
        std::vector<std::vector<float>> weights;
    } cases[] = {
        {"past the bus is silent", {{2}, {2}}, 2, {{0, 0}, {0, 0}}},
        {"fan-out", {{0, 1}, {}}, 2, {{1, 1}, {0, 0}}},
        {"both into one add", {{1}, {1}}, 2, {{0, 1}, {0, 1}}},
        {"invalid entries ignored", {{-1, 64, 0}, {99}}, 2, {{1, 0}, {0, 0}}},
        {"swap on a wide bus", {{3}, {0}}, 4, {{0, 0, 0, 1}, {1, 0, 0, 0}}},
        {"missing row feeds nothing", {{0}}, 2, {{1, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        RoutingMixer mixer;
        RoutingMixer::Matrix matrix;
        matrix.outputChannelCount = c.busWidth;
        matrix.configureLane(0, 2, c.routing);
        matrix.activeLaneCount = 1;
        mixer.setMatrix(matrix);
        const std::int64_t frames = 64;
        const auto input = ramp(frames, 2);
        const auto bus = mixOne(mixer, input, frames);
        for (std::int64_t f = 0; f < frames; ++f)
            for (int b = 0; b < c.busWidth; ++b) {
                float expected = 0;
                for (int k = 0; k < 2; ++k)
                    expected +=
                        input[std::size_t(f * 2 + k)] * c.weights[std::size_t(k)][std::size_t(b)];
                // Weights are 0 or 1 and at most two inputs meet on a bus channel, so the sum can
                // be compared exactly.
                ASSERT_EQ(bus[std::size_t(f * c.busWidth + b)], expected)
                    << c.name << " f" << f << " b" << b;
            }
    }
}

TEST(RoutingMixer, TwoLanesAddAndCountLimitsTheLanesMixed) {
    RoutingMixer mixer;
    RoutingMixer::Matrix matrix;
    matrix.configureLane(0, 1, {{0}});
    matrix.configureLane(1, 1, {{0}});
    matrix.activeLaneCount = 2;
    mixer.setMatrix(matrix);
    const std::vector<float> a(16, 0.25f), b(16, 0.5f);
    const float* sources[] = {a.data(), b.data()};
    // The bus starts at 1 to show that mix overwrites it: the result is 0.75, not 1.75. The second
    // call passes a count of 1 and hears lane 0 alone, although the matrix has two active lanes.
    std::vector<float> bus(32, 1.0f);
    mixer.mix(sources, 2, 16, bus.data());
    EXPECT_EQ(bus[0], 0.75f);
    EXPECT_EQ(bus[1], 0.0f);
    mixer.mix(sources, 1, 16, bus.data());
    EXPECT_EQ(bus[0], 0.25f);
}

TEST(RoutingMixer, GainsGlideWithFiveMillisecondsOrJumpWhenAsked) {
    const std::vector<float> ones(48000, 1.0f);
    const float* sources[] = {ones.data()};
    std::vector<float> bus(48000);
    const auto laneOnBus = [&](RoutingMixer& m, float smoothing) {
        RoutingMixer::Matrix matrix;
        matrix.outputChannelCount = 1;
        matrix.configureLane(0, 1, {{0}});
        matrix.activeLaneCount = 1;
        matrix.smoothing = smoothing;
        m.setMatrix(matrix);
        // A gain starts at 1, so it is first forced to 0 with the jump flag; each glide then
        // begins from silence.
        m.setGain(0.0f, 0, true);
    };

    RoutingMixer jump; // smoothing 0: the new target on the first frame
    laneOnBus(jump, 0.0f);
    jump.setGain(0.5f, 0, false);
    jump.mix(sources, 1, 4, bus.data());
    EXPECT_EQ(bus[0], 0.5f);

    RoutingMixer glide;
    laneOnBus(glide, RoutingMixer::smoothingFor(48000));
    glide.setGain(1.0f, 0, false);
    glide.mix(sources, 1, 240, bus.data());
    // Five milliseconds at 48 kHz is 240 frames, one time constant, after which an exponential
    // glide from 0 to 1 has covered 1 - 1/e, about 0.632.
    EXPECT_NEAR(bus[239], 1.0 - std::exp(-1.0), 1e-3);
    // A lane without a source still glides.
    const float* none[] = {nullptr};
    // These 4800 frames are twenty more time constants. The remaining distance falls below 1e-4
    // after about nine, so the gain has snapped to exactly 1 by the end, even though the bus
    // received only silence.
    glide.mix(none, 1, 4800, bus.data());
    EXPECT_EQ(bus[0], 0.0f);
    glide.mix(sources, 1, 4, bus.data());
    EXPECT_EQ(glide.currentGain(0), 1.0f) << "snaps once within 1e-4";
    EXPECT_EQ(bus[3], 1.0f);

    glide.setGain(0.25f, 0, true);
    glide.mix(sources, 1, 1, bus.data());
    EXPECT_EQ(bus[0], 0.25f);

    // Within 1e-4 of the target the gain snaps; further away it keeps gliding.
    const struct {
        float from;
        bool snaps;
    } steps[] = {{1.0f - 5e-5f, true}, {1.0f - 5e-4f, false}};
    for (const auto& step : steps) {
        glide.setGain(step.from, 0, true);
        glide.setGain(1.0f, 0, false);
        glide.mix(sources, 1, 1, bus.data());
        EXPECT_EQ(bus[0] == 1.0f, step.snaps) << step.from;
        EXPECT_GT(bus[0], step.from);
    }
}

TEST(RoutingMixer, InvalidGainsAndLanesAreContained) {
    RoutingMixer mixer;
    // A negative or NaN gain becomes a target of 0. The current gain stays at 0.5 because the jump
    // flag is false, so a bad value fades the lane out and never reaches the samples.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        mixer.setGain(0.5f, 3, true);
        mixer.setGain(bad, 3, false);
        EXPECT_EQ(mixer.targetGain(3), 0.0f);
        EXPECT_EQ(mixer.currentGain(3), 0.5f);
    }
    RoutingMixer::Matrix matrix;
    // Lane indices outside the table are ignored, which leaves the matrix equal to an empty one.
    matrix.configureLane(32, 2, {{0}});
    matrix.configureLane(-1, 2, {{0}});
    EXPECT_EQ(matrix, RoutingMixer::emptyMatrix());
    mixer.setGain(0.1f, 32, true);
    // The channel count is cut from 100 to 64, and bus channel 63 is the highest bit of a 64-bit
    // mask.
    matrix.configureLane(5, 100, {{63}});
    mixer.setMatrix(matrix);
    EXPECT_EQ(mixer.laneChannelCount(5), 64);
    EXPECT_EQ(mixer.laneMask(5, 0), std::uint64_t(1) << 63);
    // A reset drops the wiring and also returns the gains to 1, including the lane that was left
    // with a target of 0.
    mixer.reset();
    EXPECT_EQ(mixer.laneChannelCount(5), 0);
    EXPECT_EQ(mixer.laneMask(5, 0), 0u);
    EXPECT_EQ(mixer.targetGain(3), 1.0f);
}

TEST(RoutingMixer, MixingAllocatesNothing) {
    RoutingMixer mixer;
    RoutingMixer::Matrix matrix;
    matrix.outputChannelCount = 64;
    for (int lane = 0; lane < RoutingMixer::kMaxLanes; ++lane) {
        matrix.configureLane(lane, 8, {{0, 63}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
        // Without the jump flag the gains are still gliding from 1 to 0.5 during the measured
        // call, so the smoothing path is covered too.
        mixer.setGain(0.5f, lane, false);
    }
    matrix.activeLaneCount = RoutingMixer::kMaxLanes;
    matrix.smoothing = RoutingMixer::smoothingFor(48000);
    mixer.setMatrix(matrix);
    const auto input = ramp(256, 8);
    std::vector<const float*> sources(RoutingMixer::kMaxLanes, input.data());
    std::vector<float> bus(256 * 64);
    // The guard starts counting here, so the input, the source list and the bus have to be
    // allocated before it.
    tavrin::test::RealtimeGuard guard;
    mixer.mix(sources.data(), RoutingMixer::kMaxLanes, 256, bus.data());
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
}

TEST(RoutingMonitorSplitter, InvertsStoredMonitorRouting) {
    const struct {
        // Stored rows belong to monitor channels and list bus channels; the inverted rows belong
        // to bus channels and list monitor channels, the form a mixer lane takes. For {{4}, {5}}
        // on a bus of 6, rows 4 and 5 become {0} and {1} and the others stay empty. Repeated
        // entries collapse, so {{0, 0}, {0}} gives {{0, 1}}.
        ChannelMatrix routing;
        int bus;
        ChannelMatrix inverted;
    } cases[] = {
        {{{0}, {1}}, 2, {{0}, {1}}},
        {{{0, 1}}, 2, {{0}, {0}}},
        {{{4}, {5}}, 6, {{}, {}, {}, {}, {0}, {1}}},
        {{{0, 0}, {0}}, 1, {{0, 1}}},
        {{{0}}, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoutingMonitorSplitter::invertRouting(c.routing, c.bus), c.inverted);
}

namespace {

// Owns the rings that the splitter only points to. It is declared before the splitter in each
// test, so the rings are destroyed after it.
struct SplitFixture {
    std::vector<FrameRing*> rings;
    ~SplitFixture() {
        for (auto* r : rings)
            ringBufferDestroy(r);
    }
    std::vector<RoutingMonitorSplitter::Monitor> monitors(int count, ChannelMatrix routing) {
        std::vector<RoutingMonitorSplitter::Monitor> list;
        for (int i = 0; i < count; ++i) {
            rings.push_back(ringBufferCreate(4096, 2));
            list.emplace_back(rings.back(), routing);
        }
        return list;
    }
};

} // namespace

TEST(RoutingMonitorSplitter, FeedsEachMonitorItsOwnWiringOnceItsGainIsSet) {
    SplitFixture fixture;
    RoutingMonitorSplitter splitter;
    auto monitors = fixture.monitors(2, {{0}, {1}});
    monitors[1].second = {{1}, {0}};
    splitter.configure(2, monitors, 48000);
    platform::audio::AudioBufferListStorage bus(2, 128, true);
    const auto input = ramp(128, 2);
    std::copy(input.begin(), input.end(), bus.channelData(0));

    // Unlike a bare mixer, a splitter's monitors start at gain 0. The split still writes 128
    // frames to each ring, so a monitor's timing runs on before its level is known.
    splitter.split(&bus.list());
    std::vector<float> out(256);
    ASSERT_EQ(ringBufferRead(fixture.rings[0], out.data(), 128), 128u);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << "silent until its gain is set";
    // Ring 1 is emptied as well, so that its next read returns the second split and not these
    // first frames.
    ringBufferRead(fixture.rings[1], out.data(), 128);

    splitter.mixer(0).setGain(1.0f, 0, true);
    splitter.mixer(1).setGain(1.0f, 0, true);
    {
        tavrin::test::RealtimeGuard guard;
        splitter.split(&bus.list());
        EXPECT_EQ(guard.allocations(), 0u);
    }
    ringBufferRead(fixture.rings[0], out.data(), 128);
    EXPECT_EQ(std::memcmp(out.data(), input.data(), out.size() * sizeof(float)), 0);
    ringBufferRead(fixture.rings[1], out.data(), 128);
    for (int f = 0; f < 128; ++f) {
        // The second monitor was given crossed wiring, so its left output must be the bus's right
        // channel and the reverse.
        ASSERT_EQ(out[std::size_t(f * 2)], input[std::size_t(f * 2 + 1)]);
        ASSERT_EQ(out[std::size_t(f * 2 + 1)], input[std::size_t(f * 2)]);
    }
}

TEST(RoutingMonitorSplitter, RefusesABusOfAnotherShapeAndCapsMonitorsAtEight) {
    SplitFixture fixture;
    RoutingMonitorSplitter splitter;
    splitter.configure(4, fixture.monitors(10, {{0}, {1}}), 48000);
    EXPECT_EQ(splitter.monitorCount(), 8);
    for (int i = 0; i < 8; ++i)
        splitter.mixer(i).setGain(1.0f, 0, true);
    platform::audio::AudioBufferListStorage planar(4, 64, false);
    platform::audio::AudioBufferListStorage narrow(2, 64, true);
    // A planar bus and a bus of two channels both differ from the four interleaved channels
    // configured. They are refused whole, leaving the rings empty, and the matching bus afterwards
    // shows that the splitter still works.
    splitter.split(&planar.list());
    splitter.split(&narrow.list());
    for (auto* ring : fixture.rings)
        EXPECT_EQ(ringBufferAvailableFrames(ring), 0u);
    platform::audio::AudioBufferListStorage right(4, 64, true);
    splitter.split(&right.list());
    // Of the ten monitors asked for, the first eight are served; the last two rings receive
    // nothing.
    for (std::size_t i = 0; i < fixture.rings.size(); ++i)
        EXPECT_EQ(ringBufferAvailableFrames(fixture.rings[i]), i < 8 ? 64u : 0u);

    splitter.configure(2, {}, 48000);
    EXPECT_EQ(splitter.monitorCount(), 0);
    EXPECT_FALSE(splitter.holdsBuffers());
}

TEST(RoutingMonitorSplitter, RewiringKeepsRingsWidthAndGains) {
    SplitFixture fixture;
    RoutingMonitorSplitter splitter;
    splitter.configure(2, fixture.monitors(2, {{0}, {1}}), 48000);
    splitter.mixer(0).setGain(0.5f, 0, true);
    // One routing is passed for two monitors, so the second loses its wiring but remains a
    // monitor. Bus channel 0 now feeds monitor channel 1, which is bit 1 of the mask, 0b10.
    splitter.rewire({{{1}, {0}}});
    EXPECT_EQ(splitter.monitorCount(), 2);
    EXPECT_EQ(splitter.busChannels(), 2);
    EXPECT_EQ(splitter.mixer(0).targetGain(0), 0.5f) << "a new wiring keeps the level";
    EXPECT_EQ(splitter.matrix(0).lanes[0].masks[0], 0b10u);
    EXPECT_EQ(splitter.matrix(1).lanes[0].masks[0], 0u) << "a missing routing wires nothing";
    EXPECT_EQ(splitter.matrix(0).smoothing, RoutingMixer::smoothingFor(48000));

    platform::audio::AudioBufferListStorage bus(2, 64, true);
    const auto input = ramp(64, 2);
    std::copy(input.begin(), input.end(), bus.channelData(0));
    splitter.split(&bus.list());
    std::vector<float> out(128);
    ASSERT_EQ(ringBufferRead(fixture.rings[0], out.data(), 64), 64u);
    // The right output carries the bus's left channel at half level, so the new wiring and the
    // gain set before it act together.
    for (int f = 0; f < 64; ++f)
        ASSERT_EQ(out[std::size_t(f * 2 + 1)], input[std::size_t(f * 2)] * 0.5f);

    splitter.reset();
    // Rewiring replaces the routing of monitors that exist and does not create any, so after a
    // reset it has no effect.
    splitter.rewire({{{0}, {1}}});
    EXPECT_EQ(splitter.monitorCount(), 0) << "nothing to rewire once reset";
    EXPECT_FALSE(splitter.holdsBuffers());
}

namespace {

/// Runs `render` on a thread of its own under an allocation guard, while `swap` runs on
/// this thread, until `done` holds; returns the render thread's allocations and frees.
template <class Render, class Swap, class Done>
std::uint64_t renderWhileSwapping(Render render, Swap swap, Done done) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> touched{0};
    std::thread thread([&] {
        // The guard lives on the render thread and counts that thread alone. The swaps may
        // therefore allocate on the calling thread while the result is still expected to be 0.
        tavrin::test::RealtimeGuard guard;
        while (!stop.load())
            render();
        touched = guard.allocations() + guard.deallocations();
    });
    const bool finished = tavrin::test::waitFor([&] {
        // Each poll makes twenty swaps with i from 0 to 19, so both the even and the odd wiring
        // are installed before done is asked.
        for (int i = 0; i < 20; ++i)
            swap(i);
        return done();
    });
    // The thread is stopped and joined even when the wait runs out, since destroying a joinable
    // std::thread ends the process. The join also makes the final count visible here.
    stop = true;
    thread.join();
    EXPECT_TRUE(finished);
    return touched.load();
}

} // namespace

// Two wirings alternate from the control thread while the audio thread mixes: every block
// carries one wiring whole (a torn matrix would mix part of a block with each), and the
// audio thread allocates and frees nothing.
TEST(RoutingMixer, MatricesSwapWhileAnotherThreadMixes) {
    RoutingMixer mixer;
    RoutingMixer::Matrix straight;
    straight.configureLane(0, 2, {{0}, {1}});
    straight.activeLaneCount = 1;
    // Copying keeps the active lane count, so the two matrices differ only in the wiring of lane
    // 0.
    RoutingMixer::Matrix crossed = straight;
    crossed.configureLane(0, 2, {{1}, {0}});
    mixer.setMatrix(straight);

    constexpr std::int64_t kFrames = 64;
    std::vector<float> input(kFrames * 2);
    for (std::int64_t f = 0; f < kFrames; ++f) {
        input[std::size_t(f * 2)] = 1.0f;
        input[std::size_t(f * 2 + 1)] = 2.0f;
    }
    std::vector<float> bus(kFrames * 2);
    std::atomic<int> straightBlocks{0}, crossedBlocks{0}, tornBlocks{0};
    const auto touched = renderWhileSwapping(
        [&] {
            const float* sources[] = {input.data()};
            mixer.mix(sources, 1, kFrames, bus.data());
            // A straight block reads (1, 2) in all 64 frames and a crossed one (2, 1). If the
            // wiring changed partway, say after 40 frames, neither counter would reach 64 and the
            // block would count as torn.
            int left1 = 0;
            int left2 = 0;
            for (std::int64_t f = 0; f < kFrames; ++f) {
                const float l = bus[std::size_t(f * 2)];
                const float r = bus[std::size_t(f * 2 + 1)];
                left1 += l == 1.0f && r == 2.0f;
                left2 += l == 2.0f && r == 1.0f;
            }
            (left1 == kFrames ? straightBlocks : left2 == kFrames ? crossedBlocks : tornBlocks)++;
        },
        [&](int i) {
            mixer.setMatrix(i % 2 ? crossed : straight);
            // The gain is rewritten with its existing value of 1, so gain writes overlap with
            // mixing while the expected samples stay exact.
            mixer.setGain(1.0f, 0, true);
        },
        [&] { return straightBlocks.load() > 200 && crossedBlocks.load() > 200; });
    EXPECT_EQ(tornBlocks.load(), 0);
    EXPECT_EQ(touched, 0u);
    // No replaced matrix is left waiting to be freed, and the count of 0 above shows that the
    // render thread did not free any.
    EXPECT_EQ(mixer.retiredMatrices(), 0u);
}

TEST(RoutingMonitorSplitter, RewiresWhileTheBridgeSplits) {
    SplitFixture fixture;
    RoutingMonitorSplitter splitter;
    splitter.configure(2, fixture.monitors(1, {{0}, {1}}), 48000);
    // Without this the monitor would stay silent, and silent blocks would be counted as torn.
    splitter.mixer(0).setGain(1.0f, 0, true);
    constexpr std::int64_t kFrames = 128;
    platform::audio::AudioBufferListStorage bus(2, kFrames, true);
    for (std::int64_t f = 0; f < kFrames; ++f) {
        bus.channelData(0)[f * 2] = 1.0f;
        bus.channelData(0)[f * 2 + 1] = 2.0f;
    }
    std::vector<float> out(kFrames * 2);
    std::atomic<int> straightBlocks{0}, crossedBlocks{0}, tornBlocks{0};
    const auto touched = renderWhileSwapping(
        [&] {
            splitter.split(&bus.list());
            // Each split is read back at once on the same thread, so the 4096-frame ring does not
            // fill up. A short read counts as torn, because a block lost during a rewire is as
            // wrong as a mixed one.
            if (ringBufferRead(fixture.rings[0], out.data(), kFrames) != kFrames) {
                tornBlocks++;
                return;
            }
            int straight = 0;
            int crossed = 0;
            for (std::int64_t f = 0; f < kFrames; ++f) {
                const float l = out[std::size_t(f * 2)];
                const float r = out[std::size_t(f * 2 + 1)];
                straight += l == 1.0f && r == 2.0f;
                crossed += l == 2.0f && r == 1.0f;
            }
            (straight == kFrames  ? straightBlocks
             : crossed == kFrames ? crossedBlocks
                                  : tornBlocks)++;
        },
        [&](int i) {
            // Both routings are their own inverse, so the expected blocks are the same before and
            // after inversion.
            splitter.rewire({i % 2 ? ChannelMatrix{{1}, {0}} : ChannelMatrix{{0}, {1}}});
        },
        [&] { return straightBlocks.load() > 200 && crossedBlocks.load() > 200; });
    EXPECT_EQ(tornBlocks.load(), 0);
    EXPECT_EQ(touched, 0u);
    EXPECT_EQ(splitter.retiredLayouts(), 0u);
}
