#include "BenchSupport.h"
#include "engine/dsp/FlushToZero.h"
#include "engine/effects/EQStage.h"

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

// Stereo 48 kHz in 512-frame blocks through the EQ stage, settled. Arg 0: basic mode
// with all three knobs and the tilt in use; arg 1: linear phase with a 4097-tap FIR.
void BM_EQStage(benchmark::State& state) {
    tavrin::EQStage stage(tavrin::EQMode::basic, false);
    stage.prepare(2, tavrin::bench::kBenchRate, 4096);
    stage.setBasic(4.0, -2.0, 3.0);
    stage.setSystemTone(2.0, stage.systemTrebleDB());
    if (state.range(0) == 1) {
        std::vector<float> fir(4097, 0.0f);
        fir[2048] = 1.0f;
        stage.setPhaseMode(tavrin::EQPhaseMode::linear);
        stage.setLinearPhaseFIR(fir, tavrin::bench::kBenchRate);
    }
    stage.snapToTargets();
    stage.reset();

    std::vector<float> source(kBlock * 2), block(kBlock * 2);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& s : source)
        s = uniform(random);
    block = source;
    // As in an IO proc; and every iteration starts from the same input, so the level
    // neither grows nor decays towards denormals.
    tavrin::enableFlushToZero();
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        stage.process(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}
BENCHMARK(BM_EQStage)->Arg(0)->Arg(1)->ArgName("linearPhase");

} // namespace
