/*
 * Checks how named channels reach the tap's inputs and how those inputs become one interleaved
 * stereo pair. The helper passes each channel through tapRouteOf, adds its level into a one-frame
 * port and gives mixTapDown the linked ports, with null for the rest; the layout table compares
 * the result with sums written out by hand. The other two tests take the halves apart: one calls
 * mixTapDown directly over 256 frames, the other looks at tapRouteOf alone. A failure in the
 * layout table can thus be traced to the mix or to the routing.
 */
#include "platform/audio/pipewire/TapDownmix.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrin::platform::audio::pipewire {
namespace {

/// One stream's channels at their levels, routed and summed at the tap's ports as the
/// daemon sums links, then mixed down: what the tap hears.
std::pair<float, float> tapHears(const std::vector<std::pair<std::string, float>>& channels) {
    std::array<std::vector<float>, kTapInputs> ports;
    std::array<bool, kTapInputs> linked{};
    // One silent frame per port, so the sums below start from zero.
    for (auto& port : ports)
        port.assign(1, 0.0f);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const auto route = tapRouteOf(channels[i].first, i);
        // The count may be zero: an LFE channel then adds nothing and links no port.
        for (std::uint8_t r = 0; r < route.count; ++r) {
            const auto input = std::size_t(route.inputs[r]);
            ports[input][0] += channels[i].second;
            // Linking goes by the route, not the level. A channel at level 0 still gives
            // mixTapDown a buffer of zeros, while a port no channel reaches stays null, so the
            // table covers both kinds of silent input.
            linked[input] = true;
        }
    }
    std::array<const float*, kTapInputs> in{};
    for (std::size_t i = 0; i < kTapInputs; ++i)
        in[i] = linked[i] ? ports[i].data() : nullptr;
    // Starting away from zero shows an output left unwritten: the lone LFE case passes only null
    // inputs and still expects 0 on both sides.
    float out[2] = {-1.0f, -1.0f};
    mixTapDown(in, 1, out);
    return {out[0], out[1]};
}

// Taken from the code under test, so the table checks where the gain is applied, not its value.
constexpr float g = kTapSideGain;

// The order of the channels matters, since the place of each one is the index given to tapRouteOf.
struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, float>> channels;
    float left;
    float right;
};

TEST(TapDownmixTest, EachLayoutIsHeardWithItsDownmixGains) {
    const std::vector<LayoutCase> cases = {
        {"stereo", {{"FL", 0.3f}, {"FR", -0.6f}}, 0.3f, -0.6f},
        {"mono at unity on both sides", {{"MONO", 0.5f}}, 0.5f, 0.5f},
        {"5.1 centre alone is a phantom centre",
         {{"FL", 0}, {"FR", 0}, {"FC", 1.0f}, {"LFE", 0}, {"RL", 0}, {"RR", 0}},
         g,
         g},
        {"5.1 LFE is left out",
         {{"FL", 0}, {"FR", 0}, {"FC", 0}, {"LFE", 1.0f}, {"RL", 0}, {"RR", 0}},
         0.0f,
         0.0f},
        {"5.1 rears on their sides",
         {{"FL", 0}, {"FR", 0}, {"FC", 0}, {"LFE", 0}, {"RL", 1.0f}, {"RR", -1.0f}},
         g,
         -g},
        {"5.1 side layout",
         {{"FL", 0.2f}, {"FR", 0.1f}, {"FC", 0.4f}, {"LFE", 0.9f}, {"SL", 0.3f}, {"SR", -0.5f}},
         0.2f + g * (0.4f + 0.3f),
         0.1f + g * (0.4f - 0.5f)},
        {"7.1 full scale on every channel",
         {{"FL", 1}, {"FR", 1}, {"FC", 1}, {"LFE", 1}, {"RL", 1}, {"RR", 1}, {"SL", 1}, {"SR", 1}},
         1.0f + 3 * g,
         1.0f + 3 * g},
        {"7.1 sides and rears",
         {{"FL", 0},
          {"FR", 0},
          {"FC", 0},
          {"LFE", 0},
          {"RL", 0.25f},
          {"RR", 0.5f},
          {"SL", 0.125f},
          {"SR", -0.25f}},
         g * 0.375f,
         g * 0.25f},
        {"a lone centre channel, neither side linked", {{"FC", 0.5f}}, g * 0.5f, g * 0.5f},
        {"a lone LFE, nothing linked", {{"LFE", 1.0f}}, 0.0f, 0.0f},
        {"channels without positions pair up",
         {{"AUX0", 0.1f}, {"AUX1", 0.2f}, {"AUX2", 0.3f}, {"AUX3", 0.4f}},
         0.4f,
         0.6f},
    };
    // In "7.1 sides and rears", the left output gets g * (0.25 + 0.125) = g * 0.375 and the right
    // g * (0.5 - 0.25) = g * 0.25. The AUX channels alternate sides at unity: 0.1 + 0.3 on the
    // left, 0.2 + 0.4 on the right.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [left, right] = tapHears(c.channels);
        EXPECT_NEAR(left, c.left, 1e-6f);
        EXPECT_NEAR(right, c.right, 1e-6f);
    }
}

