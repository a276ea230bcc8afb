#include "engine/realtime/RenderContext.h"

#include "engine/dsp/FlushToZero.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace tavrin {

namespace audio = platform::audio;

namespace {

constexpr double kFillTargetCeiling = 16384.0;
// The loop's time constants are set per device frame, stated for a cycle of this many
// frames: a small quantum runs more cycles a second, and must neither forget a late
// delivery nor move the trim any faster for it.
constexpr double kReferenceCycleFrames = 512.0;
constexpr double kFillAverageWeight = 0.01;
constexpr double kGapDecay = 0.998;
constexpr double kIntegralGain = 0.0005;
// Fill errors are taken relative to at least this many frames: the same few frames of
// delivery jitter must not swing the trim harder because the target is small.
constexpr double kGainReferenceFrames = 1024.0;
constexpr double kTargetFallPerFrame = 0.001;
constexpr double kLockEnterError = 0.02;
constexpr double kLockEnterIntegral = 0.00002;
constexpr double kLockKeepError = 0.08;
constexpr double kProportionalGain = 0.5;
constexpr double kTrimLimit = 0.002;
constexpr double kHoldSeconds = 0.35;
constexpr double kLatchSeconds = 0.25;
constexpr double kProvenLockSeconds = 10.0;
// A leg handed over to another crossfades into it over the engine's ramp.
constexpr double kHandOverSeconds = 0.005;
constexpr std::int64_t kHandOverFrameCapacity = 4096;
// A leg handed over that delivers only silence is taken after this long all the same.
constexpr double kHandOverSilenceSeconds = 0.25;
/// How long a leg in the cycle that hears other than the leg it replaces is waited for: a
/// player's new link carries its sound a cycle late on PipeWire 1.4, and a leg with its
/// own levels never hears the same.
constexpr double kHandOverApartSeconds = 0.1;
/// Two legs in the cycle agree where their frames lie no further apart than this share of
/// their peak: the same sound, summed in another order.
constexpr float kLegsAgree = 1e-3f;

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

FrameRing* ringWithChannels(FrameRing* ring, std::int64_t channels) {
    return ringBufferChannelCount(ring) == std::uint64_t(channels) ? ring : nullptr;
}

void zeroFrames(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    std::memset(buffer, 0, std::size_t(frames) * std::size_t(channels) * sizeof(float));
}

/// Frames `first` to `first + frames` of a ramp of `total` frames over `block`: in, rising
/// from 1/(total+1), or out, falling to it.
void rampFrames(float* block, std::int64_t frames, std::int64_t channels, std::int64_t first,
                std::int64_t total, bool in) noexcept {
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t step = in ? first + f + 1 : total - (first + f);
        const float gain = float(step) / float(total + 1);
        for (std::int64_t c = 0; c < channels; ++c)
            block[f * channels + c] *= gain;
    }
}

// Ring reads take 32-bit frame counts.
std::uint32_t ringFrames(std::int64_t frames) noexcept {
    return std::uint32_t(std::min<std::int64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

RenderContext::RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                             double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                             std::int64_t minimumFill, std::int64_t internalChannels)
    : RenderContext(
          ring, chain, outputChannels, chainRate, deviceRate, deviceBufferFrames,
          FillTarget{std::min(kFillTargetCeiling,
                              std::max(double(minimumFill), 2.0 * double(deviceBufferFrames)))},
          internalChannels) {}

RenderContext::RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                             double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                             ExactFill fill, std::int64_t internalChannels)
    : RenderContext(ring, chain, outputChannels, chainRate, deviceRate, deviceBufferFrames,
                    FillTarget{double(std::max<std::int64_t>(fill.frames, 1))}, internalChannels) {}

RenderContext::RenderContext(FrameRing* ring, EffectChain* chain, std::int64_t outputChannels,
                             double chainRate, double deviceRate, std::int64_t deviceBufferFrames,
                             FillTarget fill, std::int64_t internalChannels)
    : ring_(ringWithChannels(ring, std::max<std::int64_t>(internalChannels, 1)))
    , chain_(chain)
    , chainBlockFrames_(chain ? std::max<std::int64_t>(chain->format().maxBlockFrames, 1) : 1)
    , deviceOutChannels_(std::max<std::int64_t>(outputChannels, 1))
    , internalChannels_(std::max<std::int64_t>(internalChannels, 1))
    , scratch_(std::size_t(kScratchFrameCapacity * internalChannels_), 0.0f)
    , rhoBase_(chainRate / std::max(1.0, deviceRate))
    , resampler_(ring_, internalChannels_, kScratchFrameCapacity, rhoBase_) {
    const double rate = std::max(1.0, deviceRate);
    const double quantum = double(deviceBufferFrames);
    fillTarget_ = fill.frames;
    floorTarget_ = fillTarget_;
    fillAvg_ = fillTarget_;
    quantumFrames_ = quantum;
    capacityCap_ = double(ringBufferCapacityFrames(ring_)) / 2.0;
    latchCapFrames_ = std::min(capacityCap_ - quantum, kLatchSeconds * rate);
    holdMaxFrames_ = std::int64_t(kHoldSeconds * rate);
    provenLockFrames_ = kProvenLockSeconds * rate;
    nextSilenceLimitFrames_ = kHandOverSilenceSeconds * rate;
    nextApartLimitFrames_ = kHandOverApartSeconds * rate;
    fadeFrames_ = std::clamp<std::int64_t>(std::int64_t(std::lround(kHandOverSeconds * rate)), 1,
                                           kHandOverFrameCapacity);
    fadeScratch_.assign(std::size_t((fadeFrames_ + resampler_.half() + 1) * internalChannels_),
                        0.0f);
    ringInUse_.store(ring_, std::memory_order_release);
    publishStats();
}

