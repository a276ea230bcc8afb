#pragma once

#include "engine/realtime/FrameRing.h"

#include <cstdint>
#include <vector>

namespace tavrin {

namespace detail {

/// Clamp of an output sample to [-1, 1] that also catches NaN (as 0): every comparison
/// with NaN is false, so std::clamp / min / max would hand it straight through.
inline float clampUnitSample(float x) noexcept {
    if (x > 1.0f)
        return 1.0f;
    if (x < -1.0f)
        return -1.0f;
    return x == x ? x : 0.0f;
}

} // namespace detail

/// Reads interleaved frames from a FrameRing at a fractional ratio (input frames per
/// output frame) that may change on every block, through a polyphase Kaiser-windowed
/// sinc filter. The render context uses it to absorb the clock difference between a
/// capture leg and an output device.
///
/// The input history and the phase carry over from block to block and across ratio
/// changes, so a new ratio never causes a step. When the filter is unbanded (cutoff 1),
/// the ratio is exactly 1 and the phase is exactly 0, samples pass through untouched;
/// both paths delay the input by the same half + 1 frames, so switching between them
/// does not move the signal in time. The first taps input frames ramp in from silence.
/// Output samples are clamped to [-1, 1], with NaN mapped to 0; a non-finite input
/// sample enters the history as 0 (NaN) or ±1 (infinity) so it cannot smear across a
/// whole filter length.
///
/// Threading: constructed on the main thread before the render callback starts; read(),
/// frac() and setFrac() run on one consumer thread only (the output callback), which is
/// also the ring's consumer. read() takes no lock, allocates nothing and makes no system
/// call. The constructor allocates the table, the hold buffer and the history.
class DriftResampler {
public:
    static constexpr int kPhases = 256;
    static constexpr double kBeta = 9.0;
    /// Ratios beyond this are treated as this much, so a wild ratio can't stall a block.
    static constexpr double kMaxReadRatio = 64.0;

    /// [main thread] `ring` may be null (the input is then silence); its channel count
    /// must equal `channels`, otherwise it is not read. Channels and hold capacity below
    /// 1 count as 1; a maxRatio that is not a positive, finite, normal number counts as 1.
    /// The hold buffer takes holdCapacityFrames × (⌈maxRatio⌉ + 1) + 8 frames, with
    /// maxRatio capped at kMaxReadRatio for this sizing.
    DriftResampler(FrameRing* ring, std::int64_t channels, std::int64_t holdCapacityFrames,
                   double maxRatio);
    DriftResampler(const DriftResampler&) = delete;
    DriftResampler& operator=(const DriftResampler&) = delete;

    /// [audio thread] Fills `frames` interleaved frames of `into` at `ratio`. A ratio that
    /// is negative or not finite counts as 1.
    void read(float* into, std::int64_t frames, double ratio) noexcept;

    /// [audio thread] The fractional read phase, in [0, 1).
    double frac() const noexcept { return frac_; }
    /// [audio thread] Moves the phase (the render context's lock snaps it to 0).
    void setFrac(double frac) noexcept;
    /// [audio thread, between reads] Reads `ring` from the next block on (null, or one of
    /// another channel count: silence); the history and the phase carry over.
    void setRing(FrameRing* ring) noexcept {
        ring_ = ring != nullptr && ringBufferChannelCount(ring) == std::uint64_t(channels_)
                    ? ring
                    : nullptr;
    }

    std::int64_t channels() const { return channels_; }
    std::int64_t holdCapacityFrames() const { return holdCapacityFrames_; }
    int taps() const { return taps_; }
    int half() const { return half_; }
    double cutoff() const { return cutoff_; }
    bool interpolating() const { return interpolating_; }
    /// (kPhases + 1) rows of taps() coefficients.
    const std::vector<float>& table() const { return table_; }

private:
    // Takes the next input frame (from hold, or silence once hold is used up) into the
    // history, twice, and advances wpos.
    void pushInput(const float* frame) noexcept;
    void passThrough(float* into, std::int64_t frames) noexcept;
    void filterStereo(float* into, std::int64_t frames, double ratio) noexcept;
    void filterAnyChannels(float* into, std::int64_t frames, double ratio) noexcept;
    const float* nextInputFrame() noexcept;

    FrameRing* ring_ = nullptr;
    std::int64_t channels_ = 1;
    std::vector<float> hold_;
    std::int64_t holdCapacityFrames_ = 1;
    int taps_ = 32;
    int half_ = 16;
    int paddedTaps_ = 32; ///< taps rounded up to a multiple of 4 for the stereo kernel
    double cutoff_ = 1.0;
    bool interpolating_ = true;
    std::vector<float> table_;
    /// The table with each coefficient doubled (c0 c0 c1 c1 …) and rows padded with zeros
    /// to paddedTaps, so the stereo kernel multiplies interleaved frames lane by lane.
    std::vector<float> stereoTable_;
    /// Row j + 1 minus row j of stereoTable_, for the interpolation between phases.
    std::vector<float> stereoDelta_;
    std::vector<float> win_;
    std::vector<float> silence_;
    std::int64_t wpos_ = 0;
    double frac_ = 0.0;
    // The current block's input: frames taken into hold, and how many are used.
    std::int64_t holdFrames_ = 0;
    std::int64_t holdUsed_ = 0;
};

} // namespace tavrin
