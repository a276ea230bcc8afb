#pragma once

#include <cstddef>

/// Vector arithmetic for the DSP stages: complex multiply-accumulate and sums of
/// products on split spectra, direct correlation, add and scale.
///
/// Written as plain loops in fixed-width blocks so the compiler vectorises them
/// without host-specific flags. Every output element is computed with the same
/// sequence of operations whatever the block width or the length of the call, so
/// results do not depend on how a signal is cut into calls.
///
/// Threading: pure functions of their arguments; real-time safe from any thread.
/// Input and output ranges must not overlap unless a function says so.
namespace tavrin::platform::dsp {

/// acc[k] += a[k] × b[k] for k < n, on split complex numbers.
void complexMultiplyAccumulate(const float* aRe, const float* aIm, const float* bRe,
                               const float* bIm, float* accRe, float* accIm,
                               std::size_t n) noexcept;

/// One input spectrum and the spectrum it is multiplied with, split complex.
struct ComplexProduct {
    const float* xRe;
    const float* xIm;
    const float* hRe;
    const float* hIm;
};

/// acc[k] = Σ_p x_p[k] × h_p[k] for k < n, each bin summed in the order of the products
/// from 0 (a frequency-domain convolution's partitions). `acc` is only written.
void sumOfComplexProducts(const ComplexProduct* products, std::size_t count, float* accRe,
                          float* accIm, std::size_t n) noexcept;

/// out[i] = Σ_{j < filterLength} signal[i + j] × filter[j] for i < outCount, summed in
/// order of j starting from 0. `signal` holds outCount + filterLength − 1 samples.
/// Passing the taps of an impulse response reversed gives its convolution.
void correlate(const float* signal, const float* filter, float* out, std::size_t outCount,
               std::size_t filterLength) noexcept;

/// out[i] = a[i] + b[i]. `out` may be `a` or `b`.
void add(const float* a, const float* b, float* out, std::size_t n) noexcept;

/// out[i] = in[i] × factor. `out` may be `in`.
void scale(const float* in, float factor, float* out, std::size_t n) noexcept;

namespace detail {
/// sumOfComplexProducts() and correlate() without the instruction-set choice, for tests of
/// the portable path.
void sumOfComplexProductsPortable(const ComplexProduct* products, std::size_t count, float* accRe,
                                  float* accIm, std::size_t n) noexcept;
void correlatePortable(const float* signal, const float* filter, float* out, std::size_t outCount,
                       std::size_t filterLength) noexcept;
} // namespace detail

} // namespace tavrin::platform::dsp
