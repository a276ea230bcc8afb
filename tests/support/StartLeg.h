#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <gtest/gtest.h>
#include <optional>

namespace tavrin::test {

/// Starts a capture leg and returns its answer, which must come without waiting (the
/// stepped server answers at once); a leg still waiting fails the test.
inline bool startLeg(EngineInputSource& leg, FrameRing* ring, double sampleRate = 48000,
                     std::int64_t channels = 2) {
    std::optional<bool> answer;
    leg.startAsync(ring, sampleRate, channels, [&answer](bool started) { answer = started; });
    if (!answer)
        ADD_FAILURE() << "the leg is still waiting";
    return answer.value_or(false);
}

} // namespace tavrin::test
