#pragma once

#include "engine/realtime/FrameRing.h"

#include <cstdint>
#include <memory>

namespace tavrin {

/// The pull side of one analysis ring of the chain: read() copies frames out, oldest
/// first, available() says how many wait. A frame is one sample per channel of the ring
/// (one for the mono EQ taps, two interleaved for the stereo output taps).
///
/// The tap shares ownership of the stage that owns the ring, so the ring cannot be freed
/// while a worker still reads it; the ring captured when the tap is made is the one read,
/// even if the engine later builds a new stage. A tap over no ring reads nothing.
///
/// Threading: the ring has one consumer; read() and discardAvailable() on the worker
/// that owns the tap; available() from any thread. Copyable: copies share the ring.
class SpectrumTap {
public:
    SpectrumTap() = default;
    /// `owner` keeps `ring` alive (the stage that made it); either may be null.
    SpectrumTap(std::shared_ptr<const void> owner, FrameRing* ring);

    /// Copies up to `frames` frames into `dst`, zero-filling the rest of the requested
    /// span, and returns the frames copied (0 without a ring).
    std::uint32_t read(float* dst, std::uint32_t frames) const noexcept;
    std::uint32_t available() const noexcept;
    /// Drops every frame waiting, so that the next read starts with fresh audio.
    void discardAvailable() const noexcept;
    bool hasRing() const noexcept { return ring_ != nullptr; }

private:
    std::shared_ptr<const void> owner_;
    FrameRing* ring_ = nullptr;
};

} // namespace tavrin
