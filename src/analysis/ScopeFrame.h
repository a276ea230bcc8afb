#pragma once

#include <vector>

namespace tavrin {

/// One goniometer point: a stereo sample rotated by 45°, side across, mid up.
struct ScopePoint {
    float x = 0.0f; ///< side, (L − R)/√2
    float y = 0.0f; ///< mid, (L + R)/√2
    bool operator==(const ScopePoint&) const = default;
};

/// One stereo-scope update, handed by value from the scope worker to the main thread.
struct ScopeFrame {
    std::vector<ScopePoint> points; ///< oldest first, at most 2048
    float correlation = 0.0f;       ///< −1 … 1, raw (not eased)
    bool hasSignal = false;
    bool operator==(const ScopeFrame&) const = default;
};

} // namespace tavrin
