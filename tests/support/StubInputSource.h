#pragma once

#include "engine/realtime/EngineInputSource.h"

#include <cstdint>
#include <vector>

namespace tavrin::test {

/// A capture leg that refuses or accepts to start, writes nothing itself (`ring` is the one it
/// was started on, for a test to write), and counts its stops; `taps` are the taps it says
/// mute what they hear, `leads` whether the server runs it ahead of the output.
class StubInputSource final : public ImmediateInputSource {
public:
    explicit StubInputSource(bool starts)
        : starts_(starts) {}
    bool start(FrameRing* into, double, std::int64_t) override {
        ring = into;
        return starts_;
    }
    void stop() override { ++stops; }
    bool runsAhead() const override { return ahead; }
    std::vector<std::uint32_t> mutingTaps() const override { return taps; }
    bool leadsOutput(std::uint32_t, std::uint64_t) const override { return leads; }
    int stops = 0;
    bool ahead = false;
    bool leads = true;
    FrameRing* ring = nullptr;
    std::vector<std::uint32_t> taps;

private:
    bool starts_;
};

} // namespace tavrin::test
