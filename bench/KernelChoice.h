#pragma once

// Which biquad cascade kernel the equalizer benchmarks run, so that one machine shows
// every path: TAVRIN_BENCH_KERNEL=baseline|avx2|avx512 forces one (a kernel the CPU
// lacks falls back to the next narrower), unset runs the widest the CPU has, as the
// program does. The kernel measured is the benchmark's label.

#include "engine/dsp/Biquad.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string_view>

namespace tavrin::bench {

inline const char* kernelName(Biquad::CascadeKernel kernel) {
    switch (kernel) {
    case Biquad::CascadeKernel::baseline:
        return "baseline (SSE2)";
    case Biquad::CascadeKernel::avx2:
        return "AVX2";
    case Biquad::CascadeKernel::avx512:
        return "AVX-512";
    }
    return "?";
}

inline Biquad::CascadeKernel requestedKernel() {
    const char* v = std::getenv("TAVRIN_BENCH_KERNEL");
    const std::string_view name = v != nullptr ? v : "";
    if (name == "baseline")
        return Biquad::CascadeKernel::baseline;
    if (name == "avx2")
        return Biquad::CascadeKernel::avx2;
    return Biquad::CascadeKernel::avx512; // also the default: the widest there is
}

/// Switches to `kernel` and names the one in use in the benchmark's label.
inline void runKernel(benchmark::State& state, Biquad::CascadeKernel kernel) {
    Biquad::useCascadeKernel(kernel);
    state.SetLabel(kernelName(Biquad::cascadeKernelInUse()));
}

/// Switches to the requested kernel and names it.
inline void runRequestedKernel(benchmark::State& state) {
    runKernel(state, requestedKernel());
}

} // namespace tavrin::bench
