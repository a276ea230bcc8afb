#pragma once

#include "engine/realtime/FrameRing.h"

#include <memory>
#include <numbers>

namespace tavrin::selfcheck::detail {

inline constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct RingDeleter {
    void operator()(FrameRing* ring) const { ringBufferDestroy(ring); }
};
/// A ring the step owns: destroyed however the step ends.
using RingPtr = std::unique_ptr<FrameRing, RingDeleter>;

} // namespace tavrin::selfcheck::detail
