#include "platform/dsp/VectorMath.h"

#include <cstring>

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

// Vectors of 4, 8 and 16 floats, by width (GCC drops a vector size that depends on a
// template parameter).
typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float16 __attribute__((vector_size(64)));
template <std::size_t Width>
struct FloatVector;
template <>
struct FloatVector<4> {
    using Type = Float4;
};
template <>
struct FloatVector<8> {
    using Type = Float8;
};
template <>
struct FloatVector<16> {
    using Type = Float16;
};

/// Spectra longer than this many bins are summed product by product.
constexpr std::size_t kLongSpectrum = 2048;

/// acc = sum of the products, bin by bin, in the order given. Each block of bins stays
/// in registers while every product passes over it, so the sum is read and written
/// once instead of once per partition; a block spans several vectors so that their sums'
/// chains of additions overlap.
template <std::size_t Width, std::size_t Registers>
[[gnu::always_inline]] inline void
sumOfProductsIn(const ComplexProduct* products, std::size_t count, float* __restrict accRe,
                float* __restrict accIm, std::size_t bins) noexcept {
    using Vector = typename FloatVector<Width>::Type;
    constexpr std::size_t kBlock = Width * Registers;
    std::size_t k = 0;
    if (bins > kLongSpectrum) {
        // Long spectra come from beyond the nearer caches (more so when other programs
        // share them): one product after the other, so that four arrays stream at a time
        // instead of four per product, while the sums (a few tens of kilobytes) stay near.
        // Each bin still adds the products in their order, from 0.
        const std::size_t blocked = bins - bins % kBlock;
        for (; k < blocked; k += Width) {
            const Vector zero{};
            std::memcpy(accRe + k, &zero, sizeof zero);
            std::memcpy(accIm + k, &zero, sizeof zero);
        }
        for (std::size_t p = 0; p < count; ++p) {
            const ComplexProduct& q = products[p];
            for (std::size_t at = 0; at < blocked; at += Width) {
                Vector xr, xi, hr, hi, re, im;
                std::memcpy(&xr, q.xRe + at, sizeof xr);
                std::memcpy(&xi, q.xIm + at, sizeof xi);
                std::memcpy(&hr, q.hRe + at, sizeof hr);
                std::memcpy(&hi, q.hIm + at, sizeof hi);
                std::memcpy(&re, accRe + at, sizeof re);
                std::memcpy(&im, accIm + at, sizeof im);
                re += xr * hr - xi * hi;
                im += xr * hi + xi * hr;
                std::memcpy(accRe + at, &re, sizeof re);
                std::memcpy(accIm + at, &im, sizeof im);
            }
        }
    }
    for (; k + kBlock <= bins; k += kBlock) {
        Vector re[Registers];
        Vector im[Registers];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < Registers; ++u)
            re[u] = im[u] = Vector{};
        for (std::size_t p = 0; p < count; ++p) {
            const ComplexProduct& q = products[p];
#pragma GCC unroll 4
            for (std::size_t u = 0; u < Registers; ++u) {
                const std::size_t at = k + u * Width;
                Vector xr, xi, hr, hi;
                std::memcpy(&xr, q.xRe + at, sizeof xr);
                std::memcpy(&xi, q.xIm + at, sizeof xi);
                std::memcpy(&hr, q.hRe + at, sizeof hr);
                std::memcpy(&hi, q.hIm + at, sizeof hi);
                re[u] += xr * hr - xi * hi;
                im[u] += xr * hi + xi * hr;
            }
        }
#pragma GCC unroll 4
        for (std::size_t u = 0; u < Registers; ++u) {
            std::memcpy(accRe + k + u * Width, &re[u], sizeof re[u]);
            std::memcpy(accIm + k + u * Width, &im[u], sizeof im[u]);
        }
    }
    for (; k < bins; ++k) {
        float re = 0.0f;
        float im = 0.0f;
        for (std::size_t p = 0; p < count; ++p) {
            const ComplexProduct& q = products[p];
            re += q.xRe[k] * q.hRe[k] - q.xIm[k] * q.hIm[k];
            im += q.xRe[k] * q.hIm[k] + q.xIm[k] * q.hRe[k];
        }
        accRe[k] = re;
        accIm[k] = im;
    }
}

