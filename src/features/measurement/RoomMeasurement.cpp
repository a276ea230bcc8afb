/*
 * Holds the signal chain of a sweep measurement and the curve arithmetic that follows it.
 * makeSweep builds a sweep with its matching inverse, impulseResponse convolves a recording with
 * that inverse and cuts a window around the peak, fadeOut tapers the end, and magnitudeDB samples
 * the spectrum on the logarithmic grid from frequencies. The remaining functions correct, smooth,
 * level or combine curves that must have gridSize values; average leaves out a curve of another
 * length, the others hand it back unchanged. The only shared state is the grid, which is built
 * once and then only read.
 */
#include "features/measurement/RoomMeasurement.h"

#include "platform/dsp/RealFFT.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::RoomMeasurement {

namespace {

constexpr double kPi = std::numbers::pi;
// Level of grid points with no usable bin or a vanishing magnitude. withoutSweepResponse also
// reads it as a mark for no data.
constexpr double kFloorDB = -120.0;
// At 48000 Hz this size puts the bins about 2.9 Hz apart, which matters at the low end, where grid
// points lie less than 1 Hz apart.
constexpr std::size_t kMinMagnitudeFFT = 16384;

/// The smallest power of two, at least 2, that is at least n.
std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t size = 2;
    while (size < n)
        size *= 2;
    return size;
}

std::vector<double> zeros() {
    return std::vector<double>(gridSize, 0.0);
}

} // namespace

const std::vector<double>& frequencies() {
    static const std::vector<double> grid = [] {
        std::vector<double> f(gridSize);
        // Runs from 20 Hz at index 0 to 20 kHz at index 239, each point about 2.9 percent above
        // the one before. That makes about 24 points per octave.
        for (std::size_t j = 0; j < gridSize; ++j)
            f[j] = 20.0 * std::pow(1000.0, double(j) / 239.0);
        return f;
    }();
    return grid;
}

std::vector<float> convolve(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t total = a.size() + b.size();
    // Two empty inputs would make the unsigned subtraction below wrap around.
    if (total < 2)
        return {};
    // Padding to at least the full length keeps the circular convolution of the FFT from wrapping
    // its tail onto the start. Inputs of 3 and 4 samples give 6 results from a transform of 8.
    const std::size_t length = total - 1;
    // With an empty side the result is shorter than the other input, which must still fit.
    const std::size_t n = powerOfTwoAtLeast(std::max({length, a.size(), b.size()}));
    platform::dsp::RealFFT fft(n);
    if (!fft.isValid())
        return {};
    std::vector<float> time(n, 0.0f);
    std::vector<float> aRe(fft.bins()), aIm(fft.bins()), bRe(fft.bins()), bIm(fft.bins());
    std::copy(a.begin(), a.end(), time.begin());
    fft.forward(time.data(), aRe.data(), aIm.data());
    // The buffer is reused, so without clearing it a shorter second input would leave the tail of
    // the first behind.
    std::fill(time.begin(), time.end(), 0.0f);
    std::copy(b.begin(), b.end(), time.begin());
    fft.forward(time.data(), bRe.data(), bIm.data());
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        // Both parts are computed before either is stored, because the imaginary part still needs
        // the old aRe.
        const float re = aRe[k] * bRe[k] - aIm[k] * bIm[k];
        const float im = aRe[k] * bIm[k] + aIm[k] * bRe[k];
        aRe[k] = re;
        aIm[k] = im;
    }
    fft.inverse(aRe.data(), aIm.data(), time.data());
    // The inverse carries a gain of N; the result is twice the convolution by convention.
    const float factor = 2.0f / static_cast<float>(n);
    std::vector<float> out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = time[i] * factor;
    return out;
}

