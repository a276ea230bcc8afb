/*
 * Applies the output gain to each block, limits the result and copies it to the enabled taps. The
 * setters turn volume and balance into left and right targets held in atomics; process() moves the
 * current gains towards them and then runs at most one of two limiters, chosen by processGain().
 * The true-peak path needs the delay lines and filter bank that prepare() sets up, so before that
 * overs go to the safety limiter. Gains, envelope and mix carry over from block to block, and
 * reset() jumps over any ramp. The taps are filled last, so they carry the same limited samples as
 * the buffer.
 */
#include "engine/effects/VolumeEffect.h"

#include "engine/dsp/Smoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace tavrin {

namespace {

// A sample of exactly ±1.0 is not an over; only a larger magnitude sends an otherwise quiet block
// to the safety limiter.
constexpr float kOverThreshold = 1.0f;
// A gain within 0.0001 above unity does not start the limiter by itself. The sample scan in
// processGain() still catches any over it causes.
constexpr float kUnityEpsilon = 1.0001f;
// The 12-tap, 3-phase interpolator reads a true peak up to ≈ 0.04 dB low near 15 kHz
// (between its phases and at the edge of its passband): the limiter aims 0.05 dB under
// the ceiling so that the ceiling itself holds.
const float kDetectorCeiling = float(VolumeEffect::kTruePeakCeiling * std::pow(10.0, -0.05 / 20.0));
// Once both gains are closer to their targets than this, rampGain() takes the targets over exactly
// and stops ramping.
constexpr float kSettle = float(Smoother::kSettleDistance);

// Above 0.98 the clipper bends towards full scale without ever reaching it.
inline float softClip(float y) noexcept {
    // The curve leaves the knee with slope 1, so there is no corner at 0.98. An input of 1.0 gives
    // r = 1 and 0.98 + 0.02 · 1/2 = 0.99; 1.06 gives r = 4 and 0.996. An infinite input would give
    // inf/inf, a NaN, so both limiters pass samples through finiteOrZero() first.
    constexpr float knee = 0.98f;
    constexpr float range = 1.0f - knee;
    const float a = std::fabs(y);
    if (a > knee) {
        const float r = (a - knee) / range;
        const float bent = knee + range * r / (r + 1.0f);
        return y < 0.0f ? -bent : bent;
    }
    return y;
}

// What is not a finite number leaves the chain as silence.
inline float finiteOrZero(float x) noexcept {
    return std::isfinite(x) ? x : 0.0f;
}

// NaN fails the >= test and becomes 0. Testing v < 0 instead would let it through std::min and
// into the gain targets.
float clampVolume(float v) {
    return v >= 0.0f ? std::min(v, 8.0f) : 0.0f;
}
// The comparison is arranged as in clampVolume(), so NaN ends at −1.
float clampBalance(float b) {
    return b >= -1.0f ? std::min(b, 1.0f) : -1.0f;
}

} // namespace

VolumeEffect::VolumeEffect(float volume, float balance)
    : volume_(clampVolume(volume))
    , balance_(clampBalance(balance)) {
    updateTargets();
    // The current gains start at the targets, so the first block plays at the requested volume
    // instead of ramping there from 1.0.
    currentLeft_.store(targetLeft_.load());
    currentRight_.store(targetRight_.load());

    meterRing_ = ringBufferCreate(kMeterCapacity, 2);
    // Each scratch buffer holds as many stereo frames as its ring, so the cut to `capacity` in
    // fillScratch() also keeps the copy inside the scratch.
    meterScratch_ = std::make_unique<float[]>(std::size_t(kMeterCapacity) * 2);
    recordRing_ = ringBufferCreate(kRecordCapacity, 2);
    recordScratch_ = std::make_unique<float[]>(std::size_t(kRecordCapacity) * 2);
    scopeRing_ = ringBufferCreate(kScopeCapacity, 2);
    scopeScratch_ = std::make_unique<float[]>(std::size_t(kScopeCapacity) * 2);
    for (auto& ring : virtualRings_)
        ring = ringBufferCreate(kVirtualCapacity, 2);
    // One scratch buffer serves all virtual rings, because process() fills it once and writes the
    // same frames to each enabled ring.
    virtualScratch_ = std::make_unique<float[]>(std::size_t(kVirtualCapacity) * 2);
}

