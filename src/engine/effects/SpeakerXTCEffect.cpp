/*
 * Runs a feedback loop across two channels: each frame reads both output rings at a fractional
 * delay, filters the pair, subtracts each result from the opposite channel's input and writes the
 * new outputs back to the rings. updateTargets() turns the fields into two atomics, which
 * process() loads and glides towards, keeping ring position and filter state between blocks.
 * prepare() stores the rate first because the filter design and the delay in samples both depend
 * on it, then ends in reset(), which jumps the glides to their targets.
 */
#include "engine/effects/SpeakerXTCEffect.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace tavrin {

namespace {

constexpr double kXTCGlideSeconds = 0.005;
// Works as a wrap only because kRingSize is a power of two; a negative index wraps too, so (3 -
// 10) & 255 is 249.
constexpr int kXTCMask = SpeakerXTCEffect::kRingSize - 1;
constexpr float kXTCDenormalGuard = 1e-20f;

BiquadCoefficients butterworth(bool highpass, double cornerHz, double sampleRate) {
    if (sampleRate <= 0.0)
        return BiquadCoefficients::identity();
    const double q = std::max(1e-4, 0.7071067811865476);
    // Keeps the corner below half the rate: at 8000 Hz a 6000 Hz corner becomes 3999 Hz.
    const double f = std::min(cornerHz, sampleRate / 2.0 - 1.0);
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    if (highpass) {
        c.b0 = (1.0 + cw) / 2.0 / a0;
        c.b1 = -(1.0 + cw) / a0;
    } else {
        c.b0 = (1.0 - cw) / 2.0 / a0;
        c.b1 = (1.0 - cw) / a0;
    }
    c.b2 = c.b0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

// Both channels' filters side by side, left in lane 0 and right in lane 1: each lane
// does the scalar section's arithmetic in its order.
typedef float Pair __attribute__((vector_size(16)));

struct PairSection {
    Pair b0, b1, b2, a1, a2;
};

// A template because Section is a private type of the effect, which this free function cannot
// name. Adding a scalar to a zero vector copies it into every lane.
template <class Section>
PairSection pairOf(const Section& s) noexcept {
    return {Pair{} + s.b0, Pair{} + s.b1, Pair{} + s.b2, Pair{} + s.a1, Pair{} + s.a2};
}

struct PairState {
    Pair z1, z2;
};

// The order matters: y needs the old z1, and z1 needs the old z2 before that is overwritten.
inline Pair tdf2(const PairSection& s, PairState& z, Pair x) noexcept {
    const Pair y = s.b0 * x + z.z1;
    z.z1 = s.b1 * x - s.a1 * y + z.z2;
    z.z2 = s.b2 * x - s.a2 * y;
    return y;
}

} // namespace

SpeakerXTCEffect::SpeakerXTCEffect()
    : histL_(std::make_unique<float[]>(kRingSize))
    , histR_(std::make_unique<float[]>(kRingSize)) {}

void SpeakerXTCEffect::updateTargets() {
    tgtGain_.store(isEnabled && std::isfinite(strength) ? float(strength) * 0.7f : 0.0f,
                   std::memory_order_relaxed);
    // At 48000 Hz a delay of 0.00025 s gives 12 samples.
    const double samples = delaySeconds * sampleRate_;
    // Written so that not-a-number lands on the floor.
    const double held = samples > 1.0 ? std::min(samples, double(kMaxDelaySamples)) : 1.0;
    tgtDelaySamples_.store(float(held), std::memory_order_relaxed);
}

void SpeakerXTCEffect::designFilters() {
    hp_ = butterworth(true, 250.0, sampleRate_);
    lp_ = butterworth(false, 6000.0, sampleRate_);
    // The render loop runs these rounded copies; the double designs stay for highpass() and
    // lowpass().
    hpf_ = {float(hp_.b0), float(hp_.b1), float(hp_.b2), float(hp_.a1), float(hp_.a2)};
    lpf_ = {float(lp_.b0), float(lp_.b1), float(lp_.b2), float(lp_.a1), float(lp_.a2)};
}

void SpeakerXTCEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    gain_.setTimeConstant(kXTCGlideSeconds, sampleRate);
    delay_.setTimeConstant(kXTCGlideSeconds, sampleRate);
    designFilters();
    updateTargets();
    reset();
}

