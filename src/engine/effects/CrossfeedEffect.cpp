#include "engine/effects/CrossfeedEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

namespace {

constexpr float kSnap = 1e-4f;

inline float glide(float current, float target, float k) {
    return target + (current - target) * k;
}
inline float snapTo(float current, float target) {
    return std::fabs(current - target) < kSnap ? target : current;
}

} // namespace

CrossfeedEffect::Targets CrossfeedEffect::targets() const {
    return {tgtA0Lo_.load(std::memory_order_relaxed), tgtB1Lo_.load(std::memory_order_relaxed),
            tgtA0Hi_.load(std::memory_order_relaxed), tgtA1Hi_.load(std::memory_order_relaxed),
            tgtB1Hi_.load(std::memory_order_relaxed), tgtGain_.load(std::memory_order_relaxed),
            tgtMix_.load(std::memory_order_relaxed)};
}

void CrossfeedEffect::updateCoefficients() {
    const double fc = cutoffHz;
    const double level = feedDB;
    const double fs = sampleRate_;
    const double lowDB = -5.0 / 6.0 * level - 3.0;
    const double gLo = std::pow(10.0, lowDB / 20.0);
    const double gHiShelf = std::pow(10.0, (level / 6.0 - 3.0) / 20.0);
    const double fHi = fc * std::pow(2.0, (lowDB - 20.0 * std::log10(1.0 - gHiShelf)) / 12.0);
    const double x = std::exp(-2.0 * std::numbers::pi * fc / fs);
    const double y = std::exp(-2.0 * std::numbers::pi * fHi / fs);
    double t[6] = {(1.0 - x) * gLo,       x, 1.0 - (1.0 - y) * (1.0 - gHiShelf), -y, y,
                   1.0 / (gHiShelf + gLo)};
    bool finite = true;
    for (double v : t)
        finite = finite && std::isfinite(v);
    if (!finite) {
        // Settings outside the design's range (a feed so high the shelf has no
        // depth, a rate of 0): keep the direct path and feed nothing across.
        const double identity[6] = {0.0, 0.0, 1.0, 0.0, 0.0, 1.0};
        std::copy(std::begin(identity), std::end(identity), std::begin(t));
    }
    tgtA0Lo_.store(float(t[0]), std::memory_order_relaxed);
    tgtB1Lo_.store(float(t[1]), std::memory_order_relaxed);
    tgtA0Hi_.store(float(t[2]), std::memory_order_relaxed);
    tgtA1Hi_.store(float(t[3]), std::memory_order_relaxed);
    tgtB1Hi_.store(float(t[4]), std::memory_order_relaxed);
    tgtGain_.store(float(t[5]), std::memory_order_relaxed);
    tgtMix_.store(isEnabled && finite ? 1.0f : 0.0f, std::memory_order_relaxed);
}

void CrossfeedEffect::snapToTargets() {
    const Targets t = targets();
    curA0Lo_ = t.a0Lo;
    curB1Lo_ = t.b1Lo;
    curA0Hi_ = t.a0Hi;
    curA1Hi_ = t.a1Hi;
    curB1Hi_ = t.b1Hi;
    curGain_ = t.gain;
    curMix_.store(t.mix, std::memory_order_relaxed);
}

void CrossfeedEffect::clearState() noexcept {
    loL_ = loR_ = hiL_ = hiR_ = prevL_ = prevR_ = 0.0f;
    stateCleared_ = true;
}

void CrossfeedEffect::prepare(std::int64_t, double sampleRate) {
    sampleRate_ = sampleRate;
    smoothing_ = float(std::exp(-1.0 / (0.005 * sampleRate)));
    updateCoefficients();
    reset();
}

void CrossfeedEffect::reset() {
    snapToTargets();
    clearState();
}

void CrossfeedEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames < 1)
        return;
    const Targets t = targets();
    float mix = curMix_.load(std::memory_order_relaxed);
    if (mix == 0.0f && t.mix == 0.0f) {
        if (!stateCleared_)
            clearState();
        return;
    }
    stateCleared_ = false;
    const float k = smoothing_;
    float a0Lo = curA0Lo_, b1Lo = curB1Lo_, a0Hi = curA0Hi_, a1Hi = curA1Hi_, b1Hi = curB1Hi_;
    float gain = curGain_;
    float loL = loL_, loR = loR_, hiL = hiL_, hiR = hiR_, prevL = prevL_, prevR = prevR_;
    for (std::int64_t n = 0; n < frames; ++n) {
        float* frame = buffer + n * channels;
        const float xL = frame[0];
        const float xR = frame[1];
        a0Lo = glide(a0Lo, t.a0Lo, k);
        b1Lo = glide(b1Lo, t.b1Lo, k);
        a0Hi = glide(a0Hi, t.a0Hi, k);
        a1Hi = glide(a1Hi, t.a1Hi, k);
        b1Hi = glide(b1Hi, t.b1Hi, k);
        gain = glide(gain, t.gain, k);
        mix = glide(mix, t.mix, k);
        // The filters run on finite samples only, so a fault passes and is gone.
        const float fL = std::isfinite(xL) ? xL : 0.0f;
        const float fR = std::isfinite(xR) ? xR : 0.0f;
        loL = a0Lo * fL + b1Lo * loL;
        loR = a0Lo * fR + b1Lo * loR;
        hiL = a0Hi * fL + a1Hi * prevL + b1Hi * hiL;
        hiR = a0Hi * fR + a1Hi * prevR + b1Hi * hiR;
        prevL = fL;
        prevR = fR;
        const float wetL = (hiL + loR) * gain;
        const float wetR = (hiR + loL) * gain;
        frame[0] = xL + (wetL - xL) * mix;
        frame[1] = xR + (wetR - xR) * mix;
    }
    loL_ = loL;
    loR_ = loR;
    hiL_ = hiL;
    hiR_ = hiR;
    prevL_ = prevL;
    prevR_ = prevR;
    curA0Lo_ = snapTo(a0Lo, t.a0Lo);
    curB1Lo_ = snapTo(b1Lo, t.b1Lo);
    curA0Hi_ = snapTo(a0Hi, t.a0Hi);
    curA1Hi_ = snapTo(a1Hi, t.a1Hi);
    curB1Hi_ = snapTo(b1Hi, t.b1Hi);
    curGain_ = snapTo(gain, t.gain);
    curMix_.store(snapTo(mix, t.mix), std::memory_order_relaxed);
}

} // namespace tavrin
