#pragma once

// A small lilv loop that runs one LV2 plug-in as a black box for side-by-side
// measurements: every control input at its declared default unless set by symbol,
// empty atom sequences on atom ports, separate (non-interleaved) audio buffers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::bench {

class LV2BenchHost {
public:
    /// Loads `uri` at `sampleRate` for blocks of up to `maxFrames`; check isValid().
    LV2BenchHost(const std::string& uri, double sampleRate, std::uint32_t maxFrames);
    ~LV2BenchHost();
    LV2BenchHost(const LV2BenchHost&) = delete;
    LV2BenchHost& operator=(const LV2BenchHost&) = delete;

    bool isValid() const;
    /// False when the plug-in has no control input with that symbol.
    bool setControl(const std::string& symbol, float value);
    /// Activates on first use. Audio inputs and outputs in port order.
    void run(std::uint32_t frames);
    std::vector<float*> audioInputs();
    std::vector<float*> audioOutputs();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::bench
