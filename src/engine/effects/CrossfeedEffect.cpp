#include "engine/effects/CrossfeedEffect.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

namespace tavrin {

namespace {

constexpr double kCrossfeedGlideSeconds = 0.005;

// Both channels side by side, left in lane 0 and right in lane 1: each lane does the
// scalar filters' arithmetic in its order, so the four recursions cost the instructions of
// two.
typedef float Sides __attribute__((vector_size(16)));
typedef int SideMask __attribute__((vector_size(16)));

// The samples that are finite, and zero for the others.
inline Sides finiteSides(Sides x) noexcept {
    const SideMask magnitude = SideMask{} + 0x7fffffff;
    const Sides largest = Sides{} + std::numeric_limits<float>::max();
    const SideMask finite = (Sides)((SideMask)x & magnitude) <= largest;
    return (Sides)((SideMask)x & finite);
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
    Sides lo{loL_, loR_}, hi{hiL_, hiR_}, prev{prevL_, prevR_};
    // Settled coefficients give the same value every frame: the loop then skips the
    // glides (what next() would return is the target itself).
    bool settled = true;
    forEachSmoother(t,
                    [&](Smoother& s, float target) { settled = settled && s.isSettled(target); });
    const auto run = [&](auto gliding) {
        for (std::int64_t n = 0; n < frames; ++n) {
            float* frame = buffer + n * channels;
            const Sides x{frame[0], frame[1]};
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
            const Sides f = finiteSides(x);
            lo = a0Lo * f + b1Lo * lo;
            hi = a0Hi * f + a1Hi * prev + b1Hi * hi;
            prev = f;
            // Each side's high band with the other side's low band.
            const Sides wet = (hi + __builtin_shufflevector(lo, lo, 1, 0, 2, 3)) * gain;
            const Sides y = x + (wet - x) * mix;
            frame[0] = y[0];
            frame[1] = y[1];
        }
    };
    if (settled)
        run(std::false_type{});
    else
        run(std::true_type{});
    loL_ = lo[0];
    loR_ = lo[1];
    hiL_ = hi[0];
    hiR_ = hi[1];
    prevL_ = prev[0];
    prevR_ = prev[1];
    forEachSmoother(t, [](Smoother& s, float target) { s.settle(target); });
    curMix_.store(mix_.current(), std::memory_order_relaxed);
}

} // namespace tavrin
