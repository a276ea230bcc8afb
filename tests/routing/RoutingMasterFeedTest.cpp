/*
 * Checks that the feed takes stereo audio from a mirror ring, routes it onto a bus and adds it to
 * what a device buffer already holds. Each cycle writes the ring, fills the output with a known
 * rendered value and then calls addMasterMix, so the expected sample is the rendered value plus
 * the routed one. Further tests cover muting, overlong cycles, unusable buffers and the fill level
 * the feed starts with.
 */
#include "routing/RoutingMasterFeed.h"

#include "platform/audio/AudioBuffers.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

using namespace tavrin;
using platform::audio::AudioBufferListStorage;

namespace {

// The three values are exact in binary and their sums stay distinct: 0.625 for left, -0.125 for
// right and 0.125 where nothing was added. Overwriting instead of adding would leave 0.5.
constexpr float kLeft = 0.5f;
constexpr float kRight = -0.25f;
constexpr float kRendered = 0.125f; // what the unit's own render left in the buffers

/// The engine's mirror ring carrying a steady left/right pair.
struct MirrorRing {
    // The struct owns the ring, while the feed is built from the bare pointer. Tests therefore
    // declare the mirror before the feed, so that the feed is destroyed first.
    FrameRing* ring = ringBufferCreate(32768, 2);
    ~MirrorRing() { ringBufferDestroy(ring); }
    void play(std::uint32_t frames) {
        std::vector<float> block(std::size_t(frames) * 2);
        for (std::uint32_t f = 0; f < frames; ++f) {
            block[f * 2] = kLeft;
            block[f * 2 + 1] = kRight;
        }
        ringBufferWrite(ring, block.data(), frames);
    }
};

/// Runs `cycles` device cycles of `frames` and leaves the last cycle's output; the mirror
/// plays `played` frames a cycle (by default the cycle's).
void runCycles(RoutingMasterFeed& feed, MirrorRing& mirror, AudioBufferListStorage& out, int cycles,
               std::uint32_t played = 0) {
    for (int i = 0; i < cycles; ++i) {
        mirror.play(played != 0 ? played : out.frames());
        // The buffers are refilled each cycle because the feed adds to them. Without this the left
        // channel would read 1.125 after two cycles, not 0.625.
        for (std::uint32_t b = 0; b < out.list().numberBuffers; ++b) {
            const auto& buffer = out.list().buffers[b];
            std::fill_n(static_cast<float*>(buffer.data), buffer.dataByteSize / 4, kRendered);
        }
        feed.addMasterMix(&out.list());
    }
}

} // namespace