void RenderContext::primeSilence(std::int64_t frames) {
    const std::int64_t k = std::min(frames, kScratchFrameCapacity);
    if (k <= 0)
        return;
    zeroFrames(scratch_.data(), k, internalChannels_);
    ringBufferWrite(ring_, scratch_.data(), std::uint32_t(k));
    prevAvail_ = double(ringBufferAvailableFrames(ring_));
}

void RenderContext::render(audio::AudioBufferList* output) noexcept {
    if (!output || output->numberBuffers == 0 || !output->buffers)
        return;
    const std::uint32_t bufferCount = output->numberBuffers;
    const audio::AudioBuffer& first = output->buffers[0];

    std::int64_t frames = 0;
    if (bufferCount == 1) {
        if (first.numberChannels == 0)
            return;
        frames = std::int64_t(first.dataByteSize / (4u * first.numberChannels));
    } else {
        // One channel per buffer. Write no buffer past its end: take the smallest of the
        // buffers that will be written, not the first one's size alone.
        bool any = false;
        for (std::uint32_t i = 0; i < bufferCount; ++i) {
            const audio::AudioBuffer& b = output->buffers[i];
            if (!b.data)
                continue;
            const auto bufferFrames = std::int64_t(b.dataByteSize / 4u);
            frames = any ? std::min(frames, bufferFrames) : bufferFrames;
            any = true;
        }
        if (!any)
            frames = std::int64_t(first.dataByteSize / 4u); // nothing to write, keep pulling
    }
    if (frames == 0)
        return;

    // Another output's context takes the render over (letGoTo()): this cycle is the last
    // this one plays, faded out; the other's first is faded in.
    RenderContext* successor = successor_.load(std::memory_order_acquire);
    const bool silent =
        standingBy_.load(std::memory_order_acquire) || letGo_.load(std::memory_order_relaxed);
    const bool fadingOut = !silent && successor != nullptr;
    const bool fadingIn = !silent && fadeInPending_;
    const std::uint64_t readBefore = fadingIn ? ringBufferReadPosition(ring_) : 0;
    if (fadingIn)
        startAfresh(std::min(frames, kScratchFrameCapacity));
    // Run in the very cycle the other output let go in, after it, a leg in the cycle has
    // nothing more for this one: the other's last block is played here too, fading in while
    // it fades out there, instead of a cycle of silence.
    const std::int64_t handed =
        fadingIn && inCycle_ && ringBufferAvailableFrames(ring_) == 0 ? handedFrames_ : 0;
    // Written by the other output's render until it lets go: read and reset only after.
    if (fadingIn)
        handedFrames_ = 0;

    // A request longer than the scratch block is served in pieces, each a full cycle.
    float* block = scratch_.data();
    for (std::int64_t start = 0; start < frames; start += kScratchFrameCapacity) {
        const std::int64_t e = std::min(frames - start, kScratchFrameCapacity);
        if (silent) {
            zeroFrames(block, e, internalChannels_);
        } else if (handed > 0) {
            zeroFrames(block, e, internalChannels_);
            const std::int64_t copied = std::clamp<std::int64_t>(handed - start, 0, e);
            std::copy_n(successorBlock_.data() +
                            std::size_t(start) * std::size_t(internalChannels_),
                        std::size_t(copied) * std::size_t(internalChannels_), block);
            fadeBlock(block, e, start, 0);
        } else {
            pullPiece(block, e, frames - start);
            if (fadingOut && start == 0 && successor->internalChannels_ == internalChannels_) {
                const std::int64_t kept = std::min<std::int64_t>(
                    e, std::int64_t(successor->successorBlock_.size()) / internalChannels_);
                std::copy_n(block, std::size_t(kept) * std::size_t(internalChannels_),
                            successor->successorBlock_.data());
                successor->handedFrames_ = kept;
            }
            if (fadingOut || fadingIn)
                fadeBlock(block, e, start, fadingIn ? 0 : frames);
        }
        if (bufferCount > 1) {
            for (std::uint32_t i = 0; i < bufferCount; ++i) {
                auto* out = static_cast<float*>(output->buffers[i].data);
                if (!out)
                    continue;
                out += start;
                if (i < internalChannels_) {
                    for (std::int64_t f = 0; f < e; ++f)
                        out[f] = block[f * internalChannels_ + i];
                } else {
                    std::fill(out, out + e, 0.0f);
                }
            }
            continue;
        }
        auto* out = static_cast<float*>(first.data);
        if (!out)
            return;
        const auto c = std::int64_t(first.numberChannels);
        out += start * c;
        if (c == 1) {
            for (std::int64_t f = 0; f < e; ++f) {
                const float* frame = block + f * internalChannels_;
                out[f] = internalChannels_ < 2 ? frame[0] : (frame[0] + frame[1]) * 0.5f;
            }
        } else {
            const std::int64_t copied = std::min(c, internalChannels_);
            for (std::int64_t f = 0; f < e; ++f) {
                const float* frame = block + f * internalChannels_;
                float* dst = out + f * c;
                for (std::int64_t ch = 0; ch < copied; ++ch)
                    dst[ch] = frame[ch];
                for (std::int64_t ch = copied; ch < c; ++ch)
                    dst[ch] = 0.0f;
            }
        }
    }
    // Taken in the cycle the other output let go in, after it, the leg's delivery of that
    // cycle was the other's: the fade waits for the first cycle with frames of its own.
    if (fadingIn && (handed > 0 || ringBufferReadPosition(ring_) != readBefore))
        fadeInPending_ = false;
    if (fadingOut) {
        // What this cycle read and ran through the chain is the last: the successor reads on
        // after it (the release publishes the ring's and the chain's state to its thread).
        letGo_.store(true, std::memory_order_release);
        successor->standingBy_.store(false, std::memory_order_release);
    }
}

