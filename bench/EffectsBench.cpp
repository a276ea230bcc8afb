#include "BenchSupport.h"
#include "engine/CrossfeedStage.h"
#include "engine/DynamicsEffect.h"
#include "engine/LoudnessEffect.h"
#include "engine/SpatialEffect.h"
#include "engine/StereoToolsEffect.h"
#include "engine/VolumeEffect.h"
#include "features/auhost/engine/AUHostEffect.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

// Music-like programme at about −6 dBFS with an occasional over, so limiters work.
std::vector<float> programme() {
    std::vector<float> out(2 * kBlock);
    for (std::int64_t f = 0; f < kBlock; ++f) {
        const double t = double(f) / tavrin::bench::kBenchRate;
        out[std::size_t(2 * f)] = float(0.5 * std::sin(2 * 3.14159265 * 220 * t) +
                                        0.1 * std::sin(2 * 3.14159265 * 3310 * t));
        out[std::size_t(2 * f + 1)] = float(0.45 * std::sin(2 * 3.14159265 * 330 * t) +
                                            0.1 * std::sin(2 * 3.14159265 * 5100 * t));
    }
    return out;
}

void runStage(benchmark::State& state, tavrin::AudioEffect& stage) {
    stage.prepare(2, tavrin::bench::kBenchRate);
    stage.reset();
    const auto source = programme();
    std::vector<float> block(source.size());
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), source.size() * sizeof(float));
        stage.process(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}

void BM_VolumeUnity(benchmark::State& state) {
    tavrin::VolumeEffect v;
    runStage(state, v);
}
BENCHMARK(BM_VolumeUnity);

void BM_VolumeBoostSafetyLimiter(benchmark::State& state) {
    tavrin::VolumeEffect v(2.5f, 0.2f);
    v.setMeterTapEnabled(true);
    runStage(state, v);
}
BENCHMARK(BM_VolumeBoostSafetyLimiter);

void BM_VolumeTruePeakLimiter(benchmark::State& state) {
    tavrin::VolumeEffect v(2.0f, 0.0f);
    v.setTruePeakMode(true);
    runStage(state, v);
}
BENCHMARK(BM_VolumeTruePeakLimiter);

void BM_Dynamics(benchmark::State& state) {
    tavrin::DynamicsEffect d;
    d.setEnabled(true);
    d.setStrength(1.0);
    d.rebuildTable();
    runStage(state, d);
}
BENCHMARK(BM_Dynamics);

void BM_StereoTools(benchmark::State& state) {
    tavrin::StereoToolsEffect s;
    s.width = 1.5;
    s.delayMs = 3.0;
    s.invertLeft = true;
    runStage(state, s);
}
BENCHMARK(BM_StereoTools);

void BM_SpatialHall(benchmark::State& state) {
    tavrin::SpatialEffect s(true, tavrin::SpatialEnvironment::hall, 1.0);
    runStage(state, s);
}
BENCHMARK(BM_SpatialHall);

void BM_Loudness(benchmark::State& state) {
    tavrin::LoudnessEffect l;
    l.bassDB = 8.0;
    l.trebleDB = 4.0;
    runStage(state, l);
}
BENCHMARK(BM_Loudness);

void BM_CrossfeedAndCancellation(benchmark::State& state) {
    tavrin::CrossfeedStage c;
    c.crossfeed().isEnabled = true;
    c.speakerXTC().isEnabled = true;
    c.speakerXTC().strength = 0.8;
    c.speakerXTC().delaySeconds = 0.0002;
    runStage(state, c);
}
BENCHMARK(BM_CrossfeedAndCancellation);

void BM_PluginHostTwoTestNodes(benchmark::State& state) {
    tavrin::platform::dispatch::VirtualTimeScheduler scheduler;
    tavrin::AUHostEffect host(&scheduler, [](const std::string&) {});
    host.prepare(2, tavrin::bench::kBenchRate);
    host.load({{QUuid::createUuid(), tavrin::AURenderSource::testGain(0.8f), false},
               {QUuid::createUuid(), tavrin::AURenderSource::testClip(0.7f), false}},
              true);
    host.snapMixesToTargets();
    const auto source = programme();
    std::vector<float> block(source.size());
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), source.size() * sizeof(float));
        host.process(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
    host.retireAll();
    host.purgeRetired(true);
}
BENCHMARK(BM_PluginHostTwoTestNodes);

} // namespace
