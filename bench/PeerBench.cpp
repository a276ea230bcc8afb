// Ours against the field's best in the same run (see PeerSupport.h): the LSP parametric
// equalizers through a small lilv loop and zita-convolver through its library. Built
// only for the peers found at configure time.

#include "BenchSignals.h"
#include "BenchSupport.h"
#include "KernelChoice.h"
#include "PeerSupport.h"
#include "ProcessorInfo.h"
#include "engine/dsp/AdvancedBandCenters.h"
#include "engine/dsp/FlushToZero.h"
#include "engine/effects/AdvancedEQEffect.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/ExpertEQEffect.h"

#if TAVRIN_BENCH_HAVE_LV2_PEERS
#include "LV2BenchHost.h"
#endif
#if TAVRIN_BENCH_HAVE_ZITA
#include <zita-convolver.h>
#endif

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Frames per block on both sides. It is also the maxFrames given to the LV2 host, so each peer
// buffer holds exactly one block.
constexpr std::int64_t kBlock = 512;

#if TAVRIN_BENCH_HAVE_LV2_PEERS || TAVRIN_BENCH_HAVE_ZITA

// A fixed seed repeats the same noise on every run. The result holds 1024 samples, 512 frames of
// left and right in turn.
std::vector<float> interleavedNoise(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-0.25f, 0.25f);
    std::vector<float> v(2 * kBlock);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// Frame i sits at 2i and 2i + 1 in the source, so frame 3 is read from samples 6 and 7. Both
// destinations need room for kBlock samples.
void deinterleave(const std::vector<float>& source, float* left, float* right) {
    for (std::int64_t i = 0; i < kBlock; ++i) {
        left[i] = source[std::size_t(2 * i)];
        right[i] = source[std::size_t(2 * i + 1)];
    }
}

// One block through ours, from the same input every time (the copy is counted, as the
// chain's own buffer handling would be).
void oursBlock(tavrin::AudioEffect& ours, const std::vector<float>& source,
               std::vector<float>& buffer) {
    // The effect works in place, so without this copy each block would process the previous
    // block's output. `buffer` must already be as long as `source`, since std::copy does not grow
    // it.
    std::copy(source.begin(), source.end(), buffer.begin());
    ours.process(buffer.data(), kBlock, 2);
    benchmark::DoNotOptimize(buffer.data());
}

#endif

#if TAVRIN_BENCH_HAVE_LV2_PEERS

// Amplitude ratio for a level in dB: 6 dB gives about 1.995, -4 dB about 0.631, 0 dB exactly 1.
float linear(double dB) {
    return float(std::pow(10.0, dB / 20.0));
}

struct Bell {
    double hz, gainDB, q;
};

// LSP parametric equalizer, IIR mode, matched-transform RLC bells, the rest off.
void runAgainstLsp(benchmark::State& state, tavrin::AudioEffect& ours, const char* plugin,
                   const std::vector<Bell>& bells, double preampDB) {
    tavrin::enableFlushToZero();
    tavrin::bench::runRequestedKernel(state);
    state.SetLabel(std::string(tavrin::bench::kernelName(tavrin::Biquad::cascadeKernelInUse())) +
                   ", " + tavrin::bench::processorSummary());
    tavrin::bench::LV2BenchHost lsp(std::string("http://lsp-plug.in/plugins/lv2/") + plugin,
                                    tavrin::bench::kBenchRate, kBlock);
    // The channel counts are checked along with the load because the code below indexes inputs 0
    // and 1 directly.
    if (!lsp.isValid() || lsp.audioInputs().size() != 2 || lsp.audioOutputs().size() != 2) {
        state.SkipWithError("LSP plug-in not installed (lsp-plugins-lv2)");
        return;
    }
    lsp.setControl("mode", 0);
    lsp.setControl("g_in", linear(preampDB));
    // Filter i takes the controls whose symbols end in _i, counted from 0, so the plug-in must
    // offer at least as many filters as there are bells. Filters beyond that keep their declared
    // defaults.
    for (std::size_t i = 0; i < bells.size(); ++i) {
        const std::string n = std::to_string(i);
        lsp.setControl("ft_" + n, 1); // bell
        lsp.setControl("fm_" + n, 1); // RLC, matched transform
        lsp.setControl("s_" + n, 0);  // slope x1: one section
        lsp.setControl("f_" + n, float(bells[i].hz));
        // The bells carry dB, while this port is given a linear factor, as g_in is above.
        lsp.setControl("g_" + n, linear(bells[i].gainDB));
        lsp.setControl("q_" + n, float(bells[i].q));
    }
    const auto source = interleavedNoise(1);
    // Filled once, outside the timed blocks: the plug-in writes to separate output buffers, so the
    // same input serves each run.
    deinterleave(source, lsp.audioInputs()[0], lsp.audioInputs()[1]);
    std::vector<float> buffer = source;
    ours.prepare(2, tavrin::bench::kBenchRate, 4096);
    ours.reset();
    tavrin::bench::runSideBySide(
        state, kBlock, [&] { oursBlock(ours, source, buffer); },
        [&] {
            lsp.run(kBlock);
            benchmark::DoNotOptimize(lsp.audioOutputs()[0]);
        });
}