void RenderContext::standBy() {
    successorBlock_.assign(std::size_t(kScratchFrameCapacity * internalChannels_), 0.0f);
    handedFrames_ = 0;
    fadeInPending_ = true;
    standingBy_.store(true, std::memory_order_release);
}

void RenderContext::letGoTo(RenderContext* next) noexcept {
    successor_.store(next, std::memory_order_release);
}

void RenderContext::fadeBlock(float* block, std::int64_t frames, std::int64_t at,
                              std::int64_t outAt) const noexcept {
    // In over the cycle's first frames; out over its last, so the other output's first
    // cycle follows on.
    const auto channels = std::size_t(internalChannels_);
    const std::int64_t fade = outAt > 0 ? std::min(fadeFrames_, outAt) : fadeFrames_;
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t into = outAt > 0 ? outAt - 1 - (at + f) : at + f;
        if (into >= fade) {
            if (outAt > 0)
                continue;
            return;
        }
        const float gain = float(into + 1) / float(fade + 1);
        for (std::size_t c = 0; c < channels; ++c)
            block[std::size_t(f) * channels + c] *= gain;
    }
}

void RenderContext::pull(float* buffer, std::int64_t frames) noexcept {
    pullPiece(buffer, frames, frames);
}

void RenderContext::pullPiece(float* buffer, std::int64_t frames,
                              std::int64_t cycleFramesLeft) noexcept {
    if (!buffer || frames <= 0)
        return;
    renderInput(frames);
    FrameRing* next = nextRingReady(frames);
    if (next == nullptr) {
        readPiece(buffer, frames, cycleFramesLeft);
        return finishCycle(buffer, frames);
    }
    // The outgoing leg's frames of this pull, then the incoming one's, crossfaded before
    // the chain runs: both legs heard the same sound, so the sum stays level. Read through
    // the resampler, the incoming leg's first frames are still the outgoing one's (its
    // delay): those are the outgoing leg's own, and the fade starts after them.
    readPiece(buffer, frames, cycleFramesLeft);
    if (legsApart(next, buffer, frames, cycleFramesLeft))
        return finishCycle(buffer, frames);
    const bool nextInCycle = nextInCycle_.load(std::memory_order_relaxed) && rhoBase_ == 1.0;
    const std::int64_t delay = nextInCycle ? 0 : std::int64_t(resampler_.half()) + 1;
    const std::int64_t kept = std::min(frames, delay + fadeFrames_);
    const auto channels = std::size_t(internalChannels_);
    std::copy(buffer, buffer + std::size_t(kept) * channels, fadeScratch_.data());
    takeOver(next, frames);
    readPiece(buffer, frames, cycleFramesLeft);
    const std::int64_t outgoing = std::min(delay, kept);
    std::copy(fadeScratch_.data(), fadeScratch_.data() + std::size_t(outgoing) * channels, buffer);
    const std::int64_t fade = kept - outgoing;
    // In the cycle legsApart() measured the legs already; on clocks of their own, the fade's
    // frames say how far apart the legs were.
    if (!nextInCycle)
        noteLegsApart(buffer + std::size_t(outgoing) * channels,
                      fadeScratch_.data() + std::size_t(outgoing) * channels,
                      std::size_t(fade) * channels);
    for (std::int64_t f = 0; f < fade; ++f) {
        const float in = float(f + 1) / float(fade + 1);
        for (std::size_t c = 0; c < channels; ++c) {
            const auto i = std::size_t(outgoing + f) * channels + c;
            buffer[i] = in * buffer[i] + (1.0f - in) * fadeScratch_[i];
        }
    }
    finishCycle(buffer, frames);
}

std::pair<float, float> RenderContext::noteLegsApart(const float* one, const float* other,
                                                     std::size_t samples) noexcept {
    float apart = 0.0f, peak = 0.0f;
    for (std::size_t i = 0; i < samples; ++i) {
        apart = std::max(apart, std::abs(one[i] - other[i]));
        peak = std::max({peak, std::abs(one[i]), std::abs(other[i])});
    }
    handOverApart_.store(apart, std::memory_order_relaxed);
    handOverPeak_.store(peak, std::memory_order_relaxed);
    return {apart, peak};
}

bool RenderContext::legsApart(FrameRing* next, const float* buffer, std::int64_t frames,
                              std::int64_t cycleFramesLeft) noexcept {
    // Only legs that both deliver in this cycle hold the same moment side by side.
    if (!nextInCycle_.load(std::memory_order_relaxed) || rhoBase_ != 1.0 ||
        !producerInCycle_.load(std::memory_order_relaxed)) {
        nextApartFrames_ = 0.0;
        return false;
    }
    const auto channels = std::size_t(internalChannels_);
    const auto compared =
        std::uint32_t(std::min<std::int64_t>(frames, std::int64_t(fadeScratch_.size() / channels)));
    const std::uint32_t peeked =
        ringBufferPeekNewest(next, ringFrames(cycleFramesLeft), fadeScratch_.data(), compared);
    const auto [apart, peak] =
        noteLegsApart(buffer, fadeScratch_.data(), std::size_t(peeked) * channels);
    if (apart <= kLegsAgree * peak || nextApartFrames_ >= nextApartLimitFrames_) {
        handOverWaited_.store(float(nextApartFrames_), std::memory_order_relaxed);
        nextApartFrames_ = 0.0;
        return false;
    }
    nextApartFrames_ += double(frames);
    return true;
}

void RenderContext::handOverTo(FrameRing* next, bool inCycle) noexcept {
    nextInCycle_.store(inCycle, std::memory_order_relaxed);
    nextRing_.store(ringWithChannels(next, internalChannels_), std::memory_order_release);
}

