#include "engine/effects/SpatialEffect.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr int kCombTuning[SpatialEffect::kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[SpatialEffect::kAllpasses] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
constexpr float kDenormalGuard = 1e-20f;
constexpr double kGlideSeconds = 0.02;

const SpatialEffect::Room kRooms[] = {
    {0.784f, 0.22f, 6.0, 0.85f}, {0.8456f, 0.184f, 12.0, 1.0f}, {0.9016f, 0.16f, 20.0, 1.0f},
    {0.938f, 0.12f, 32.0, 1.0f}, {0.9576f, 0.088f, 46.0, 1.0f},
};

int scaledLength(int tuning, double rate) {
    return std::max(1, int(std::round(double(tuning) * rate / 44100.0)));
}

} // namespace

const SpatialEffect::Room& SpatialEffect::room(SpatialEnvironment environment) {
    const auto i = std::size_t(environment);
    return kRooms[i < std::size(kRooms) ? i : 1];
}

SpatialEffect::SpatialEffect(bool enabled, SpatialEnvironment env, double intensityValue)
    : isEnabled(enabled)
    , environment(env)
    , intensity(intensityValue >= 0.0 ? std::min(intensityValue, 1.0) : 0.0) {}

void SpatialEffect::updateTargets() {
    const Room& r = room(environment);
    tgtFeedback_.store(r.feedback, std::memory_order_relaxed);
    tgtDamp1_.store(r.damping, std::memory_order_relaxed);
    tgtDry_.store(1.0f, std::memory_order_relaxed);
    const double safeIntensity = intensity >= 0.0 ? std::min(intensity, 1.0) : 0.0;
    const float c = isEnabled ? float(safeIntensity) : 0.0f;
    tgtWet1_.store((r.width * 0.5f + 0.5f) * c, std::memory_order_relaxed);
    tgtWet2_.store((1.0f - r.width) * 0.5f * c, std::memory_order_relaxed);
    const int size = int(preDelay_.buffer.size());
    int samples = 0;
    if (size >= 2) {
        samples = int(std::round(r.preDelayMs / 1000.0 * sampleRate_));
        samples = std::clamp(samples, 0, size - 1);
    }
    tgtPreDelay_.store(samples, std::memory_order_relaxed);
}

bool SpatialEffect::isActive() const {
    return targetDry() != 1.0f || targetWet1() != 0.0f || targetWet2() != 0.0f || !isSettled();
}

std::array<int, 2 * SpatialEffect::kCombs> SpatialEffect::combSizes() const {
    std::array<int, 2 * kCombs> sizes{};
    for (int i = 0; i < kCombs; ++i) {
        sizes[std::size_t(i)] = int(combsL_[std::size_t(i)].buffer.size());
        sizes[std::size_t(kCombs + i)] = int(combsR_[std::size_t(i)].buffer.size());
    }
    return sizes;
}

std::array<int, 2 * SpatialEffect::kAllpasses> SpatialEffect::allpassSizes() const {
    std::array<int, 2 * kAllpasses> sizes{};
    for (int i = 0; i < kAllpasses; ++i) {
        sizes[std::size_t(i)] = int(allpassesL_[std::size_t(i)].buffer.size());
        sizes[std::size_t(kAllpasses + i)] = int(allpassesR_[std::size_t(i)].buffer.size());
    }
    return sizes;
}

void SpatialEffect::prepare(std::int64_t, double sampleRate, std::int64_t /*maxBlockFrames*/) {
    sampleRate_ = sampleRate;
    for (Smoother* s : smoothers())
        s->setTimeConstant(kGlideSeconds, sampleRate);
    for (int i = 0; i < kCombs; ++i) {
        combsL_[std::size_t(i)] = {
            std::vector<float>(std::size_t(scaledLength(kCombTuning[i], sampleRate)), 0.0f), 0,
            0.0f};
        combsR_[std::size_t(i)] = {
            std::vector<float>(
                std::size_t(scaledLength(kCombTuning[i] + kStereoSpread, sampleRate)), 0.0f),
            0, 0.0f};
    }
    for (int i = 0; i < kAllpasses; ++i) {
        allpassesL_[std::size_t(i)] = {
            std::vector<float>(std::size_t(scaledLength(kAllpassTuning[i], sampleRate)), 0.0f), 0};
        allpassesR_[std::size_t(i)] = {
            std::vector<float>(
                std::size_t(scaledLength(kAllpassTuning[i] + kStereoSpread, sampleRate)), 0.0f),
            0};
    }
    const auto preDelayLength = std::max(1L, std::lround(sampleRate * 0.08) + 1);
    preDelay_ = {std::vector<float>(std::size_t(preDelayLength), 0.0f), 0};
    updateTargets();
    snapToTargets();
    dirty_ = false;
}

