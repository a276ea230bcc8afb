#include "platform/audio/pipewire/MonitorRing.h"

#include <gtest/gtest.h>
#include <thread>

namespace tavrin::platform::audio::pipewire {
namespace {

std::vector<float> frames(float first, std::size_t count) {
    std::vector<float> v;
    for (std::size_t f = 0; f < count; ++f) {
        v.push_back(first + float(f));
        v.push_back(-(first + float(f)));
    }
    return v;
}

TEST(MonitorRingTest, KeepsTheNewestFramesWhenFull) {
    MonitorRing ring(2, 4);
    ring.push(frames(0, 3).data(), 3);
    ring.push(frames(3, 3).data(), 3);
    EXPECT_EQ(ring.totalFrames(), 6u);
    EXPECT_EQ(ring.take(), frames(2, 4));
    EXPECT_TRUE(ring.take().empty());
    // A write larger than the ring keeps its own tail.
    ring.push(frames(10, 6).data(), 6);
    EXPECT_EQ(ring.take(2), frames(12, 2));
    EXPECT_EQ(ring.take(), frames(14, 2));
}

// A reader that wants only what is new drops the rest, oldest first; what is no more than
// it wants stays.
TEST(MonitorRingTest, KeepingTheNewestDropsWhatStandsBeforeThem) {
    MonitorRing ring(2, 16);
    ring.push(frames(0, 10).data(), 10);
    EXPECT_EQ(ring.keepNewest(4), 6u);
    EXPECT_EQ(ring.keepNewest(4), 0u);
    EXPECT_EQ(ring.keepNewest(8), 0u);
    EXPECT_EQ(ring.take(), frames(6, 4));
    EXPECT_EQ(ring.keepNewest(0), 0u);
    ring.push(frames(10, 3).data(), 3);
    EXPECT_EQ(ring.keepNewest(0), 3u);
    EXPECT_TRUE(ring.take().empty());
}

TEST(MonitorRingTest, AReaderBesideTheWriterSeesFramesInOrderAndWhole) {
    MonitorRing ring(2, 64);
    constexpr int kFrames = 200000;
    std::thread writer([&] {
        for (int f = 0; f < kFrames; f += 16) {
            const auto block = frames(float(f), 16);
            ring.push(block.data(), 16);
        }
    });
    float last = -1;
    bool ordered = true;
    while (last < kFrames - 1 && ordered) {
        // Whether the writer had finished is read before the take, so an empty take
        // after it means the ring is drained, not that the last block is still coming.
        const bool written = ring.totalFrames() == kFrames;
        const auto got = ring.take(24);
        for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
            ordered = ordered && got[i] > last && got[i + 1] == -got[i];
            last = got[i];
        }
        if (written && got.empty())
            break;
    }
    writer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, float(kFrames - 1));
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
