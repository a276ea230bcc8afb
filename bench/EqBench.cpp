#include "BenchSignals.h"
#include "BenchSupport.h"
#include "KernelChoice.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/ExpertEQEffect.h"
#include "engine/effects/SeparateLREQEffect.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;
constexpr std::int64_t kChannels = 2;

std::vector<float> noiseBlock() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
    std::vector<float> v(kBlock * kChannels);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

// Every run processes a fresh copy of the same block so the level stays put; the copy is
// part of the measured cost (as the chain's own buffer handling would be).
template <typename Effect>
void runSettled(benchmark::State& state, Effect& effect) {
    effect.prepare(kChannels, tavrin::bench::kBenchRate, 4096);
    effect.reset();
    const std::vector<float> source = noiseBlock();
    std::vector<float> buffer = source;
    for (int i = 0; i < 200; ++i) { // any glide is over before measuring
        buffer = source;
        effect.process(buffer.data(), kBlock, kChannels);
    }
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), buffer.begin());
        effect.process(buffer.data(), kBlock, kChannels);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}

using tavrin::bench::parametricCurve;

void BM_AdvancedEQ(benchmark::State& state) {
    tavrin::bench::runRequestedKernel(state);
    tavrin::AdvancedEQEffect eq({4, -3, 2, 5, -6, 3, -2, 4, -5, 6}, false, -4);
    runSettled(state, eq);
}
BENCHMARK(BM_AdvancedEQ);

// Arg: the stereo cascade's kernel (0 baseline, 1 AVX2, 2 AVX-512; a kernel the CPU
// lacks falls back to the next narrower, and the label names the one measured).
void BM_ExpertEQ24Static(benchmark::State& state) {
    const auto kernel = tavrin::Biquad::cascadeKernelInUse();
    tavrin::bench::runKernel(state, static_cast<tavrin::Biquad::CascadeKernel>(state.range(0)));
    tavrin::ExpertEQEffect eq(parametricCurve(24, false, 25), false);
    runSettled(state, eq);
    tavrin::Biquad::useCascadeKernel(kernel);
}
BENCHMARK(BM_ExpertEQ24Static)->DenseRange(0, 2)->ArgName("kernel");

// A settled stereo cascade alone, by length and kernel (as BM_ExpertEQ24Static): where
// each kernel starts to pay.
void BM_StereoCascade(benchmark::State& state) {
    const auto kernel = tavrin::Biquad::cascadeKernelInUse();
    tavrin::bench::runKernel(state, static_cast<tavrin::Biquad::CascadeKernel>(state.range(1)));
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::unique_ptr<tavrin::Biquad>> filters;
    std::vector<tavrin::Biquad*> pointers;
    for (std::size_t k = 0; k < count; ++k) {
        filters.push_back(std::make_unique<tavrin::Biquad>());
        filters.back()->prepare(kChannels, tavrin::bench::kBenchRate);
        filters.back()->setTarget(tavrin::BiquadCoefficients::peaking(
            60.0 * double(k + 1), 1.2, k % 2 ? 4.0 : -3.0, tavrin::bench::kBenchRate));
        filters.back()->reset();
        pointers.push_back(filters.back().get());
    }
    const std::vector<float> source = noiseBlock();
    std::vector<float> buffer = source;
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), buffer.begin());
        tavrin::Biquad::processCascade(pointers.data(), count, buffer.data(), kBlock, kChannels);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
    tavrin::Biquad::useCascadeKernel(kernel);
}
BENCHMARK(BM_StereoCascade)
    ->ArgsProduct({{2, 3, 4, 6, 8, 10, 12, 16, 24, 32}, {0, 1, 2}})
    ->ArgNames({"sections", "kernel"});

void BM_ExpertEQ8Dynamic(benchmark::State& state) {
    tavrin::bench::runRequestedKernel(state);
    tavrin::ExpertEQEffect eq(parametricCurve(8, true, 60), false);
    runSettled(state, eq);
}
BENCHMARK(BM_ExpertEQ8Dynamic);

void BM_SeparateLREQ24PerSide(benchmark::State& state) {
    tavrin::bench::runRequestedKernel(state);
    tavrin::SeparateLREQEffect eq(parametricCurve(24, false, 25), parametricCurve(24, false, 30),
                                  true);
    runSettled(state, eq);
}
BENCHMARK(BM_SeparateLREQ24PerSide);

} // namespace