void SpeakerXTCEffect::reset() {
    gain_.snap(tgtGain_.load(std::memory_order_relaxed));
    curGain_.store(gain_.current(), std::memory_order_relaxed);
    delay_.snap(tgtDelaySamples_.load(std::memory_order_relaxed));
    clearHistory();
}

void SpeakerXTCEffect::clearHistory() noexcept {
    std::fill(histL_.get(), histL_.get() + kRingSize, 0.0f);
    std::fill(histR_.get(), histR_.get() + kRingSize, 0.0f);
    writePos_ = 0;
    hpzL_ = lpzL_ = hpzR_ = lpzR_ = State{};
    stateCleared_ = true;
}

void SpeakerXTCEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames < 1)
        return;
    const float tGain = tgtGain_.load(std::memory_order_relaxed);
    // The early return leaves delay_ where it stood, so after switching on again the delay glides
    // from its old value.
    if (gain_.isSettled(0.0) && tGain == 0.0f) {
        if (!stateCleared_)
            clearHistory();
        return;
    }
    stateCleared_ = false;
    const float tDelay = tgtDelaySamples_.load(std::memory_order_relaxed);
    float* histL = histL_.get();
    float* histR = histR_.get();
    int w = writePos_;

    // Settled glides give their target every frame; the loop then skips them.
    const bool settled = delay_.isSettled(tDelay) && gain_.isSettled(tGain);
    // Local copies: the filters' recursions stay in registers instead of going through
    // memory that the sample stores might alias.
    const PairSection hpf = pairOf(hpf_);
    const PairSection lpf = pairOf(lpf_);
    PairState hpz{Pair{hpzL_.z1, hpzR_.z1}, Pair{hpzL_.z2, hpzR_.z2}};
    PairState lpz{Pair{lpzL_.z1, lpzR_.z1}, Pair{lpzL_.z2, lpzR_.z2}};
    const auto run = [&](auto gliding) {
        for (std::int64_t n = 0; n < frames; ++n) {
            float* frame = buffer + n * channels;
            float delay = tDelay;
            float gain = tGain;
            if constexpr (decltype(gliding)::value) {
                delay = delay_.next(tDelay);
                gain = gain_.next(tGain);
            }
            const int d = int(delay);
            const float mu = delay - float(d);
            // w is the last written slot, so newer is the output d frames back and older the one
            // before it. A delay of 12.25 mixes 0.75 of frame n-12 with 0.25 of frame n-13. With d
            // at 0, newer would wrap to the oldest slot, hence the floor of 1.
            const int older = (w - d) & kXTCMask;
            const int newer = (w - d + 1) & kXTCMask;
            const Pair hNewer{histL[newer], histR[newer]};
            const Pair hOlder{histL[older], histR[older]};
            const Pair h = hNewer + (hOlder - hNewer) * mu + kXTCDenormalGuard;
            const Pair c = tdf2(lpf, lpz, tdf2(hpf, hpz, h));
            // The lanes cross here: left subtracts lane 1, the filtered right history, and right
            // subtracts lane 0.
            const float yL = frame[0] - gain * c[1];
            const float yR = frame[1] - gain * c[0];
            frame[0] = yL;
            frame[1] = yR;
            w = (w + 1) & kXTCMask;
            // Only the ring gets the zero; the frame itself keeps the value as computed.
            histL[w] = std::isfinite(yL) ? yL : 0.0f;
            histR[w] = std::isfinite(yR) ? yR : 0.0f;
        }
    };
    if (settled)
        run(std::false_type{});
    else
        run(std::true_type{});
    hpzL_ = {hpz.z1[0], hpz.z2[0]};
    lpzL_ = {lpz.z1[0], lpz.z2[0]};
    hpzR_ = {hpz.z1[1], hpz.z2[1]};
    lpzR_ = {lpz.z1[1], lpz.z2[1]};
    writePos_ = w;
    delay_.settle(tDelay);
    gain_.settle(tGain);
    curGain_.store(gain_.current(), std::memory_order_relaxed);
}

} // namespace tavrin
