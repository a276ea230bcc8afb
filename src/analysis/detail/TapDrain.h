#pragma once

#include "analysis/SpectrumTap.h"

#include <algorithm>
#include <cstdint>

namespace tavrin::detail {

/// Empties `tap` into `consume(buffer, frames)` in reads of at most `maxFrames`, until the
/// ring reports nothing more or a read comes back empty. Returns the frames consumed.
/// [the tap's worker]
template <typename Consume>
std::int64_t drainTap(const SpectrumTap& tap, float* buffer, std::uint32_t maxFrames,
                      Consume&& consume) {
    std::int64_t total = 0;
    for (std::uint32_t waiting = tap.available(); waiting > 0; waiting = tap.available()) {
        const std::uint32_t got = tap.read(buffer, std::min(waiting, maxFrames));
        if (got == 0)
            break;
        consume(buffer, got);
        total += got;
    }
    return total;
}

} // namespace tavrin::detail
