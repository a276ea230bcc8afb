/*
 * Applies one level-dependent gain to all channels of a block, taken from a precomputed table by a
 * peak envelope. On the main thread rebuildTable() bakes curveGain() into the table not in use and
 * publishes it by raising a counter. process() picks its table by that counter's parity, fades
 * from the other one, follows the peak frame by frame and blends the result with the dry signal.
 * When off and fully faded it leaves the buffer untouched.
 */
#include "engine/effects/DynamicsEffect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tavrin {

namespace {

// Largest magnitude of the frame's finite samples; NaN and infinities are left out so
// that they never enter the envelope.
inline float finitePeak(const float* frame, std::int64_t channels) noexcept {
    float p = 0.0f;
    for (std::int64_t c = 0; c < channels; ++c) {
        // In the forms of a mask and a maximum, free of branches: which channel is the
        // louder is a coin toss the branch predictor loses.
        const float a = std::fabs(frame[c]);
        const float finite = a <= FLT_MAX ? a : 0.0f;
        p = finite > p ? finite : p;
    }
    return p;
}

} // namespace

// NaN equals nothing, so the first rebuildTable() with a positive strength builds whatever that
// strength is. Until then both tables hold unity gain.
DynamicsEffect::DynamicsEffect()
    : builtStrength_(std::numeric_limits<double>::quiet_NaN()) {
    for (int k = 0; k < kTableSize; ++k) {
        tableA_[std::size_t(k)].store(1.0f, std::memory_order_relaxed);
        tableB_[std::size_t(k)].store(1.0f, std::memory_order_relaxed);
    }
}

void DynamicsEffect::setStrength(double strength) {
    strength_ = strength > 0.0 ? std::min(strength, 1.0) : 0.0;
}

// Works in dB. At strength 1 the threshold is -28, the ratio 3.5 and the make-up 12; level 1.0 (0
// dB) lies 28 above the threshold, comes out at -20, and with make-up the gain is -8 dB, about
// 0.4.
double DynamicsEffect::curveGain(double level, double strength) {
    const double s = strength;
    const double threshold = -18.0 * s - 10.0;
    const double ratio = 2.0 * s + 1.5;
    const double makeUp = (1.0 - 1.0 / ratio) * threshold * -0.6;
    // The floor keeps the logarithm finite at level 0, which table entry 0 asks for.
    const double e = 20.0 * std::log10(std::max(level, 1e-6));
    const double d = e - threshold;
    double o;
    if (d <= -3.0)
        o = e;
    else if (d < 3.0)
        o = e + (1.0 / ratio - 1.0) * (d + 3.0) * (d + 3.0) / 12.0;
    else
        o = threshold + d / ratio;
    return std::pow(10.0, (o - e + makeUp) / 20.0);
}

void DynamicsEffect::rebuildTable() {
    tgtMix_.store(isEnabled_ && strength_ > 0.0 ? 1.0f : 0.0f, std::memory_order_relaxed);
    // At strength 0 the old table stays, so the fade to dry still runs on the curve that was
    // playing.
    if (strength_ <= 0.0 || strength_ == builtStrength_)
        return;
    builtStrength_ = strength_;
    const std::int32_t count = tablePublishCount_.load(std::memory_order_relaxed);
    // The parity rule mirrors process(): at count 0 table A plays and B is filled, and count 1
    // then makes B current.
    Table& target = count % 2 == 0 ? tableB_ : tableA_;
    for (int k = 0; k < kTableSize; ++k) {
        const float x = (float(k) / 511.0f) * 2.0f;
        target[std::size_t(k)].store(float(curveGain(double(x), strength_)),
                                     std::memory_order_relaxed);
    }
    // Release after the entries are written: a reader that acquires this count also sees them.
    tablePublishCount_.store(count + 1, std::memory_order_release);
}

void DynamicsEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    mix_.setTimeConstant(kMixSeconds, sampleRate);
    attackCoeff_ = float(Smoother::coefficient(kAttackSeconds, sampleRate));
    releaseCoeff_ = float(Smoother::coefficient(kReleaseSeconds, sampleRate));
    // At 48000 Hz this is 1/240 per frame; the lower bound of 1 makes the fade a single frame at
    // very low rates.
    blendStep_ = float(1.0 / std::max(0.005 * sampleRate, 1.0));
    rebuildTable();
    // Comes after the rebuild so that it takes over the new mix target and table count; otherwise
    // the next block would glide to them.
    snap();
}

