#pragma once

#include "engine/realtime/EngineInputSource.h"

namespace tavrin::test {

/// A capture leg that refuses or accepts to start, writes nothing, and counts its stops.
class StubInputSource final : public ImmediateInputSource {
public:
    explicit StubInputSource(bool starts)
        : starts_(starts) {}
    bool start(FrameRing*, double, std::int64_t) override { return starts_; }
    void stop() override { ++stops; }
    bool runsAhead() const override { return ahead; }
    int stops = 0;
    bool ahead = false;

private:
    bool starts_;
};

} // namespace tavrin::test
