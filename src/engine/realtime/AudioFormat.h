#pragma once

#include <cstdint>

namespace tavrin {

/// The format the chain's stages were prepared at.
struct AudioFormat {
    double sampleRate = 48000.0;
    std::int64_t channels = 2;

    bool operator==(const AudioFormat&) const = default;
};

} // namespace tavrin