void DynamicsEffect::reset() {
    snap();
}

void DynamicsEffect::snap() {
    mix_.snap(tgtMix_.load(std::memory_order_relaxed));
    curMix_.store(mix_.current(), std::memory_order_relaxed);
    tableBlend_ = 1.0f;
    renderedGeneration_ = tablePublishCount_.load(std::memory_order_acquire);
    envelope_.store(0.0f, std::memory_order_relaxed);
    stateCleared_ = true;
    needsEnvelopePrime_ = true;
}

inline float DynamicsEffect::lookup(const Table& t, float q, int i) noexcept {
    // The last entry has no neighbour to interpolate with, so envelopes of 2.0 and above end here.
    if (i >= kTableSize - 1)
        return t[kTableSize - 1].load(std::memory_order_relaxed);
    const float a = t[std::size_t(i)].load(std::memory_order_relaxed);
    const float b = t[std::size_t(i) + 1].load(std::memory_order_relaxed);
    return a + (b - a) * (q - float(i));
}

void DynamicsEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    const float target = tgtMix_.load(std::memory_order_relaxed);
    if (mix_.isSettled(0.0) && target == 0.0f) {
        if (!stateCleared_) {
            envelope_.store(0.0f, std::memory_order_relaxed);
            stateCleared_ = true;
            needsEnvelopePrime_ = true;
        }
        return;
    }
    stateCleared_ = false;

    const std::int32_t n = tablePublishCount_.load(std::memory_order_acquire);
    if (n != renderedGeneration_) {
        renderedGeneration_ = n;
        tableBlend_ = 0.0f;
    }
    const Table& current = n % 2 == 0 ? tableA_ : tableB_;
    const Table& previous = n % 2 == 0 ? tableB_ : tableA_;

    float env = envelope_.load(std::memory_order_relaxed);
    // Starting from 0 would play a loud opening with the full make-up gain until the attack caught
    // up. Blocks peaking at 1e-4 or less leave the priming pending for a later one.
    if (needsEnvelopePrime_) {
        float blockPeak = 0.0f;
        for (std::int64_t f = 0; f < frames; ++f)
            blockPeak = std::max(blockPeak, finitePeak(buffer + f * channels, channels));
        if (blockPeak > 1e-4f) {
            env = blockPeak;
            needsEnvelopePrime_ = false;
        }
    }

    float blend = tableBlend_;
    // The glide in a local: through the member, every frame's store to the buffer (which
    // might alias it) sent it back to memory, and its recursion through the store.
    Smoother glide = mix_;
    const float attack = attackCoeff_;
    const float release = releaseCoeff_;
    const float blendStep = blendStep_;
    // Stereo with its channel count known, so the loops over channels unroll: at two
    // channels their own counting was a good part of each frame's work.
    const auto run = [&]<std::int64_t Fixed>(std::integral_constant<std::int64_t, Fixed>) {
        const std::int64_t n = Fixed > 0 ? Fixed : channels;
        for (std::int64_t f = 0; f < frames; ++f) {
            float* frame = buffer + f * n;
            const float mix = glide.next(target);
            const float p = finitePeak(frame, n);
            const float k = env < p ? attack : release;
            // k is the share of the distance to the peak that remains after one frame.
            env = (env - p) * k + p;
            // Written so that an envelope that is not a positive number reads entry 0.
            const float q = env > 0.0f ? std::min(env, 2.0f) * 0.5f * 511.0f : 0.0f;
            const int i = int(q);
            float g = lookup(current, q, i);
            if (blend < 1.0f) {
                const float gPrev = lookup(previous, q, i);
                g = gPrev + (g - gPrev) * blend;
                blend = std::min(blend + blendStep, 1.0f);
            }
            for (std::int64_t c = 0; c < n; ++c)
                frame[c] = frame[c] + (g * frame[c] - frame[c]) * mix;
        }
    };
    if (channels == 2)
        run(std::integral_constant<std::int64_t, 2>{});
    else
        run(std::integral_constant<std::int64_t, 0>{});
    mix_ = glide;
    // A non-finite envelope would otherwise carry over into every later block.
    if (!std::isfinite(env))
        env = 0.0f;
    envelope_.store(env, std::memory_order_relaxed);
    tableBlend_ = blend;
    mix_.settle(target);
    curMix_.store(mix_.current(), std::memory_order_relaxed);
}

} // namespace tavrin
