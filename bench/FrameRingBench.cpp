/*
 * Measures a 512-frame stereo write and read through the frame ring against two plain memcpy calls
 * over the same amount of data, so the gap between the two results is what the ring's own
 * bookkeeping costs.
 */
#include "BenchSupport.h"
#include "engine/realtime/FrameRing.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kBlock = 512;

void BM_RingWriteRead(benchmark::State& state) {
    tavrin::FrameRing* ring = tavrin::ringBufferCreate(32768, 2);
    std::vector<float> in(kBlock * 2, 0.25f), out(kBlock * 2);
    for (auto _ : state) {
        tavrin::ringBufferWrite(ring, in.data(), kBlock);
        tavrin::ringBufferRead(ring, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
    tavrin::ringBufferDestroy(ring);
}
BENCHMARK(BM_RingWriteRead);

// The yardstick: the same bytes moved twice with memcpy.
void BM_MemcpyTwice(benchmark::State& state) {
    std::vector<float> in(kBlock * 2, 0.25f), mid(32768 * 2), out(kBlock * 2);
    std::size_t at = 0;
    for (auto _ : state) {
        std::memcpy(mid.data() + at, in.data(), in.size() * sizeof(float));
        std::memcpy(out.data(), mid.data() + at, out.size() * sizeof(float));
        // Steps through the buffer as a ring would: 65536 floats in steps of 1024 wrap to 0 after
        // 64 iterations, and being a whole multiple, no copy crosses the end.
        at = (at + in.size()) % mid.size();
        benchmark::DoNotOptimize(out.data());
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}
BENCHMARK(BM_MemcpyTwice);

} // namespace
