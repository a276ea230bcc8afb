#include "platform/dsp/VectorMath.h"

namespace tavrin::platform::dsp {

namespace {

// Block widths: a whole number of SIMD registers, with loops of constant trip count
// that the compiler turns into vector code even at its cheapest vectoriser setting.
constexpr std::size_t kBlock = 8;
constexpr std::size_t kCorrelationBlock = 32;

} // namespace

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

void correlate(const float* __restrict signal, const float* __restrict filter,
               float* __restrict out, std::size_t outCount, std::size_t filterLength) noexcept {
    std::size_t i = 0;
    // A block of outputs stays in registers while every tap passes over it once.
    for (; i + kCorrelationBlock <= outCount; i += kCorrelationBlock) {
        float acc[kCorrelationBlock] = {};
        for (std::size_t j = 0; j < filterLength; ++j) {
            const float f = filter[j];
            const float* s = signal + i + j;
            for (std::size_t u = 0; u < kCorrelationBlock; ++u)
                acc[u] += s[u] * f;
        }
        for (std::size_t u = 0; u < kCorrelationBlock; ++u)
            out[i + u] = acc[u];
    }
    for (; i < outCount; ++i) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < filterLength; ++j)
            acc += signal[i + j] * filter[j];
        out[i] = acc;
    }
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
