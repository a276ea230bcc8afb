/*
 * Turns captured float buffers into interleaved left and right pairs, limiting the frame count by
 * the bytes present before a sample is read. The number of buffers picks the layout: a single one
 * is walked with its channel count as the stride, several are read side by side.
 */
#include "devices/CopyCapturedFrames.h"

#include <algorithm>

namespace tavrin {

namespace {

inline void mapPair(float c1, float c2, InputChannelMode mode, float& left, float& right) noexcept {
    switch (mode) {
    case InputChannelMode::stereo:
        left = c1;
        right = c2;
        return;
    case InputChannelMode::left:
        left = right = c1;
        return;
    case InputChannelMode::right:
        left = right = c2;
        return;
    case InputChannelMode::monoMix:
        // Halving keeps the mix in range: 1.0 and 1.0 give 1.0, while 1.0 and -1.0 cancel to 0.
        left = right = (c1 + c2) * 0.5f;
        return;
    }
    // A mode outside the four cases is treated as stereo.
    left = c1;
    right = c2;
}

} // namespace

std::uint32_t copyCapturedFrames(const platform::audio::AudioBufferList& list, float* destination,
                                 std::uint32_t frames, InputChannelMode mode) noexcept {
    if (list.numberBuffers == 0 || list.buffers == nullptr || destination == nullptr)
        return 0;
    if (list.numberBuffers == 1) {
        const auto& b = list[0];
        const std::uint32_t c = b.numberChannels;
        if (c == 0 || b.data == nullptr || std::uint64_t(b.dataByteSize) < std::uint64_t(c) * 4)
            return 0;
        // Only whole frames count: six channels take 24 bytes a frame, so 1000 bytes give 41
        // frames and the last 16 bytes are ignored.
        const std::uint32_t n =
            std::min<std::uint64_t>(frames, b.dataByteSize / (std::uint64_t(c) * 4));
        const auto* s = static_cast<const float*>(b.data);
        for (std::uint32_t i = 0; i < n; ++i) {
            float left, right;
            if (c == 1) {
                // The mode is not consulted for mono, as index + 1 would be the next frame's
                // sample.
                left = right = s[i];
            } else {
                mapPair(s[std::size_t(i) * c], s[std::size_t(i) * c + 1], mode, left, right);
            }
            destination[2 * std::size_t(i)] = left;
            destination[2 * std::size_t(i) + 1] = right;
        }
        return n;
    }
    const auto& first = list[0];
    const auto& second = list[1];
    const auto* s1 = static_cast<const float*>(first.data);
    const auto* s2 = static_cast<const float*>(second.data);
    // Left mode never reads the second buffer, so that buffer's length must not shorten the copy.
    const bool readsSecond = s2 != nullptr && mode != InputChannelMode::left;
    std::uint32_t n = std::min<std::uint32_t>(frames, first.dataByteSize / 4);
    if (n == 0)
        return 0;
    if (readsSecond)
        n = std::min<std::uint32_t>(n, second.dataByteSize / 4);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float c1 = s1 != nullptr ? s1[i] : 0.0f;
        const float c2 = readsSecond ? s2[i] : c1;
        float left, right;
        mapPair(c1, c2, mode, left, right);
        destination[2 * std::size_t(i)] = left;
        destination[2 * std::size_t(i) + 1] = right;
    }
    return n;
}

} // namespace tavrin
