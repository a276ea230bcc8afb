#include "platform/dsp/RealFFT.h"

#include "platform/dsp/RealFFTWisdom.h"

#include <cmath>
#include <cstring>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace tavrin::platform::dsp {

namespace {

/// FFTW's planner and plan destruction share global state: one lock for both.
std::mutex& plannerMutex() {
    static std::mutex mutex;
    return mutex;
}

bool isPowerOfTwo(std::size_t n) {
    return n >= 2 && (n & (n - 1)) == 0;
}

// FFTW's interleaved spectrum to and from the callers' split one. Blocks of constant
// length, built for AVX-512 and AVX2 too, so that even the cheapest vectoriser turns
// them into shuffles instead of one element at a time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVRIN_FFT_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAVRIN_FFT_CLONES
#endif
constexpr std::size_t kSplitBlock = 16;

TAVRIN_FFT_CLONES
void split(const float* __restrict spectrum, float* __restrict re, float* __restrict im,
           std::size_t bins) noexcept {
    std::size_t k = 0;
    for (; k + kSplitBlock <= bins; k += kSplitBlock) {
        for (std::size_t u = 0; u < kSplitBlock; ++u) {
            re[k + u] = spectrum[2 * (k + u)];
            im[k + u] = spectrum[2 * (k + u) + 1];
        }
    }
    for (; k < bins; ++k) {
        re[k] = spectrum[2 * k];
        im[k] = spectrum[2 * k + 1];
    }
}

TAVRIN_FFT_CLONES
void interleave(const float* __restrict re, const float* __restrict im, float* __restrict spectrum,
                std::size_t bins) noexcept {
    std::size_t k = 0;
    for (; k + kSplitBlock <= bins; k += kSplitBlock) {
        for (std::size_t u = 0; u < kSplitBlock; ++u) {
            spectrum[2 * (k + u)] = re[k + u];
            spectrum[2 * (k + u) + 1] = im[k + u];
        }
    }
    for (; k < bins; ++k) {
        spectrum[2 * k] = re[k];
        spectrum[2 * k + 1] = im[k];
    }
}

/// The spectrum of N real samples from the N/2-point complex one of their even (real) and
/// odd (imaginary) samples: X[k] = E[k] + W^k O[k], where E and O come from Z[k] and
/// conj(Z[N/2 − k]). `wr`, `wi` hold cos and −sin of 2πk/N, halved. Bins 1 … N/2 − 1;
/// the caller fills bins 0 and N/2.
TAVRIN_FFT_CLONES
void untangle(const float* __restrict zr, const float* __restrict zi, const float* __restrict wr,
              const float* __restrict wi, float* __restrict re, float* __restrict im,
              std::size_t half) noexcept {
    std::size_t k = 1;
    for (; k + kSplitBlock <= half; k += kSplitBlock) {
        // Bin k + u pairs with bin half − k − u, read backwards from the block's end.
        const float* __restrict br = zr + (half - k - (kSplitBlock - 1));
        const float* __restrict bi = zi + (half - k - (kSplitBlock - 1));
        for (std::size_t u = 0; u < kSplitBlock; ++u) {
            const float ar = zr[k + u];
            const float ai = zi[k + u];
            const float cr = br[kSplitBlock - 1 - u];
            const float ci = bi[kSplitBlock - 1 - u];
            const float sr = ar + cr;
            const float si = ai - ci;
            const float dr = ar - cr;
            const float di = ai + ci;
            re[k + u] = 0.5f * sr + wr[k + u] * di + wi[k + u] * dr;
            im[k + u] = 0.5f * si - wr[k + u] * dr + wi[k + u] * di;
        }
    }
    for (; k < half; ++k) {
        const float ar = zr[k];
        const float ai = zi[k];
        const float cr = zr[half - k];
        const float ci = zi[half - k];
        const float sr = ar + cr;
        const float si = ai - ci;
        const float dr = ar - cr;
        const float di = ai + ci;
        re[k] = 0.5f * sr + wr[k] * di + wi[k] * dr;
        im[k] = 0.5f * si - wr[k] * dr + wi[k] * di;
    }
}

/// The inverse of untangle(), twice over: Z[k] = (X[k] + conj(X[N/2 − k])) +
/// i·(X[k] − conj(X[N/2 − k]))·W^−k, so that the N/2-point inverse gives N times the
/// samples. Bins 1 … N/2 − 1; the caller fills bin 0.
TAVRIN_FFT_CLONES
void tangle(const float* __restrict re, const float* __restrict im, const float* __restrict wr,
            const float* __restrict wi, float* __restrict zr, float* __restrict zi,
            std::size_t half) noexcept {
    std::size_t k = 1;
    for (; k + kSplitBlock <= half; k += kSplitBlock) {
        const float* __restrict br = re + (half - k - (kSplitBlock - 1));
        const float* __restrict bi = im + (half - k - (kSplitBlock - 1));
        for (std::size_t u = 0; u < kSplitBlock; ++u) {
            const float ar = re[k + u];
            const float ai = im[k + u];
            const float cr = br[kSplitBlock - 1 - u];
            const float ci = bi[kSplitBlock - 1 - u];
            const float sr = ar + cr;
            const float si = ai - ci;
            const float dr = ar - cr;
            const float di = ai + ci;
            // wr, wi are halved: the doubling is exact.
            zr[k + u] = sr + 2.0f * (dr * wi[k + u] - di * wr[k + u]);
            zi[k + u] = si + 2.0f * (dr * wr[k + u] + di * wi[k + u]);
        }
    }
    for (; k < half; ++k) {
        const float ar = re[k];
        const float ai = im[k];
        const float cr = re[half - k];
        const float ci = im[half - k];
        const float sr = ar + cr;
        const float si = ai - ci;
        const float dr = ar - cr;
        const float di = ai + ci;
        zr[k] = sr + 2.0f * (dr * wi[k] - di * wr[k]);
        zi[k] = si + 2.0f * (dr * wr[k] + di * wi[k]);
    }
}

} // namespace

