#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <cstdint>
#include <vector>

namespace tavrin::test {

/// A capture leg that refuses or accepts to start, writes nothing, and counts its stops;
/// `taps` are the taps it says mute what they hear.
class StubInputSource final : public ImmediateInputSource {
public:
    explicit StubInputSource(bool starts)
        : starts_(starts) {}
    bool start(FrameRing*, double, std::int64_t) override { return starts_; }
    void stop() override { ++stops; }
    bool runsAhead() const override { return ahead; }
    std::vector<std::uint32_t> mutingTaps() const override { return taps; }
    int stops = 0;
    bool ahead = false;
    std::vector<std::uint32_t> taps;

private:
    bool starts_;
};

} // namespace tavrin::test
