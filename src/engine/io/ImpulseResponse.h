#pragma once

#include <string>
#include <vector>

namespace tavrin {

/// An impulse response as recorded: one sample array per channel, all of the same
/// length, at the rate it was recorded at. One channel filters both sides alike, two
/// (or three) give left and right their own filter, four or more describe a true
/// stereo response (left→left, left→right, right→left, right→right).
///
/// Threading: a plain value; the owner copies it between threads as a whole.
struct ImpulseResponse {
    std::vector<std::vector<float>> channels;
    double sampleRate = 48000.0; ///< Hz
    std::string name;            ///< for display: the file name, or what the owner calls it

    bool operator==(const ImpulseResponse&) const = default;

    /// The largest sample magnitude a response may hold (120 dB above full scale, far
    /// beyond any measured response): the longest response convolved with full-scale
    /// input stays some 10^26 below the float range, so no stage overflows into
    /// infinities that would silence the output.
    static constexpr float kMaxSampleMagnitude = 1.0e6f;

    /// Every sample is finite and within kMaxSampleMagnitude.
    bool hasUsableSamples() const {
        for (const auto& channel : channels)
            for (const float v : channel)
                if (!(v >= -kMaxSampleMagnitude && v <= kMaxSampleMagnitude)) // NaN fails too
                    return false;
        return true;
    }
};

} // namespace tavrin
