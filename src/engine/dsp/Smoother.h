#pragma once

#include <cmath>

namespace tavrin {

/// The one-pole smoother every stage uses for a value that must not jump: once per
/// frame the value moves a fixed fraction of the way to its target,
/// v ← t + (v − t)·k with k = exp(−1 / (T·rate)), so after T seconds ≈ 63 % of a step
/// is done. The value is held in double precision: a float glide stalls where the
/// step (v − t)(1 − k) falls below half a float ulp of the target (≈ 3e-5 short of a
/// target near 1 at 20 ms and 48 kHz) and would never reach a small settle distance.
/// At the end of a block settle() snaps a value within `kSettleDistance` onto the
/// target, so a smoother whose target stays put reaches isSettled() after
/// T·ln(|step| / kSettleDistance) seconds (at most one block more).
///
/// A plain value type with no atomics: the render thread owns the current value; the
/// owner publishes targets through its own atomics. Nothing allocates.
class Smoother {
public:
    /// Distance at which a glide ends on its target.
    static constexpr double kSettleDistance = 1e-4;

    /// exp(−1 / (seconds · rate)); 0 (jump at once) when the product is not positive.
    static double coefficient(double seconds, double sampleRate) noexcept {
        const double frames = seconds * sampleRate;
        return frames > 0.0 ? std::exp(-1.0 / frames) : 0.0;
    }
    /// Frames a glide over `step` takes to come within kSettleDistance of its target.
    static double settleFrames(double step, double seconds, double sampleRate) noexcept {
        const double d = std::fabs(step);
        return d > kSettleDistance ? seconds * sampleRate * std::log(d / kSettleDistance) : 0.0;
    }

    Smoother() = default;
    explicit Smoother(double value) noexcept
        : value_(value) {}

    void setTimeConstant(double seconds, double sampleRate) noexcept {
        k_ = coefficient(seconds, sampleRate);
    }
    void setCoefficient(double k) noexcept { k_ = k; }
    double coefficientValue() const noexcept { return k_; }

    double value() const noexcept { return value_; }
    /// The value as a sample-domain float.
    float current() const noexcept { return float(value_); }
    void snap(double target) noexcept { value_ = target; }

    /// One frame towards `target`; returns the new value.
    float next(double target) noexcept {
        value_ = target + (value_ - target) * k_;
        return float(value_);
    }
    /// `frames` frames towards `target` at once (the value next() would reach).
    void advance(double target, double frames) noexcept {
        value_ = target + (value_ - target) * std::pow(k_, frames);
    }
    /// End of block: a value within kSettleDistance lands on `target`. True when settled.
    bool settle(double target) noexcept {
        if (std::fabs(value_ - target) < kSettleDistance)
            value_ = target;
        return value_ == target;
    }
    bool isSettled(double target) const noexcept { return value_ == target; }

private:
    double value_ = 0.0;
    double k_ = 0.0;
};

/// A multiplicative ramp for dB- and Hz-like values: a constant per-frame ratio that
/// takes a positive value to a positive target in a given number of frames, so each
/// frame moves the same number of decibels.
struct GeometricRamp {
    /// (to / from)^(1 / frames); 1 when either is not above 0, they are equal, or
    /// frames < 1 is given (taken as one frame).
    static double ratio(double from, double to, double frames) noexcept {
        if (!(from > 0.0 && to > 0.0) || from == to)
            return 1.0;
        return std::pow(to / from, 1.0 / (frames > 1.0 ? frames : 1.0));
    }
    /// One frame: multiplies by `r` and stops on `target` instead of passing it.
    static float step(float value, float target, float r) noexcept {
        const float v = value * r;
        return (r > 1.0f ? v > target : v < target) ? target : v;
    }
    /// Whether `r` moves `value` towards `target` (a ratio of 1 never does).
    static bool heads(float value, float target, float r) noexcept {
        return value < target ? r > 1.0f : r < 1.0f;
    }
};

} // namespace tavrin