void SpatialEffect::reset() {
    clearLines();
    snapToTargets();
    dirty_ = false;
}

void SpatialEffect::snapToTargets() {
    feedback_.snap(tgtFeedback_.load(std::memory_order_relaxed));
    damp1_.snap(tgtDamp1_.load(std::memory_order_relaxed));
    wet1_.snap(tgtWet1_.load(std::memory_order_relaxed));
    wet2_.snap(tgtWet2_.load(std::memory_order_relaxed));
    dry_.snap(tgtDry_.load(std::memory_order_relaxed));
    curPreDelay_ = float(tgtPreDelay_.load(std::memory_order_relaxed));
    settled_.store(true, std::memory_order_relaxed);
}

void SpatialEffect::clearLines() noexcept {
    for (auto* bank : {&combsL_, &combsR_}) {
        for (auto& comb : *bank) {
            std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.index = 0;
            comb.filterStore = 0.0f;
        }
    }
    for (auto* bank : {&allpassesL_, &allpassesR_}) {
        for (auto& allpass : *bank) {
            std::fill(allpass.buffer.begin(), allpass.buffer.end(), 0.0f);
            allpass.index = 0;
        }
    }
    std::fill(preDelay_.buffer.begin(), preDelay_.buffer.end(), 0.0f);
    preDelay_.writeIndex = 0;
}

bool SpatialEffect::localSettled() const noexcept {
    return feedback_.isSettled(tgtFeedback_.load(std::memory_order_relaxed)) &&
           damp1_.isSettled(tgtDamp1_.load(std::memory_order_relaxed)) &&
           wet1_.isSettled(tgtWet1_.load(std::memory_order_relaxed)) &&
           wet2_.isSettled(tgtWet2_.load(std::memory_order_relaxed)) &&
           dry_.isSettled(tgtDry_.load(std::memory_order_relaxed)) &&
           std::lround(curPreDelay_) == tgtPreDelay_.load(std::memory_order_relaxed);
}