TEST(RoutingMasterFeed, PlacesTheEnginesChannelsOnTheBusAndAddsThemToTheDevice) {
    struct Case {
        const char* name;
        int channels;
        // Row k lists the bus channels that source channel k feeds. In the case {{0}, {7}}, right
        // lands on bus channel 7, which a two-channel buffer does not have, so only left is heard.
        ChannelMatrix routing;
        int bus;
        std::uint32_t outChannels;
        bool interleaved;
        std::vector<float> added; // per output channel
    };
    const Case cases[] = {
        {"mono lane carries the left alone", 1, {{0}}, 2, 2, true, {kLeft, 0}},
        {"stereo onto a stereo bus", 2, {{0}, {1}}, 2, 2, true, {kLeft, kRight}},
        {"onto channels 2 and 3", 2, {{2}, {3}}, 4, 4, true, {0, 0, kLeft, kRight}},
        {"wide buffer keeps what it rendered",
         2,
         {{0}, {1}},
         2,
         6,
         true,
         {kLeft, kRight, 0, 0, 0, 0}},
        {"wide bus into a narrow buffer", 2, {{0}, {7}}, 8, 2, true, {kLeft, 0}},
        {"planar buffers beyond the bus", 2, {{0}, {1}}, 2, 4, false, {kLeft, kRight, 0, 0}},
        {"bus width 0 is one channel", 2, {{0}, {1}}, 0, 2, true, {kLeft, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MirrorRing mirror;
        // The 1024 is the fill the feed aims at and the 512 its quantum, both in frames.
        RoutingMasterFeed feed(mirror.ring, {QUuid::createUuid(), c.routing, c.channels, 48000},
                               c.bus, 1024, 512, 48000);
        AudioBufferListStorage out(c.outChannels, 512, c.interleaved);
        runCycles(feed, mirror, out, 40);
        for (std::uint32_t ch = 0; ch < c.outChannels; ++ch) {
            // Only the last frame of the fortieth cycle is compared, after 20480 frames, so the
            // start is not judged. Interleaved audio shares one buffer, so channel 3 of 6 sits at
            // 511 * 6 + 3 = 3069; planar audio has one buffer per channel.
            const float sample = c.interleaved ? out.channelData(0)[511 * c.outChannels + ch]
                                               : out.channelData(ch)[511];
            EXPECT_NEAR(sample, kRendered + c.added[ch], 1e-4) << "channel " << ch;
        }
    }
}

TEST(RoutingMasterFeed, AMutedSourceAddsExactZerosAndLongCyclesAreServedInPart) {
    MirrorRing mirror;
    RoutingMasterFeed feed(mirror.ring, {QUuid::createUuid(), {{0}, {1}}, 2, 48000}, 2, 1024, 512,
                           48000);
    EXPECT_EQ(feed.busChannels(), 2);
    // The feed serves a cycle longer than its block in part: the mirror plays what it takes.
    AudioBufferListStorage longCycle(2, 10000, true);
    runCycles(feed, mirror, longCycle, 8, 8192);
    // Frame 8191 is the last one served; frame 8192 must still hold exactly the rendered value.
    EXPECT_NEAR(longCycle.channelData(0)[8191 * 2], kRendered + kLeft, 1e-4);
    EXPECT_EQ(longCycle.channelData(0)[8192 * 2], kRendered);

    feed.mixer().setGain(0.0f, 0, true);
    AudioBufferListStorage out(2, 512, true);
    runCycles(feed, mirror, out, 1);
    // The cycle is written out by hand because play() builds a vector, which the allocation guard
    // below would count if runCycles were called inside it.
    mirror.play(512);
    std::fill_n(out.channelData(0), 512 * 2, kRendered);
    {
        tavrin::test::RealtimeGuard guard;
        feed.addMasterMix(&out.list());
        EXPECT_EQ(guard.allocations(), 0u);
    }
    for (std::uint32_t i = 0; i < 512 * 2; ++i)
        ASSERT_EQ(out.channelData(0)[i], kRendered);
}

TEST(RoutingMasterFeed, NothingHappensWithoutUsableBuffers) {
    MirrorRing mirror;
    RoutingMasterFeed feed(mirror.ring, {QUuid::createUuid(), {{0}, {1}}, 2, 48000}, 2, 1024, 512,
                           48000);
    platform::audio::AudioBufferList empty;
    feed.addMasterMix(&empty);
    float sample = kRendered;
    // Two channels in 4 bytes is half a frame, so not even one frame fits. The feed must leave
    // both the sample and the ring's read position alone, or audio would be consumed without being
    // heard.
    platform::audio::AudioBuffer tooSmall{2, 4, &sample};
    platform::audio::AudioBufferList list{1, &tooSmall};
    const auto before = ringBufferReadPosition(mirror.ring);
    feed.addMasterMix(&list);
    EXPECT_EQ(sample, kRendered);
    EXPECT_EQ(ringBufferReadPosition(mirror.ring), before);
}

// The feed aims at the fill its unit chose, whatever the device's buffer: a target
// derived again from a large buffer would double the latency past what was primed.
TEST(RoutingMasterFeed, AimsAtTheFillItIsGivenAndPrimesIt) {
    struct Case {
        std::int64_t fill, quantum;
        double target;
        // Frames available straight after construction, before the mirror has played anything. A
        // fill of 600 is kept as it is and not rounded to the 512 quantum, while a fill of zero or
        // less primes nothing and aims at 1.
        std::uint32_t primed;
    };
    const Case cases[] = {
        {8192, 16384, 8192, 8192}, // a 16384-frame slot buffer: 8192, not 16384
        {8192, 4096, 8192, 8192},  {1024, 256, 1024, 1024}, {600, 512, 600, 600}, {0, 512, 1, 0},
        {-5, 512, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << c.fill << ", quantum " << c.quantum);
        MirrorRing mirror;
        RoutingMasterFeed feed(mirror.ring, {QUuid::createUuid(), {{0}, {1}}, 2, 48000}, 2, c.fill,
                               c.quantum, 48000);
        EXPECT_EQ(feed.render().statsSnapshot().fillTarget, c.target);
        EXPECT_EQ(feed.render().floorTarget(), c.target);
        EXPECT_EQ(feed.render().statsSnapshot().fillAvg, c.target);
        EXPECT_EQ(feed.render().quantumFrames(), double(c.quantum));
        EXPECT_EQ(ringBufferAvailableFrames(mirror.ring), c.primed);
    }
}
