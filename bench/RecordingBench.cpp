// The recording writer's cost per second of audio in each format, and the render
// thread's share (one ring write in the volume stage).
#include "BenchSupport.h"
#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/FrameRing.h"
#include "features/recording/RecordingEngine.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

namespace {

using tavrin::RecordingFormat;

std::vector<float> tones(std::int64_t frames) {
    std::vector<float> out(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / tavrin::bench::kBenchRate;
        out[std::size_t(i) * 2] = float(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        out[std::size_t(i) * 2 + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 660 * t));
    }
    return out;
}

std::filesystem::path scratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    return pattern;
}

/// One second of 48 kHz stereo per iteration, written the way the worker writes it:
/// 4096-frame blocks into the sink.
void BM_RecordingSinkWrite(benchmark::State& state) {
    const auto format = tavrin::kAllRecordingFormats[std::size_t(state.range(0))];
    state.SetLabel(std::string(tavrin::rawValue(format)));
    const auto folder = scratchFolder();
    const auto second = tones(std::int64_t(tavrin::bench::kBenchRate));
    {
        auto sink = tavrin::RecordingEngine::makeSink(
            folder / ("bench." + std::string(tavrin::fileExtension(format))), format,
            tavrin::bench::kBenchRate);
        for (auto _ : state) {
            for (std::size_t at = 0; at < second.size(); at += 4096 * 2) {
                const auto n = std::min<std::size_t>(4096, (second.size() - at) / 2);
                sink->write(second.data() + at, std::int64_t(n));
            }
        }
    }
    std::filesystem::remove_all(folder);
    tavrin::bench::reportRealTimeFactor(state, std::int64_t(tavrin::bench::kBenchRate));
}
BENCHMARK(BM_RecordingSinkWrite)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

/// The volume stage's block with the recorder tap armed and the ring drained after
/// each block (as the worker would).
void BM_VolumeStageWithRecordTap(benchmark::State& state) {
    tavrin::VolumeEffect stage;
    stage.setRecordTapEnabled(true);
    auto block = tones(512);
    std::vector<float> drained(512 * 2);
    for (auto _ : state) {
        stage.process(block.data(), 512, 2);
        tavrin::ringBufferRead(stage.recordRing(), drained.data(), 512);
        benchmark::DoNotOptimize(block.data());
    }
    tavrin::bench::reportRealTimeFactor(state, 512);
}
BENCHMARK(BM_VolumeStageWithRecordTap);

} // namespace
