#include "engine/effects/SeparateLREQEffect.h"

#include "engine/dsp/Smoother.h"

#include <cmath>
#include <utility>

namespace tavrin {

SeparateLREQEffect::SeparateLREQEffect(EQCurve leftParams, EQCurve rightParams, bool enabled)
    : left(std::move(leftParams))
    , right(std::move(rightParams))
    , isEnabled(enabled) {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPointers_[i] = &leftPool_[i];
        rightPointers_[i] = &rightPool_[i];
    }
    applyParams();
}

void SeparateLREQEffect::designSide(const EQCurve& params, std::array<Biquad, kPoolSize>& pool) {
    std::size_t next = 0;
    if (isEnabled) {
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
        if (t != 1.0f || p->current.load(std::memory_order_relaxed) != t) {
            return false;
        }
    }
    return true;
}

void SeparateLREQEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    preampSmoothing_ = static_cast<float>(Smoother::coefficient(0.012, sampleRate));
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        leftPool_[i].prepare(1, sampleRate);
        rightPool_[i].prepare(1, sampleRate);
    }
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
    const double c = current.load(std::memory_order_relaxed);
    const double t = target.load(std::memory_order_relaxed);
    const double n = std::max(0.012 * sampleRate, 1.0);
    const float r =
        (c > 0.0 && t > 0.0 && t != c) ? static_cast<float>(std::pow(t / c, 1.0 / n)) : 1.0f;
    ratio.store(r, std::memory_order_relaxed);
}

void SeparateLREQEffect::Preamp::snap() noexcept {
    current.store(target.load(std::memory_order_relaxed), std::memory_order_relaxed);
    ratio.store(1.0f, std::memory_order_relaxed);
}

void SeparateLREQEffect::Preamp::process(float* buffer, std::int64_t frames, std::int64_t stride,
                                         float smoothing) noexcept {
    const float t = target.load(std::memory_order_relaxed);
    float g = current.load(std::memory_order_relaxed);
    const float r = ratio.load(std::memory_order_relaxed);
    if (g == 1.0f && t == 1.0f) {
        return;
    }
    float* p = buffer;
    if (std::abs(g - t) < 1e-4f) {
        g = t;
        if (t != 1.0f) {
            for (std::int64_t i = 0; i < frames; ++i, p += stride) {
                *p *= t;
            }
        }
    } else if (r != 1.0f && ((r > 1.0f && g < t) || (r <= 1.0f && g >= t))) {
        const bool up = g < t;
        for (std::int64_t i = 0; i < frames; ++i, p += stride) {
            g *= r;
            if ((up && g > t) || (!up && g <= t)) {
                g = t;
            }
            *p *= g;
        }
    } else {
        for (std::int64_t i = 0; i < frames; ++i, p += stride) {
            g = (g - t) * smoothing + t;
            *p *= g;
        }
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
    preampR_.process(buffer + 1, frames, channels, preampSmoothing_);
    Biquad::processChannelPairs(leftPointers_.data(), rightPointers_.data(), kPoolSize, buffer,
                                frames, channels);
}

} // namespace tavrin
