#pragma once

#include "analysis/RepeatingTimer.h"
#include "analysis/ScopeAnalysis.h"
#include "analysis/SpectrumTap.h"

#include <functional>
#include <memory>

namespace tavrin::detail {

/// The stereo scope's worker: every 33 ms (first after 50 ms) on the queue
/// "com.quarrowhill.tavrin.scope" it drains the scope tap into a ScopeAnalysis and
/// publishes its current frame, whether or not frames arrived.
///
/// Threading: made, started and stopped on the main thread; tick() on the worker's
/// queue (tests call it directly). stop() waits for a tick in progress. Allocation: the
/// read buffer (8192 stereo frames) at construction.
class ScopeWorker {
public:
    static constexpr std::uint32_t kReadFrames = 8192;
    using Publish = std::function<void(ScopeFrame)>;

    ScopeWorker(SpectrumTap tap, Publish publish, double sampleRate);
    ~ScopeWorker();

    void start();
    void stop();
    void tick();

private:
    SpectrumTap tap_;
    ScopeAnalysis analysis_;
    Publish publish_;
    std::unique_ptr<float[]> readBuf_;
    RepeatingTimer timer_;
};

} // namespace tavrin::detail