TEST(TapDownmixTest, AStereoStreamIsHeardBitForBit) {
    // Values with every mantissa bit in use: any gain but exact unity would change one.
    std::vector<float> left, right;
    for (int i = 0; i < 256; ++i) {
        left.push_back(std::nextafter(float(std::sin(i * 0.37)), 2.0f));
        right.push_back(-std::nextafter(float(std::cos(i * 0.11)) / 3.0f, 2.0f));
    }
    // The other inputs are linked but silent (another stream paused), or not linked at all.
    const std::vector<float> silence(left.size(), 0.0f);
    // The cast is needed because a braced list of a pointer and a bare nullptr has no common type
    // to deduce.
    for (const float* other : {silence.data(), static_cast<const float*>(nullptr)}) {
        std::vector<float> out(2 * left.size());
        // The list is positional: it relies on TapInput::left and TapInput::right being the first
        // two indexes.
        mixTapDown({left.data(), right.data(), other, other, other, other},
                   std::uint32_t(left.size()), out.data());
        for (std::size_t f = 0; f < left.size(); ++f) {
            ASSERT_EQ(out[2 * f], left[f]) << f;
            ASSERT_EQ(out[2 * f + 1], right[f]) << f;
        }
    }
}

TEST(TapDownmixTest, ChannelsAreRoutedByPosition) {
    // The index counts only when the name gives no position: "AUX5" at index 0 goes right by its
    // own odd number, while the empty name at index 2 goes left by its even index. "AUXX" and
    // "UNK" have no number or known position and get no input at all.
    struct RouteCase {
        const char* channel;
        std::size_t index;
        std::vector<TapInput> inputs;
    };
    const std::vector<RouteCase> routes = {
        {"FL", 0, {TapInput::left}},
        {"FR", 1, {TapInput::right}},
        {"MONO", 0, {TapInput::both}},
        {"FC", 2, {TapInput::centre}},
        {"RC", 4, {TapInput::centre}},
        {"LFE", 3, {}},
        {"LFE2", 9, {}},
        {"SL", 6, {TapInput::otherLeft}},
        {"RR", 5, {TapInput::otherRight}},
        {"FLC", 6, {TapInput::otherLeft}},
        {"FRC", 7, {TapInput::otherRight}},
        {"AUX5", 0, {TapInput::right}},
        {"", 2, {TapInput::left}},
        {"AUXX", 0, {}},
        {"UNK", 0, {}},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(r.channel);
        const auto route = tapRouteOf(r.channel, r.index);
        // Stops here on a mismatch, as the loop below would otherwise compare entries beyond the
        // route's count.
        ASSERT_EQ(route.count, r.inputs.size());
        for (std::size_t i = 0; i < r.inputs.size(); ++i)
            EXPECT_EQ(route.inputs[i], r.inputs[i]);
    }
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
