/*
 * Equalizes the first two channels of an interleaved buffer independently, each through its own
 * preamp and a fixed pool of 24 filters. applyParams() turns the two curves into filter targets,
 * preamp targets and ramp ratios, and process() moves the running gains towards those targets and
 * applies them. Edits to the curves or the switch therefore stay unheard until applyParams() runs.
 * prepare() and reset() jump the preamps to their targets, so no ramp carries over into the next
 * block.
 */
#include "engine/effects/SeparateLREQEffect.h"

#include "engine/dsp/Smoother.h"

#include <cmath>
#include <utility>

namespace tavrin {

namespace {

/// Length of a preamp's geometric ramp, and the one-pole's time constant when the ramp
/// starts or ends at silence.
constexpr double kPreampRampSeconds = 0.012;

} // namespace

SeparateLREQEffect::SeparateLREQEffect(EQCurve leftParams, EQCurve rightParams, bool enabled)
    : left(std::move(leftParams))
    , right(std::move(rightParams))
    , isEnabled(enabled) {
    // The pointer tables refer to this object's own pools; they stay valid because the atomics in
    // Preamp make the object neither copyable nor movable.
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPointers_[i] = &leftPool_[i];
        rightPointers_[i] = &rightPool_[i];
    }
    applyParams();
}

// Packs the audible bands into the front of the pool in curve order, so an inaudible band takes no
// slot: with three bands and the second inaudible, slots 0 and 1 are filled. Audible bands beyond
// the 24th are dropped.
void SeparateLREQEffect::designSide(const EQCurve& params, std::array<Biquad, kPoolSize>& pool) {
    std::size_t next = 0;
    if (isEnabled) {
        // Solo is judged per curve, so a soloed band on one side does not mute bands on the other.
        const bool solo = EQCurve::hasSoloedBand(params.bands);
        for (const EQBand& band : params.bands) {
            if (next == kPoolSize) {
                break;
            }
            if (EQCurve::isAudible(band, solo)) {
                pool[next++].setTarget(band.biquadCoefficients(sampleRate_));
            }
        }
    }
    // Unused slots must be reset to the identity, or bands from an earlier design would keep
    // sounding. When the stage is off, next is still 0 and the whole pool is cleared this way.
    for (; next < kPoolSize; ++next) {
        pool[next].setTarget(BiquadCoefficients::identity());
    }
}

void SeparateLREQEffect::applyParams() {
    designSide(left, leftPool_);
    designSide(right, rightPool_);
    const auto gain = [this](const EQCurve& p) {
        return isEnabled
                   ? static_cast<float>(std::pow(10.0, EQCurve::clampedPreampDB(p.preampDB) / 20.0))
                   : 1.0f;
    };
    preampL_.target.store(gain(left), std::memory_order_relaxed);
    preampR_.target.store(gain(right), std::memory_order_relaxed);
    // The ratios come after the stores because updateRatio() reads the new targets.
    preampL_.updateRatio(sampleRate_);
    preampR_.updateRatio(sampleRate_);
}

bool SeparateLREQEffect::isNeutral() const noexcept {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        if (!leftPool_[i].isNeutral() || !rightPool_[i].isNeutral()) {
            return false;
        }
    }
    for (const Preamp* p : {&preampL_, &preampR_}) {
        const float t = p->target.load(std::memory_order_relaxed);
        // The current gain is checked as well, since during a glide to unity the target is already
        // 1. Exact comparison works because Preamp::process() ends by storing the target itself.
        if (t != 1.0f || p->current.load(std::memory_order_relaxed) != t) {
            return false;
        }
    }
    return true;
}

void SeparateLREQEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    preampSmoothing_ = static_cast<float>(Smoother::coefficient(kPreampRampSeconds, sampleRate));
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPool_[i].prepare(1, sampleRate);
        rightPool_[i].prepare(1, sampleRate);
    }
    // The design needs the new sample rate, and the snaps below need the targets it publishes.
    applyParams();
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPool_[i].snapToTarget();
        rightPool_[i].snapToTarget();
    }
    preampL_.snap();
    preampR_.snap();
}

void SeparateLREQEffect::reset() {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPool_[i].reset();
        rightPool_[i].reset();
    }
    preampL_.snap();
    preampR_.snap();
}

float SeparateLREQEffect::preampCurrent(int side) const noexcept {
    return (side == 0 ? preampL_ : preampR_).current.load(std::memory_order_relaxed);
}

float SeparateLREQEffect::preampTarget(int side) const noexcept {
    return (side == 0 ? preampL_ : preampR_).target.load(std::memory_order_relaxed);
}

void SeparateLREQEffect::Preamp::updateRatio(double sampleRate) noexcept {
    // The ramp is timed from the gain reached so far, so a change in mid-ramp starts a fresh one
    // from there. Its length is given in frames: 0.012 s at 48000 Hz is 576.
    const double r = GeometricRamp::ratio(current.load(std::memory_order_relaxed),
                                          target.load(std::memory_order_relaxed),
                                          kPreampRampSeconds * sampleRate);
    ratio.store(static_cast<float>(r), std::memory_order_relaxed);
}

void SeparateLREQEffect::Preamp::snap() noexcept {
    current.store(target.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ratio.store(1.0f, std::memory_order_relaxed);
}

void SeparateLREQEffect::Preamp::process(float* buffer, std::int64_t frames, std::int64_t stride,
                                         float smoothing) noexcept {
    // Loading each value once keeps the whole block on one target and ratio.
    const float t = target.load(std::memory_order_relaxed);
    float g = current.load(std::memory_order_relaxed);
    const float r = ratio.load(std::memory_order_relaxed);
    if (g == 1.0f && t == 1.0f) {
        return;
    }
    float* p = buffer;
    if (std::abs(g - t) < static_cast<float>(Smoother::kSettleDistance)) {
        g = t;
        if (t != 1.0f) {
            for (std::int64_t i = 0; i < frames; ++i, p += stride) {
                *p *= t;
            }
        }
    } else if (GeometricRamp::heads(g, t, r)) {
        for (std::int64_t i = 0; i < frames; ++i, p += stride) {
            // The gain steps before it is applied, so the first frame of the block already moves.
            g = GeometricRamp::step(g, t, r);
            *p *= g;
        }
    } else {
        // A ramp from or to silence has no ratio: the one-pole glide takes over.
        Smoother glide(g);
        glide.setCoefficient(smoothing);
        for (std::int64_t i = 0; i < frames; ++i, p += stride) {
            *p *= glide.next(t);
        }
        glide.settle(t);
        // The smoother lives for one block, so its value goes back into g for the next block to
        // continue from.
        g = glide.current();
    }
    current.store(g, std::memory_order_relaxed);
}

void SeparateLREQEffect::process(float* buffer, std::int64_t frames,
                                 std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames < 1) {
        return;
    }
    // The sides never meet: both preamps first, then each left section paired with a
    // right section in one pass, gives the same samples as left-then-right.
    preampL_.process(buffer, frames, channels, preampSmoothing_);
    // Samples are interleaved, so the right channel starts one sample in and shares the stride:
    // with 6 channels it is samples 1, 7, 13 and so on.
    preampR_.process(buffer + 1, frames, channels, preampSmoothing_);
    Biquad::processChannelPairs(leftPointers_.data(), rightPointers_.data(), kPoolSize, buffer,
                                frames, channels);
}

} // namespace tavrin
