#pragma once

#include "platform/dsp/RealFFT.h"

#include <vector>

namespace tavrin::detail {

/// One Hann-windowed real FFT of a fixed power-of-two length that yields the squared
/// magnitudes (2·|X[k]|)² of bins 0 … n/2 − 1, X[k] = Σ w[m]·x[m]·e^(−2πikm/n): the
/// scale of a packed real FFT, which the band values are defined on.
///
/// The window is the periodic Hann w[k] = 0.5·(1 − cos(2πk/n)).
/// Threading: made off the render thread (it plans FFTW); run() on one thread at a
/// time; allocates only at construction.
class WindowedFFT {
public:
    explicit WindowedFFT(int n);

    bool isValid() const { return fft_.isValid(); }
    int size() const { return n_; }
    /// Σ w[k] and Σ w[k]², summed in single precision.
    float windowSum() const { return s1_; }
    float windowSquareSum() const { return s2_; }
    /// Windows the n samples at `samples` and fills magnitudes().
    void run(const float* samples) noexcept;
    const std::vector<float>& magnitudes() const { return magnitudes_; }

private:
    int n_;
    platform::dsp::RealFFT fft_;
    std::vector<float> window_;
    std::vector<float> windowed_;
    std::vector<float> re_;
    std::vector<float> im_;
    std::vector<float> magnitudes_;
    float s1_ = 0.0f;
    float s2_ = 0.0f;
};

} // namespace tavrin::detail
