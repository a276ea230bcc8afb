#include "analysis/SpectrumTap.h"

#include "engine/realtime/TapRing.h"

#include <algorithm>
#include <array>

namespace tavrin {

SpectrumTap::SpectrumTap(std::shared_ptr<const void> owner, FrameRing* ring)
    : owner_(std::move(owner))
    , ring_(ring) {}

std::uint32_t SpectrumTap::read(float* dst, std::uint32_t frames) const noexcept {
    return drainTapRing(dst, frames, ring_);
}

std::uint32_t SpectrumTap::available() const noexcept {
    return tapRingAvailableFrames(ring_);
}

void SpectrumTap::discardAvailable() const noexcept {
    // Reading (not resetting) keeps the ring's one-consumer rule: the render thread may
    // be writing into it right now.
    std::array<float, 1024> sink;
    const std::uint32_t channels = ringBufferChannelCount(ring_);
    if (channels == 0)
        return;
    const std::uint32_t chunk = std::uint32_t(sink.size()) / channels;
    std::uint32_t left = available();
    while (left > 0) {
        const std::uint32_t got = read(sink.data(), std::min(left, chunk));
        if (got == 0)
            break;
        left -= got;
    }
}

} // namespace tavrin