void BM_VsLSP_AdvancedEQ10(benchmark::State& state) {
    const std::vector<double> gains{4, -3, 2, 5, -6, 3, -2, 4, -5, 6};
    // The same -4 dB goes to our effect here and to the peer through runAgainstLsp; change both
    // together, or the two sides do different work.
    tavrin::AdvancedEQEffect ours(gains, false, -4);
    std::vector<Bell> bells;
    for (std::size_t i = 0; i < gains.size(); ++i)
        bells.push_back({tavrin::advancedBandCentersHz[i], gains[i], tavrin::advancedBandQ});
    runAgainstLsp(state, ours, "para_equalizer_x16_stereo", bells, -4);
}
BENCHMARK(BM_VsLSP_AdvancedEQ10);

void BM_VsLSP_ExpertEQ24(benchmark::State& state) {
    const tavrin::EQCurve curve = tavrin::bench::parametricCurve(24, false, 25);
    tavrin::ExpertEQEffect ours(curve, false);
    // Bells and preamp are both taken from the curve our effect was built with, so the two sides
    // stay matched if the curve changes.
    std::vector<Bell> bells;
    for (const auto& b : curve.bands)
        bells.push_back({b.frequency, b.gainDB, b.q});
    runAgainstLsp(state, ours, "para_equalizer_x32_stereo", bells, curve.preampDB);
}
BENCHMARK(BM_VsLSP_ExpertEQ24);

#endif

#if TAVRIN_BENCH_HAVE_ZITA

using tavrin::bench::decayingNoise;

// One second stereo response (one filter per side); zita with non-uniform partitions
// 512 ... 8192 and its helper threads' CPU time counted (synchronous cycles).
void BM_VsZita_Convolution1s(benchmark::State& state) {
    tavrin::enableFlushToZero();
    state.SetLabel(tavrin::bench::processorSummary());
    const std::size_t length = 48000;
    tavrin::ImpulseResponse ir;
    ir.sampleRate = tavrin::bench::kBenchRate;
    ir.channels = {decayingNoise(length, 1), decayingNoise(length, 2)};

    tavrin::ConvolutionEffect ours;
    ours.prepare(2, tavrin::bench::kBenchRate, 4096);
    ours.setImpulse(ir);
    ours.rebuildImpulse();
    ours.setEnabled(true);
    ours.reset();

    Convproc zita;
    // Each step runs only if the one before it returned 0. Quantum and smallest partition are both
    // one block, and the two impulses go from input 0 to output 0 and from input 1 to output 1,
    // with no cross paths.
    if (zita.configure(2, 2, length, kBlock, kBlock, Convproc::MAXPART, 0.0f) != 0 ||
        zita.impdata_create(0, 0, 1, ir.channels[0].data(), 0, int(length)) != 0 ||
        zita.impdata_create(1, 1, 1, ir.channels[1].data(), 0, int(length)) != 0 ||
        zita.start_process(0, SCHED_OTHER) != 0) {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    const auto source = interleavedNoise(9);
    std::vector<float> buffer = source;
    // The longer warm-up, 48000 / 512 = 93 whole blocks plus 200, makes 293 blocks or 150016
    // frames, over three times the response, so both sides convolve with a full history before
    // timing starts.
    tavrin::bench::runSideBySide(
        state, kBlock, [&] { oursBlock(ours, source, buffer); },
        [&] {
            // The input pointers are fetched anew each cycle because zita moves its write position
            // through a longer buffer. This copy is timed, as ours is.
            deinterleave(source, zita.inpdata(0), zita.inpdata(1));
            zita.process(true);
            benchmark::DoNotOptimize(zita.outdata(0));
        },
        int(length / kBlock) + 200);
    // The helper threads are stopped before cleanup() frees the data they work on.
    zita.stop_process();
    zita.cleanup();
}
BENCHMARK(BM_VsZita_Convolution1s);

#endif

} // namespace
