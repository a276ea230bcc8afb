/*
 * Keeps a sliding window of channel products and squares plus a thinned ring of rotated points.
 * process() overwrites the oldest entries; currentFrame() condenses both rings into level,
 * correlation and drawing points without changing them.
 */
#include "analysis/ScopeAnalysis.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

int windowFor(double sampleRate) {
    const double rate = std::isfinite(sampleRate) ? std::max(8000.0, sampleRate) : 8000.0;
    // The window is 0.3 s: 14400 frames at 48000 Hz, 2400 at the lowest rate of 8000 Hz.
    return std::max(1, int(rate * 0.3));
}

float finiteOrZero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

ScopeAnalysis::ScopeAnalysis(double sampleRate)
    : windowFrames_(windowFor(sampleRate))
    , stride_(windowFrames_ < 4096 ? 1 : windowFrames_ / kPoints)
    , prodLR_(std::size_t(windowFrames_))
    , sqL_(std::size_t(windowFrames_))
    , sqR_(std::size_t(windowFrames_))
    , points_(std::size_t(kPoints)) {}

void ScopeAnalysis::process(const float* interleaved, std::int64_t frames) noexcept {
    if (frames <= 0 || interleaved == nullptr)
        return;
    constexpr float kInvSqrt2 = 0.70710677f;
    for (std::int64_t i = 0; i < frames; ++i) {
        const float l = finiteOrZero(interleaved[2 * i]);
        const float r = finiteOrZero(interleaved[2 * i + 1]);
        prodLR_[std::size_t(pos_)] = l * r;
        sqL_[std::size_t(pos_)] = l * l;
        sqR_[std::size_t(pos_)] = r * r;
        pos_ = (pos_ + 1) % windowFrames_;
        filled_ = std::min(filled_ + 1, windowFrames_);
        if (++strideCounter_ >= stride_) {
            strideCounter_ = 0;
            // Turns the stereo plane by 45 degrees so that mono stands upright: l = r = 1 gives
            // (0, 1.414), while l = 1, r = −1 gives (1.414, 0).
            points_[std::size_t(pointPos_)] = {(l - r) * kInvSqrt2, (l + r) * kInvSqrt2};
            pointPos_ = (pointPos_ + 1) % kPoints;
            pointsFilled_ = std::min(pointsFilled_ + 1, kPoints);
        }
    }
}

ScopeFrame ScopeAnalysis::currentFrame() const {
    ScopeFrame frame;
    if (filled_ < 1)
        return frame;
    // Summed afresh for each frame, so rounding errors do not build up as they would in running
    // totals. Order does not matter here, and a partly filled ring uses slots 0 to filled_ − 1.
    double slr = 0.0, sl = 0.0, sr = 0.0;
    for (int i = 0; i < filled_; ++i) {
        slr += prodLR_[std::size_t(i)];
        sl += sqL_[std::size_t(i)];
        sr += sqR_[std::size_t(i)];
    }
    const float level = float(std::max(std::sqrt(sl / filled_), std::sqrt(sr / filled_)));
    frame.hasSignal = level > kSignalThreshold;
    const double norm = std::sqrt(sl * sr);
    // One silent channel makes norm 0; the test avoids that division and leaves the frame's
    // initial correlation. Identical channels give 1.
    if (frame.hasSignal && norm > 1e-12)
        frame.correlation = float(std::clamp(slr / norm, -1.0, 1.0));
    frame.points.reserve(std::size_t(pointsFilled_));
    // In a full ring pointPos_ marks the oldest point, so copying from there and then wrapping
    // yields oldest first; before that, slot 0 is the oldest.
    if (pointsFilled_ >= kPoints) {
        frame.points.insert(frame.points.end(), points_.begin() + pointPos_, points_.end());
        frame.points.insert(frame.points.end(), points_.begin(), points_.begin() + pointPos_);
    } else {
        frame.points.assign(points_.begin(), points_.begin() + pointsFilled_);
    }
    return frame;
}

} // namespace tavrin