SweepSignal makeSweep(double sampleRate, double duration, double startHz, double endHz,
                      double levelDB) {
    SweepSignal sweep;
    const double fs = std::max(8000.0, sampleRate);
    const double f0 = std::max(1.0, startHz);
    const double wanted = duration * fs;
    const auto n = std::isfinite(wanted) && wanted > 0 ? static_cast<long long>(wanted) : 0LL;
    // A duration that is not finite, not positive or too short gives 128 samples, so the divisions
    // by count and last below are never by zero.
    const std::size_t count = n >= 129 ? static_cast<std::size_t>(n) : 128;
    const auto amplitude = static_cast<float>(std::pow(10.0, levelDB / 20.0));
    // The end is raised to at least an octave above the start, then held 1 Hz below half the
    // sample rate. The second limit comes last and takes precedence.
    double f1 = endHz > 2.0 * f0 ? endHz : 2.0 * f0;
    f1 = std::min(f1, fs / 2.0 - 1.0);

    const double logRatio = std::log(f1 / f0);
    const double seconds = double(count) / fs;
    // With this factor the derivative of the phase gives a frequency of f0 * exp(t * logRatio /
    // seconds), which starts at f0 and reaches f1 after the full duration.
    const double k = 2.0 * kPi * f0 * seconds / logRatio;
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(
            std::sin(k * (std::exp((double(i) / fs) * logRatio / seconds) - 1.0)));

    // Lasts 20 ms, or 960 samples at 48000 Hz, but at most a quarter of the sweep, so the fades at
    // both ends never overlap.
    const std::size_t fade = std::min(count / 4, static_cast<std::size_t>(0.02 * fs));
    for (std::size_t i = 0; i < fade; ++i) {
        const auto w = static_cast<float>(0.5 - 0.5 * std::cos(double(i) * kPi / double(fade)));
        samples[i] *= w;
        samples[count - 1 - i] *= w;
    }

    // The reversed sweep with a rising envelope: the low end, which lasts longer in an
    // exponential sweep, is weighted down so the deconvolution comes out flat.
    const std::size_t last = count - 1;
    std::vector<float> inverse(count);
    // The weight rises from f0/f1 at the first sample to 1 at the last. For a sweep from 20 Hz to
    // 20 kHz the lowest tone is scaled by 1/1000.
    for (std::size_t i = 0; i <= last; ++i) {
        const auto weight =
            static_cast<float>(std::exp((double(i) / double(last) - 1.0) * logRatio));
        inverse[last - i] = weight * samples[i];
    }
    // The inverse is scaled so that convolving it with the sweep peaks at 1. Using convolve here
    // also cancels that function's factor of two, so both have to keep the same convention.
    const std::vector<float> check = convolve(samples, inverse);
    float peak = 0;
    for (float v : check)
        peak = std::max(peak, std::abs(v));
    if (peak > 1e-12f) {
        const float scale = 1.0f / peak;
        for (float& v : inverse)
            v *= scale;
    }
    // The level is applied only after the inverse has been scaled against the full-scale sweep. A
    // sweep at -20 dB therefore deconvolves to a peak of 0.1, and the playback level stays visible
    // in the impulse response.
    for (float& v : samples)
        v *= amplitude;

    sweep.samples = std::move(samples);
    sweep.inverse = std::move(inverse);
    // These are the values after the limits above, which can differ from the arguments.
    sweep.sampleRate = fs;
    sweep.startHz = f0;
    sweep.endHz = f1;
    sweep.amplitude = amplitude;
    return sweep;
}

