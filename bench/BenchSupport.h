#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>

namespace tavrin::bench {

inline constexpr double kBenchRate = 48000.0;

/// Reports seconds of 48 kHz audio processed per CPU second as "rtf".
inline void reportRealTimeFactor(benchmark::State& state, std::int64_t framesPerIteration) {
    state.counters["rtf"] = benchmark::Counter(double(framesPerIteration) / kBenchRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace tavrin::bench