// The rings are raw pointers owned by this object. Copying is deleted in the class, so no second
// object can destroy them again.
VolumeEffect::~VolumeEffect() {
    ringBufferDestroy(meterRing_);
    ringBufferDestroy(recordRing_);
    ringBufferDestroy(scopeRing_);
    for (auto* ring : virtualRings_)
        ringBufferDestroy(ring);
}

void VolumeEffect::setVolume(float volume) {
    volume_ = clampVolume(volume);
    updateTargets();
}

void VolumeEffect::setBalance(float balance) {
    balance_ = clampBalance(balance);
    updateTargets();
}

void VolumeEffect::updateTargets() {
    // Balance only attenuates the side it moves away from. With volume 1 and balance 0.5, left
    // becomes 1 · (1 − 0.5) = 0.5 and right stays at 1; with balance −0.25, left stays at 1 and
    // right becomes 0.75.
    targetLeft_.store(volume_ * (1.0f - std::max(balance_, 0.0f)), std::memory_order_relaxed);
    targetRight_.store(volume_ * (1.0f + std::min(balance_, 0.0f)), std::memory_order_relaxed);
}

void VolumeEffect::setTruePeakMode(bool on) {
    // The flag only answers truePeakMode(). The render path follows tpMixTarget_, which is why
    // both are stored here.
    truePeakMode_.store(on, std::memory_order_relaxed);
    tpMixTarget_.store(on ? 1.0f : 0.0f, std::memory_order_relaxed);
}

void VolumeEffect::setVirtualTapEnabled(bool enabled, int index) {
    if (index < 0 || index >= kVirtualTapCount)
        return;
    // Index 2 gives the bit 4. The atomic or/and changes just this bit, so callers switching
    // different taps at the same time do not undo each other.
    const auto bit = std::uint8_t(1u << unsigned(index));
    if (enabled)
        virtualTapMask_.fetch_or(bit, std::memory_order_relaxed);
    else
        virtualTapMask_.fetch_and(std::uint8_t(~bit), std::memory_order_relaxed);
}

FrameRing* VolumeEffect::virtualRing(int index) const {
    if (index < 0 || index >= kVirtualTapCount)
        return nullptr;
    return virtualRings_[std::size_t(index)];
}

bool VolumeEffect::isNeutral() const {
    // Comparing floats exactly works here because rampGain() stores the target itself once a gain
    // has settled, not a value close to it.
    return targetLeft_.load(std::memory_order_relaxed) == 1.0f &&
           targetRight_.load(std::memory_order_relaxed) == 1.0f &&
           currentLeft_.load(std::memory_order_relaxed) == 1.0f &&
           currentRight_.load(std::memory_order_relaxed) == 1.0f &&
           limiterEnv_.load(std::memory_order_relaxed) <= kLimiterThreshold &&
           tpMixTarget_.load(std::memory_order_relaxed) == 0.0f &&
           tpMix_.load(std::memory_order_relaxed) == 0.0f;
}

void VolumeEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    rampCoeff_ = float(Smoother::coefficient(0.005, sampleRate));
    attackCoeff_ = float(Smoother::coefficient(0.0005, sampleRate));
    // Both limiters recover with this 100 ms constant; only their attack times differ.
    releaseCoeff_ = float(Smoother::coefficient(0.1, sampleRate));

    // At 48 kHz this is 96 frames and at 44.1 kHz 88. The minimum of 14 takes over at very low
    // rates: 6 kHz would give only 12.
    const auto r = std::int64_t(std::round(0.002 * sampleRate));
    tpLookaheadFrames_ = std::max<std::int64_t>(r, 14);
    tpRingL_.assign(std::size_t(tpLookaheadFrames_), 0.0f);
    tpRingR_.assign(std::size_t(tpLookaheadFrames_), 0.0f);
    // The ring may have become shorter with a new sample rate, and an old position could lie past
    // its end.
    tpPos_ = 0;
    tpGain_ = 1.0f;
    // Three time constants per 2 ms lookahead: 95 % of a reduction is in place when
    // the peak that asked for it leaves the delay line.
    tpAttackCoeff_ = float(Smoother::coefficient(0.002 / 3.0, sampleRate));
    // The delayed sample leaving now entered `lookahead` frames ago; its peak must still
    // be held while it leaves.
    tpPeakHold_.setWindow(tpLookaheadFrames_ + 1, kTruePeakChunk);
    tpInterp_ = makeTruePeakFilterBank();
    // Together with a non-zero lookahead this opens the true-peak path in processGain(). Before
    // that the ring vectors are empty and must not be indexed.
    tpInterpReady_ = true;
    clearTruePeakState();
}

