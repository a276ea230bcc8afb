#include "engine/effects/SpatialEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tavrin {

namespace {

constexpr int kCombTuning[SpatialEffect::kCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllpassTuning[SpatialEffect::kAllpasses] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;
constexpr float kInputGain = 0.015f;
constexpr float kAllpassFeedback = 0.5f;
constexpr float kRoomDenormalGuard = 1e-20f;
constexpr double kRoomGlideSeconds = 0.02;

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
        s->setTimeConstant(kRoomGlideSeconds, sampleRate);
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
    minLineLength_ = std::numeric_limits<int>::max();
    for (const auto* bank : {&combsL_, &combsR_})
        for (const auto& comb : *bank)
            minLineLength_ = std::min(minLineLength_, int(comb.buffer.size()));
    for (const auto* bank : {&allpassesL_, &allpassesR_})
        for (const auto& allpass : *bank)
            minLineLength_ = std::min(minLineLength_, int(allpass.buffer.size()));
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

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TAVRIN_ROOM_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define TAVRIN_ROOM_CLONES
#endif

typedef float V16 __attribute__((vector_size(64)));

/// The sixteen combs (the left side's eight, then the right's) as lanes of one vector,
/// frame by frame (each comb's damping store is a recurrence over frames, so the combs,
/// not the frames, run side by side). Each lane does the scalar comb's arithmetic in its
/// order; each side's sum adds the combs in bank order.
struct CombLanes {
    float* data[2][SpatialEffect::kCombs];
    int size[2][SpatialEffect::kCombs];
    int index[2][SpatialEffect::kCombs];
    V16 store; ///< lane 8·side + comb
};

/// sum[f] = the combs' outputs at frame f, added in bank order from 0.
[[gnu::always_inline]] inline void sumCombs(float* const* lines, float* __restrict sum,
                                            int frames) noexcept {
    constexpr int kBlock = 16;
    int f = 0;
    for (; f + kBlock <= frames; f += kBlock) {
        float acc[kBlock] = {};
        for (int c = 0; c < SpatialEffect::kCombs; ++c) {
            const float* __restrict line = lines[c] + f;
            for (int u = 0; u < kBlock; ++u)
                acc[u] += line[u];
        }
        for (int u = 0; u < kBlock; ++u)
            sum[f + u] = acc[u];
    }
    for (; f < frames; ++f) {
        float acc = 0.0f;
        for (int c = 0; c < SpatialEffect::kCombs; ++c)
            acc += lines[c][f];
        sum[f] = acc;
    }
}

/// Sixteen vectors transposed in place (lane j of vector i to lane i of vector j): four
/// rounds of interleaving vector i with vector i + 8.
[[gnu::always_inline]] inline void transpose16(V16 (&a)[16]) noexcept {
    for (int round = 0; round < 4; ++round) {
        V16 b[16];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            b[2 * i] = __builtin_shufflevector(a[i], a[i + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                               21, 6, 22, 7, 23);
            b[2 * i + 1] = __builtin_shufflevector(a[i], a[i + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                   28, 13, 29, 14, 30, 15, 31);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            a[i] = b[i];
    }
}

/// The combs over `frames` frames. Tiles: sixteen frames at a time are read from the
/// lines as one vector per comb and turned into one vector per frame (and back for the
/// writes), where AVX-512 has the shuffles for it; lane by lane otherwise. Either way each
/// lane does the same arithmetic in the same order.
template <bool Tiles>
[[gnu::always_inline]] inline void
runCombsIn(CombLanes& lanes, const float* __restrict input, const float* __restrict damp,
           const float* __restrict feedback, float* __restrict sumL, float* __restrict sumR,
           int frames) noexcept {
    constexpr int kCombs = SpatialEffect::kCombs;
    V16 store = lanes.store;
    for (int begin = 0; begin < frames;) {
        // The longest run in which no line wraps: plain pointers inside it.
        int run = frames - begin;
        for (int side = 0; side < 2; ++side)
            for (int c = 0; c < kCombs; ++c)
                run = std::min(run, lanes.size[side][c] - lanes.index[side][c]);
        float* l[kCombs];
        float* r[kCombs];
        for (int c = 0; c < kCombs; ++c) {
            l[c] = lanes.data[0][c] + lanes.index[0][c];
            r[c] = lanes.data[1][c] + lanes.index[1][c];
        }
        // Each side's sum reads only what the lines hold before the run: frame by frame
        // across the run first, in bank order, as vector code.
        sumCombs(l, sumL + begin, run);
        sumCombs(r, sumR + begin, run);
        int f = 0;
        if constexpr (Tiles) {
            // A frame's write goes where its read came from, so a tile reads all it needs
            // before it writes.
            constexpr int kTile = 16;
            for (; f + kTile <= run; f += kTile) {
                V16 tile[kTile];
                for (int c = 0; c < kCombs; ++c) {
                    std::memcpy(&tile[c], l[c] + f, sizeof(V16));
                    std::memcpy(&tile[kCombs + c], r[c] + f, sizeof(V16));
                }
                transpose16(tile);
#pragma GCC unroll 16
                for (int j = 0; j < kTile; ++j) {
                    const int g = begin + f + j;
                    const float d = damp[g];
                    const float undamped = 1.0f - d;
                    const float fb = feedback[g];
                    const float p = input[g];
                    store = store * d + undamped * tile[j] + kRoomDenormalGuard;
                    tile[j] = p + store * fb;
                }
                transpose16(tile);
                for (int c = 0; c < kCombs; ++c) {
                    std::memcpy(l[c] + f, &tile[c], sizeof(V16));
                    std::memcpy(r[c] + f, &tile[kCombs + c], sizeof(V16));
                }
            }
        }
        for (; f < run; ++f) {
            const int g = begin + f;
            const V16 out = {l[0][f], l[1][f], l[2][f], l[3][f], l[4][f], l[5][f],
                             l[6][f], l[7][f], r[0][f], r[1][f], r[2][f], r[3][f],
                             r[4][f], r[5][f], r[6][f], r[7][f]};
            const float d = damp[g];
            const float undamped = 1.0f - d;
            const float fb = feedback[g];
            const float p = input[g];
            store = store * d + undamped * out + kRoomDenormalGuard;
            const V16 write = p + store * fb;
            for (int c = 0; c < kCombs; ++c) {
                l[c][f] = write[c];
                r[c][f] = write[kCombs + c];
            }
        }
        for (int side = 0; side < 2; ++side)
            for (int c = 0; c < kCombs; ++c) {
                lanes.index[side][c] += run;
                if (lanes.index[side][c] == lanes.size[side][c])
                    lanes.index[side][c] = 0;
            }
        begin += run;
    }
    lanes.store = store;
}

using CombsFunction = void (*)(CombLanes&, const float*, const float*, const float*, float*, float*,
                               int) noexcept;

TAVRIN_ROOM_CLONES
void runCombs(CombLanes& lanes, const float* __restrict input, const float* __restrict damp,
              const float* __restrict feedback, float* __restrict sumL, float* __restrict sumR,
              int frames) noexcept {
    runCombsIn<false>(lanes, input, damp, feedback, sumL, sumR, frames);
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target("arch=x86-64-v4"))) void
runCombsTiled(CombLanes& lanes, const float* __restrict input, const float* __restrict damp,
              const float* __restrict feedback, float* __restrict sumL, float* __restrict sumR,
              int frames) noexcept {
    runCombsIn<true>(lanes, input, damp, feedback, sumL, sumR, frames);
}
#endif

CombsFunction pickCombs() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v4"))
        return runCombsTiled;
#endif
    return runCombs;
}

// Chosen while the program loads, so no render call pays for the choice.
const CombsFunction kRunCombs = pickCombs();

/// One all-pass over a whole chunk, in place on `signal`: no longer than the line, so
/// every sample it reads was written before the chunk began.
TAVRIN_ROOM_CLONES
void runAllpass(float* __restrict line, int size, int& index, float* __restrict signal,
                int frames) noexcept {
    for (int begin = 0; begin < frames;) {
        const int run = std::min(frames - begin, size - index);
        float* __restrict d = line + index;
        float* __restrict s = signal + begin;
        // Blocks of constant width, which the compiler turns into vector code even at
        // its cheapest vectoriser setting; the rest one by one.
        constexpr int kBlock = 8;
        int f = 0;
        for (; f + kBlock <= run; f += kBlock) {
            for (int u = 0; u < kBlock; ++u) {
                const float b = d[f + u];
                d[f + u] = b * kAllpassFeedback + s[f + u];
                s[f + u] = b - s[f + u];
            }
        }
        for (; f < run; ++f) {
            const float b = d[f];
            d[f] = b * kAllpassFeedback + s[f];
            s[f] = b - s[f];
        }
        index += run;
        if (index == size)
            index = 0;
        begin += run;
    }
}

// The room's input from one frame; a fault in it never reaches the lines (the dry path
// carries it).
inline float roomSample(float left, float right) noexcept {
    const float in = (left + right) * kInputGain;
    return std::isfinite(in) ? in : 0.0f;
}

inline void mixFrame(float* frame, float dry, float wet1, float wet2, float sumL,
                     float sumR) noexcept {
    const float xL = frame[0];
    const float xR = frame[1];
    frame[0] = dry * xL + wet1 * sumL + wet2 * sumR;
    frame[1] = dry * xR + wet1 * sumR + wet2 * sumL;
}

// GCC's -O2 vectorises a loop only when its count is known: runs of eight frames,
// then the rest one by one.
constexpr int kRoomRun = 8;

void stereoRoomInput(const float* __restrict block, float* __restrict input, int n) noexcept {
    int f = 0;
    for (; f + kRoomRun <= n; f += kRoomRun)
        for (int k = 0; k < kRoomRun; ++k)
            input[f + k] = roomSample(block[2 * (f + k)], block[2 * (f + k) + 1]);
    for (; f < n; ++f)
        input[f] = roomSample(block[2 * f], block[2 * f + 1]);
}

void stereoMixRoom(float* __restrict block, const float* __restrict dry,
                   const float* __restrict wet1, const float* __restrict wet2,
                   const float* __restrict sumL, const float* __restrict sumR, int n) noexcept {
    int f = 0;
    for (; f + kRoomRun <= n; f += kRoomRun)
        for (int k = 0; k < kRoomRun; ++k) {
            const int i = f + k;
            mixFrame(block + 2 * i, dry[i], wet1[i], wet2[i], sumL[i], sumR[i]);
        }
    for (; f < n; ++f)
        mixFrame(block + 2 * f, dry[f], wet1[f], wet2[f], sumL[f], sumR[f]);
}

} // namespace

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
    // prepare() gives every line its buffer at once; before it, the room is silent.
    const bool hasLines = minLineLength_ > 0;
    CombLanes lanes{};
    if (hasLines) {
        std::array<CombFilter, kCombs>* const banks[2] = {&combsL_, &combsR_};
        for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < kCombs; ++c) {
                CombFilter& comb = (*banks[side])[std::size_t(c)];
                lanes.data[side][c] = comb.buffer.data();
                lanes.size[side][c] = int(comb.buffer.size());
                lanes.index[side][c] = comb.index;
                lanes.store[kCombs * side + c] = comb.filterStore;
            }
        }
    }
    Scratch& sc = scratch_;
    // Settled glides give their target every frame (what next() would return).
    const bool gliding =
        !(feedback_.isSettled(tFeedback) && damp1_.isSettled(tDamp) && wet1_.isSettled(tWet1) &&
          wet2_.isSettled(tWet2) && dry_.isSettled(tDry));

    // Settled and with the pre-delay in place, the chunk's input goes through in runs.
    const auto roomInput = [&sc](const float* block, int n, std::int64_t channels) {
        if (channels == 2) {
            stereoRoomInput(block, sc.input, n);
            return;
        }
        for (int f = 0; f < n; ++f)
            sc.input[f] = roomSample(block[f * channels], block[f * channels + 1]);
    };
    // Each run ends before the write wraps and before a read could meet a sample the
    // same run wrote later, so writing the run first, then reading, is frame order.
    const auto delayInput = [&](int n, int d) {
        PreDelayLine& line = preDelay_;
        for (int f = 0; f < n;) {
            const int run = std::min({n - f, preSize - line.writeIndex, preSize - d});
            std::copy(sc.input + f, sc.input + f + run, preBuf + line.writeIndex);
            int r = line.writeIndex - d;
            if (r < 0)
                r += preSize;
            const int first = std::min(run, preSize - r);
            std::copy(preBuf + r, preBuf + r + first, sc.input + f);
            std::copy(preBuf, preBuf + (run - first), sc.input + f + first);
            line.writeIndex += run;
            if (line.writeIndex == preSize)
                line.writeIndex = 0;
            f += run;
        }
    };
    const auto mixRoom = [&sc](float* block, int n, std::int64_t channels) {
        if (channels == 2) {
            stereoMixRoom(block, sc.dry, sc.wet1, sc.wet2, sc.sumL, sc.sumR, n);
            return;
        }
        for (int f = 0; f < n; ++f)
            mixFrame(block + f * channels, sc.dry[f], sc.wet1[f], sc.wet2[f], sc.sumL[f],
                     sc.sumR[f]);
    };

    for (std::int64_t done = 0; done < frames;) {
        std::int64_t chunk = std::min<std::int64_t>(frames - done, kChunk);
        if (hasLines)
            chunk = std::min<std::int64_t>(chunk, minLineLength_);
        const int n = int(chunk);
        float* block = buffer + done * channels;

        if (!gliding && preDelay == float(tPreDelay)) {
            roomInput(block, n, channels);
            if (preSize > 0)
                delayInput(n, std::clamp(int(preDelay), 0, preSize - 1));
            // The settled values fill the whole scratch once, and again only when they
            // change or a glide wrote over them.
            const std::array<float, 5> values{feedback, damp, wet1, wet2, dry};
            if (!sc.constantsHeld || sc.constants != values) {
                float* const rows[] = {sc.feedback, sc.damp, sc.wet1, sc.wet2, sc.dry};
                for (std::size_t r = 0; r < values.size(); ++r)
                    std::fill(rows[r], rows[r] + kChunk, values[r]);
                sc.constants = values;
                sc.constantsHeld = true;
            }
        } else {
            sc.constantsHeld = false;
            // The input and every glide, frame by frame, for the lines to use.
            for (int f = 0; f < n; ++f) {
                const float* frame = block + std::int64_t(f) * channels;
                const float in = roomSample(frame[0], frame[1]);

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
                sc.input[f] = p;
                sc.feedback[f] = feedback;
                sc.damp[f] = damp;
                sc.wet1[f] = wet1;
                sc.wet2[f] = wet2;
                sc.dry[f] = dry;

                if (gliding) {
                    feedback = feedback_.next(tFeedback);
                    damp = damp1_.next(tDamp);
                    wet1 = wet1_.next(tWet1);
                    wet2 = wet2_.next(tWet2);
                    dry = dry_.next(tDry);
                }
                if (preDelay < float(tPreDelay))
                    preDelay = std::min(preDelay + 1.0f, float(tPreDelay));
                else if (preDelay > float(tPreDelay))
                    preDelay = std::max(preDelay - 1.0f, float(tPreDelay));
            }
        }

        if (hasLines) {
            (kRunCombs != nullptr ? kRunCombs : runCombs)(lanes, sc.input, sc.damp, sc.feedback,
                                                          sc.sumL, sc.sumR, n);
            for (auto& allpass : allpassesL_)
                runAllpass(allpass.buffer.data(), int(allpass.buffer.size()), allpass.index,
                           sc.sumL, n);
            for (auto& allpass : allpassesR_)
                runAllpass(allpass.buffer.data(), int(allpass.buffer.size()), allpass.index,
                           sc.sumR, n);
        } else {
            std::fill(sc.sumL, sc.sumL + n, 0.0f);
            std::fill(sc.sumR, sc.sumR + n, 0.0f);
        }

        mixRoom(block, n, channels);
        done += chunk;
    }
    if (hasLines) {
        std::array<CombFilter, kCombs>* const banks[2] = {&combsL_, &combsR_};
        for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < kCombs; ++c) {
                CombFilter& comb = (*banks[side])[std::size_t(c)];
                comb.index = lanes.index[side][c];
                comb.filterStore = lanes.store[kCombs * side + c];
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
