#include "BenchSupport.h"
#include "analysis/detail/SpectrumWorker.h"
#include "analysis/detail/StereoTapWorker.h"
#include "engine/realtime/FrameRing.h"

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace tavrin;

// One timer period of audio at 48 kHz: what each worker drains per tick.
constexpr std::uint32_t kTickFrames = 1584;

std::shared_ptr<FrameRing> makeRing(std::uint32_t channels) {
    return {ringBufferCreate(16384, channels), ringBufferDestroy};
}

// Every analyser on at once (meter, pre/post spectrum with the spectrogram pass, scope),
// one tick each per iteration over fresh noise. "core%" is the share of one core they
// take while the audio plays in real time.
void BM_AllAnalysers(benchmark::State& state) {
    auto meterRing = makeRing(2), scopeRing = makeRing(2), preRing = makeRing(1),
         postRing = makeRing(1);
    auto meter = detail::makeMeterWorker(SpectrumTap(meterRing, meterRing.get()), bench::kBenchRate,
                                         [](MeterTick t) { benchmark::DoNotOptimize(t); });
    auto scope =
        detail::makeScopeWorker(SpectrumTap(scopeRing, scopeRing.get()), bench::kBenchRate,
                                [](ScopeFrame f) { benchmark::DoNotOptimize(f.points.data()); });
    detail::SpectrumWorker spectrum(
        {SpectrumTap(preRing, preRing.get()), SpectrumTap(postRing, postRing.get())}, 1,
        [](std::vector<std::vector<float>> bands, std::optional<std::vector<float>> column) {
            benchmark::DoNotOptimize(bands.data());
            benchmark::DoNotOptimize(column);
        },
        bench::kBenchRate);

    std::vector<float> stereo(2 * kTickFrames), mono(kTickFrames);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (float& s : stereo)
        s = uniform(random);
    for (float& s : mono)
        s = uniform(random);
    for (auto _ : state) {
        ringBufferWrite(meterRing.get(), stereo.data(), kTickFrames);
        ringBufferWrite(scopeRing.get(), stereo.data(), kTickFrames);
        ringBufferWrite(preRing.get(), mono.data(), kTickFrames);
        ringBufferWrite(postRing.get(), mono.data(), kTickFrames);
        meter->tick();
        scope->tick();
        spectrum.tick();
    }
    bench::reportRealTimeFactor(state, kTickFrames);
    state.counters["core%"] = benchmark::Counter(double(kTickFrames) / (100.0 * bench::kBenchRate),
                                                 benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}
BENCHMARK(BM_AllAnalysers);

} // namespace
