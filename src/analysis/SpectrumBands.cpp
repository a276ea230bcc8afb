/*
 * Computes the display range, the FFT bins behind each log-spaced band, and the spectrogram's FFT
 * length; logBandRanges() takes its upper edge from displayTopHz(), so bands and displayed range
 * agree.
 */
#include "analysis/SpectrumBands.h"

#include <algorithm>
#include <cmath>

namespace tavrin::spectrum_bands {

double displayTopHz(double sampleRate) {
    const double top = sampleRate / 2.0 - 1.0;
    // Written as a negation so that a NaN rate also yields 21.
    if (!(top > 21.0))
        return 21.0;
    return std::min(top, 20000.0);
}

std::vector<std::pair<int, int>> logBandRanges(int bandCount, int fftSize, double sampleRate) {
    std::vector<std::pair<int, int>> ranges;
    if (fftSize <= 3 || bandCount <= 0)
        return ranges;
    const int half = fftSize / 2;
    const double ratio = displayTopHz(sampleRate) / 20.0;
    const double binWidth = sampleRate / double(fftSize);
    ranges.reserve(std::size_t(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        const double lo = 20.0 * std::pow(ratio, double(i) / bandCount);
        const double hi = 20.0 * std::pow(ratio, double(i + 1) / bandCount);
        const int start = std::min(std::max(int(std::floor(lo / binWidth)), 1), half - 1);
        // At least start + 1, so no band is empty. At 48000 Hz with 4096 points and 56 bands, a
        // bin is 11.72 Hz wide: band 0 (20 to 22.6 Hz) gets [1, 2) and band 1 (22.6 to 25.6 Hz)
        // gets [1, 3), sharing bin 1.
        const int end = std::min(std::max(int(std::ceil(hi / binWidth)), start + 1), half);
        ranges.emplace_back(start, end);
    }
    return ranges;
}

int spectrogramFFTSize(double sampleRate, double seconds) {
    const double wanted = std::max(256.0, sampleRate * seconds);
    if (!std::isfinite(wanted))
        return 256;
    // For 48000 Hz and 0.17 s, wanted is 8160, its log2 rounds up to 13 and the result is 8192.
    const double e = std::ceil(std::log2(wanted));
    if (e > 63.0 || std::exp2(e) <= 256.0)
        return 256;
    return int(std::min(std::exp2(e), 65536.0));
}

} // namespace tavrin::spectrum_bands
