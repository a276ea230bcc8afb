#include "engine/realtime/DriftResampler.h"

#include "engine/dsp/SincTable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace tavrin {

namespace {

constexpr int kMinTaps = 4;
constexpr int kMaxTaps = 192;

using detail::clampUnitSample;

// What a sample becomes when it enters the history: finite values unchanged, NaN as 0,
// infinities as ±1.
inline float finiteInput(float x) noexcept {
    if (std::fabs(x) <= FLT_MAX)
        return x;
    return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
}

/// The stereo paths' history step, on their local copies of the state: the next held
/// frame (silence once the hold is used up) enters both halves of the doubled history
/// ring, and the write position moves on.
inline void pushStereoFrame(float* win, std::size_t taps, std::size_t& wpos, const float* hold,
                            std::int64_t holdFrames, std::int64_t& holdUsed) noexcept {
    float left = 0.0f, right = 0.0f;
    if (holdUsed < holdFrames) {
        left = finiteInput(hold[2 * holdUsed]);
        right = finiteInput(hold[2 * holdUsed + 1]);
        ++holdUsed;
    }
    win[2 * wpos] = win[2 * (wpos + taps)] = left;
    win[2 * wpos + 1] = win[2 * (wpos + taps) + 1] = right;
    wpos = wpos + 1 == taps ? 0 : wpos + 1;
}

} // namespace

DriftResampler::DriftResampler(FrameRing* ring, std::int64_t channels,
                               std::int64_t holdCapacityFrames, double maxRatio)
    : channels_(std::max<std::int64_t>(channels, 1)) {
    const std::int64_t capacity = std::max<std::int64_t>(holdCapacityFrames, 1);
    if (!(std::isnormal(maxRatio) && maxRatio > 0.0))
        maxRatio = 1.0;
    const double sizingRatio = std::min(maxRatio, kMaxReadRatio);
    holdCapacityFrames_ = capacity * (std::int64_t(std::ceil(sizingRatio)) + 1) + 8;

    int taps = 32;
    if (maxRatio > 1.0)
        taps = int(std::min(std::ceil(32.0 * maxRatio), double(kMaxTaps + 2)));
    taps += taps % 2;
    taps_ = std::clamp(taps, kMinTaps, kMaxTaps);
    half_ = taps_ / 2;
    paddedTaps_ = (taps_ + 3) / 4 * 4;
    cutoff_ = maxRatio <= 1.0 ? 1.0 : 0.97 / maxRatio;
    interpolating_ = cutoff_ == 1.0;

    table_ = makeSincTable(taps_, kPhases, cutoff_, kBeta);
    stereoTable_.assign(std::size_t(kPhases + 1) * std::size_t(paddedTaps_) * 2, 0.0f);
    stereoDelta_.assign(stereoTable_.size(), 0.0f);
    for (std::size_t row = 0; row <= std::size_t(kPhases); ++row) {
        const float* from = table_.data() + row * std::size_t(taps_);
        float* to = stereoTable_.data() + row * std::size_t(paddedTaps_) * 2;
        float* step = stereoDelta_.data() + row * std::size_t(paddedTaps_) * 2;
        for (std::size_t k = 0; k < std::size_t(taps_); ++k) {
            to[2 * k] = to[2 * k + 1] = from[k];
            // The last row has no successor; the kernel never starts from it.
            if (row < std::size_t(kPhases))
                step[2 * k] = step[2 * k + 1] = from[k + std::size_t(taps_)] - from[k];
        }
    }

    ring_ = ringBufferChannelCount(ring) == std::uint64_t(channels_) ? ring : nullptr;
    hold_.assign(std::size_t(holdCapacityFrames_) * std::size_t(channels_), 0.0f);
    // Twice the filter length, plus the frames the padded stereo kernel reads past it.
    win_.assign(std::size_t(2 * taps_ + (paddedTaps_ - taps_)) * std::size_t(channels_), 0.0f);
    silence_.assign(std::size_t(channels_), 0.0f);
}

void DriftResampler::setFrac(double frac) noexcept {
    frac_ = frac >= 0.0 && frac < 1.0 ? frac : 0.0;
}

const float* DriftResampler::nextInputFrame() noexcept {
    if (holdUsed_ < holdFrames_)
        return hold_.data() + std::size_t(holdUsed_++) * std::size_t(channels_);
    return silence_.data();
}

void DriftResampler::pushInput(const float* frame) noexcept {
    const auto ch = std::size_t(channels_);
    float* first = win_.data() + std::size_t(wpos_) * ch;
    float* second = first + std::size_t(taps_) * ch;
    for (std::size_t c = 0; c < ch; ++c)
        first[c] = second[c] = finiteInput(frame[c]);
    wpos_ = wpos_ + 1 == taps_ ? 0 : wpos_ + 1;
}

void DriftResampler::read(float* into, std::int64_t frames, double ratio) noexcept {
    if (!into || frames <= 0)
        return;
    if (!(ratio >= 0.0) || !std::isfinite(ratio))
        ratio = 1.0;
    ratio = std::min(ratio, kMaxReadRatio);

    const bool copy = interpolating_ && ratio == 1.0 && frac_ == 0.0;
    std::int64_t needed = frames; // whole steps from phase 0 stay exactly whole
    if (!copy) {
        // The same stepping as the filter loop, so the count is exact.
        double phase = frac_;
        needed = 0;
        for (std::int64_t i = 0; i < frames; ++i) {
            phase += ratio;
            while (phase >= 1.0) {
                phase -= 1.0;
                ++needed;
            }
        }
    }
    const auto take =
        std::uint32_t(std::min<std::int64_t>({needed, holdCapacityFrames_, INT32_MAX}));
    holdFrames_ = ring_ ? std::int64_t(take) : 0;
    holdUsed_ = 0;
    if (ring_ && take > 0)
        ringBufferRead(ring_, hold_.data(), take); // zero-fills and counts a shortfall

    if (copy)
        passThrough(into, frames);
    else if (channels_ == 2)
        filterStereo(into, frames, ratio);
    else
        filterAnyChannels(into, frames, ratio);
}

