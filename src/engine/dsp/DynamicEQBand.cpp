/*
 * Adds a level-dependent boost or cut to a buffer by mixing in a scaled copy of its own band-pass
 * signal. design() fills whichever of two coefficient sets and gain tables is idle, then publishes
 * the pair by flipping one index. process() reads that index once per block, follows the louder
 * channel's band-pass level with an envelope, and looks up the gain at that level. The filter
 * memories and envelope carry over between blocks and are zeroed once when the band falls idle.
 * prepare() has to come before design(), which computes from the stored rate.
 */
#include "engine/dsp/DynamicEQBand.h"

#include "engine/dsp/Smoother.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tavrin {

// Zero entries mean a gain of 1, so a band that runs before its first design() leaves the signal
// unchanged.
DynamicEQBand::DynamicEQBand()
    : tableA_(new std::atomic<float>[kTableSize])
    , tableB_(new std::atomic<float>[kTableSize]) {
    for (int k = 0; k < kTableSize; ++k) {
        tableA_[k].store(0.0f, std::memory_order_relaxed);
        tableB_[k].store(0.0f, std::memory_order_relaxed);
    }
}

void DynamicEQBand::prepare(double rate) noexcept {
    sampleRate = rate;
    smoothing = static_cast<float>(Smoother::coefficient(0.005, rate));
    attackCoeff = smoothing;
    releaseCoeff = static_cast<float>(Smoother::coefficient(0.08, rate));
}

// Snapping the wet gain as well lets a band whose target is 0 take the early return in process()
// at once, instead of gliding down first.
void DynamicEQBand::clearState() noexcept {
    z1L_ = z1R_ = z2L_ = z2R_ = 0.0;
    env_ = 0.0f;
    curWet.store(tgtWet.load(std::memory_order_relaxed), std::memory_order_relaxed);
    stateCleared_ = true;
}

void DynamicEQBand::design(double frequency, double q, double gainDB, double thresholdDB) noexcept {
    const double fs = sampleRate;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    if (fs > 0.0) {
        const double f = std::min(std::max(frequency, 1.0), fs / 2.0 - 1.0);
        const double Q = q <= 1e-4 ? 1e-4 : q;
        const double w = 2.0 * std::numbers::pi * f / fs;
        const double alpha = std::sin(w) / (2.0 * Q);
        const double n = 1.0 / (1.0 + alpha);
        // Numerators of alpha and -alpha over 1 + alpha give a gain of exactly 1 at the centre
        // frequency, so a table entry of (gain - 1) produces the full designed gain there.
        b0 = alpha * n;
        b1 = 0.0;
        b2 = -alpha * n;
        a1 = -2.0 * std::cos(w) * n;
        a2 = (1.0 - alpha) * n;
    }
    // Both the coefficients and the table go to the side that is not published; writing to the
    // active side would change a filter in mid-block.
    const bool writeB = activeTable_.load(std::memory_order_relaxed) == 0;
    Bandpass& set = writeB ? coefB_ : coefA_;
    set.b0.store(b0, std::memory_order_relaxed);
    set.b1.store(b1, std::memory_order_relaxed);
    set.b2.store(b2, std::memory_order_relaxed);
    set.a1.store(a1, std::memory_order_relaxed);
    set.a2.store(a2, std::memory_order_relaxed);

    std::atomic<float>* table = writeB ? tableB_.get() : tableA_.get();
    for (int k = 0; k < kTableSize; ++k) {
        const double x = static_cast<double>(k) / 511.0 * 2.0;
        // Entry 0 stands for level 0, whose logarithm is minus infinity, hence the floor of -120
        // dB.
        const double level = x > 1e-6 ? 20.0 * std::log10(x) : -120.0;
        const double t = std::clamp((level - thresholdDB) / 12.0, 0.0, 1.0);
        // With a threshold of -24 dB and a gain of 6 dB, a level of -18 dB gives t = 0.5 and s =
        // 0.5, so 3 dB applies and the entry is about 0.41.
        const double s = (3.0 - 2.0 * t) * t * t;
        double entry = std::pow(10.0, s * gainDB / 20.0) - 1.0;
        if (!std::isfinite(entry)) {
            entry = 0.0; // a NaN threshold or gain gives a band that does nothing
        }
        table[k].store(static_cast<float>(entry), std::memory_order_relaxed);
    }
    // This store must stay last: its release order makes the relaxed writes above visible to a
    // thread that loads the new index with acquire.
    activeTable_.store(writeB ? 1 : 0, std::memory_order_release);
}

