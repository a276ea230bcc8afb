/*
 * Mixes each stereo frame through swap, polarity and width, records it in two rings and, when a
 * delay is in use, plays it back from taps behind the write position. Main-thread settings reach
 * process() as atomics, and five smoothers carry the sound from old values to new ones; a delay
 * change is a crossfade between two taps per side. Once the glides have ended, two-channel buffers
 * take a block-wise path that does the same arithmetic as the frame loop. With neutral targets and
 * nothing gliding, the audio is left untouched and the rings are cleared once.
 */
#include "engine/effects/StereoToolsEffect.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tavrin {

namespace {

constexpr double kStereoGlideSeconds = 0.005;
constexpr int kStereoMask = StereoToolsEffect::kRingSize - 1;

// Both delays share one atomic word, so process() cannot pair a new left delay with an old right
// one. Each must fit in 16 bits: a larger right value would spill into the left half. Left 48 and
// right 0 pack to 48 × 65536 = 3145728.
inline std::uint32_t packDelays(int left, int right) {
    return (std::uint32_t(left) << 16) | std::uint32_t(right);
}

// GCC's -O2 vectorises a loop only when its count is known: runs of eight frames,
// then the rest one by one.
constexpr int kStereoRun = 8;

struct SettledMix {
    float gainL, gainR, swap, width;

    void frame(float xL, float xR, float& l, float& r) const noexcept {
        // Swap blends the inputs: 0 keeps them, 1 exchanges them, 0.5 gives both sides the
        // average. The gains come after it, so an inversion belongs to the output side, whichever
        // input feeds it.
        const float a = (xL + (xR - xL) * swap) * gainL;
        const float b = (xR + (xL - xR) * swap) * gainR;
        const float mid = (a + b) * 0.5f;
        // Width scales only the difference between the sides. With a = 0.8, b = 0.4 and width 0.5,
        // mid is 0.6 and side 0.1, giving 0.7 and 0.5; width 0 gives mono.
        const float side = width * ((a - b) * 0.5f);
        l = mid + side;
        r = mid - side;
    }
};

// Writes n consecutive ring slots without wrapping, so the caller has to end the run at the ring's
// end.
void mixInto(const SettledMix& m, const float* __restrict in, float* __restrict ringL,
             float* __restrict ringR, int n) noexcept {
    int f = 0;
    for (; f + kStereoRun <= n; f += kStereoRun)
        for (int k = 0; k < kStereoRun; ++k)
            m.frame(in[2 * (f + k)], in[2 * (f + k) + 1], ringL[f + k], ringR[f + k]);
    for (; f < n; ++f)
        m.frame(in[2 * f], in[2 * f + 1], ringL[f], ringR[f]);
}

// The crossfade of two taps at its end (fade 1), written as the gliding form does.
inline float settledTap(float from, float to) noexcept {
    // Rounding in to - from can make this differ from plain `to` in the last bits, so returning
    // `to` would not match the frame loop exactly.
    return from + (to - from) * 1.0f;
}

void tapsInto(float* __restrict out, const float* __restrict fromL, const float* __restrict toL,
              const float* __restrict fromR, const float* __restrict toR, int n) noexcept {
    int f = 0;
    for (; f + kStereoRun <= n; f += kStereoRun)
        for (int k = 0; k < kStereoRun; ++k) {
            out[2 * (f + k)] = settledTap(fromL[f + k], toL[f + k]);
            out[2 * (f + k) + 1] = settledTap(fromR[f + k], toR[f + k]);
        }
    for (; f < n; ++f) {
        out[2 * f] = settledTap(fromL[f], toL[f]);
        out[2 * f + 1] = settledTap(fromR[f], toR[f]);
    }
}

void interleaveRings(float* __restrict out, const float* __restrict l, const float* __restrict r,
                     int n) noexcept {
    int f = 0;
    for (; f + kStereoRun <= n; f += kStereoRun)
        for (int k = 0; k < kStereoRun; ++k) {
            out[2 * (f + k)] = l[f + k];
            out[2 * (f + k) + 1] = r[f + k];
        }
    for (; f < n; ++f) {
        out[2 * f] = l[f];
        out[2 * f + 1] = r[f];
    }
}

} // namespace

