#include "routing/RoutingMixer.h"
#include "routing/RoutingMonitorSplitter.h"

#include "platform/audio/AudioBuffers.h"
#include "support/RealtimeGuard.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace tavrin;

namespace {

std::vector<float> ramp(std::int64_t frames, int channels, float scale = 1e-3f) {
    std::vector<float> v(std::size_t(frames * channels));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = float(i % 997) * scale - 0.37f;
    return v;
}

/// Mixes one lane into a bus followed by sentinels; checks nothing past the bus moved.
std::vector<float> mixOne(RoutingMixer& mixer, const std::vector<float>& input, std::int64_t frames) {
    const std::size_t busSize = std::size_t(frames * mixer.outputChannelCount);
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
    mixer.configureLane(0, 2, {{0}, {1}});
    mixer.activeLaneCount = 1;
    const auto input = ramp(512, 2);
    const auto bus = mixOne(mixer, input, 512);
    EXPECT_EQ(std::memcmp(bus.data(), input.data(), input.size() * sizeof(float)), 0);
}

TEST(RoutingMixer, RoutingPlacesFansOutAndIgnoresEntriesOutsideTheBus) {
    const struct {
        const char* name;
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
        mixer.outputChannelCount = c.busWidth;
        mixer.configureLane(0, 2, c.routing);
        mixer.activeLaneCount = 1;
        const std::int64_t frames = 64;
        const auto input = ramp(frames, 2);
        const auto bus = mixOne(mixer, input, frames);
        for (std::int64_t f = 0; f < frames; ++f)
            for (int b = 0; b < c.busWidth; ++b) {
                float expected = 0;
                for (int k = 0; k < 2; ++k)
                    expected += input[std::size_t(f * 2 + k)] * c.weights[std::size_t(k)][std::size_t(b)];
                ASSERT_EQ(bus[std::size_t(f * c.busWidth + b)], expected) << c.name << " f" << f << " b" << b;
            }
    }
}

TEST(RoutingMixer, TwoLanesAddAndCountLimitsTheLanesMixed) {
    RoutingMixer mixer;
    mixer.configureLane(0, 1, {{0}});
    mixer.configureLane(1, 1, {{0}});
    mixer.activeLaneCount = 2;
    const std::vector<float> a(16, 0.25f), b(16, 0.5f);
    const float* sources[] = {a.data(), b.data()};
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
    const auto laneOnBus = [&](RoutingMixer& m) {
        m.outputChannelCount = 1;
        m.configureLane(0, 1, {{0}});
        m.activeLaneCount = 1;
        m.setGain(0.0f, 0, true);
    };

    RoutingMixer jump; // smoothing 0: the new target on the first frame
    laneOnBus(jump);
    jump.setGain(0.5f, 0, false);
    jump.mix(sources, 1, 4, bus.data());
    EXPECT_EQ(bus[0], 0.5f);

    RoutingMixer glide;
    laneOnBus(glide);
    glide.smoothing = RoutingMixer::smoothingFor(48000);
    glide.setGain(1.0f, 0, false);
    glide.mix(sources, 1, 240, bus.data());
    EXPECT_NEAR(bus[239], 1.0 - std::exp(-1.0), 1e-3);
    // A lane without a source still glides.
    const float* none[] = {nullptr};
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
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        mixer.setGain(0.5f, 3, true);
        mixer.setGain(bad, 3, false);
        EXPECT_EQ(mixer.targetGain(3), 0.0f);
        EXPECT_EQ(mixer.currentGain(3), 0.5f);
    }
    mixer.configureLane(32, 2, {{0}});
    mixer.configureLane(-1, 2, {{0}});
    mixer.setGain(0.1f, 32, true);
    for (int lane = 0; lane < RoutingMixer::kMaxLanes; ++lane)
        EXPECT_EQ(mixer.laneChannelCount(lane), 0);
    mixer.configureLane(5, 100, {{63}});
    EXPECT_EQ(mixer.laneChannelCount(5), 64);
    EXPECT_EQ(mixer.laneMask(5, 0), std::uint64_t(1) << 63);
    mixer.reset();
    EXPECT_EQ(mixer.laneChannelCount(5), 0);
    EXPECT_EQ(mixer.laneMask(5, 0), 0u);
    EXPECT_EQ(mixer.targetGain(3), 1.0f);
}

TEST(RoutingMixer, MixingAllocatesNothing) {
    RoutingMixer mixer;
    mixer.outputChannelCount = 64;
    for (int lane = 0; lane < RoutingMixer::kMaxLanes; ++lane) {
        mixer.configureLane(lane, 8, {{0, 63}, {1}, {2}, {3}, {4}, {5}, {6}, {7}});
        mixer.setGain(0.5f, lane, false);
    }
    mixer.activeLaneCount = RoutingMixer::kMaxLanes;
    mixer.smoothing = RoutingMixer::smoothingFor(48000);
    const auto input = ramp(256, 8);
    std::vector<const float*> sources(RoutingMixer::kMaxLanes, input.data());
    std::vector<float> bus(256 * 64);
    tavrin::testing::RealtimeGuard guard;
    mixer.mix(sources.data(), RoutingMixer::kMaxLanes, 256, bus.data());
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.deallocations(), 0u);
}

TEST(RoutingMonitorSplitter, InvertsStoredMonitorRouting) {
    const struct {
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

    splitter.split(&bus.list());
    std::vector<float> out(256);
    ASSERT_EQ(ringBufferRead(fixture.rings[0], out.data(), 128), 128u);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << "silent until its gain is set";
    ringBufferRead(fixture.rings[1], out.data(), 128);

    splitter.mixer(0).setGain(1.0f, 0, true);
    splitter.mixer(1).setGain(1.0f, 0, true);
    {
        tavrin::testing::RealtimeGuard guard;
        splitter.split(&bus.list());
        EXPECT_EQ(guard.allocations(), 0u);
    }
    ringBufferRead(fixture.rings[0], out.data(), 128);
    EXPECT_EQ(std::memcmp(out.data(), input.data(), out.size() * sizeof(float)), 0);
    ringBufferRead(fixture.rings[1], out.data(), 128);
    for (int f = 0; f < 128; ++f) {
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
    splitter.split(&planar.list());
    splitter.split(&narrow.list());
    for (auto* ring : fixture.rings)
        EXPECT_EQ(ringBufferAvailableFrames(ring), 0u);
    platform::audio::AudioBufferListStorage right(4, 64, true);
    splitter.split(&right.list());
    for (std::size_t i = 0; i < fixture.rings.size(); ++i)
        EXPECT_EQ(ringBufferAvailableFrames(fixture.rings[i]), i < 8 ? 64u : 0u);

    splitter.configure(2, {}, 48000);
    EXPECT_EQ(splitter.monitorCount(), 0);
    EXPECT_FALSE(splitter.holdsBuffers());
}