std::vector<float> impulseResponse(const std::vector<float>& recorded,
                                   const std::vector<float>& inverse, double sampleRate,
                                   double length, double preRoll) {
    if (recorded.empty())
        return {};
    const std::vector<float> y = convolve(recorded, inverse);
    if (y.empty())
        return {};
    float largest = std::abs(y[0]);
    for (std::size_t i = 1; i < y.size(); ++i)
        largest = std::abs(y[i]) > largest ? std::abs(y[i]) : largest;
    // Peaks that differ only by the transform's round-off (parts in a million; which of
    // them comes out larger depends on the plan FFTW runs) are one height: the first wins.
    const float tie = largest * (1.0f - 1e-5f);
    // With heights of 0.999995 and then 1.0 the threshold is 0.99999, so the earlier peak is
    // taken.
    std::size_t peak = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (std::abs(y[i]) >= tie) {
            peak = i;
            break;
        }
    }
    const auto pre = static_cast<std::size_t>(std::max(0.0, preRoll * sampleRate));
    const auto len =
        std::max<std::size_t>(256, static_cast<std::size_t>(std::max(0.0, length * sampleRate)));
    // With 240 samples of pre-roll, a peak at 1000 starts the window at 760, while a peak at 100
    // starts it at 0. The peak therefore sits at index 240 only when enough samples precede it.
    const std::size_t start = peak > pre ? peak - pre : 0;
    // The end of the data can cut the window below the minimum of 256 samples.
    const std::size_t end = std::min(start + len, y.size());
    if (end <= start)
        return {};
    return {y.begin() + static_cast<std::ptrdiff_t>(start),
            y.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<float> fadeOut(const std::vector<float>& samples, double fraction) {
    if (samples.size() < 9)
        return samples;
    // NaN is replaced first, because std::clamp would pass it through and converting it to an
    // integer is undefined.
    const double c = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    std::size_t fade = static_cast<std::size_t>(double(samples.size()) * c);
    // A fade of one sample multiplies it by 1, so very small fractions change nothing.
    if (fade < 2)
        fade = 1;
    std::vector<float> out = samples;
    // The weights fall along half a cosine without quite reaching zero: a fade of 4 samples uses
    // 1, 0.85, 0.5 and 0.15.
    const std::size_t first = out.size() - fade;
    for (std::size_t i = 0; i < fade; ++i)
        out[first + i] *= static_cast<float>(0.5 + 0.5 * std::cos(double(i) * kPi / double(fade)));
    return out;
}

namespace detail {

/// The FFT size of magnitudeDB for an input of `count` samples.
std::size_t magnitudeFFTSize(std::size_t count) {
    // Padding to four times the input makes the spectrum dense enough for the linear interpolation
    // in magnitudeDB. An input of 5000 samples needs 20000 and gets 32768.
    return powerOfTwoAtLeast(std::max(kMinMagnitudeFFT, 4 * count));
}

/// magnitudeDB on a caller-owned FFT of magnitudeFFTSize(impulse.size()) points.
std::vector<double> magnitudeDB(platform::dsp::RealFFT& fft, const std::vector<float>& impulse,
                                double sampleRate) {
    if (impulse.empty())
        return zeros();
    if (!fft.isValid() || !(sampleRate > 0))
        return zeros();
    const std::size_t n = fft.size();
    std::vector<float> time(n, 0.0f);
    // The transform must be at least as long as the impulse, or this copy runs past the buffer.
    std::copy(impulse.begin(), impulse.end(), time.begin());
    std::vector<float> re(fft.bins()), im(fft.bins());
    fft.forward(time.data(), re.data(), im.data());
    const std::size_t half = n / 2;
    std::vector<float> m(half);
    for (std::size_t k = 0; k < half; ++k)
        m[k] = std::hypot(re[k], im[k]);

    const double binHz = sampleRate / double(n);
    const auto& grid = frequencies();
    std::vector<double> out(gridSize, kFloorDB);
    for (std::size_t j = 0; j < gridSize; ++j) {
        // A fractional bin position: at 48000 Hz and 16384 points, 1000 Hz falls at 341.33, so a
        // third of the step from bin 341 to 342 is added.
        const double h = grid[j] / binHz;
        const auto i = static_cast<std::size_t>(h);
        // Grid points at or near half the sample rate have no upper neighbour and keep the floor.
        // At 32000 Hz that concerns those from about 16 kHz upwards.
        if (i + 1 >= half)
            continue;
        const float t = m[i] + (m[i + 1] - m[i]) * static_cast<float>(h - double(i));
        out[j] = t > 1e-9f ? 20.0 * std::log10(double(t)) : kFloorDB;
    }
    return out;
}

} // namespace detail

std::vector<double> magnitudeDB(const std::vector<float>& impulse, double sampleRate) {
    if (impulse.empty())
        return zeros();
    platform::dsp::RealFFT fft(detail::magnitudeFFTSize(impulse.size()));
    return detail::magnitudeDB(fft, impulse, sampleRate);
}

// Deconvolves the sweep with its own inverse as if it had been recorded, which shows the colouring
// the method itself adds. Length, pre-roll and fade should equal those used for the recording, or
// subtracting this curve removes a different colouring.
std::vector<double> sweepResponseDB(const SweepSignal& sweep, double length, double preRoll,
                                    double fadeFraction) {
    const auto ir =
        impulseResponse(sweep.samples, sweep.inverse, sweep.sampleRate, length, preRoll);
    if (ir.empty())
        return zeros();
    return magnitudeDB(fadeOut(ir, fadeFraction), sweep.sampleRate);
}

std::vector<double> withoutSweepResponse(const std::vector<double>& curve,
                                         const std::vector<double>& sweepResponse, double lowHz,
                                         double highHz) {
    if (curve.size() != gridSize || sweepResponse.size() != gridSize)
        return curve;
    const auto& grid = frequencies();
    std::vector<double> out(curve);
    // Outside the given band the curve stays as it is, since the sweep carries little energy there
    // and its response would add a large false boost.
    for (std::size_t j = 0; j < gridSize; ++j)
        if (grid[j] >= lowHz && grid[j] <= highHz && sweepResponse[j] > kFloorDB)
            out[j] -= sweepResponse[j];
    return out;
}

std::vector<double> smooth(const std::vector<double>& curve, double octaveFraction) {
    if (curve.size() != gridSize || !(octaveFraction > 0))
        return curve;
    // Half the window in grid points. A fraction of 3, a third of an octave, gives 4 and so a mean
    // of nine points; a fraction of 48 rounds to 0 and leaves the curve alone.
    const auto w = static_cast<long>(std::lround(gridPointsPerOctave / octaveFraction * 0.5));
    if (w <= 0)
        return curve;
    const long last = long(gridSize) - 1;
    std::vector<double> out(gridSize);
    for (long j = 0; j <= last; ++j) {
        // The window is cut at the ends of the grid and divided by the points it really holds, so
        // with w = 4 the first value is the mean of five.
        const long lo = std::max(0L, j - w);
        const long hi = std::min(last, j + w);
        double sum = 0;
        for (long i = lo; i <= hi; ++i)
            sum += curve[std::size_t(i)];
        out[std::size_t(j)] = sum / double(hi - lo + 1);
    }
    return out;
}

// The mean is taken inside the band but subtracted from the whole curve, so its shape is kept. A
// band that holds no grid point changes nothing.
std::vector<double> normalized(const std::vector<double>& curve, double lowHz, double highHz) {
    if (curve.size() != gridSize)
        return curve;
    const auto& grid = frequencies();
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t j = 0; j < gridSize; ++j) {
        if (grid[j] >= lowHz && grid[j] <= highHz) {
            sum += curve[j];
            ++count;
        }
    }
    if (count == 0)
        return curve;
    const double mean = sum / double(count);
    std::vector<double> out(curve);
    for (double& v : out)
        v -= mean;
    return out;
}

