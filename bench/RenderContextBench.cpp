#include "BenchSupport.h"
#include "engine/realtime/EffectChain.h"
#include "engine/realtime/FrameRing.h"
#include "engine/realtime/RenderContext.h"

#include <cmath>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

// One output cycle of 512 stereo frames through an empty chain, the capture leg
// delivering on the chain's clock. Arg: device rate in Hz (48000 locks at ratio 1;
// 44100 resamples every cycle).
void BM_RenderContextPull(benchmark::State& state) {
    const double deviceRate = double(state.range(0));
    tavrin::FrameRing* ring = tavrin::ringBufferCreate(32768, 2);
    tavrin::EffectChain chain;
    tavrin::RenderContext context(ring, &chain, 2, 48000.0, deviceRate, kBlock, 1024);
    context.primeSilence(1024);
    std::vector<float> feed(8192 * 2), out(kBlock * 2);
    for (std::size_t i = 0; i < feed.size(); ++i)
        feed[i] = float(0.5 * std::sin(double(i) * 0.01));
    const double perCycle = double(kBlock) * 48000.0 / deviceRate;
    double owed = 0.0;
    for (auto _ : state) {
        context.pull(out.data(), kBlock);
        owed += perCycle;
        const auto frames = std::uint32_t(owed);
        tavrin::ringBufferWrite(ring, feed.data(), frames);
        owed -= frames;
        benchmark::DoNotOptimize(out.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
    state.counters["locked"] = context.statsSnapshot().locked ? 1 : 0;
    tavrin::ringBufferDestroy(ring);
}
BENCHMARK(BM_RenderContextPull)->Arg(48000)->Arg(44100)->ArgName("deviceRate");

} // namespace
