/*
 * Turns a list of equalizer bands into targets for a fixed pool of static sections and dynamic
 * bands, and runs the whole pool on each block. Setters, bypass and prepare() all go through
 * applyParams(), which gives each audible band one slot and sets the unused slots to do nothing.
 * process() takes the tap from the untouched input, then applies the preamp, the static sections
 * and the dynamic bands.
 */
#include "engine/effects/ExpertEQEffect.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrin {

ExpertEQEffect::ExpertEQEffect(EQCurve initial, bool bypassed)
    : params_(std::move(initial))
    , isBypassed_(bypassed)
    , tapRing_(ringBufferCreate(kTapFrames, 1))
    , tapScratch_(new float[kTapFrames]()) {
    // The cascade takes an array of pointers. They point into this object, which therefore must
    // stay where it was built.
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        poolPointers_[i] = &pool_[i];
    }
    preamp_.useGeometricRamp(0.012);
    applyParams();
}

ExpertEQEffect::~ExpertEQEffect() {
    ringBufferDestroy(tapRing_);
}

void ExpertEQEffect::setParams(EQCurve params) {
    params_ = std::move(params);
    applyParams();
}

void ExpertEQEffect::setBypassed(bool bypassed) {
    isBypassed_ = bypassed;
    applyParams();
}

// Slots are packed: with bands A, B and C and B inaudible, A and C use slots 0 and 1. When B
// becomes audible it takes slot 1 and C moves to slot 2, so the sections glide to their new
// shapes.
void ExpertEQEffect::applyParams() {
    std::size_t next = 0;
    if (!isBypassed_) {
        const bool solo = EQCurve::hasSoloedBand(params_.bands);
        for (const EQBand& band : params_.bands) {
            // Audible bands beyond the pool's size are left out, so the order of the list decides
            // which are heard.
            if (next == kPoolSize) {
                break;
            }
            if (!EQCurve::isAudible(band, solo)) {
                continue;
            }
            DynamicEQBand& dyn = dynPool_[next];
            if (band.isDynamic && band.type == FilterType::peaking) {
                // The static section of this slot goes flat, or the band would be applied twice.
                pool_[next].setTarget(BiquadCoefficients::identity());
                const DynamicDesign wanted{band.frequency, band.q, band.gainDB, band.dynThresholdDB,
                                           sampleRate_};
                // An empty entry differs from any design, so the first use always designs. The
                // rate is part of the comparison, so a new rate designs again.
                if (dynDesigned_[next] != wanted) {
                    dyn.design(band.frequency, band.q, band.gainDB, band.dynThresholdDB);
                    dynDesigned_[next] = wanted;
                }
                dyn.isEnabled = true;
                dyn.tgtWet.store(1.0f, std::memory_order_relaxed);
            } else {
                pool_[next].setTarget(band.biquadCoefficients(sampleRate_));
                dyn.isEnabled = false;
                dyn.tgtWet.store(0.0f, std::memory_order_relaxed);
            }
            ++next;
        }
    }
    // A bypassed effect arrives here with `next` at 0 and clears all slots.
    for (; next < kPoolSize; ++next) {
        pool_[next].setTarget(BiquadCoefficients::identity());
        dynPool_[next].isEnabled = false;
        dynPool_[next].tgtWet.store(0.0f, std::memory_order_relaxed);
    }
    const double preampDB = isBypassed_ ? 0.0 : EQCurve::clampedPreampDB(params_.preampDB);
    preamp_.setTargetDB(preampDB);
}

bool ExpertEQEffect::isNeutral() const noexcept {
    for (std::size_t i = 0; i < kPoolSize; ++i) {
        // The current wet share counts too, as a band fading out is still heard.
        if (!pool_[i].isNeutral() || dynPool_[i].tgtWet.load(std::memory_order_relaxed) != 0.0f ||
            dynPool_[i].curWet.load(std::memory_order_relaxed) != 0.0f) {
            return false;
        }
    }
    return preamp_.isAtUnity();
}

void ExpertEQEffect::snapToTargets() noexcept {
    for (Biquad& b : pool_) {
        b.snapToTarget();
    }
    for (DynamicEQBand& d : dynPool_) {
        d.curWet.store(d.tgtWet.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    preamp_.reset();
}

void ExpertEQEffect::prepare(std::int64_t channels, double sampleRate,
                             std::int64_t maxBlockFrames) {
    // Stored first because applyParams() designs with it; the snap at the end makes playback start
    // on the new design without a glide.
    sampleRate_ = sampleRate;
    preamp_.prepare(channels, sampleRate, maxBlockFrames);
    for (Biquad& b : pool_) {
        b.prepare(std::max<std::int64_t>(channels, 1), sampleRate);
    }
    for (DynamicEQBand& d : dynPool_) {
        d.prepare(sampleRate);
        d.clearState();
    }
    applyParams();
    snapToTargets();
}

void ExpertEQEffect::reset() {
    for (Biquad& b : pool_) {
        b.reset();
    }
    for (DynamicEQBand& d : dynPool_) {
        d.clearState();
    }
    preamp_.reset();
}

void ExpertEQEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || frames <= 0 || channels <= 0) {
        return;
    }
    if (tapEnabled.load(std::memory_order_relaxed) && tapRing_ != nullptr) {
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, kTapFrames));
        float* scratch = tapScratch_.get();
        if (channels == 1) {
            std::copy_n(buffer, n, scratch);
        } else {
            const float* p = buffer;
            for (std::uint32_t i = 0; i < n; ++i, p += channels) {
                scratch[i] = (p[0] + p[1]) * 0.5f;
            }
        }
        ringBufferWrite(tapRing_, scratch, n);
    }
    // The dynamic bands come last, so the preamp and the static sections change the level that
    // reaches them.
    preamp_.process(buffer, frames, channels);
    Biquad::processCascade(poolPointers_.data(), poolPointers_.size(), buffer, frames, channels);
    for (DynamicEQBand& d : dynPool_) {
        d.process(buffer, frames, channels);
    }
}

} // namespace tavrin
