#pragma once

#include <cstdint>

namespace tavrin {

/// The format the chain's stages were prepared at.
struct AudioFormat {
    double sampleRate = 48000.0;
    std::int64_t channels = 2;
    /// The longest block process() is handed. The default covers every device quantum
    /// in use (the largest is 4096 frames); longer device requests are split.
    std::int64_t maxBlockFrames = kDefaultMaxBlockFrames;

    static constexpr std::int64_t kDefaultMaxBlockFrames = 4096;

    bool operator==(const AudioFormat&) const = default;
};

} // namespace tavrin
