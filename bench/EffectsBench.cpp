// clang-format off
// Before any Qt header: Qt's `slots` keyword macro would swallow EffectChain::slots().
#include "engine/realtime/EffectChain.h"
// clang-format on

#include "BenchSupport.h"
#include "KernelChoice.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/CrossfeedStage.h"
#include "engine/effects/DynamicsEffect.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/LoudnessEffect.h"
#include "engine/effects/SeparateLREQEffect.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "features/pluginhost/AUHostEffect.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kBlock = 512;

// Music-like programme at about −6 dBFS with an occasional over, so limiters work.
std::vector<float> programme() {
    std::vector<float> out(2 * kBlock);
    for (std::int64_t f = 0; f < kBlock; ++f) {
        const double t = double(f) / tavrin::bench::kBenchRate;
        // Frames are interleaved, left at 2f and right at 2f + 1. The tones do not fit the block
        // in whole periods: 220 Hz makes 220 * 512 / 48000 = 2.35 cycles, so replaying the block
        // puts a step in the wave where it starts again.
        out[std::size_t(2 * f)] = float(0.5 * std::sin(2 * 3.14159265 * 220 * t) +
                                        0.1 * std::sin(2 * 3.14159265 * 3310 * t));
        out[std::size_t(2 * f + 1)] = float(0.45 * std::sin(2 * 3.14159265 * 330 * t) +
                                            0.1 * std::sin(2 * 3.14159265 * 5100 * t));
    }
    return out;
}

