#pragma once

#include "platform/media/AudioFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <vector>

/// Known stereo signals and what tests measure on audio read back from a file.
namespace tavrin::test {

/// Interleaved stereo tones (left `leftHz`, right `rightHz`, amplitude `amplitude`),
/// every sample a whole number of 24-bit steps so lossless files must return it bit for
/// bit.
inline std::vector<float> stereoTones(std::int64_t frames, double rate, double leftHz = 440.0,
                                      double rightHz = 660.0, double amplitude = 0.5) {
    std::vector<float> out(std::size_t(frames) * 2);
    for (std::int64_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (int c = 0; c < 2; ++c) {
            const double hz = c == 0 ? leftHz : rightHz;
            const double x = amplitude * std::sin(2.0 * std::numbers::pi * hz * t);
            out[std::size_t(i) * 2 + std::size_t(c)] =
                float(std::nearbyint(x * 8388608.0) / 8388608.0);
        }
    }
    return out;
}

struct DecodedAudio {
    platform::media::AudioFileFormat format;
    std::vector<float> interleaved; ///< every channel, interleaved
    std::int64_t frames = 0;
};

/// Reads a whole file through the platform's reader.
inline DecodedAudio decodeFile(const std::filesystem::path& path) {
    platform::media::AudioFileReader reader(path);
    DecodedAudio out;
    out.format = reader.format();
    const auto channels = std::size_t(out.format.channels);
    std::vector<std::vector<float>> block;
    while (const std::int64_t n = reader.read(block, 8192)) {
        for (std::int64_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                out.interleaved.push_back(block[c][std::size_t(i)]);
        out.frames += n;
    }
    return out;
}

/// One channel of interleaved audio.
inline std::vector<float> channelOf(const std::vector<float>& interleaved, int channels, int c) {
    std::vector<float> out;
    for (std::size_t i = std::size_t(c); i < interleaved.size(); i += std::size_t(channels))
        out.push_back(interleaved[i]);
    return out;
}

/// Frequency of a steady tone from its upward zero crossings (interpolated), measured
/// over [from, to).
inline double toneFrequency(const std::vector<float>& x, double rate, std::size_t from,
                            std::size_t to) {
    double first = -1, last = -1;
    int crossings = 0;
    to = std::min(to, x.size());
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double at = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / (last - first);
}

/// Peak amplitude of a steady sine from its RMS over [from, to).
inline double toneAmplitude(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0;
    to = std::min(to, x.size());
    for (std::size_t i = from; i < to; ++i)
        sum += double(x[i]) * double(x[i]);
    return to > from ? std::sqrt(2.0 * sum / double(to - from)) : 0.0;
}

/// Normalised correlation of a and b over [from, to) at lag 0.
inline double correlation(const std::vector<float>& a, const std::vector<float>& b,
                          std::size_t from, std::size_t to) {
    double ab = 0, aa = 0, bb = 0;
    to = std::min({to, a.size(), b.size()});
    for (std::size_t i = from; i < to; ++i) {
        ab += double(a[i]) * double(b[i]);
        aa += double(a[i]) * double(a[i]);
        bb += double(b[i]) * double(b[i]);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

} // namespace tavrin::test
