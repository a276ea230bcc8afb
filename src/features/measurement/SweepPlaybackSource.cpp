/*
 * Feeds the sweep to the engine's ring from inside the render call, as identical left and right
 * samples. start() rewinds the shared position, and each renderInto() continues from it and stores
 * how far it got.
 */
#include "features/measurement/SweepPlaybackSource.h"

#include <algorithm>
#include <array>

namespace tavrin {

SweepPlaybackSource::SweepPlaybackSource(RoomMeasurement::SweepSignal sweep)
    : sweep_(std::move(sweep)) {}

// A refused start leaves the position as it was.
bool SweepPlaybackSource::start(FrameRing* ring, double, std::int64_t channels) {
    if (channels != 2 || ring == nullptr || ringBufferChannelCount(ring) != 2)
        return false;
    position_.store(0, std::memory_order_relaxed);
    return true;
}

void SweepPlaybackSource::renderInto(FrameRing* ring, std::uint32_t frames) noexcept {
    // Staged on the render's stack in small pieces: nothing to allocate or to free.
    constexpr std::uint32_t kPiece = 256;
    std::array<float, 2 * kPiece> piece{};
    std::int64_t position = position_.load(std::memory_order_relaxed);
    const auto count = static_cast<std::int64_t>(sweep_.samples.size());
    while (frames > 0) {
        const std::uint32_t n = std::min(frames, kPiece);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int64_t index = position + i;
            // Past the end the index keeps growing and silence is written.
            const float sample = index < count ? sweep_.samples[std::size_t(index)] : 0.0f;
            piece[2 * std::size_t(i)] = sample;
            piece[2 * std::size_t(i) + 1] = sample;
        }
        const std::uint32_t written = ringBufferWrite(ring, piece.data(), n);
        // Advances only by what the ring took, so after a short write the next call resumes at the
        // first unwritten sample.
        position += written;
        frames -= n;
        if (written < n)
            break;
    }
    position_.store(position, std::memory_order_relaxed);
}

} // namespace tavrin
