#include "platform/audio/pipewire/TapDownmix.h"

#include <algorithm>
#include <charconv>

namespace tavrin::platform::audio::pipewire {

TapRoute tapRouteOf(std::string_view channel, std::size_t index) {
    const auto one = [](TapInput input) {
        return TapRoute{{input}, 1};
    };
    if (channel == "MONO")
        return one(TapInput::both);
    if (channel == "FL")
        return one(TapInput::left);
    if (channel == "FR")
        return one(TapInput::right);
    if (channel == "LFE" || channel == "LFE2")
        return {};
    if (channel.empty() || channel.substr(0, 3) == "AUX") {
        std::size_t n = index;
        if (!channel.empty()) {
            const auto digits = channel.substr(3);
            if (std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc{})
                return {};
        }
        return one(n % 2 == 0 ? TapInput::left : TapInput::right);
    }
    // Left and right of centre sit on their side; every other C is a centre.
    if (channel == "FLC")
        return one(TapInput::otherLeft);
    if (channel == "FRC")
        return one(TapInput::otherRight);
    switch (channel.back()) {
    case 'C':
        return one(TapInput::centre);
    case 'L':
        return one(TapInput::otherLeft);
    case 'R':
        return one(TapInput::otherRight);
    default:
        return {};
    }
}

void mixTapDown(const std::array<const float*, kTapInputs>& inputs, std::uint32_t frames,
                float* out) noexcept {
    // The left and right inputs go in at unity on their own side only: each is written
    // straight to its side (silence when not linked) instead of being added to a block
    // zeroed first, one pass less over every tap's block in every cycle, the same sums.
    static_assert(kTapInputGains[0].left == 1.0f && kTapInputGains[0].right == 0.0f);
    static_assert(kTapInputGains[1].left == 0.0f && kTapInputGains[1].right == 1.0f);
    const float* left = inputs[0];
    const float* right = inputs[1];
    if (left != nullptr && right != nullptr) {
        // The usual stereo stream: one interleaving pass over both sides.
        for (std::uint32_t f = 0; f < frames; ++f) {
            out[2 * std::size_t(f)] = left[f];
            out[2 * std::size_t(f) + 1] = right[f];
        }
    } else {
        for (std::size_t side = 0; side < 2; ++side) {
            const float* in = inputs[side];
            if (in == nullptr)
                for (std::uint32_t f = 0; f < frames; ++f)
                    out[2 * std::size_t(f) + side] = 0.0f;
            else
                for (std::uint32_t f = 0; f < frames; ++f)
                    out[2 * std::size_t(f) + side] = in[f];
        }
    }
    for (std::size_t i = 2; i < kTapInputs; ++i) {
        const float* in = inputs[i];
        if (in == nullptr)
            continue;
        const auto gains = kTapInputGains[i];
        // A zero gain is skipped, not multiplied: 0·inf would put a NaN on the other side.
        if (gains.left != 0.0f)
            for (std::uint32_t f = 0; f < frames; ++f)
                out[2 * std::size_t(f)] += gains.left * in[f];
        if (gains.right != 0.0f)
            for (std::uint32_t f = 0; f < frames; ++f)
                out[2 * std::size_t(f) + 1] += gains.right * in[f];
    }
}

} // namespace tavrin::platform::audio::pipewire
