#pragma once

// Signals and measurements shared by the equalizer tests.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace tavrin::testsignals {

/// Interleaved sine of `channels` identical channels.
inline std::vector<float> sine(double hz, double amplitude, std::int64_t frames,
                               std::int64_t channels, double rate = 48000.0) {
    std::vector<float> v(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate));
        for (std::int64_t c = 0; c < channels; ++c) {
            v[static_cast<std::size_t>(i * channels + c)] = x;
        }
    }
    return v;
}

inline std::vector<float> noise(std::int64_t samples, unsigned seed = 7, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(static_cast<std::size_t>(samples));
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

/// RMS of one channel over frames [from, to).
inline double rms(const std::vector<float>& v, std::int64_t channels, std::int64_t channel,
                  std::int64_t from, std::int64_t to) {
    double sum = 0.0;
    for (std::int64_t i = from; i < to; ++i) {
        const double x = v[static_cast<std::size_t>(i * channels + channel)];
        sum += x * x;
    }
    return std::sqrt(sum / double(to - from));
}

inline double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

inline bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/// Runs `process(buffer, frames)` over a whole signal in blocks of `block` frames.
template <typename Process>
void inBlocks(std::vector<float>& v, std::int64_t channels, std::int64_t block, Process process) {
    const std::int64_t frames = std::int64_t(v.size()) / channels;
    for (std::int64_t at = 0; at < frames; at += block) {
        process(v.data() + at * channels, std::min(block, frames - at));
    }
}

/// Checks one channel of a constant `level` run through a gain that ramps geometrically
/// from `fromDB` to `toDB` over `rampFrames` frames: frame f carries
/// from · (to / from)^((f + 1) / rampFrames) until the ramp ends, then `to`. The frames
/// around the landing are left out (float rounding may land one frame late).
inline ::testing::AssertionResult followsGeometricRamp(const std::vector<float>& v,
                                                       std::int64_t channels, std::int64_t channel,
                                                       double level, double fromDB, double toDB,
                                                       double rampFrames) {
    const double from = std::pow(10.0, fromDB / 20.0);
    const double to = std::pow(10.0, toDB / 20.0);
    const std::int64_t frames = std::int64_t(v.size()) / channels;
    for (std::int64_t f = 0; f < frames; ++f) {
        if (std::fabs(double(f) - (rampFrames - 1.0)) < 1.5)
            continue;
        const double gain =
            double(f) < rampFrames ? from * std::pow(to / from, double(f + 1) / rampFrames) : to;
        const double expected = level * gain;
        const double got = v[std::size_t(f * channels + channel)];
        if (std::fabs(got - expected) > std::fabs(expected) * 1e-4)
            return ::testing::AssertionFailure()
                   << "frame " << f << ": " << got << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

} // namespace tavrin::testsignals