void VolumeEffect::reset() {
    // Taking the targets directly means the next block starts without a volume ramp, and the same
    // goes for the true-peak mix below.
    currentLeft_.store(targetLeft_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    currentRight_.store(targetRight_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    limiterEnv_.store(0.0f, std::memory_order_relaxed);
    tpMix_.store(tpMixTarget_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    clearTruePeakState();
}

void VolumeEffect::clearTruePeakState() noexcept {
    std::fill(tpRingL_.begin(), tpRingL_.end(), 0.0f);
    std::fill(tpRingR_.begin(), tpRingR_.end(), 0.0f);
    // Only the first kTruePeakTaps − 1 entries are carried from one chunk to the next. The rest is
    // overwritten by each chunk before the detector reads it.
    std::fill(std::begin(tpPlanarL_), std::begin(tpPlanarL_) + kTruePeakTaps - 1, 0.0f);
    std::fill(std::begin(tpPlanarR_), std::begin(tpPlanarR_) + kTruePeakTaps - 1, 0.0f);
    tpPos_ = 0;
    tpGain_ = 1.0f;
    tpPeakHold_.clear();
    // Lets processGain() skip the clearing on later blocks until truePeakLimiter() has run again.
    tpStateCleared_ = true;
}

void VolumeEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0)
        return;
    processGain(buffer, frames, channels);

    if (meterTapEnabled_.load(std::memory_order_relaxed))
        writeTap(meterRing_, meterScratch_.get(), kMeterCapacity, buffer, frames, channels);
    if (recordTapEnabled_.load(std::memory_order_relaxed))
        writeTap(recordRing_, recordScratch_.get(), kRecordCapacity, buffer, frames, channels);
    if (scopeTapEnabled_.load(std::memory_order_relaxed))
        writeTap(scopeRing_, scopeScratch_.get(), kScopeCapacity, buffer, frames, channels);
    // The mask is read once, so a tap switched during the block cannot make the loop disagree with
    // the decision to fill the scratch.
    const std::uint8_t mask = virtualTapMask_.load(std::memory_order_relaxed);
    if (mask != 0) {
        const std::uint32_t n =
            fillScratch(virtualScratch_.get(), kVirtualCapacity, buffer, frames, channels);
        for (int i = 0; i < kVirtualTapCount; ++i) {
            if ((mask & (1u << unsigned(i))) != 0 && virtualRings_[std::size_t(i)] != nullptr)
                ringBufferWrite(virtualRings_[std::size_t(i)], virtualScratch_.get(), n);
        }
    }
}

std::uint32_t VolumeEffect::fillScratch(float* scratch, std::uint32_t capacity, const float* buffer,
                                        std::int64_t frames, std::int64_t channels) noexcept {
    // A block longer than the capacity is cut to its first frames: 20000 frames into a 16384-frame
    // tap deliver 16384 and drop the last 3616.
    const auto n = std::uint32_t(std::min<std::int64_t>(frames, capacity));
    if (channels == 2) {
        // Already the scratch's layout: one copy, not a scalar loop.
        std::memcpy(scratch, buffer, std::size_t(n) * 2 * sizeof(float));
    } else if (channels > 2) {
        // Taps are stereo, so only the first two channels are taken and the others are skipped.
        for (std::uint32_t i = 0; i < n; ++i) {
            scratch[2 * i] = buffer[std::int64_t(i) * channels];
            scratch[2 * i + 1] = buffer[std::int64_t(i) * channels + 1];
        }
    } else {
        // Mono is written to both sides, so consumers can rely on two channels per frame.
        for (std::uint32_t i = 0; i < n; ++i) {
            scratch[2 * i] = buffer[i];
            scratch[2 * i + 1] = buffer[i];
        }
    }
    return n;
}

void VolumeEffect::writeTap(FrameRing* ring, float* scratch, std::uint32_t capacity,
                            const float* buffer, std::int64_t frames,
                            std::int64_t channels) noexcept {
    if (ring == nullptr)
        return;
    const std::uint32_t n = fillScratch(scratch, capacity, buffer, frames, channels);
    ringBufferWrite(ring, scratch, n);
}

void VolumeEffect::processGain(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    // Decided before rampGain() moves the current gains. A ramp from 2.0 down to 1.0 may settle
    // within this block, yet its first samples were amplified; reading the gains afterwards would
    // miss that. The envelope test keeps the limiter running until its release has ended.
    const bool needsLimiter = targetLeft_.load(std::memory_order_relaxed) > kUnityEpsilon ||
                              targetRight_.load(std::memory_order_relaxed) > kUnityEpsilon ||
                              currentLeft_.load(std::memory_order_relaxed) > kUnityEpsilon ||
                              currentRight_.load(std::memory_order_relaxed) > kUnityEpsilon ||
                              limiterEnv_.load(std::memory_order_relaxed) > kLimiterThreshold;
    rampGain(buffer, frames, channels);

    const bool truePeakReady = tpLookaheadFrames_ > 0 && tpInterpReady_;
    // Either value above 0 keeps this path active: the target starts the fade in, and the mix
    // keeps it running after switching off until the fade out has reached 0.
    if (truePeakReady && (tpMixTarget_.load(std::memory_order_relaxed) > 0.0f ||
                          tpMix_.load(std::memory_order_relaxed) > 0.0f)) {
        truePeakLimiter(buffer, frames, channels);
        return;
    }
    // Old audio left in the delay lines would otherwise be heard when the mode is next switched
    // on.
    if (!tpStateCleared_)
        clearTruePeakState();
    if (needsLimiter) {
        safetyLimiter(buffer, frames, channels);
        return;
    }
    // Written so that a NaN or an infinity also counts as an over: the limiter path
    // turns it into silence.
    const std::int64_t count = frames * channels;
    // The scan stops at the first over, but the limiter then processes the block from frame 0, so
    // its envelope also follows the samples that lead up to the over.
    for (std::int64_t i = 0; i < count; ++i) {
        if (!(std::fabs(buffer[i]) <= kOverThreshold)) {
            safetyLimiter(buffer, frames, channels);
            return;
        }
    }
    // No limiter ran, so the reading from an earlier block must not remain.
    lastGainReduction_.store(1.0f, std::memory_order_relaxed);
}

void VolumeEffect::rampGain(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    const float tl = targetLeft_.load(std::memory_order_relaxed);
    const float tr = targetRight_.load(std::memory_order_relaxed);
    float cl = currentLeft_.load(std::memory_order_relaxed);
    float cr = currentRight_.load(std::memory_order_relaxed);
    if (cl == 1.0f && cr == 1.0f && tl == 1.0f && tr == 1.0f)
        return;

    // Both sides must have arrived. If only one has, the per-sample ramp below continues for both.
    if (std::fabs(cl - tl) < kSettle && std::fabs(cr - tr) < kSettle) {
        currentLeft_.store(tl, std::memory_order_relaxed);
        currentRight_.store(tr, std::memory_order_relaxed);
        if (tl == 1.0f && tr == 1.0f)
            return;
        // Channels after the second belong to neither side and get the average: targets of 0.5 and
        // 1.0 give them 0.75.
        const float mean = (tl + tr) * 0.5f;
        if (channels == 2) {
            for (std::int64_t f = 0; f < frames; ++f) {
                buffer[2 * f] *= tl;
                buffer[2 * f + 1] *= tr;
            }
            return;
        }
        for (std::int64_t f = 0; f < frames; ++f) {
            float* frame = buffer + f * channels;
            frame[0] *= tl;
            if (channels >= 2)
                frame[1] *= tr;
            for (std::int64_t c = 2; c < channels; ++c)
                frame[c] *= mean;
        }
        return;
    }

    // The smoothers live for one block only. They start from the stored gains and their last
    // values are stored back, so a ramp longer than a block goes on without a step.
    Smoother left(cl), right(cr);
    left.setCoefficient(rampCoeff_);
    right.setCoefficient(rampCoeff_);
    for (std::int64_t f = 0; f < frames; ++f) {
        cl = left.next(tl);
        cr = right.next(tr);
        float* frame = buffer + f * channels;
        frame[0] *= cl;
        if (channels >= 2)
            frame[1] *= cr;
        const float mean = (cl + cr) * 0.5f;
        for (std::int64_t c = 2; c < channels; ++c)
            frame[c] *= mean;
    }
    currentLeft_.store(cl, std::memory_order_relaxed);
    currentRight_.store(cr, std::memory_order_relaxed);
}

void VolumeEffect::safetyLimiter(float* buffer, std::int64_t frames,
                                 std::int64_t channels) noexcept {
    float e = limiterEnv_.load(std::memory_order_relaxed);
    if (!std::isfinite(e))
        e = 0.0f;
    float minGain = 1.0f;
    for (std::int64_t f = 0; f < frames; ++f) {
        float* frame = buffer + f * channels;
        // This must come before the detector. The envelope feeds back into itself, so one NaN
        // taken in would stay there for the following frames.
        for (std::int64_t c = 0; c < channels; ++c)
            frame[c] = finiteOrZero(frame[c]);
        // One peak is taken over the first two channels and one gain applied to the whole frame,
        // so limiting does not shift the stereo image. Further channels do not drive the detector
        // but get the same gain and clipper.
        float p = std::fabs(frame[0]);
        if (channels >= 2)
            p = std::max(p, std::fabs(frame[1]));
        const float k = e < p ? attackCoeff_ : releaseCoeff_;
        // The coefficient k is the share of the old envelope that is kept, so a smaller k reacts
        // faster.
        e = (1.0f - k) * p + k * e;
        // With the envelope settled at 1.24 the gain is 0.93 / 1.24 = 0.75, and a 1.24 peak leaves
        // at 0.93. A sudden peak passes before the envelope has risen that far; softClip() catches
        // what is left above the knee.
        const float g = e > kLimiterThreshold ? kLimiterThreshold / e : 1.0f;
        for (std::int64_t c = 0; c < channels; ++c)
            frame[c] = softClip(frame[c] * g);
        minGain = std::min(minGain, g);
    }
    limiterEnv_.store(e, std::memory_order_relaxed);
    lastGainReduction_.store(minGain, std::memory_order_relaxed);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
// GCC builds the function once per listed target and picks one at run time to suit the processor.
// Elsewhere the macro is empty and there is a single build.
#define TAVRIN_PEAK_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAVRIN_PEAK_CLONES
#endif

/// Frames [begin, …) in blocks of `Block`: per frame, the largest magnitude among both
/// samples and the three interpolated points before each of them. `left` and `right`
/// hold kTruePeakTaps − 1 older samples before the first frame. Each phase is summed
/// newest tap first, as the filter bank is laid out, whatever the block width.
template <int Block>
[[gnu::always_inline]] inline std::int64_t
detectPeakBlocks(const float* __restrict left, const float* __restrict right,
                 const float* __restrict bank, float* __restrict peaks, std::int64_t begin,
                 std::int64_t frames) noexcept {
    // Index of frame 0's own sample in the planar arrays. With j = kTruePeakTaps − 1 the filter
    // reaches back to index 0, the oldest history sample.
    constexpr int newest = kTruePeakTaps - 1;
    std::int64_t f = begin;
    // Only whole blocks are handled. The returned f is the first frame not done, where a narrower
    // call can go on.
    for (; f + Block <= frames; f += Block) {
        float peak[Block];
        for (int u = 0; u < Block; ++u)
            peak[u] = std::max(std::fabs(left[f + u + newest]), std::fabs(right[f + u + newest]));
        for (int p = 0; p < kTruePeakPhases; ++p) {
            float accL[Block] = {};
            float accR[Block] = {};
            for (int j = 0; j < kTruePeakTaps; ++j) {
                const float b = bank[kTruePeakTaps * p + j];
                // The frames are the innermost loop and share one coefficient, so the compiler can
                // turn it into vector operations while each frame still sums its taps in the same
                // order.
                for (int u = 0; u < Block; ++u) {
                    accL[u] += b * left[f + u + newest - j];
                    accR[u] += b * right[f + u + newest - j];
                }
            }
            for (int u = 0; u < Block; ++u)
                peak[u] = std::max(peak[u], std::max(std::fabs(accL[u]), std::fabs(accR[u])));
        }
        for (int u = 0; u < Block; ++u)
            peaks[f + u] = peak[u];
    }
    return f;
}

TAVRIN_PEAK_CLONES
void detectTruePeaks(const float* __restrict left, const float* __restrict right,
                     const float* __restrict bank, float* __restrict peaks,
                     std::int64_t frames) noexcept {
    // For 100 frames the wide pass covers 96 and the second pass the last 4. The always-inline
    // helper is compiled into each clone and so uses that clone's instruction set.
    std::int64_t f = detectPeakBlocks<16>(left, right, bank, peaks, 0, frames);
    detectPeakBlocks<1>(left, right, bank, peaks, f, frames);
}

} // namespace

void VolumeEffect::truePeakLimiter(float* buffer, std::int64_t frames,
                                   std::int64_t channels) noexcept {
    const std::int64_t lookahead = tpLookaheadFrames_;
    // Set before any audio enters the delay lines, so processGain() clears them once this path is
    // no longer used.
    tpStateCleared_ = false;
    const float target = tpMixTarget_.load(std::memory_order_relaxed);
    Smoother mix(tpMix_.load(std::memory_order_relaxed));
    mix.setCoefficient(rampCoeff_);
    float gain = tpGain_;
    float minGain = 1.0f;
    std::int64_t pos = tpPos_;
    float* ringL = tpRingL_.data();
    float* ringR = tpRingR_.data();
    constexpr int history = kTruePeakTaps - 1;

    const float attack = tpAttackCoeff_;
    const float release = releaseCoeff_;
    // Stereo with its channel count known, so the loops over channels unroll and the
    // checks for a second channel go.
    const auto run = [&]<std::int64_t Fixed>(std::integral_constant<std::int64_t, Fixed>) {
        // Fixed is 2 for stereo and a compile-time constant there; 0 means that the count is taken
        // from the argument.
        const std::int64_t ch = Fixed > 0 ? Fixed : channels;
        // In chunks: the detector runs over a whole chunk at once, from a planar copy whose
        // front holds the samples before it.
        for (std::int64_t done = 0; done < frames;) {
            // The planar and peak arrays hold one chunk of 256 frames, so a 600-frame block runs
            // as 256, 256 and 88.
            const std::int64_t n = std::min<std::int64_t>(frames - done, kTruePeakChunk);
            float* chunk = buffer + done * ch;
            // Non-finite samples are replaced in the buffer itself, so the second loop, the delay
            // lines and the detector history all see cleaned values.
            for (std::int64_t f = 0; f < n; ++f) {
                float* frame = chunk + f * ch;
                for (std::int64_t c = 0; c < ch; ++c)
                    frame[c] = finiteOrZero(frame[c]);
                tpPlanarL_[history + f] = frame[0];
                // Mono feeds both detector inputs, so the detector needs no separate case.
                tpPlanarR_[history + f] = ch >= 2 ? frame[1] : frame[0];
            }
            detectTruePeaks(tpPlanarL_, tpPlanarR_, tpInterp_.data(), tpPeaks_, n);
            // Held over the lookahead, so the gain stays down for every sample the peak
            // spans instead of releasing between the peaks of a waveform.
            tpPeakHold_.process(tpPeaks_, tpPeaks_, n);
            // Moves the last samples of the chunk to the front as history for the next one. A
            // chunk shorter than the history makes source and destination overlap, which memmove
            // allows and memcpy does not.
            std::memmove(tpPlanarL_, tpPlanarL_ + n, history * sizeof(float));
            std::memmove(tpPlanarR_, tpPlanarR_ + n, history * sizeof(float));

            for (std::int64_t f = 0; f < n; ++f) {
                float* frame = chunk + f * ch;
                const float xL = frame[0];
                const float xR = ch >= 2 ? frame[1] : xL;
                // The slot is read before it is overwritten, so it yields the sample from exactly
                // `lookahead` frames ago.
                const float dL = ringL[pos];
                const float dR = ringR[pos];
                ringL[pos] = xL;
                ringR[pos] = xR;

                const float m = mix.next(target);
                const float peak = tpPeaks_[f];
                // A held peak of 2.0 asks for about 0.886 / 2.0 = 0.443; a peak at or under the
                // detector ceiling asks for 1.
                const float wanted = peak > kDetectorCeiling ? kDetectorCeiling / peak : 1.0f;
                // The fast constant applies while the gain must fall, the slow one while it
                // recovers.
                const float k = gain > wanted ? attack : release;
                gain = wanted + (gain - wanted) * k;

                const float delayedL = dL * gain;
                const float delayedR = dR * gain;
                // At m = 0 this is the undelayed input and at m = 1 the delayed, limited signal.
                // The clipper comes after the blend, so it also covers the undelayed part, which
                // has had no gain reduction.
                frame[0] = softClip((delayedL - frame[0]) * m + frame[0]);
                if (ch >= 2)
                    frame[1] = softClip((delayedR - frame[1]) * m + frame[1]);
                for (std::int64_t c = 2; c < ch; ++c)
                    frame[c] = softClip((delayedL - frame[c]) * m + frame[c]);

                minGain = std::min(minGain, gain);
                if (++pos == lookahead)
                    pos = 0;
            }
            done += n;
        }
    };
    if (channels == 2)
        run(std::integral_constant<std::int64_t, 2>{});
    else
        run(std::integral_constant<std::int64_t, 0>{});
    // The mix has to arrive at exactly 0 after switching off, since processGain() and isNeutral()
    // compare against 0 without a tolerance.
    mix.settle(target);
    tpPos_ = pos;
    tpGain_ = gain;
    tpMix_.store(mix.current(), std::memory_order_relaxed);
    lastGainReduction_.store(minGain, std::memory_order_relaxed);
}

} // namespace tavrin