RealFFT::RealFFT(std::size_t size)
    : size_(size) {
    if (!isPowerOfTwo(size))
        return;
    const std::size_t half = size / 2;
    // The N/2-point complex transform's input and output, then the untangled halves and
    // the twiddles, each `half` floats.
    time_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    spectrum_ = static_cast<float*>(fftwf_malloc(sizeof(float) * (size + 4 * half)));
    if (time_ == nullptr || spectrum_ == nullptr)
        return;
    std::memset(time_, 0, sizeof(float) * size);
    std::memset(spectrum_, 0, sizeof(float) * (size + 4 * half));
    float* wr = spectrum_ + size + 2 * half;
    float* wi = wr + half;
    // From the first octant only, so that the quarter turn is exactly (0, 1) and a
    // four-point transform still only adds and subtracts.
    const auto angle = [size](std::size_t j) {
        return 2.0 * std::numbers::pi * double(j) / double(size);
    };
    const std::size_t quarter = size / 4;
    for (std::size_t k = 0; k < half; ++k) {
        double c = 0.0;
        double s = 0.0;
        if (8 * k <= size) {
            c = std::cos(angle(k));
            s = std::sin(angle(k));
        } else if (k <= quarter) {
            c = std::sin(angle(quarter - k));
            s = std::cos(angle(quarter - k));
        } else {
            c = -std::sin(angle(k - quarter));
            s = std::cos(angle(k - quarter));
        }
        wr[k] = float(0.5 * c);
        wi[k] = float(-0.5 * s);
    }
    auto* in = reinterpret_cast<fftwf_complex*>(time_);
    auto* out = reinterpret_cast<fftwf_complex*>(spectrum_);
    const int n = static_cast<int>(half);
    // A real transform through the complex one of half the size: FFTW's estimated complex
    // plans run well ahead of its estimated real ones, and the split spectrum falls out of
    // the untangling for free. FFTW_ESTIMATE: planning is quick and does not time
    // anything, so every instance gets the same algorithm and results are reproducible
    // from run to run. The shipped wisdom names, for the sizes the program uses, plans
    // measured once, which its estimate would not pick (up to twice as fast); FFTW takes
    // an entry only where the routines it names run on this CPU, and estimates otherwise.
    std::lock_guard lock(plannerMutex());
    static const bool wisdomRead = fftwf_import_wisdom_from_string(kRealFFTWisdom) != 0;
    (void)wisdomRead;
    fftwf_plan forwardPlan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_ESTIMATE);
    fftwf_plan inversePlan = fftwf_plan_dft_1d(n, out, in, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr) {
        if (forwardPlan != nullptr)
            fftwf_destroy_plan(forwardPlan);
        if (inversePlan != nullptr)
            fftwf_destroy_plan(inversePlan);
        return;
    }
    forwardPlan_ = forwardPlan;
    inversePlan_ = inversePlan;
}

RealFFT::~RealFFT() {
    {
        std::lock_guard lock(plannerMutex());
        if (forwardPlan_ != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
        if (inversePlan_ != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
    }
    fftwf_free(time_);
    fftwf_free(spectrum_);
}

void RealFFT::forward(const float* input, float* re, float* im) noexcept {
    if (!isValid())
        return;
    // The plans run only on their own (fftwf_malloc-aligned) buffers, so FFTW's
    // alignment assumptions always hold whatever the caller passes.
    std::memcpy(time_, input, sizeof(float) * size_);
    fftwf_execute(static_cast<fftwf_plan>(forwardPlan_));
    const std::size_t half = size_ / 2;
    float* zr = spectrum_ + size_;
    float* zi = zr + half;
    const float* wr = zi + half;
    const float* wi = wr + half;
    split(spectrum_, zr, zi, half);
    untangle(zr, zi, wr, wi, re, im, half);
    re[0] = zr[0] + zi[0];
    im[0] = 0.0f;
    re[half] = zr[0] - zi[0];
    im[half] = 0.0f;
}

void RealFFT::inverse(const float* re, const float* im, float* output) noexcept {
    if (!isValid())
        return;
    const std::size_t half = size_ / 2;
    float* zr = spectrum_ + size_;
    float* zi = zr + half;
    const float* wr = zi + half;
    const float* wi = wr + half;
    tangle(re, im, wr, wi, zr, zi, half);
    // Bin 0 pairs with the Nyquist bin; their imaginary parts are not read.
    zr[0] = re[0] + re[half];
    zi[0] = re[0] - re[half];
    interleave(zr, zi, spectrum_, half);
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    std::memcpy(output, time_, sizeof(float) * size_);
}

} // namespace tavrin::platform::dsp
