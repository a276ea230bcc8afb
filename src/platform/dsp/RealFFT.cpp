#include "platform/dsp/RealFFT.h"

#include <cstring>
#include <fftw3.h>
#include <mutex>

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

} // namespace

RealFFT::RealFFT(std::size_t size)
    : size_(size) {
    if (!isPowerOfTwo(size))
        return;
    const std::size_t bins = size / 2 + 1;
    time_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    spectrum_ = static_cast<float*>(fftwf_malloc(sizeof(fftwf_complex) * bins));
    if (time_ == nullptr || spectrum_ == nullptr)
        return;
    std::memset(time_, 0, sizeof(float) * size);
    std::memset(spectrum_, 0, sizeof(fftwf_complex) * bins);
    auto* complex = reinterpret_cast<fftwf_complex*>(spectrum_);
    const int n = static_cast<int>(size);
    // FFTW_ESTIMATE: planning is quick and does not time anything, so every instance
    // gets the same algorithm and results are reproducible from run to run.
    std::lock_guard lock(plannerMutex());
    fftwf_plan forwardPlan = fftwf_plan_dft_r2c_1d(n, time_, complex, FFTW_ESTIMATE);
    fftwf_plan inversePlan = fftwf_plan_dft_c2r_1d(n, complex, time_, FFTW_ESTIMATE);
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
    const std::size_t bins = size_ / 2 + 1;
    split(spectrum_, re, im, bins);
    im[0] = 0.0f;
    im[bins - 1] = 0.0f;
}

void RealFFT::inverse(const float* re, const float* im, float* output) noexcept {
    if (!isValid())
        return;
    const std::size_t bins = size_ / 2 + 1;
    float* spectrum = spectrum_;
    interleave(re, im, spectrum, bins);
    spectrum[1] = 0.0f;
    spectrum[2 * (bins - 1) + 1] = 0.0f;
    // c2r overwrites its input; the spectrum buffer is scratch, rebuilt on every call.
    fftwf_execute(static_cast<fftwf_plan>(inversePlan_));
    std::memcpy(output, time_, sizeof(float) * size_);
}

} // namespace tavrin::platform::dsp
