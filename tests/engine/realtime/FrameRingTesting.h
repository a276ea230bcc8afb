#pragma once

#include "engine/realtime/FrameRing.h"

#include <memory>

namespace tavrin::test {

/// Frees a ring made with ringBufferCreate.
struct RingDeleter {
    void operator()(FrameRing* ring) const { ringBufferDestroy(ring); }
};
using RingPtr = std::unique_ptr<FrameRing, RingDeleter>;

} // namespace tavrin::test
