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
};

} // namespace tavrin
