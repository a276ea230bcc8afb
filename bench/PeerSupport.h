#pragma once

// Side-by-side measurements against other processors run as black boxes: every
// iteration processes one block through ours and one through the peer, each timed with
// the process CPU clock (so a peer's helper threads count), and the benchmark reports
// both real-time factors and their ratio from the same run.

#include "BenchSupport.h"

#include <ctime>
#include <functional>

namespace tavrin::bench {

inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

/// Runs `ours` and `peer` alternately, one block each per iteration, after `warmup`
/// untimed blocks of each. Counters: ours_rtf, peer_rtf, ratio (ours / peer, > 1 when
/// ours is faster).
inline void runSideBySide(benchmark::State& state, std::int64_t framesPerBlock,
                          const std::function<void()>& ours, const std::function<void()>& peer,
                          int warmup = 200) {
    for (int i = 0; i < warmup; ++i) {
        ours();
        peer();
    }
    double oursSeconds = 0.0;
    double peerSeconds = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const double t0 = processCpuSeconds();
        ours();
        const double t1 = processCpuSeconds();
        peer();
        const double t2 = processCpuSeconds();
        oursSeconds += t1 - t0;
        peerSeconds += t2 - t1;
        ++blocks;
    }
    const double audioSeconds = double(blocks * framesPerBlock) / kBenchRate;
    const double oursRtf = oursSeconds > 0 ? audioSeconds / oursSeconds : 0.0;
    const double peerRtf = peerSeconds > 0 ? audioSeconds / peerSeconds : 0.0;
    state.counters["ours_rtf"] = oursRtf;
    state.counters["peer_rtf"] = peerRtf;
    state.counters["ratio"] = peerRtf > 0 ? oursRtf / peerRtf : 0.0;
}

} // namespace tavrin::bench
