#pragma once

#include "engine/realtime/FrameRing.h"

#include <cstdint>

/// Reading the chain's analysis taps (the correction layer's pre-EQ tap, the EQ stage's
/// post-EQ tap, the volume stage's taps), any of which may be absent when its ring
/// could not be created.
///
/// Threading: drainTapRing() on the ring's one consumer thread (never a render
/// thread's concern); tapRingAvailableFrames() from any thread.
namespace tavrin {

/// Reads up to `frames` frames into `dst`, zero-filling what the ring does not hold,
/// and returns the frames read; 0 for an absent ring.
std::uint32_t drainTapRing(float* dst, std::uint32_t frames, FrameRing* ring);
/// The ring's fill level; 0 for an absent ring.
std::uint32_t tapRingAvailableFrames(const FrameRing* ring);

} // namespace tavrin
