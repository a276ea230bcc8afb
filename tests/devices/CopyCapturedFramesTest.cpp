/*
 * Checks how captured buffers, interleaved or one for each channel, become interleaved stereo
 * frames. Tests describe the input with Captured, run it through copy and compare the floats that
 * come out. The first two channels are used and further ones ignored, and the frame count is
 * limited by both the data present and the destination's capacity.
 */
#include "devices/CopyCapturedFrames.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavrin;
using platform::audio::AudioBuffer;
using platform::audio::AudioBufferList;

namespace {

/// A buffer list over caller-owned vectors; a null entry gives a buffer without data.
struct Captured {
    std::vector<AudioBuffer> buffers;
    AudioBufferList list;

    explicit Captured(std::vector<std::pair<std::vector<float>*, std::uint32_t>> description) {
        // Sizes are in bytes, 4 for each float. An entry without data still claims 16 bytes, so
        // its size alone does not give it away.
        for (auto& [data, channels] : description)
            buffers.push_back({channels, data ? std::uint32_t(data->size() * 4) : 16u,
                               data ? data->data() : nullptr});
        // The list points into buffers, so a later change to a buffer is seen through it, as some
        // tests need for dataByteSize. A copied Captured would still point at the original's
        // buffers.
        list = {std::uint32_t(buffers.size()), buffers.data()};
    }
};

std::vector<float> copy(const AudioBufferList& list, std::uint32_t capacity, InputChannelMode mode,
                        std::uint32_t* frames = nullptr) {
    // Filled with -9, a value no test expects, so a frame that is counted but not written shows
    // up.
    std::vector<float> out(std::size_t(capacity) * 2, -9.0f);
    const auto n = copyCapturedFrames(list, out.data(), capacity, mode);
    if (frames)
        *frames = n;
    out.resize(std::size_t(n) * 2);
    return out;
}

} // namespace

TEST(CopyCapturedFramesTest, InterleavedChannelModes) {
    // Two frames of six channels. The mix is the mean of the first two channels: (1 + 2) / 2 =
    // 1.5.
    std::vector<float> six = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16};
    Captured c({{&six, 6}});
    const struct {
        InputChannelMode mode;
        std::vector<float> expected;
    } cases[] = {
        {InputChannelMode::stereo, {1, 2, 11, 12}},
        {InputChannelMode::left, {1, 1, 11, 11}},
        {InputChannelMode::right, {2, 2, 12, 12}},
        {InputChannelMode::monoMix, {1.5f, 1.5f, 11.5f, 11.5f}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(copy(c.list, 16, k.mode), k.expected) << int(k.mode);

    std::vector<float> mono = {0.25f, -0.5f};
    Captured m({{&mono, 1}});
    // With a single channel there is no right one to pick, so it serves both sides.
    EXPECT_EQ(copy(m.list, 16, InputChannelMode::right),
              (std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f}));

    std::vector<float> pair = {1.0f, 0.0f};
    Captured p({{&pair, 2}});
    EXPECT_EQ(copy(p.list, 16, InputChannelMode::monoMix), (std::vector<float>{0.5f, 0.5f}));
}

TEST(CopyCapturedFramesTest, NonInterleavedBuffersAndMissingData) {
    std::vector<float> c1 = {1, 2, 3}, c2 = {10, 20, 30}, c3 = {7, 7, 7}, c4 = {8, 8, 8};
    Captured four({{&c1, 1}, {&c2, 1}, {&c3, 1}, {&c4, 1}});
    EXPECT_EQ(copy(four.list, 16, InputChannelMode::stereo),
              (std::vector<float>{1, 10, 2, 20, 3, 30}));

    // The first buffer stands in for the missing second one, so the mix stays at 1, 2, 3 and does
    // not drop to half.
    Captured nullSecond({{&c1, 1}, {nullptr, 1}});
    EXPECT_EQ(copy(nullSecond.list, 16, InputChannelMode::stereo),
              (std::vector<float>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(copy(nullSecond.list, 16, InputChannelMode::right),
              (std::vector<float>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(copy(nullSecond.list, 16, InputChannelMode::monoMix),
              (std::vector<float>{1, 1, 2, 2, 3, 3}));

    Captured nullFirst({{nullptr, 1}, {&c2, 1}});
    // Twelve bytes are three floats, matching c2. A missing first buffer turns into silence,
    // unlike a missing second one.
    nullFirst.buffers[0].dataByteSize = 12;
    EXPECT_EQ(copy(nullFirst.list, 16, InputChannelMode::stereo),
              (std::vector<float>{0, 10, 0, 20, 0, 30}));
}

TEST(CopyCapturedFramesTest, AShortSecondBufferBoundsTheFrameCount) {
    // Eight frames against two: stopping at the shorter buffer keeps the copy from reading past
    // its end.
    std::vector<float> longer(8, 1.0f), shorter = {2.0f, 2.0f};
    Captured c({{&longer, 1}, {&shorter, 1}});
    std::uint32_t n = 0;
    EXPECT_EQ(copy(c.list, 16, InputChannelMode::stereo, &n), (std::vector<float>{1, 2, 1, 2}));
    EXPECT_EQ(n, 2u);
    copy(c.list, 16, InputChannelMode::left, &n);
    EXPECT_EQ(n, 8u) << "mode left reads only the first buffer";
}

TEST(CopyCapturedFramesTest, NothingUsableGivesZeroFrames) {
    std::vector<float> six(6, 1.0f);
    Captured sixBytes({{&six, 2}});
    // A stereo frame takes 8 bytes, so 6 bytes hold no whole frame.
    sixBytes.buffers[0].dataByteSize = 6;
    EXPECT_EQ(copy(sixBytes.list, 16, InputChannelMode::stereo).size(), 0u);

    Captured noData({{nullptr, 2}});
    EXPECT_EQ(copy(noData.list, 16, InputChannelMode::stereo).size(), 0u);
    // Zero channels must give zero frames and not a division by zero.
    Captured zeroChannels({{&six, 0}});
    EXPECT_EQ(copy(zeroChannels.list, 16, InputChannelMode::stereo).size(), 0u);
    AudioBufferList empty;
    EXPECT_EQ(copy(empty, 16, InputChannelMode::stereo).size(), 0u);

    // 2048 floats are 1024 stereo frames, twice the capacity passed below.
    std::vector<float> big(2048, 0.5f);
    Captured c({{&big, 2}});
    std::uint32_t n = 0;
    copy(c.list, 512, InputChannelMode::stereo, &n);
    EXPECT_EQ(n, 512u) << "truncated to the destination's capacity";
}
