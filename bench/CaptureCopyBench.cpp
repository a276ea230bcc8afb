// The capture legs' real-time copies: a captured buffer list into stereo frames, and
// the shared-memory export into the feeder's block.
#include "BenchSupport.h"
#include "devices/CopyCapturedFrames.h"
#include "engine/realtime/DriverRegionReader.h"
#include "platform/audio/AudioBuffers.h"
#include "platform/audio/DriverRegionWriter.h"

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tavrin;

void BM_CopyCapturedFrames(benchmark::State& state) {
    const bool interleaved = state.range(0) != 0;
    constexpr std::uint32_t kFrames = 512;
    platform::audio::AudioBufferListStorage input(2, kFrames, interleaved);
    // The loop takes its bounds from the list itself, so it fills whichever layout the argument
    // picks. Sizes are in bytes and a sample takes 4: a buffer of 4096 bytes holds 1024 samples.
    for (std::uint32_t b = 0; b < input.list().numberBuffers; ++b)
        for (std::uint32_t i = 0; i < input.list()[b].dataByteSize / 4; ++i)
            input.channelData(b)[i] = float(i % 97) / 97.0f;
    std::vector<float> out(kFrames * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            copyCapturedFrames(input.list(), out.data(), kFrames, InputChannelMode::stereo));
        // Keeping the return value alive says nothing about the samples in `out`; the clobber
        // makes the compiler treat memory as read, so the copying is not dropped.
        benchmark::ClobberMemory();
    }
    bench::reportRealTimeFactor(state, kFrames);
}
BENCHMARK(BM_CopyCapturedFrames)->Arg(1)->Arg(0)->ArgName("interleaved");

void BM_DriverRegionRead(benchmark::State& state) {
    constexpr std::uint32_t kFrames = 4096;
    // The process id keeps two runs at the same time from using one region name.
    const std::string name = "/tavrin-bench-" + std::to_string(getpid());
    int error = 0;
    auto writer = platform::audio::DriverRegionWriter::create(
        name, 48000, 1, platform::audio::DriverRegionWriter::Fault::none, error);
    if (!writer) {
        state.SkipWithError("cannot create the region");
        return;
    }
    DriverRegionReader* reader = driverRegionOpen(name.c_str(), 0, nullptr);
    std::vector<float> block(kFrames * 2, 0.25f), out(kFrames * 2);
    // Whatever the first read on a fresh reader costs stays outside the timed loop.
    driverRegionRead(reader, out.data(), kFrames);
    for (auto _ : state) {
        // Each read asks for as many frames as were just written; the write is timed as well.
        writer->write(block.data(), kFrames, 2);
        benchmark::DoNotOptimize(driverRegionRead(reader, out.data(), kFrames));
    }
    bench::reportRealTimeFactor(state, kFrames);
    driverRegionClose(reader);
}
BENCHMARK(BM_DriverRegionRead);

} // namespace
