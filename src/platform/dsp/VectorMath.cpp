#include "platform/dsp/VectorMath.h"

namespace tavrin::platform::dsp {

namespace {

// The hot loops are also built for AVX2 and AVX-512 and picked at load time by the CPU
// they run on. The arithmetic is the same either way (no contraction into FMA, each output summed
// in the same order), so results are bit-identical on every machine.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVRIN_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAVRIN_VECTOR_CLONES
#endif

// Block widths: a whole number of SIMD registers, with loops of constant trip count
// that the compiler turns into vector code even at its cheapest vectoriser setting.
constexpr std::size_t kBlock = 8;

} // namespace

TAVRIN_VECTOR_CLONES
void complexMultiplyAccumulate(const float* __restrict aRe, const float* __restrict aIm,
                               const float* __restrict bRe, const float* __restrict bIm,
                               float* __restrict accRe, float* __restrict accIm,
                               std::size_t n) noexcept {
    std::size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        for (std::size_t u = 0; u < kBlock; ++u) {
            const float ar = aRe[k + u];
            const float ai = aIm[k + u];
            const float br = bRe[k + u];
            const float bi = bIm[k + u];
            accRe[k + u] += ar * br - ai * bi;
            accIm[k + u] += ar * bi + ai * br;
        }
    }
    for (; k < n; ++k) {
        const float ar = aRe[k];
        const float ai = aIm[k];
        const float br = bRe[k];
        const float bi = bIm[k];
        accRe[k] += ar * br - ai * bi;
        accIm[k] += ar * bi + ai * br;
    }
}

namespace {

/// Outputs [begin, …) in blocks of `Block`, each block held in registers while every tap
/// passes over it once. Returns where the blocks stopped.
template <std::size_t Block>
[[gnu::always_inline]] inline std::size_t
correlateBlocks(const float* __restrict signal, const float* __restrict filter,
                float* __restrict out, std::size_t begin, std::size_t outCount,
                std::size_t filterLength) {
    std::size_t i = begin;
    for (; i + Block <= outCount; i += Block) {
        float acc[Block] = {};
        for (std::size_t j = 0; j < filterLength; ++j) {
            const float f = filter[j];
            const float* s = signal + i + j;
            for (std::size_t u = 0; u < Block; ++u)
                acc[u] += s[u] * f;
        }
        for (std::size_t u = 0; u < Block; ++u)
            out[i + u] = acc[u];
    }
    return i;
}

[[gnu::always_inline]] inline void correlateRest(const float* signal, const float* filter,
                                                 float* out, std::size_t begin,
                                                 std::size_t outCount, std::size_t filterLength) {
    for (std::size_t i = begin; i < outCount; ++i) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < filterLength; ++j)
            acc += signal[i + j] * filter[j];
        out[i] = acc;
    }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) void correlateAvx2(const float* signal, const float* filter,
                                                   float* out, std::size_t outCount,
                                                   std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<64>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<8>(signal, filter, out, i, outCount, filterLength);
    correlateRest(signal, filter, out, i, outCount, filterLength);
}

// Sixteen registers' worth of sums: twice AVX2's, with twice the registers to hold them.
__attribute__((target("arch=x86-64-v4"))) void correlateAvx512(const float* signal,
                                                               const float* filter, float* out,
                                                               std::size_t outCount,
                                                               std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<256>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<16>(signal, filter, out, i, outCount, filterLength);
    correlateRest(signal, filter, out, i, outCount, filterLength);
}
#endif

} // namespace

// The block must be wide enough that its independent sums hide the adder's latency,
// and narrow enough to stay in registers: 8 registers' worth of each width.
void detail::correlatePortable(const float* signal, const float* filter, float* out,
                               std::size_t outCount, std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<32>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<4>(signal, filter, out, i, outCount, filterLength);
    correlateRest(signal, filter, out, i, outCount, filterLength);
}

namespace {

using CorrelateFunction = void (*)(const float*, const float*, float*, std::size_t,
                                   std::size_t) noexcept;

CorrelateFunction pickCorrelate() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4"))
        return correlateAvx512;
    if (__builtin_cpu_supports("avx2"))
        return correlateAvx2;
#endif
    return detail::correlatePortable;
}

// Chosen while the program loads, so no call (on any thread) ever pays for the choice.
const CorrelateFunction kCorrelate = pickCorrelate();

} // namespace

void correlate(const float* signal, const float* filter, float* out, std::size_t outCount,
               std::size_t filterLength) noexcept {
    // Null only if called from another file's static initialisation before ours ran.
    const CorrelateFunction function =
        kCorrelate != nullptr ? kCorrelate : detail::correlatePortable;
    function(signal, filter, out, outCount, filterLength);
}

void add(const float* a, const float* b, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t u = 0; u < kBlock; ++u)
            out[i + u] = a[i + u] + b[i + u];
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

void scale(const float* in, float factor, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (std::size_t u = 0; u < kBlock; ++u)
            out[i + u] = in[i + u] * factor;
    for (; i < n; ++i)
        out[i] = in[i] * factor;
}

} // namespace tavrin::platform::dsp