// Times one stage on its own. The caller must have made its settings before the call, since
// prepare and reset run here and the timed loop follows at once.
void runStage(benchmark::State& state, tavrin::AudioEffect& stage) {
    stage.prepare(2, tavrin::bench::kBenchRate, 4096);
    stage.reset();
    const auto source = programme();
    std::vector<float> block(source.size());
    for (auto _ : state) {
        // Stages process in place, so without a fresh copy each iteration would take the last
        // one's output as input: a gain of 2 would have raised the level 1024 times after ten. The
        // copy is part of the measured time.
        std::memcpy(block.data(), source.data(), source.size() * sizeof(float));
        stage.process(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    // An iteration stands for 512 / 48000 s = 10.7 ms of audio, so one that takes 0.107 ms of CPU
    // time reports an rtf of 100, or 1% of a core.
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
    // Comes after the strength is set, so that the rebuild finds the new value.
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
    // The kernel choice is shared by all biquads, so it is made before the stage is built; the
    // label then tells which kernel the CPU really ran.
    tavrin::bench::runRequestedKernel(state);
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
    // 0.0002 s is 9.6 frames at 48 kHz, so the delay is not a whole number of frames.
    c.speakerXTC().delaySeconds = 0.0002;
    runStage(state, c);
}
BENCHMARK(BM_CrossfeedAndCancellation);

void BM_PluginHostTwoTestNodes(benchmark::State& state) {
    // Declared before the host, which is given its address, so it is destroyed after it.
    tavrin::platform::dispatch::VirtualTimeScheduler scheduler;
    tavrin::AUHostEffect host(&scheduler, [](const std::string&) {});
    // runStage does not fit here: it calls prepare itself and goes straight to the loop, while
    // this host is loaded between the two.
    host.prepare(2, tavrin::bench::kBenchRate, 4096);
    host.load({{QUuid::createUuid(), tavrin::AURenderSource::testGain(0.8f), false},
               {QUuid::createUuid(), tavrin::AURenderSource::testClip(0.7f), false}},
              true);
    // Puts the mixes at their targets before timing starts, so the loop does not measure the way
    // there.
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
    // Retire first, then purge, since the purge deals with what has been retired. Both are outside
    // the timed loop.
    host.retireAll();
    host.purgeRetired(true);
}
BENCHMARK(BM_PluginHostTwoTestNodes);

// The engine's chain with every stage switched on: advanced EQ, the per-channel EQ,
// stereo tools, the hall, crossfeed with crosstalk cancellation, a half-second room
// response, two hosted test nodes, night mode, loudness and the true-peak limiter.
void BM_WholeChain(benchmark::State& state) {
    using namespace tavrin;
    bench::runRequestedKernel(state);
    // Declared first so that it outlives both the chain and the host that keeps its address.
    platform::dispatch::VirtualTimeScheduler scheduler;
    EffectChain chain;

    // The stages are shared with the chain, and the local pointers stay in use: the calls after
    // `chain.prepare` reach the same objects that sit in the slots.
    auto eq = std::make_shared<EQStage>(EQMode::advanced, false);
    eq->setAdvanced(AdvancedEQEffect::tenBands({4, 3, 1, 0, -2, -1, 0, 2, 3, 1}), 0.0);
    auto perChannel = std::make_shared<SeparateLREQEffect>(EQCurve{}, EQCurve{}, true);
    perChannel->applyParams();
    auto stereo = std::make_shared<StereoToolsEffect>();
    stereo->width = 1.3;
    stereo->delayMs = 1.0;
    auto spatial = std::make_shared<SpatialEffect>(true, SpatialEnvironment::hall, 0.5);
    auto crossfeed = std::make_shared<CrossfeedStage>();
    crossfeed->crossfeed().isEnabled = true;
    crossfeed->speakerXTC().isEnabled = true;
    crossfeed->speakerXTC().strength = 0.6;
    crossfeed->speakerXTC().delaySeconds = 0.0002;
    auto convolution = std::make_shared<ConvolutionEffect>();
    {
        ImpulseResponse room;
        // A fixed seed gives the same response on every run, so results can be compared.
        std::mt19937 gen(3);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        room.channels.assign(2, std::vector<float>(24000));
        // 24000 samples last 0.5 s at 48 kHz. The envelope falls by a factor of e every 4800
        // samples (100 ms), which leaves exp(-5), about 0.7%, at the end. One generator runs on
        // through both channels, so their noise differs.
        for (auto& channel : room.channels)
            for (std::size_t i = 0; i < channel.size(); ++i)
                channel[i] = noise(gen) * std::exp(-float(i) / 4800.0f);
        // The first sample becomes the direct sound, at full level against noise with a deviation
        // of 0.05.
        room.channels[0][0] = room.channels[1][0] = 1.0f;
        room.name = "bench room";
        convolution->setImpulse(room);
    }
    auto host = std::make_shared<AUHostEffect>(&scheduler, [](const std::string&) {});
    auto dynamics = std::make_shared<DynamicsEffect>();
    dynamics->setEnabled(true);
    dynamics->setStrength(0.5);
    auto loudness = std::make_shared<LoudnessEffect>();
    loudness->bassDB = 6.0;
    loudness->trebleDB = 2.0;
    auto volume = std::make_shared<VolumeEffect>(0.8f, 0.0f);
    volume->setTruePeakMode(true);
    volume->setMeterTapEnabled(true);

    chain.setSlot(eq, 1);
    chain.setSlot(perChannel, 2);
    chain.setSlot(stereo, 3);
    chain.setSlot(spatial, 4);
    chain.setSlot(crossfeed, 5);
    chain.setSlot(convolution, 6);
    chain.setSlot(host, 7);
    chain.setSlot(dynamics, 8);
    chain.setSlot(loudness, 9);
    chain.setSlot(volume, 10);
    // Comes before the updates, rebuilds and the plug-in load below, so they run on stages that
    // already know the channel count and rate.
    chain.prepare(2, tavrin::bench::kBenchRate, 4096);
    // Width, delay and the like were written straight into fields; these calls turn them into the
    // values the stages work towards.
    stereo->updateTargets();
    spatial->updateTargets();
    crossfeed->crossfeed().updateCoefficients();
    crossfeed->speakerXTC().updateTargets();
    convolution->rebuildImpulse();
    convolution->setEnabled(true);
    host->load({{QUuid::createUuid(), AURenderSource::testGain(0.9f), false},
                {QUuid::createUuid(), AURenderSource::testClip(0.95f), false}},
               true);
    dynamics->rebuildTable();
    loudness->updateCoefficients();
    // Borrowed pointers, valid while the shared pointers above live.
    const std::vector<AudioEffect*> stages{
        eq.get(),          perChannel.get(), stereo.get(),   spatial.get(),  crossfeed.get(),
        convolution.get(), host.get(),       dynamics.get(), loudness.get(), volume.get()};
    // Reset comes last, once every target, table and response is in place, so that the loop starts
    // from the final settings.
    for (AudioEffect* stage : stages)
        stage->reset();

    const auto source = programme();
    std::vector<float> block(source.size());
    std::vector<float> drain(2 * 16384);
    for (auto _ : state) {
        std::memcpy(block.data(), source.data(), source.size() * sizeof(float));
        chain.processNodes(block.data(), kBlock, 2);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        // The meter tap feeds a ring that nothing else here empties. Reading 512 frames for each
        // 512 processed keeps it from filling up however many iterations run, and the pause keeps
        // the reader's work out of the result.
        state.PauseTiming();
        ringBufferRead(volume->meterRing(), drain.data(), kBlock);
        state.ResumeTiming();
    }
    tavrin::bench::reportRealTimeFactor(state, kBlock);
}
BENCHMARK(BM_WholeChain);

} // namespace