FrameRing* RenderContext::nextRingReady(std::int64_t frames) noexcept {
    FrameRing* next = nextRing_.load(std::memory_order_acquire);
    if (next == nullptr || next == ring_) {
        nextSilentFrames_ = 0.0;
        nextApartFrames_ = 0.0;
        return nullptr;
    }
    const bool inCycle = nextInCycle_.load(std::memory_order_relaxed) && rhoBase_ == 1.0;
    // In the cycle, the pull is the next leg's delivery of this cycle; on a clock of its
    // own, the fill target stands behind it, as it stood in the outgoing ring.
    const double needed =
        inCycle ? double(frames) : fillTarget_ + std::ceil(rhoBase_ * double(frames)) + 1.0;
    if (double(ringBufferAvailableFrames(next)) < needed)
        return nullptr;
    // A leg's first deliveries are silence while its links carry nothing yet (a tap's
    // aggregate on PipeWire 1.4 ran two cycles so): taken then, the speakers heard them.
    // A leg that stays silent is taken after a while: nothing plays.
    if (ringBufferNewestSilent(next, ringFrames(frames)) &&
        nextSilentFrames_ < nextSilenceLimitFrames_) {
        nextSilentFrames_ += double(frames);
        return nullptr;
    }
    nextSilentFrames_ = 0.0;
    return next;
}

