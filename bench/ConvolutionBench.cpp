#include "BenchSignals.h"
#include "BenchSupport.h"
#include "engine/dsp/FlushToZero.h"
#include "engine/effects/ConvolutionEffect.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

using tavrin::bench::decayingNoise;

// Stereo 48 kHz in 512-frame blocks through a settled, enabled stage. Args: response
// length in milliseconds, response channels (2: stereo, 4: true stereo).
void BM_Convolution(benchmark::State& state) {
    const auto length = std::size_t(double(state.range(0)) * 48.0);
    const auto responseChannels = int(state.range(1));
    tavrin::ImpulseResponse ir;
    ir.sampleRate = tavrin::bench::kBenchRate;
    for (int c = 0; c < responseChannels; ++c)
        ir.channels.push_back(decayingNoise(length, unsigned(c + 1)));
    tavrin::ConvolutionEffect effect;
    effect.prepare(2, tavrin::bench::kBenchRate, 4096);
    effect.setImpulse(ir);
    effect.rebuildImpulse();
    effect.setEnabled(true);
    effect.reset();

    std::vector<float> source(kBlock * 2), block(kBlock * 2);
    std::mt19937 random(9);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& s : source)
        s = uniform(random);
    block = source;
    // As in an IO proc; and every iteration starts from the same input, so the level
    // neither grows nor decays towards denormals.
    tavrin::enableFlushToZero();
    // Fill the delay line so every partition is in use.
    for (std::size_t i = 0; i < length / kBlock + 2; ++i)
        effect.process(block.data(), kBlock, 2);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        effect.process(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}
BENCHMARK(BM_Convolution)
    ->Args({100, 2})
    ->Args({500, 2})
    ->Args({1000, 2})
    ->Args({1000, 4})
    ->Args({2730, 2})
    ->ArgNames({"ms", "channels"});

} // namespace