// Settled stereo: the frames go into the rings in runs, then come out of them. A run
// ends where a write or a tap would wrap, and before a tap could read a frame the same
// run wrote after it, so the order of frames is kept.
int StereoToolsEffect::runSettledStereo(float* buffer, std::int64_t frames, int i, bool delayed,
                                        float gainL, float gainR, float swap,
                                        float width) noexcept {
    const SettledMix mix{gainL, gainR, swap, width};
    float* ringL = ringL_.get();
    float* ringR = ringR_.get();
    // Left pair first, then right, each as from and to; the tapsInto() call below relies on this
    // order.
    const int delays[4] = {curDelayL_, tgtDelayL_, curDelayR_, tgtDelayR_};
    for (std::int64_t done = 0; done < frames;) {
        int run = int(std::min<std::int64_t>(frames - done, kRingSize - i));
        int taps[4] = {};
        for (int t = 0; t < 4; ++t) {
            taps[t] = (i - delays[t]) & kStereoMask;
            // A tap d frames back reaches slots written in this same run after kRingSize - d
            // frames, so the run stops there: in a ring of 1024, a delay of 1000 allows at most 24
            // frames. Each delay must stay below kRingSize, or run would drop to 0 and the loop
            // would not advance.
            run = std::min({run, kRingSize - delays[t], kRingSize - taps[t]});
        }
        float* block = buffer + 2 * done;
        // The whole run is mixed into the rings before the block is overwritten with output. The
        // taps also need this order, since a delay of 0 reads the frames just written.
        mixInto(mix, block, ringL + i, ringR + i, run);
        if (delayed)
            tapsInto(block, ringL + taps[0], ringL + taps[1], ringR + taps[2], ringR + taps[3],
                     run);
        else
            interleaveRings(block, ringL + i, ringR + i, run);
        i = (i + run) & kStereoMask;
        done += run;
    }
    return i;
}

StereoToolsEffect::StereoToolsEffect()
    : ringL_(std::make_unique<float[]>(kRingSize))
    , ringR_(std::make_unique<float[]>(kRingSize)) {}

void StereoToolsEffect::updateTargets() {
    tgtGainL_.store(invertLeft ? -1.0f : 1.0f, std::memory_order_relaxed);
    tgtGainR_.store(invertRight ? -1.0f : 1.0f, std::memory_order_relaxed);
    tgtSwap_.store(swapChannels ? 1.0f : 0.0f, std::memory_order_relaxed);
    // Not-a-number width or delay counts as neutral.
    tgtWidth_.store(std::isfinite(width) ? float(width) : 1.0f, std::memory_order_relaxed);
    const double ms = std::isfinite(delayMs) ? delayMs : 0.0;
    // The sign picks the side to delay and the size gives the length: at 48000 Hz, 10 ms delays
    // the right by 480 samples and -10 ms the left.
    const double n = std::round(std::fabs(ms) / 1000.0 * sampleRate_);
    // The limit is applied as a double, before the conversion, because a huge value would not fit
    // an int.
    const int samples = int(std::min(n, double(kMaxDelay)));
    const int left = ms < 0.0 ? samples : 0;
    const int right = ms > 0.0 ? samples : 0;
    tgtDelays_.store(packDelays(left, right), std::memory_order_relaxed);
}

int StereoToolsEffect::targetDelayLeft() const {
    return int(tgtDelays_.load(std::memory_order_relaxed) >> 16);
}

int StereoToolsEffect::targetDelayRight() const {
    return int(tgtDelays_.load(std::memory_order_relaxed) & 0xffffu);
}