void DriftResampler::passThrough(float* into, std::int64_t frames) noexcept {
    if (channels_ != 2) {
        const auto ch = std::size_t(channels_);
        for (std::int64_t i = 0; i < frames; ++i) {
            const float* tap = win_.data() + std::size_t(wpos_ + half_ - 1) * ch;
            float* out = into + std::size_t(i) * ch;
            for (std::size_t c = 0; c < ch; ++c)
                out[c] = clampUnitSample(tap[c]);
            pushInput(nextInputFrame());
        }
        return;
    }
    // Stereo, with the state in locals: the output frame is read before the input frame
    // is written, as on the filtered path.
    const std::size_t taps = std::size_t(taps_);
    const std::size_t tap = std::size_t(half_ - 1);
    float* const win = win_.data();
    const float* const hold = hold_.data();
    std::size_t wpos = std::size_t(wpos_);
    std::int64_t holdUsed = holdUsed_;
    for (std::int64_t i = 0; i < frames; ++i) {
        const float* outFrame = win + 2 * (wpos + tap);
        into[2 * i] = clampUnitSample(outFrame[0]);
        into[2 * i + 1] = clampUnitSample(outFrame[1]);
        pushStereoFrame(win, taps, wpos, hold, holdFrames_, holdUsed);
    }
    holdUsed_ = holdUsed;
    wpos_ = std::int64_t(wpos);
}

// Both channels at once: the doubled table lines up with interleaved history frames, so
// four-float vectors multiply left and right lane by lane (even lanes left, odd lanes
// right). The coefficient is the same a + (b − a)·t as elsewhere, with b − a taken from a
// precomputed difference table (the same float subtraction, done once).
void DriftResampler::filterStereo(float* into, std::int64_t frames, double ratio) noexcept {
    using Vec4 = float __attribute__((vector_size(16)));
    const auto load = [](const float* p) {
        Vec4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const std::size_t taps = std::size_t(taps_);
    const std::size_t lanes = std::size_t(paddedTaps_) * 2;
    const float* const table = stereoTable_.data();
    const float* const delta = stereoDelta_.data();
    float* const win = win_.data();
    const float* const hold = hold_.data();
    const std::int64_t holdFrames = holdFrames_;
    std::int64_t holdUsed = holdUsed_;
    std::size_t wpos = std::size_t(wpos_);
    double frac = frac_;

    for (std::int64_t i = 0; i < frames; ++i) {
        const double position = frac * kPhases;
        const int row = std::min(int(position), kPhases - 1);
        const float t = float(position - row);
        const Vec4 tv = {t, t, t, t};
        const float* a = table + std::size_t(row) * lanes;
        const float* d = delta + std::size_t(row) * lanes;
        const float* w = win + wpos * 2;
        Vec4 acc0 = {0.0f, 0.0f, 0.0f, 0.0f};
        Vec4 acc1 = acc0;
        for (std::size_t k = 0; k < lanes; k += 8) {
            acc0 += (load(a + k) + load(d + k) * tv) * load(w + k);
            acc1 += (load(a + k + 4) + load(d + k + 4) * tv) * load(w + k + 4);
        }
        into[2 * i] = clampUnitSample((acc0[0] + acc0[2]) + (acc1[0] + acc1[2]));
        into[2 * i + 1] = clampUnitSample((acc0[1] + acc0[3]) + (acc1[1] + acc1[3]));

        frac += ratio;
        while (frac >= 1.0) {
            pushStereoFrame(win, taps, wpos, hold, holdFrames, holdUsed);
            frac -= 1.0;
        }
    }
    holdUsed_ = holdUsed;
    wpos_ = std::int64_t(wpos);
    frac_ = frac;
}

void DriftResampler::filterAnyChannels(float* into, std::int64_t frames, double ratio) noexcept {
    const auto ch = std::size_t(channels_);
    const std::size_t taps = std::size_t(taps_);
    float coef[kMaxTaps];
    for (std::int64_t i = 0; i < frames; ++i) {
        const double position = frac_ * kPhases;
        const int row = std::min(int(position), kPhases - 1);
        const float t = float(position - row);
        const float* a = table_.data() + std::size_t(row) * taps;
        const float* b = a + taps;
        for (std::size_t k = 0; k < taps; ++k)
            coef[k] = a[k] + (b[k] - a[k]) * t;

        const float* w = win_.data() + std::size_t(wpos_) * ch;
        float* out = into + std::size_t(i) * ch;
        for (std::size_t c = 0; c < ch; ++c) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < taps; ++k)
                sum += coef[k] * w[k * ch + c];
            out[c] = clampUnitSample(sum);
        }

        frac_ += ratio;
        while (frac_ >= 1.0) {
            pushInput(nextInputFrame());
            frac_ -= 1.0;
        }
    }
}

} // namespace tavrin