float DynamicEQBand::tableEntry(int k) const noexcept {
    if (k < 0 || k >= kTableSize) {
        return 0.0f;
    }
    const std::atomic<float>* table = activeTable() == 0 ? tableA_.get() : tableB_.get();
    return table[k].load(std::memory_order_relaxed);
}

void DynamicEQBand::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    const float target = tgtWet.load(std::memory_order_relaxed);
    float wet = curWet.load(std::memory_order_relaxed);
    // Both must be exactly 0: with a target of 0 but some wet gain left, the band still has to
    // fade out.
    if (wet == 0.0f && target == 0.0f) {
        if (!stateCleared_) {
            z1L_ = z1R_ = z2L_ = z2R_ = 0.0;
            env_ = 0.0f;
            stateCleared_ = true;
        }
        return;
    }
    if (buffer == nullptr || frames <= 0 || channels <= 0) {
        return;
    }
    stateCleared_ = false;

    const bool useA = activeTable_.load(std::memory_order_acquire) == 0;
    const Bandpass& set = useA ? coefA_ : coefB_;
    const double b0 = set.b0.load(std::memory_order_relaxed);
    const double b1 = set.b1.load(std::memory_order_relaxed);
    const double b2 = set.b2.load(std::memory_order_relaxed);
    const double a1 = set.a1.load(std::memory_order_relaxed);
    const double a2 = set.a2.load(std::memory_order_relaxed);
    const std::atomic<float>* table = useA ? tableA_.get() : tableB_.get();

    double z1L = z1L_, z1R = z1R_, z2L = z2L_, z2R = z2R_;
    float env = env_;
    const float attack = attackCoeff;
    const float release = releaseCoeff;
    Smoother wetGlide(wet);
    wetGlide.setCoefficient(smoothing);
    const bool stereo = channels >= 2;

    float* p = buffer;
    for (std::int64_t i = 0; i < frames; ++i, p += channels) {
        const double xL = p[0];
        // A mono buffer runs the same signal through both sides, so the linked detector sees the
        // one channel's level.
        const double xR = stereo ? static_cast<double>(p[1]) : xL;
        const double yL = b0 * xL + z1L;
        const double yR = b0 * xR + z1R;

        const float m = static_cast<float>(std::max(std::abs(yL), std::abs(yR)));
        // k is the share of the old envelope that is kept, so rising levels use the attack
        // coefficient and falling ones the release.
        const float k = env < m ? attack : release;
        env = (1.0f - k) * m + k * env;

        // The table index must survive any envelope: NaN, infinite or non-positive
        // levels read entry 0 (no gain change) instead of an undefined conversion.
        float q = 0.0f;
        if (env > 0.0f && env <= std::numeric_limits<float>::max()) {
            // Inverse of the table's level scale 2k/511: an envelope of 1.0 gives 255.5, halfway
            // between entries 255 and 256. Levels of 2 and above give 511, where the neighbour
            // index is held at the last entry.
            q = std::min(env, 2.0f) * 255.5f;
        }
        const int idx = static_cast<int>(q);
        const int next = std::min(idx + 1, kTableSize - 1);
        const float ti = table[idx].load(std::memory_order_relaxed);
        const float tj = table[next].load(std::memory_order_relaxed);
        const float g = ((tj - ti) * (q - static_cast<float>(idx)) + ti) * wet;

        p[0] = static_cast<float>(xL + yL * g);
        if (stereo) {
            p[1] = static_cast<float>(xR + yR * g);
        }
        // Each z1 update needs the previous sample's z2, so it must come before z2 is overwritten.
        z1L = (z2L + b1 * xL) - a1 * yL;
        z2L = b2 * xL - a2 * yL;
        z1R = (z2R + b1 * xR) - a1 * yR;
        z2R = b2 * xR - a2 * yR;

        wet = wetGlide.next(target);
    }

    // Memories that went non-finite would keep the band silent or NaN for ever: start
    // it afresh, so the output recovers as soon as the input is finite again.
    if (!std::isfinite(z1L) || !std::isfinite(z1R) || !std::isfinite(z2L) || !std::isfinite(z2R) ||
        !std::isfinite(env)) {
        z1L = z1R = z2L = z2R = 0.0;
        env = 0.0f;
    }
    z1L_ = z1L;
    z1R_ = z1R;
    z2L_ = z2L;
    z2R_ = z2R;
    env_ = env;
    wetGlide.settle(target);
    curWet.store(wetGlide.current(), std::memory_order_relaxed);
}

} // namespace tavrin