bool StereoToolsEffect::isNeutral() const {
    // Neutral targets alone are not enough, as a glide back towards them still alters the sound.
    return tgtGainL_.load(std::memory_order_relaxed) == 1.0f &&
           tgtGainR_.load(std::memory_order_relaxed) == 1.0f &&
           tgtSwap_.load(std::memory_order_relaxed) == 0.0f &&
           tgtWidth_.load(std::memory_order_relaxed) == 1.0f &&
           tgtDelays_.load(std::memory_order_relaxed) == 0 && isSettled();
}

void StereoToolsEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    for (Smoother* s : {&gainL_, &gainR_, &swap_, &width_, &delayFade_})
        s->setTimeConstant(kStereoGlideSeconds, sampleRate);
    // Needs the new rate, because the delay in samples depends on it, and has to come before the
    // snap that takes the targets over.
    updateTargets();
    snapToTargets();
    clearDelayBuffer();
}

void StereoToolsEffect::reset() {
    snapToTargets();
    clearDelayBuffer();
}

void StereoToolsEffect::snapToTargets() {
    gainL_.snap(tgtGainL_.load(std::memory_order_relaxed));
    gainR_.snap(tgtGainR_.load(std::memory_order_relaxed));
    swap_.snap(tgtSwap_.load(std::memory_order_relaxed));
    width_.snap(tgtWidth_.load(std::memory_order_relaxed));
    // One load serves both halves, so they belong to the same pair. Making current and target
    // equal, with the fade at 1, leaves process() no change to take up.
    const std::uint32_t delays = tgtDelays_.load(std::memory_order_relaxed);
    tgtDelayL_ = curDelayL_ = int(delays >> 16);
    tgtDelayR_ = curDelayR_ = int(delays & 0xffffu);
    delayFade_.snap(1.0);
    settled_.store(true, std::memory_order_relaxed);
}

void StereoToolsEffect::clearDelayBuffer() noexcept {
    std::fill(ringL_.get(), ringL_.get() + kRingSize, 0.0f);
    std::fill(ringR_.get(), ringR_.get() + kRingSize, 0.0f);
    ringPos_ = 0;
    stateCleared_ = true;
}

// Delays are compared with the pair process() last took up, not with tgtDelays_, so process()
// takes up a new pair before it asks. The other targets are loaded afresh, so one changed during a
// block counts as unsettled at its end.
bool StereoToolsEffect::localSettled() const noexcept {
    return gainL_.isSettled(tgtGainL_.load(std::memory_order_relaxed)) &&
           gainR_.isSettled(tgtGainR_.load(std::memory_order_relaxed)) &&
           swap_.isSettled(tgtSwap_.load(std::memory_order_relaxed)) &&
           width_.isSettled(tgtWidth_.load(std::memory_order_relaxed)) &&
           delayFade_.isSettled(1.0) && curDelayL_ == tgtDelayL_ && curDelayR_ == tgtDelayR_;
}