/// Outputs [begin, …) in blocks of `Registers` vectors of `Width` floats, each block held
/// in registers while every tap passes over it once. Returns where the blocks stopped.
/// (Named vector variables rather than an array of floats: GCC keeps such an array in
/// memory, and every tap then paid a store and a reload per vector of sums.)
template <std::size_t Width, std::size_t Registers>
[[gnu::always_inline]] inline std::size_t
correlateBlocks(const float* __restrict signal, const float* __restrict filter,
                float* __restrict out, std::size_t begin, std::size_t outCount,
                std::size_t filterLength) {
    using Vector = typename FloatVector<Width>::Type;
    constexpr std::size_t Block = Width * Registers;
    std::size_t i = begin;
    for (; i + Block <= outCount; i += Block) {
        Vector acc[Registers];
#pragma GCC unroll 16
        for (std::size_t u = 0; u < Registers; ++u)
            acc[u] = Vector{};
        for (std::size_t j = 0; j < filterLength; ++j) {
            const Vector f = filter[j] - Vector{}; // a broadcast: x - 0 is x, even for -0
            const float* s = signal + i + j;
#pragma GCC unroll 16
            for (std::size_t u = 0; u < Registers; ++u) {
                Vector x;
                std::memcpy(&x, s + u * Width, sizeof x);
                acc[u] += x * f;
            }
        }
#pragma GCC unroll 16
        for (std::size_t u = 0; u < Registers; ++u)
            std::memcpy(out + i + u * Width, &acc[u], sizeof acc[u]);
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
__attribute__((target("avx2"))) void sumOfComplexProductsAvx2(const ComplexProduct* products,
                                                              std::size_t count, float* accRe,
                                                              float* accIm,
                                                              std::size_t n) noexcept {
    sumOfProductsIn<8, 2>(products, count, accRe, accIm, n);
}

__attribute__((target("arch=x86-64-v4"))) void
sumOfComplexProductsAvx512(const ComplexProduct* products, std::size_t count, float* accRe,
                           float* accIm, std::size_t n) noexcept {
    sumOfProductsIn<16, 2>(products, count, accRe, accIm, n);
}

__attribute__((target("avx2"))) void correlateAvx2(const float* signal, const float* filter,
                                                   float* out, std::size_t outCount,
                                                   std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<8, 8>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<8, 1>(signal, filter, out, i, outCount, filterLength);
    correlateRest(signal, filter, out, i, outCount, filterLength);
}

// Sixteen registers' worth of sums: twice AVX2's, with twice the registers to hold them.
__attribute__((target("arch=x86-64-v4"))) void correlateAvx512(const float* signal,
                                                               const float* filter, float* out,
                                                               std::size_t outCount,
                                                               std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<16, 16>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<16, 1>(signal, filter, out, i, outCount, filterLength);
    correlateRest(signal, filter, out, i, outCount, filterLength);
}
#endif

} // namespace

void detail::sumOfComplexProductsPortable(const ComplexProduct* products, std::size_t count,
                                          float* accRe, float* accIm, std::size_t n) noexcept {
    sumOfProductsIn<4, 2>(products, count, accRe, accIm, n);
}

// The block must be wide enough that its independent sums hide the adder's latency,
// and narrow enough to stay in registers: 8 registers' worth of each width.
void detail::correlatePortable(const float* signal, const float* filter, float* out,
                               std::size_t outCount, std::size_t filterLength) noexcept {
    std::size_t i = correlateBlocks<4, 8>(signal, filter, out, 0, outCount, filterLength);
    i = correlateBlocks<4, 1>(signal, filter, out, i, outCount, filterLength);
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

using SumOfComplexProductsFunction = void (*)(const ComplexProduct*, std::size_t, float*, float*,
                                              std::size_t) noexcept;

SumOfComplexProductsFunction pickSumOfComplexProducts() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4"))
        return sumOfComplexProductsAvx512;
    if (__builtin_cpu_supports("avx2"))
        return sumOfComplexProductsAvx2;
#endif
    return detail::sumOfComplexProductsPortable;
}

// Chosen while the program loads, so no call (on any thread) ever pays for the choice.
const CorrelateFunction kCorrelate = pickCorrelate();
const SumOfComplexProductsFunction kSumOfComplexProducts = pickSumOfComplexProducts();

} // namespace

void sumOfComplexProducts(const ComplexProduct* products, std::size_t count, float* accRe,
                          float* accIm, std::size_t n) noexcept {
    const SumOfComplexProductsFunction function = kSumOfComplexProducts != nullptr
                                                      ? kSumOfComplexProducts
                                                      : detail::sumOfComplexProductsPortable;
    function(products, count, accRe, accIm, n);
}

void correlate(const float* signal, const float* filter, float* out, std::size_t outCount,
               std::size_t filterLength) noexcept {
    // Null only if called from another file's static initialisation before ours ran.
    const CorrelateFunction function =
        kCorrelate != nullptr ? kCorrelate : detail::correlatePortable;
    function(signal, filter, out, outCount, filterLength);
}

static_assert(sizeof(Float8) == kBlock * sizeof(float));

// A block is read whole before it is written, so that `out` may be an input and the
// compiler still makes vector code of it (element by element it must assume the store
// changes the next element read).
TAVRIN_VECTOR_CLONES
void add(const float* a, const float* b, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        Float8 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        x += y;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

TAVRIN_VECTOR_CLONES
void scale(const float* in, float factor, float* out, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        Float8 x;
        std::memcpy(&x, in + i, sizeof x);
        x *= factor;
        std::memcpy(out + i, &x, sizeof x);
    }
    for (; i < n; ++i)
        out[i] = in[i] * factor;
}

} // namespace tavrin::platform::dsp
