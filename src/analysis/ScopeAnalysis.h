#pragma once

#include "analysis/ScopeFrame.h"

#include <cstdint>
#include <vector>

namespace tavrin {

/// The stereo scope's analysis: left/right correlation over the newest 0.3 s and a
/// point cloud of 2048 mid/side points spanning about the same time (every `stride`-th
/// frame). Nothing is cleared between frames: with no new audio, currentFrame() repeats.
///
/// Threading: not thread-safe; the scope worker makes every call on its queue.
/// Allocation: at construction only.
class ScopeAnalysis {
public:
    static constexpr int kPoints = 2048;
    /// RMS of the louder channel above which there is a signal.
    static constexpr float kSignalThreshold = 1e-4f;

    /// Rates below 8000 Hz are taken as 8000.
    explicit ScopeAnalysis(double sampleRate);

    void process(const float* interleaved, std::int64_t frames) noexcept;
    ScopeFrame currentFrame() const;

    int windowFrames() const { return windowFrames_; }
    int stride() const { return stride_; }

private:
    int windowFrames_;
    int stride_;
    std::vector<float> prodLR_;
    std::vector<float> sqL_;
    std::vector<float> sqR_;
    int pos_ = 0;
    int filled_ = 0;
    std::vector<ScopePoint> points_;
    int pointPos_ = 0;
    int pointsFilled_ = 0;
    int strideCounter_ = 0;
};

} // namespace tavrin