void StereoToolsEffect::process(float* buffer, std::int64_t frames,
                                std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames < 1)
        return;

    // Take up a new delay pair: fade from the taps we were heading to.
    const std::uint32_t delays = tgtDelays_.load(std::memory_order_relaxed);
    const int newL = int(delays >> 16);
    const int newR = int(delays & 0xffffu);
    // Going from no delay to 480 on the right sets curDelayR_ to 0 and tgtDelayR_ to 480, and the
    // fade then runs from 0 to 1 between those taps.
    if (newL != tgtDelayL_ || newR != tgtDelayR_) {
        curDelayL_ = tgtDelayL_;
        curDelayR_ = tgtDelayR_;
        tgtDelayL_ = newL;
        tgtDelayR_ = newR;
        delayFade_.snap(0.0);
    }

    const float tGainL = tgtGainL_.load(std::memory_order_relaxed);
    const float tGainR = tgtGainR_.load(std::memory_order_relaxed);
    const float tSwap = tgtSwap_.load(std::memory_order_relaxed);
    const float tWidth = tgtWidth_.load(std::memory_order_relaxed);
    const bool neutralTargets = tGainL == 1.0f && tGainR == 1.0f && tSwap == 0.0f &&
                                tWidth == 1.0f && newL == 0 && newR == 0;
    if (neutralTargets && localSettled()) {
        // Old audio must not come back when a delay is set later; its tap reads silence until the
        // ring has filled that far.
        if (!stateCleared_)
            clearDelayBuffer();
        settled_.store(true, std::memory_order_relaxed);
        return;
    }
    stateCleared_ = false;

    int i = ringPos_;
    // Looks at both ends of the crossfade, so a fade back to 0 still reads the taps until it
    // finishes. The rings are written even without a delay, which gives a later one real history
    // to read.
    const bool delayed = curDelayL_ != 0 || curDelayR_ != 0 || tgtDelayL_ != 0 || tgtDelayR_ != 0;
    float* ringL = ringL_.get();
    float* ringR = ringR_.get();
    // Settled glides give their target every frame (what next() would return); the
    // loop then skips them.
    const bool settled = delayFade_.isSettled(1.0) && gainL_.isSettled(tGainL) &&
                         gainR_.isSettled(tGainR) && swap_.isSettled(tSwap) &&
                         width_.isSettled(tWidth);
    // Compiled twice, with and without the glides. The stride is the channel count, so channels
    // beyond the first two stay as they are.
    const auto run = [&](auto gliding) {
        for (std::int64_t n = 0; n < frames; ++n) {
            float* frame = buffer + n * channels;
            const float xL = frame[0];
            const float xR = frame[1];
            float f = 1.0f, gainL = tGainL, gainR = tGainR, swap = tSwap, w = tWidth;
            if constexpr (decltype(gliding)::value) {
                f = delayFade_.next(1.0);
                gainL = gainL_.next(tGainL);
                gainR = gainR_.next(tGainR);
                swap = swap_.next(tSwap);
                w = width_.next(tWidth);
            }

            const float a = (xL + (xR - xL) * swap) * gainL;
            const float b = (xR + (xL - xR) * swap) * gainR;
            const float mid = (a + b) * 0.5f;
            const float side = w * ((a - b) * 0.5f);
            const float l = mid + side;
            const float r = mid - side;
            // Written before the taps are read, so that a delay of 0 returns the current frame.
            ringL[i] = l;
            ringR[i] = r;
            if (delayed) {
                const float fromL = ringL[(i - curDelayL_) & kStereoMask];
                const float fromR = ringR[(i - curDelayR_) & kStereoMask];
                frame[0] = fromL + (ringL[(i - tgtDelayL_) & kStereoMask] - fromL) * f;
                frame[1] = fromR + (ringR[(i - tgtDelayR_) & kStereoMask] - fromR) * f;
            } else {
                frame[0] = l;
                frame[1] = r;
            }
            i = (i + 1) & kStereoMask;
        }
    };
    // The block path assumes tightly interleaved pairs, so wider buffers stay with the frame loop.
    if (settled && channels == 2)
        i = runSettledStereo(buffer, frames, i, delayed, tGainL, tGainR, tSwap, tWidth);
    else if (settled)
        run(std::false_type{});
    else
        run(std::true_type{});
    ringPos_ = i;
    gainL_.settle(tGainL);
    gainR_.settle(tGainR);
    swap_.settle(tSwap);
    width_.settle(tWidth);
    // Once the fade has ended, the old taps are dropped. Without this a return to zero delay would
    // keep `delayed` true and never reach the neutral early return.
    if (delayFade_.settle(1.0)) {
        curDelayL_ = tgtDelayL_;
        curDelayR_ = tgtDelayR_;
    }
    // Comes after the delays are made equal, since localSettled() compares them.
    settled_.store(localSettled(), std::memory_order_relaxed);
}

} // namespace tavrin
