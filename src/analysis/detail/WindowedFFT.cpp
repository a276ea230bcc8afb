/*
 * Multiplies a block of samples by a window computed once at construction, transforms the product
 * and keeps the scaled power of the bins below n/2, reusing the same buffers on every run.
 */
#include "analysis/detail/WindowedFFT.h"

#include <cmath>
#include <numbers>

namespace tavrin::detail {

WindowedFFT::WindowedFFT(int n)
    : n_(n)
    , fft_(std::size_t(n))
    , window_(std::size_t(n))
    , windowed_(std::size_t(n))
    , re_(std::size_t(n / 2 + 1))
    , im_(std::size_t(n / 2 + 1))
    , magnitudes_(std::size_t(n / 2)) {
    for (int k = 0; k < n; ++k) {
        // For n = 4 the weights are 0, 0.5, 1, 0.5, so s1_ ends at 2 and s2_ at 1.5.
        const float w = float(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / n)));
        window_[std::size_t(k)] = w;
        s1_ += w;
        s2_ += w * w;
    }
}

void WindowedFFT::run(const float* samples) noexcept {
    for (int k = 0; k < n_; ++k)
        windowed_[std::size_t(k)] = samples[k] * window_[std::size_t(k)];
    fft_.forward(windowed_.data(), re_.data(), im_.data());
    // Bin 0 of a packed FFT carries DC and Nyquist together; band tables never read it.
    for (std::size_t k = 0; k < magnitudes_.size(); ++k)
        magnitudes_[k] = 4.0f * (re_[k] * re_[k] + im_[k] * im_[k]);
}

} // namespace tavrin::detail
