#include "engine/effects/CrossfeedEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace tavrin {

namespace {

constexpr double kCrossfeedGlideSeconds = 0.005;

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
    forEachSmoother(t, [](Smoother& s, float target) { s.snap(target); });
    curMix_.store(t.mix, std::memory_order_relaxed);
}

void CrossfeedEffect::clearState() noexcept {
    loL_ = loR_ = hiL_ = hiR_ = prevL_ = prevR_ = 0.0f;
    stateCleared_ = true;
}

void CrossfeedEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    forEachSmoother(targets(), [&](Smoother& s, float) {
        s.setTimeConstant(kCrossfeedGlideSeconds, sampleRate);
    });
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
    if (mix_.isSettled(0.0) && t.mix == 0.0f) {
        if (!stateCleared_)
            clearState();
        return;
    }
    stateCleared_ = false;
    float loL = loL_, loR = loR_, hiL = hiL_, hiR = hiR_, prevL = prevL_, prevR = prevR_;
    // Settled coefficients give the same value every frame: the loop then skips the
    // glides (what next() would return is the target itself).
    bool settled = true;
    forEachSmoother(t,
                    [&](Smoother& s, float target) { settled = settled && s.isSettled(target); });
    const auto run = [&](auto gliding) {
        for (std::int64_t n = 0; n < frames; ++n) {
            float* frame = buffer + n * channels;
            const float xL = frame[0];
            const float xR = frame[1];
            float a0Lo = t.a0Lo, b1Lo = t.b1Lo, a0Hi = t.a0Hi, a1Hi = t.a1Hi, b1Hi = t.b1Hi,
                  gain = t.gain, mix = t.mix;
            if constexpr (decltype(gliding)::value) {
                a0Lo = a0Lo_.next(t.a0Lo);
                b1Lo = b1Lo_.next(t.b1Lo);
                a0Hi = a0Hi_.next(t.a0Hi);
                a1Hi = a1Hi_.next(t.a1Hi);
                b1Hi = b1Hi_.next(t.b1Hi);
                gain = gain_.next(t.gain);
                mix = mix_.next(t.mix);
            }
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
    };
    if (settled)
        run(std::false_type{});
    else
        run(std::true_type{});
    loL_ = loL;
    loR_ = loR;
    hiL_ = hiL;
    hiR_ = hiR;
    prevL_ = prevL;
    prevR_ = prevR;
    forEachSmoother(t, [](Smoother& s, float target) { s.settle(target); });
    curMix_.store(mix_.current(), std::memory_order_relaxed);
}

} // namespace tavrin
