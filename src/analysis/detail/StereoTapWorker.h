#pragma once

#include "analysis/MeterAnalysis.h"
#include "analysis/RepeatingTimer.h"
#include "analysis/ScopeAnalysis.h"
#include "analysis/SpectrumTap.h"
#include "analysis/detail/TapDrain.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tavrin::detail {

/// The worker of an analyser of the stereo output (the meter, the scope): every 33 ms
/// (first after 50 ms) on its own queue it drains the tap into its analysis and
/// publishes one result, whether or not frames arrived, so displays keep moving (peaks
/// keep falling) in silence.
///
/// Threading: made, started and stopped on the main thread; tick() runs on the worker's
/// queue (tests and benchmarks call it directly instead of starting the timer). stop()
/// waits for a tick in progress. Allocation: the read buffer (8192 stereo frames) at
/// construction; a tick allocates only what the analysis result holds.
template <typename Analysis, typename Result>
class StereoTapWorker {
public:
    static constexpr std::uint32_t kReadFrames = 8192;
    using Take = Result (*)(Analysis&);
    using Publish = std::function<void(Result)>;

    StereoTapWorker(std::string label, SpectrumTap tap, double sampleRate, Take take,
                    Publish publish)
        : tap_(std::move(tap))
        , analysis_(sampleRate)
        , take_(take)
        , publish_(std::move(publish))
        , readBuf_(new float[2 * kReadFrames]())
        , timer_(std::move(label), std::chrono::milliseconds(50), std::chrono::milliseconds(33),
                 [this] { tick(); }) {}
    ~StereoTapWorker() { stop(); }

    void start() { timer_.start(); }
    void stop() { timer_.cancel(); }
    void tick() {
        drainTap(tap_, readBuf_.get(), kReadFrames,
                 [&](const float* frames, std::uint32_t n) { analysis_.process(frames, n); });
        if (publish_)
            publish_(take_(analysis_));
    }

private:
    SpectrumTap tap_;
    Analysis analysis_;
    Take take_;
    Publish publish_;
    std::unique_ptr<float[]> readBuf_;
    RepeatingTimer timer_;
};

using MeterWorker = StereoTapWorker<MeterAnalysis, MeterTick>;
using ScopeWorker = StereoTapWorker<ScopeAnalysis, ScopeFrame>;

inline std::unique_ptr<MeterWorker> makeMeterWorker(SpectrumTap tap, double sampleRate,
                                                    MeterWorker::Publish publish) {
    return std::make_unique<MeterWorker>(
        "com.quarrowhill.tavrin.meter", std::move(tap), sampleRate,
        [](MeterAnalysis& a) { return a.takeTick(); }, std::move(publish));
}

inline std::unique_ptr<ScopeWorker> makeScopeWorker(SpectrumTap tap, double sampleRate,
                                                    ScopeWorker::Publish publish) {
    return std::make_unique<ScopeWorker>(
        "com.quarrowhill.tavrin.scope", std::move(tap), sampleRate,
        [](ScopeAnalysis& a) { return a.currentFrame(); }, std::move(publish));
}

} // namespace tavrin::detail
