#include "BenchSupport.h"
#include "engine/realtime/DriftResampler.h"
#include "engine/realtime/FrameRing.h"

#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

// Stereo 48 kHz through the resampler in 512-frame blocks, the ring kept topped up the
// way a capture leg would. Arg: ratio in parts per million above 1.
void BM_DriftResampler(benchmark::State& state) {
    const double ratio = 1.0 + double(state.range(0)) * 1e-6;
    tavrin::FrameRing* ring = tavrin::ringBufferCreate(32768, 2);
    tavrin::DriftResampler resampler(ring, 2, 32768, 1.0);
    std::vector<float> feed(8192 * 2), out(kBlock * 2);
    for (std::size_t i = 0; i < feed.size(); ++i)
        feed[i] = float(0.5 * std::sin(double(i) * 0.01));
    for (auto _ : state) {
        const std::uint32_t room = 8192 - tavrin::ringBufferAvailableFrames(ring);
        tavrin::ringBufferWrite(ring, feed.data(), room);
        resampler.read(out.data(), kBlock, ratio);
        benchmark::DoNotOptimize(out.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
    tavrin::ringBufferDestroy(ring);
}
BENCHMARK(BM_DriftResampler)->Arg(0)->Arg(100)->ArgName("ppm");

} // namespace