void SpatialEffect::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    if (buffer == nullptr || channels < 2 || frames < 1)
        return;
    const float tFeedback = tgtFeedback_.load(std::memory_order_relaxed);
    const float tDamp = tgtDamp1_.load(std::memory_order_relaxed);
    const float tWet1 = tgtWet1_.load(std::memory_order_relaxed);
    const float tWet2 = tgtWet2_.load(std::memory_order_relaxed);
    const float tDry = tgtDry_.load(std::memory_order_relaxed);
    const int tPreDelay = tgtPreDelay_.load(std::memory_order_relaxed);

    if (wet1_.isSettled(0.0) && wet2_.isSettled(0.0) && tWet1 == 0.0f && tWet2 == 0.0f &&
        dry_.isSettled(1.0) && tDry == 1.0f) {
        if (dirty_) {
            clearLines();
            dirty_ = false;
        }
        // Silent: the room's shape (feedback, damping, pre-delay) moves with no audible
        // effect, so it takes its target at once instead of waiting for the next use.
        feedback_.snap(tFeedback);
        damp1_.snap(tDamp);
        curPreDelay_ = float(tPreDelay);
        settled_.store(localSettled(), std::memory_order_relaxed);
        return;
    }
    dirty_ = true;

    float feedback = feedback_.current(), damp = damp1_.current(), wet1 = wet1_.current(),
          wet2 = wet2_.current(), dry = dry_.current();
    float preDelay = curPreDelay_;
    const int preSize = int(preDelay_.buffer.size());
    float* preBuf = preDelay_.buffer.data();
    // The lines as plain pointers and counters for the frame loop (lines without a
    // buffer, before the first prepare, are left out).
    struct Line {
        float* data;
        int size;
        int index;
        float store;
    };
    Line combs[2 * kCombs];
    Line allpasses[2 * kAllpasses];
    int combStart[3] = {0, 0, 0};
    int allpassStart[3] = {0, 0, 0};
    {
        std::array<CombFilter, kCombs>* const combBanks[2] = {&combsL_, &combsR_};
        std::array<AllpassFilter, kAllpasses>* const allpassBanks[2] = {&allpassesL_, &allpassesR_};
        int nc = 0, na = 0;
        for (int side = 0; side < 2; ++side) {
            for (auto& comb : *combBanks[side]) {
                if (!comb.buffer.empty())
                    combs[nc++] = {comb.buffer.data(), int(comb.buffer.size()), comb.index,
                                   comb.filterStore};
            }
            for (auto& allpass : *allpassBanks[side]) {
                if (!allpass.buffer.empty())
                    allpasses[na++] = {allpass.buffer.data(), int(allpass.buffer.size()),
                                       allpass.index, 0.0f};
            }
            combStart[side + 1] = nc;
            allpassStart[side + 1] = na;
        }
    }

    for (std::int64_t n = 0; n < frames; ++n) {
        float* frame = buffer + n * channels;
        const float xL = frame[0];
        const float xR = frame[1];
        float in = (xL + xR) * kInputGain;
        if (!std::isfinite(in))
            in = 0.0f; // the dry path carries the fault; the room never holds it

        float p = in;
        if (preSize > 0) {
            preBuf[preDelay_.writeIndex] = in;
            const int d = std::clamp(int(preDelay), 0, preSize - 1);
            int r = preDelay_.writeIndex - d;
            if (r < 0)
                r += preSize;
            p = preBuf[r];
            if (++preDelay_.writeIndex == preSize)
                preDelay_.writeIndex = 0;
        }

        float sums[2] = {0.0f, 0.0f};
        for (int side = 0; side < 2; ++side) {
            float sum = 0.0f;
            for (int c = combStart[side]; c < combStart[side + 1]; ++c) {
                Line& comb = combs[c];
                const float out = comb.data[comb.index];
                comb.store = comb.store * damp + (1.0f - damp) * out + kDenormalGuard;
                comb.data[comb.index] = p + comb.store * feedback;
                if (++comb.index == comb.size)
                    comb.index = 0;
                sum += out;
            }
            for (int a = allpassStart[side]; a < allpassStart[side + 1]; ++a) {
                Line& allpass = allpasses[a];
                const float b = allpass.data[allpass.index];
                allpass.data[allpass.index] = b * kAllpassFeedback + sum;
                sum = b - sum;
                if (++allpass.index == allpass.size)
                    allpass.index = 0;
            }
            sums[side] = sum;
        }

        frame[0] = dry * xL + wet1 * sums[0] + wet2 * sums[1];
        frame[1] = dry * xR + wet1 * sums[1] + wet2 * sums[0];

        feedback = feedback_.next(tFeedback);
        damp = damp1_.next(tDamp);
        wet1 = wet1_.next(tWet1);
        wet2 = wet2_.next(tWet2);
        dry = dry_.next(tDry);
        if (preDelay < float(tPreDelay))
            preDelay = std::min(preDelay + 1.0f, float(tPreDelay));
        else if (preDelay > float(tPreDelay))
            preDelay = std::max(preDelay - 1.0f, float(tPreDelay));
    }
    {
        int nc = 0, na = 0;
        for (auto* bank : {&combsL_, &combsR_}) {
            for (auto& comb : *bank) {
                if (!comb.buffer.empty()) {
                    comb.index = combs[nc].index;
                    comb.filterStore = combs[nc].store;
                    ++nc;
                }
            }
        }
        for (auto* bank : {&allpassesL_, &allpassesR_}) {
            for (auto& allpass : *bank) {
                if (!allpass.buffer.empty())
                    allpass.index = allpasses[na++].index;
            }
        }
    }
    feedback_.settle(tFeedback);
    damp1_.settle(tDamp);
    wet1_.settle(tWet1);
    wet2_.settle(tWet2);
    dry_.settle(tDry);
    curPreDelay_ = preDelay;
    settled_.store(localSettled(), std::memory_order_relaxed);
}

} // namespace tavrin
