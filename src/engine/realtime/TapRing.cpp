/*
 * Forwards to the ring buffer calls; with a null ring both functions return 0 and dst stays
 * unwritten.
 */
#include "engine/realtime/TapRing.h"

namespace tavrin {

std::uint32_t drainTapRing(float* dst, std::uint32_t frames, FrameRing* ring) {
    if (ring == nullptr)
        return 0;
    return ringBufferRead(ring, dst, frames);
}

std::uint32_t tapRingAvailableFrames(const FrameRing* ring) {
    return ring == nullptr ? 0 : ringBufferAvailableFrames(ring);
}

} // namespace tavrin
