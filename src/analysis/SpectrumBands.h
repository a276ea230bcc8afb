#pragma once

#include <utility>
#include <vector>

namespace tavrin {

/// Band layout shared by the 56-band spectrum and the 240-band spectrogram: bands
/// spaced evenly in log frequency from 20 Hz to the top of the display range, each a
/// half-open range [start, end) of FFT bins. Pure functions; any thread.
namespace spectrum_bands {

/// Top of the display range: rate/2 − 1 Hz, kept within 21 … 20000 Hz.
double displayTopHz(double sampleRate);

/// `bandCount` bands over an FFT of `fftSize` points: band i spans
/// 20·r^(i/count) … 20·r^((i+1)/count) Hz with r = displayTopHz/20; its bins are
/// floor(lo/binWidth) … ceil(hi/binWidth), at least one, never bin 0, never past the
/// last bin below Nyquist. Neighbouring low bands may share bins. Empty when the FFT
/// has fewer than 4 points.
std::vector<std::pair<int, int>> logBandRanges(int bandCount, int fftSize, double sampleRate);

/// FFT length for a spectrogram column of about `seconds`: the power of two at or
/// above rate·seconds, at least 256 (and 256 for anything that does not fit), at most
/// 65536.
int spectrogramFFTSize(double sampleRate, double seconds);

} // namespace spectrum_bands
} // namespace tavrin
