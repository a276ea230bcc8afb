#pragma once

#include "analysis/MeterAnalysis.h"
#include "analysis/RepeatingTimer.h"
#include "analysis/SpectrumTap.h"

#include <functional>
#include <memory>

namespace tavrin::detail {

/// The output meter's worker: every 33 ms (first after 50 ms) on the queue
/// "com.quarrowhill.tavrin.meter" it drains the meter tap through a MeterAnalysis and
/// publishes one tick, also when no frame arrived, so that peaks keep falling in silence.
///
/// Threading: made, started and stopped on the main thread; tick() runs on the worker's
/// queue (tests call it directly instead of starting the timer). stop() waits for a
/// tick in progress. Allocation: the read buffer (8192 stereo frames) at construction.
class MeterWorker {
public:
    static constexpr std::uint32_t kReadFrames = 8192;
    using Publish = std::function<void(const MeterTick&)>;

    MeterWorker(SpectrumTap tap, double sampleRate, Publish publish);
    ~MeterWorker();

    void start();
    void stop();
    void tick();
    const MeterAnalysis& analysis() const { return analysis_; }

private:
    SpectrumTap tap_;
    MeterAnalysis analysis_;
    Publish publish_;
    std::unique_ptr<float[]> readBuf_;
    RepeatingTimer timer_;
};

} // namespace tavrin::detail
