#pragma once

#include <cstddef>

namespace tavrin::platform::dsp {

/// A real-to-complex FFT of one fixed power-of-two size over FFTW (single precision, a
/// complex transform of half the size),
/// with the spectrum in split form: `size / 2 + 1` real parts and as many imaginary
/// parts, bin 0 and the Nyquist bin carrying imaginary parts of exactly 0.
///
/// Scaling: both directions are unnormalised. forward() gives sum x[n] e^(-2πikn/N);
/// inverse() gives N times the true inverse. A convolution through one forward
/// transform of each operand, a product and one inverse therefore scales by 1/N.
///
/// Threading: construction and destruction plan and free FFTW state and must not run
/// on a real-time thread; they are serialised process-wide because FFTW's planner is
/// not thread-safe. forward() and inverse() are real-time safe (no allocation, no
/// lock) but use the object's own work buffers: one thread at a time per object.
class RealFFT {
public:
    /// [main thread] Plans both directions. `size` must be a power of two >= 2;
    /// otherwise, or when FFTW fails, the object is not valid and transforms are
    /// no-ops.
    explicit RealFFT(std::size_t size);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    bool isValid() const { return forwardPlan_ != nullptr && inversePlan_ != nullptr; }
    std::size_t size() const { return size_; }
    /// Number of bins of the split spectrum: size / 2 + 1.
    std::size_t bins() const { return size_ / 2 + 1; }

    /// [any one thread] `input`: size() samples; `re`, `im`: bins() values each.
    void forward(const float* input, float* re, float* im) noexcept;
    /// [any one thread] `re`, `im`: bins() values each (the imaginary parts of bin 0
    /// and the Nyquist bin are ignored); `output`: size() samples, unscaled.
    void inverse(const float* re, const float* im, float* output) noexcept;

private:
    std::size_t size_ = 0;
    float* time_ = nullptr; ///< fftwf_malloc'd, size_ samples (size_ / 2 complex values)
    /// fftwf_malloc'd: the half-size complex spectrum (interleaved), its split copy and
    /// the twiddles.
    float* spectrum_ = nullptr;
    void* forwardPlan_ = nullptr;
    void* inversePlan_ = nullptr;
};

} // namespace tavrin::platform::dsp