void RenderContext::takeOver(FrameRing* next, std::int64_t frames) noexcept {
    ring_ = next;
    resampler_.setRing(next);
    nextRing_.store(nullptr, std::memory_order_relaxed);
    producerInCycle_.store(nextInCycle_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    startAfresh(frames);
}

void RenderContext::startAfresh(std::int64_t frames) noexcept {
    FrameRing* next = ring_;
    if (!followProducerCycle()) {
        // What the leg delivered while nobody read it would stay as latency for good.
        const double keep = fillTarget_ + std::ceil(rhoBase_ * double(frames)) + 1.0;
        const double available = double(ringBufferAvailableFrames(next));
        if (available > keep)
            ringBufferSkip(next, std::uint32_t(available - keep));
        holding_ = false;
        rebuilding_ = false;
        locked_ = false;
        lockedFrames_ = 0.0;
        clocksDiffer_ = false;
        trimIntegral_ = 0.0;
        settleFramesLeft_ = 0.0;
        startFillFramesLeft_ = 0.0;
        fillAvg_ = fillTarget_;
        fillMeasured_ = true;
    }
    producerStarting_.store(false, std::memory_order_relaxed);
    // What cycles were missed on the ring before says nothing of this one.
    missedFrames_ = 0.0;
    missedStoodFrames_ = 0.0;
    padFramesLeft_ = 0.0;
    padSkipFrames_ = 0;
    padFadeOutLeft_ = padFadeInLeft_ = 0;
    wallSinceArrival_ = 0.0;
    consumedLastCall_ = 0.0;
    prevAvail_ = double(ringBufferAvailableFrames(next));
    lastRingUnderruns_ = ringBufferUnderrunFrames(next);
    ringInUse_.store(next, std::memory_order_release);
}

void RenderContext::noteDevicePosition(double sampleTime) noexcept {
    if (notedPosition_ >= 0.0 && framesSinceNote_ > 0.0) {
        const double missed = sampleTime - (notedPosition_ + framesSinceNote_);
        if (missed >= 1.0) {
            // The fill of before the stall, which the pulls after it are held to.
            if (!(missedFrames_ > 0.0))
                missedUsual_ = fillMeasured_ ? fillAvg_ : fillTarget_;
            missedFrames_ += missed;
            missedWindowLeft_ = gapMax_ + 2.0 * quantumFrames_;
            missedStoodFrames_ = 0.0;
        }
    }
    notedPosition_ = sampleTime;
    framesSinceNote_ = 0.0;
}

void RenderContext::readPiece(float* buffer, std::int64_t frames,
                              std::int64_t cycleFramesLeft) noexcept {
    const double nD = double(frames);
    framesSinceNote_ += nD;

    if (followProducerCycle()) {
        missedFrames_ = 0.0; // nothing stands in the ring there
        pullInCycle(buffer, frames, std::max(frames, cycleFramesLeft));
        return;
    }

    // What arrived since the last cycle, and the gap it ended.
    wallSinceArrival_ += nD;
    double available = double(ringBufferAvailableFrames(ring_));
    double arrived = consumedLastCall_ + available - prevAvail_;
    if (!(arrived > 0.0))
        arrived = 0.0;
    prevAvail_ = available;
    const bool starting = arrived >= 1.0 && producerStarting_.load(std::memory_order_relaxed);
    if (arrived >= 1.0) {
        const double wall = wallSinceArrival_;
        wallSinceArrival_ = 0.0;
        // Longer gaps are stalls, not delivery rhythm. A start's first gap is kept: it
        // spaces the surplus checks while the producer's rhythm is unknown.
        if (wall <= latchCapFrames_) {
            const double decayed = gapMax_ * std::pow(kGapDecay, wall / kReferenceCycleFrames);
            gapAtRhythm_ = wall >= decayed;
            lastGap_ = wall;
            gapMax_ = std::max(decayed, wall);
        }
        lastArrivalFrames_ = arrived;
    }

    const bool runsAhead = producerRunsAhead_.load(std::memory_order_relaxed);
    if (starting) {
        producerStarting_.store(false, std::memory_order_relaxed);
        if (!holding_ && !runsAhead) {
            available = skipStartSurplus(available);
            prevAvail_ = available;
            // On a clock of its own, a producer that started some cycles after this
            // reader finds the primed fill partly played: what is missing is the start's,
            // not drift. Made up by the trim it would take seconds at 0.2 % off pitch,
            // and the loop overshoots after. The primed silence is all there is to play
            // yet, so the reader waits for the ring instead (bounded like a hold).
            if (!inCycle_ && available < fillTarget_)
                startFillFramesLeft_ = double(holdMaxFrames_);
        }
    }
    if (startFillFramesLeft_ > 0.0 && waitForStartFill(available, buffer, frames))
        return;
    // Cycles of this reader the machine skipped, and the producer's own skipped cycles:
    // over a stall the two miss as many cycles or one more or less, as their cycles fall.
    // One more of the reader's leaves a delivery standing above the fill a pull found
    // before (that pull or the next ones, as the two run again); it goes once it has stood
    // through two delivery gaps (and the floor, as a settling's window): what the producer
    // queued over the stall comes as a burst its next cycles make up for, and taken, left
    // the ring short for good. One more of the producer's leaves the ring a delivery short,
    // with no margin left while the trim made it up for seconds; once that has stood
    // through a delivery gap (a delivery late and the next two together stand short for
    // less) the reader plays it as silence, a cycle or two after the stall's own gap. A
    // hold takes the fill on its own.
    if (missedFrames_ > 0.0) {
        const double bound = missedFrames_ * rhoBase_;
        const double above =
            std::floor(std::min(bound, available - std::max(missedUsual_, fillTarget_)));
        const double below =
            std::floor(std::min(bound, std::min(missedUsual_, fillTarget_) - available));
        const double least = std::max(1.0, 0.5 * lastArrivalFrames_);
        const bool mayStand = !holding_ && !runsAhead && !(settleFramesLeft_ > 0.0);
        const double off = !mayStand ? 0.0 : above >= least ? above : below >= least ? -below : 0.0;
        if (off != 0.0 && missedStoodFrames_ > 0.0 && (off > 0.0) == (missedStood_ > 0.0)) {
            missedStood_ = off > 0.0 ? std::min(missedStood_, off) : std::max(missedStood_, off);
        } else {
            missedStood_ = off;
            missedStoodFrames_ = 0.0;
        }
        if (off != 0.0)
            missedStoodFrames_ += nD;
        const double gap = gapMax_ + quantumFrames_;
        if (off > 0.0 && missedStoodFrames_ >= std::max(2.0 * gap, floorTarget_)) {
            const double skipped = double(ringBufferSkip(ring_, std::uint32_t(missedStood_)));
            missedSkipped_ += std::uint64_t(skipped);
            available -= skipped;
            prevAvail_ = available;
            missedFrames_ = std::max(0.0, missedFrames_ - skipped / rhoBase_);
            missedStoodFrames_ = 0.0;
        } else if (off < 0.0 && missedStoodFrames_ >= gap) {
            // Played from this pull on: the fill of before is back.
            padFramesLeft_ = -missedStood_;
            padFadeOutLeft_ = fadeFrames_;
            padFadeInLeft_ = 0;
            missedPadded_ += std::uint64_t(padFramesLeft_);
            fillAvg_ = missedUsual_;
            missedFrames_ = 0.0;
            missedStoodFrames_ = 0.0;
        }
        // Once the fill is off, the window lasts while it stays so.
        if (!(missedStoodFrames_ > 0.0))
            missedWindowLeft_ -= nD;
        if (holding_ || missedWindowLeft_ <= 0.0) {
            missedFrames_ = 0.0;
            missedStoodFrames_ = 0.0;
        }
    }

    // A producer on its own clock may deliver just after a pull that needed it: the
    // ring covers its gap and one more cycle.
    const double desired = std::min(std::max(floorTarget_, gapMax_ + quantumFrames_), capacityCap_);
    if (!holding_ && fillTarget_ > desired) {
        if (!locked_) {
            fillTarget_ = std::max(fillTarget_ - kTargetFallPerFrame * nD, desired);
        } else if (gapAtRhythm_ && !(settleFramesLeft_ > 0.0) && !(missedFrames_ > 0.0) &&
                   !runsAhead && !(padFramesLeft_ > 0.0) && padSkipFrames_ == 0 &&
                   fillTarget_ - desired > quantumFrames_ + 0.5 * lastArrivalFrames_) {
            // A gap that raised the target as a hold ended (a producer late at its start on a
            // busy machine) and has since decayed to the delivery rhythm: the locked ring would
            // keep that latency for good, where only an unlocked one trims. What stands above
            // the rhythm's need goes once it has stood through a window, faded out and in.
            armSettling(available);
            settleTo_ = desired;
        }
    }
    const double cycleShare = nD / kReferenceCycleFrames;

    if (!holding_ && settleFramesLeft_ > 0.0 && !runsAhead) {
        const double skipped = skipSettlingSurplus(available, nD);
        if (skipped > 0.0) {
            available -= skipped;
            prevAvail_ = available;
        }
    }

    const std::uint64_t underruns = ringBufferUnderrunFrames(ring_);
    if (!holding_) {
        if (available > 0.0 && underruns == lastRingUnderruns_) {
            // The lock is taken on a measured fill, never on the assumed start value.
            if (!fillMeasured_)
                fillAvg_ = available;
            else
                fillAvg_ += (available - fillAvg_) * std::min(1.0, kFillAverageWeight * cycleShare);
            fillMeasured_ = true;
        } else {
            holding_ = true;
            rebuilding_ = false;
        }
    }

    if (holding_) {
        padFramesLeft_ = 0.0; // the hold builds the fill up on its own
        padSkipFrames_ = 0;
        padFadeOutLeft_ = padFadeInLeft_ = 0;
        lastRingUnderruns_ = underruns;
        if (available == 0.0) {
            // Counts the shortfall as underrun and plays whatever arrived meanwhile.
            zeroFrames(buffer, frames, internalChannels_);
            ringBufferRead(ring_, buffer, ringFrames(frames));
            consumedLastCall_ = 0.0;
            statTrimFrac_ = 0.0;
            return;
        }
        if (!rebuilding_) {
            rebuilding_ = true;
            holdFramesLeft_ = holdMaxFrames_;
        }
        holdFramesLeft_ -= frames;
        if (available >= desired) {
            fillTarget_ = std::min(std::max(floorTarget_, available - 0.5 * lastArrivalFrames_),
                                   capacityCap_);
            fillAvg_ = fillTarget_;
            trimIntegral_ = 0.0;
        } else if (holdFramesLeft_ > 0) {
            zeroFrames(buffer, frames, internalChannels_);
            consumedLastCall_ = 0.0;
            statTrimFrac_ = 0.0;
            return;
        } else {
            fillTarget_ = desired;
            fillAvg_ = available;
        }
        holding_ = false;
        rebuilding_ = false;
        clocksDiffer_ = false; // a fresh start: the lock may prove itself again
        ++reprimeCount_;
        armSettling(available);
    }

    // Control step.
    const bool wasLocked = locked_;
    const double fill = fillAvg_;
    const double target = fillTarget_;
    const double errorScale = std::max(target, kGainReferenceFrames);
    if (runsAhead) {
        // No clock to follow: the fill says only how far ahead the producer keeps.
        locked_ = rhoBase_ == 1.0;
        lockedFrames_ = 0.0;
        trimIntegral_ = 0.0;
    } else if (rhoBase_ == 1.0 && !clocksDiffer_) {
        const double error = std::fabs(fill - target) / errorScale;
        if (locked_) {
            // The target sits half a delivery below what a pull right after a delivery
            // sees. A producer and a consumer run by one clock in one cycle, in a fixed
            // order, always pull at that point: the fill then stays that half delivery
            // above the target for good, which is no drift.
            locked_ =
                std::fabs(fill - target) <= kLockKeepError * errorScale + 0.5 * lastArrivalFrames_;
            // A lock that held for a while and then lost the fill can only have been
            // broken by clocks that differ: with 512-frame deliveries a 100 ppm drift
            // shows as one missed or doubled delivery every 100 s or so, and between
            // those the fill looks perfect, so the drift term decays back into the
            // lock band. Relocking would drift out again, each time closer to an
            // empty ring; the resampler tracks from here on.
            if (!locked_ && lockedFrames_ >= provenLockFrames_)
                clocksDiffer_ = true;
        } else {
            locked_ = error < kLockEnterError && std::fabs(trimIntegral_) < kLockEnterIntegral;
        }
        lockedFrames_ = locked_ ? lockedFrames_ + nD : 0.0;
    } else {
        locked_ = false;
        lockedFrames_ = 0.0;
    }

    lockLosses_ += wasLocked && !locked_ ? 1 : 0;

    double ratio = 1.0;
    if (locked_) {
        // One block ratio that lands the phase on a whole frame; from then on ratio 1
        // passes samples through untouched.
        const double phase = resampler_.frac();
        if (phase < 1e-9)
            resampler_.setFrac(0.0);
        else if (phase <= 0.999999999)
            ratio = (std::round(phase + nD) - phase) / nD;
        statTrimFrac_ = 0.0;
    } else if (runsAhead) {
        ratio = rhoBase_;
        statTrimFrac_ = 0.0;
    } else {
        double error = (fill - target) / errorScale;
        if (!std::isfinite(error))
            error = 0.0;
        trimIntegral_ =
            std::clamp(trimIntegral_ + kIntegralGain * cycleShare * error, -kTrimLimit, kTrimLimit);
        const double p = kProportionalGain * error + trimIntegral_;
        ratio = rhoBase_ * (1.0 + std::clamp(p, -kTrimLimit, kTrimLimit));
        if (!(std::isnormal(ratio) && ratio > 0.0))
            ratio = std::max(1e-6, rhoBase_);
        statTrimFrac_ = ratio / rhoBase_ - 1.0;
    }

    // A shortfall left by the stall plays as silence, read from nowhere; the sound fades out
    // into it and in after it over the engine's ramp, as a click otherwise.
    std::int64_t read = 0;
    double skippedNow = 0.0;
    if (padFramesLeft_ > 0.0 || padSkipFrames_ > 0) {
        if (padFadeOutLeft_ > 0) {
            const std::int64_t n = std::min(frames, padFadeOutLeft_);
            resampler_.read(buffer, n, ratio);
            rampFrames(buffer, n, internalChannels_, fadeFrames_ - padFadeOutLeft_, fadeFrames_,
                       false);
            padFadeOutLeft_ -= n;
            buffer += n * internalChannels_;
            frames -= n;
            read += n;
        }
        if (padFadeOutLeft_ == 0 && padSkipFrames_ > 0) {
            skippedNow = double(ringBufferSkip(ring_, std::exchange(padSkipFrames_, 0u)));
            settleSkipped_ += std::uint64_t(skippedNow);
            if (!(padFramesLeft_ > 0.0))
                padFadeInLeft_ = fadeFrames_;
        }
        if (padFadeOutLeft_ == 0 && frames > 0) {
            const std::int64_t pad = std::min(frames, std::int64_t(std::ceil(padFramesLeft_)));
            padFramesLeft_ = std::max(0.0, padFramesLeft_ - double(pad));
            zeroFrames(buffer, pad, internalChannels_);
            buffer += pad * internalChannels_;
            frames -= pad;
            if (!(padFramesLeft_ > 0.0))
                padFadeInLeft_ = fadeFrames_;
        }
    }
    if (frames > 0) {
        resampler_.read(buffer, frames, ratio);
        read += frames;
        if (padFadeInLeft_ > 0) {
            const std::int64_t n = std::min(frames, padFadeInLeft_);
            rampFrames(buffer, n, internalChannels_, fadeFrames_ - padFadeInLeft_, fadeFrames_,
                       true);
            padFadeInLeft_ -= n;
        }
    }
    consumedLastCall_ = std::min(available, ratio * double(read) + skippedNow);
}

void RenderContext::setRenderedInput(RenderedInput* input) noexcept {
    // With the render's flag below (both sequentially consistent), a render that could
    // still see the previous input is seen here as inside its call, and waited out.
    renderedInput_.store(input, std::memory_order_seq_cst);
    while (renderingInput_.load(std::memory_order_seq_cst))
        std::this_thread::yield();
}

void RenderContext::renderInput(std::int64_t frames) noexcept {
    if (ring_ == nullptr)
        return;
    renderingInput_.store(true, std::memory_order_seq_cst);
    if (auto* input = renderedInput_.load(std::memory_order_seq_cst)) {
        // The floor stays standing as a leg of its own would keep it, so the drift
        // control sees its fill met and plays the nominal ratio; one frame more covers
        // the resampler's rounding.
        const double wanted = floorTarget_ + std::ceil(rhoBase_ * double(frames)) + 1.0;
        const double available = double(ringBufferAvailableFrames(ring_));
        if (wanted > available)
            input->renderInto(ring_, ringFrames(std::int64_t(wanted - available)));
    }
    renderingInput_.store(false, std::memory_order_release);
}

bool RenderContext::followProducerCycle() noexcept {
    // Deliveries of one cycle each come only at one rate.
    const bool inCycle = producerInCycle_.load(std::memory_order_relaxed) && rhoBase_ == 1.0;
    if (inCycle == inCycle_)
        return inCycle;
    inCycle_ = inCycle;
    if (!inCycle) {
        // A leg on a clock of its own from here on: the ring is built up to the floor
        // again as after a starved ring, and the loop starts afresh from there.
        holding_ = true;
        rebuilding_ = false;
        lockLosses_ += locked_ ? 1 : 0;
        locked_ = false;
        lockedFrames_ = 0.0;
        trimIntegral_ = 0.0;
        gapMax_ = 0.0;
        gapAtRhythm_ = false;
        lastGap_ = 0.0;
        wallSinceArrival_ = 0.0;
        fillTarget_ = floorTarget_;
        consumedLastCall_ = 0.0;
        prevAvail_ = double(ringBufferAvailableFrames(ring_));
        lastRingUnderruns_ = ringBufferUnderrunFrames(ring_);
    }
    return inCycle;
}

void RenderContext::pullInCycle(float* buffer, std::int64_t frames,
                                std::int64_t cycleFramesLeft) noexcept {
    // The leg ran before this pull in the same cycle: what it delivered for this cycle
    // is the newest frames in the ring, and they are played now, untouched. Anything
    // older (the primed silence, a delivery of a cycle this reader missed) would only
    // delay them: it goes, oldest first. A delivery the cycle lost is that cycle's
    // silence (counted as the ring's underrun), never a lasting delay; the sound comes back
    // over the engine's ramp, as a click otherwise. (PipeWire 0.3.65 ran this reader before
    // its leg for a few cycles as a new leg's link into the output was made.)
    const std::uint32_t keep = ringFrames(cycleFramesLeft);
    const std::uint32_t available = ringBufferAvailableFrames(ring_);
    if (available > keep)
        ringBufferSkip(ring_, available - keep);
    const std::uint32_t want = ringFrames(frames);
    if (ringBufferRead(ring_, buffer, want) < want) {
        padFadeInLeft_ = fadeFrames_;
    } else if (padFadeInLeft_ > 0) {
        const std::int64_t n = std::min(frames, padFadeInLeft_);
        rampFrames(buffer, n, internalChannels_, fadeFrames_ - padFadeInLeft_, fadeFrames_, true);
        padFadeInLeft_ -= n;
    }
    fillAvg_ = double(std::min(available, keep));
    fillTarget_ = double(keep);
    fillMeasured_ = true;
    locked_ = true;
    trimIntegral_ = 0.0;
    statTrimFrac_ = 0.0;
}

double RenderContext::skipStartSurplus(double available) noexcept {
    // The producer started after this reader: the ring holds what is left of the primed
    // silence and whatever it delivered first, one delivery or a burst. What stands above
    // the target would stay there for good, no drift, and drained at the trim's limit it
    // would shift the pitch for seconds: it goes, oldest first (the silence), once the
    // settling window has seen it stay through a window. Not at once: a reader woken late
    // finds the ring just as high, with the cycles it missed still to pull back to back;
    // skipped, that height left the ring short for good. Until then the loop is shown the
    // target, so it neither trims for the surplus nor loses its lock.
    fillAvg_ = std::min(available, fillTarget_);
    fillMeasured_ = true;
    trimIntegral_ = 0.0;
    armSettling(available);
    startWindow_ = true;
    return available;
}

bool RenderContext::waitForStartFill(double& available, float* buffer,
                                     std::int64_t frames) noexcept {
    startFillFramesLeft_ -= double(frames);
    const bool runsAhead = producerRunsAhead_.load(std::memory_order_relaxed);
    if (available < fillTarget_ && startFillFramesLeft_ > 0.0 && !holding_ && !runsAhead) {
        zeroFrames(buffer, frames, internalChannels_);
        consumedLastCall_ = 0.0;
        statTrimFrac_ = 0.0;
        return true;
    }
    // Filled (a delivery may bring it above the target: that goes as a start's surplus),
    // or the wait ran out and the loop takes what is there.
    startFillFramesLeft_ = 0.0;
    if (!holding_ && !runsAhead) {
        available = skipStartSurplus(available);
        prevAvail_ = available;
    }
    return false;
}

void RenderContext::armSettling(double available) noexcept {
    settleFramesLeft_ = std::max(double(holdMaxFrames_), 2.0 * (gapMax_ + quantumFrames_));
    settleWindowFrames_ = 0.0;
    settleWindowMin_ = available;
    startWindow_ = false;
    settleTo_ = 0.0;
}

double RenderContext::skipSettlingSurplus(double available, double frames) noexcept {
    settleFramesLeft_ -= frames;
    settleWindowMin_ =
        settleWindowFrames_ > 0.0 ? std::min(settleWindowMin_, available) : available;
    settleWindowFrames_ += frames;
    // The lowest fill over one delivery gap is what stays in the ring whatever the
    // producer's rhythm; more than a quantum of it above the target is surplus. The window
    // spans the floor too: a reader woken late (by as much as the floor covers) pulls the
    // cycles it missed back to back, on a ring that rose meanwhile, and that height is no
    // surplus; skipped, it left the ring short for good, and the trim at its limit made it
    // up for seconds.
    if (settleWindowFrames_ < std::max(gapMax_ + quantumFrames_, floorTarget_))
        return 0.0;
    // After a start, all of it goes but a frame a phase between frames may take; after a
    // hold, what is within a quantum of the target is delivery rhythm. A locked ring lowered
    // to its rhythm's need keeps half a delivery above it, as a hold's end leaves it.
    const bool start = std::exchange(startWindow_, false);
    const double lowerTo = std::exchange(settleTo_, 0.0);
    const double landing = resampler_.frac() > 0.0 ? 1.0 : 0.0;
    const double surplus =
        lowerTo > 0.0 ? std::floor(settleWindowMin_ - lowerTo - 0.5 * lastArrivalFrames_)
                      : std::floor(settleWindowMin_ - fillTarget_ - (start ? landing : 0.0));
    settleWindowFrames_ = 0.0;
    if (lowerTo > 0.0)
        settleFramesLeft_ = 0.0;
    if (surplus <= (start ? 0.0 : quantumFrames_))
        return 0.0;
    if (lowerTo > 0.0) {
        // Mid-play: the pull fades out, skips it and fades in (readPiece()).
        padSkipFrames_ = std::uint32_t(std::min(surplus, available));
        padFadeOutLeft_ = fadeFrames_;
        padFadeInLeft_ = 0;
        fillTarget_ = lowerTo;
        fillAvg_ = std::max(fillTarget_, fillAvg_ - double(padSkipFrames_));
        trimIntegral_ = 0.0;
        return 0.0;
    }
    const double skipped = double(ringBufferSkip(ring_, std::uint32_t(surplus)));
    settleSkipped_ += std::uint64_t(skipped);
    fillAvg_ = fillTarget_;
    trimIntegral_ = 0.0;
    return skipped;
}

void RenderContext::finishCycle(float* buffer, std::int64_t frames) noexcept {
    if (chain_) {
        // The stages were prepared for blocks of at most chainBlockFrames_.
        for (std::int64_t start = 0; start < frames; start += chainBlockFrames_)
            chain_->processNodes(buffer + start * internalChannels_,
                                 std::min(frames - start, chainBlockFrames_), internalChannels_);
    }
    publishStats();
}

void RenderContext::publishStats() noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    publishedFillAvg_.store(fillAvg_, relaxed);
    publishedFillTarget_.store(fillTarget_, relaxed);
    publishedTrimFrac_.store(statTrimFrac_, relaxed);
    publishedTrimIntegral_.store(trimIntegral_, relaxed);
    publishedLocked_.store(locked_, relaxed);
    publishedGapMax_.store(gapMax_, relaxed);
    publishedLastGap_.store(lastGap_, relaxed);
    publishedReprimeCount_.store(reprimeCount_, relaxed);
    publishedLockLosses_.store(lockLosses_, relaxed);
    publishedMissedSkipped_.store(missedSkipped_, relaxed);
    publishedSettleSkipped_.store(settleSkipped_, relaxed);
    publishedMissedPadded_.store(missedPadded_, relaxed);
    publishedLatencyFrames_.store(inCycle_ ? 0.0 : fillAvg_ + double(resampler_.half()) + 1.0,
                                  relaxed);
}