// Averages the dB values themselves, not powers. A skipped curve does not count in the divisor,
// and without a usable curve the result is flat at 0 dB.
std::vector<double> average(const std::vector<std::vector<double>>& curves) {
    std::vector<double> sum = zeros();
    std::size_t count = 0;
    for (const auto& curve : curves) {
        if (curve.size() != gridSize)
            continue;
        for (std::size_t j = 0; j < gridSize; ++j)
            sum[j] += curve[j];
        ++count;
    }
    if (count == 0)
        return zeros();
    for (double& v : sum)
        v /= double(count);
    return sum;
}

// Needs points in ascending order with positive frequencies. Beyond the first and last point the
// end levels are held rather than extrapolated.
std::vector<double> interpolatedOnGrid(const std::vector<MicCalibration::Point>& points) {
    std::vector<double> out = zeros();
    if (points.empty())
        return out;
    const auto& grid = frequencies();
    for (std::size_t j = 0; j < gridSize; ++j) {
        const double f = grid[j];
        if (f <= points.front().hz) {
            out[j] = points.front().db;
        } else if (f >= points.back().hz) {
            out[j] = points.back().db;
        } else {
            std::size_t k = 1;
            // Ends without a bounds check because f is below the last frequency here. With equal
            // frequencies it stops at the first of them.
            while (points[k].hz < f)
                ++k;
            const auto& a = points[k - 1];
            const auto& b = points[k];
            // Two frequencies may differ while their logarithms do not; and levels far
            // apart may have a difference that overflows: then the weighted sum, which
            // cannot.
            const double la = std::log(a.hz);
            const double lb = std::log(b.hz);
            // The position is measured on a logarithmic axis: between 0 dB at 100 Hz and 4 dB at
            // 10 kHz, 1000 Hz is halfway and gets 2 dB.
            const double t = lb > la ? std::clamp((std::log(f) - la) / (lb - la), 0.0, 1.0) : 0.0;
            const double span = b.db - a.db;
            out[j] = std::isfinite(span) ? a.db + span * t : a.db * (1 - t) + b.db * t;
        }
    }
    return out;
}

// Subtracts the microphone's own deviation: where it reads 2 dB too high, the curve drops by 2 dB.
std::vector<double> applyCalibration(const std::vector<double>& curve,
                                     const std::optional<MicCalibration>& calibration) {
    if (!calibration || calibration->points.empty() || curve.size() != gridSize)
        return curve;
    const auto correction = interpolatedOnGrid(calibration->points);
    std::vector<double> out(curve);
    for (std::size_t j = 0; j < gridSize; ++j)
        out[j] -= correction[j];
    return out;
}

} // namespace tavrin::RoomMeasurement
