#pragma once

namespace tavrin {

/// Facts of the loaded impulse response; never stored.
struct ConvolutionImpulseInfo {
    double sampleRate = 0.0;
    int channelCount = 0;
    long long frames = 0;

    bool operator==(const ConvolutionImpulseInfo&) const = default;
};

} // namespace tavrin