RenderContext::Stats RenderContext::statsSnapshot() const noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    Stats stats;
    stats.fillAvg = publishedFillAvg_.load(relaxed);
    stats.fillTarget = publishedFillTarget_.load(relaxed);
    stats.trimPpm = publishedTrimFrac_.load(relaxed) * 1e6;
    stats.trimIntegralPpm = publishedTrimIntegral_.load(relaxed) * 1e6;
    stats.locked = publishedLocked_.load(relaxed);
    stats.rhoBase = rhoBase_;
    stats.gapMax = publishedGapMax_.load(relaxed);
    stats.lastGap = publishedLastGap_.load(relaxed);
    stats.reprimeCount = publishedReprimeCount_.load(relaxed);
    stats.latencyFrames = publishedLatencyFrames_.load(relaxed);
    stats.lockLosses = publishedLockLosses_.load(relaxed);
    stats.missedSkippedFrames = publishedMissedSkipped_.load(relaxed);
    stats.settleSkippedFrames = publishedSettleSkipped_.load(relaxed);
    stats.missedPaddedFrames = publishedMissedPadded_.load(relaxed);
    return stats;
}

audio::OSStatus renderContextOutputIOProc(audio::AudioObjectID /*device*/,
                                          const audio::AudioTimeStamp* /*now*/,
                                          const audio::AudioBufferList* /*inputData*/,
                                          const audio::AudioTimeStamp* /*inputTime*/,
                                          audio::AudioBufferList* outputData,
                                          const audio::AudioTimeStamp* /*outputTime*/,
                                          void* clientData) noexcept {
    enableFlushToZero();
    if (clientData)
        static_cast<RenderContext*>(clientData)->render(outputData);
    return 0;
}

} // namespace tavrin
