#include "engine/dsp/Biquad.h"

#include "engine/dsp/Smoother.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <type_traits>
#include <utility>

namespace tavrin {

namespace {

// Two doubles processed as one: both channels of a stereo pair (or the left and the
// right section of a per-channel pair) share every instruction.
typedef double V2d __attribute__((vector_size(16)));
typedef float V2f __attribute__((vector_size(8)));

template <typename V>
struct Lanes;

template <>
struct Lanes<double> {
    static double load(const float* p) noexcept { return static_cast<double>(*p); }
    static void store(float* p, double y) noexcept { *p = static_cast<float>(y); }
    static double roundToSample(double y) noexcept {
        return static_cast<double>(static_cast<float>(y));
    }
};

template <>
struct Lanes<V2d> {
    static V2d load(const float* p) noexcept {
        V2f f;
        std::memcpy(&f, p, sizeof f);
        return __builtin_convertvector(f, V2d);
    }
    static void store(float* p, V2d y) noexcept {
        const V2f f = __builtin_convertvector(y, V2f);
        std::memcpy(p, &f, sizeof f);
    }
    static V2d roundToSample(V2d y) noexcept {
        return __builtin_convertvector(__builtin_convertvector(y, V2f), V2d);
    }
};

template <typename V>
struct Section {
    V b0, b1, b2, a1, a2;
    V s1, s2;
};

// K settled sections in series over one block. Between sections the signal is rounded
// to a 32-bit sample exactly as if each section had written the buffer, so the result
// equals K separate passes bit for bit; the state stays in registers for the block.
template <typename V, int K>
void runSteady(Section<V>* sections, float* base, std::int64_t frames,
               std::int64_t stride) noexcept {
    V b0[K], b1[K], b2[K], a1[K], a2[K], s1[K], s2[K];
    for (int k = 0; k < K; ++k) {
        b0[k] = sections[k].b0;
        b1[k] = sections[k].b1;
        b2[k] = sections[k].b2;
        a1[k] = sections[k].a1;
        a2[k] = sections[k].a2;
        s1[k] = sections[k].s1;
        s2[k] = sections[k].s2;
    }
    float* p = base;
    for (std::int64_t i = 0; i < frames; ++i, p += stride) {
        V x = Lanes<V>::load(p);
        V y = x;
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            y = b0[k] * x + s1[k];
            s1[k] = (s2[k] + b1[k] * x) - a1[k] * y;
            s2[k] = b2[k] * x - a2[k] * y;
            if (k + 1 < K) {
                x = Lanes<V>::roundToSample(y);
            }
        }
        Lanes<V>::store(p, y);
    }
    for (int k = 0; k < K; ++k) {
        sections[k].s1 = s1[k];
        sections[k].s2 = s2[k];
    }
}

// The wavefront kernels: the baseline instruction set (two lanes, one section per
// register), AVX2 (two sections per register) and AVX-512 (four). Built without fused
// multiply-add everywhere, so all three give the same samples and state.
namespace wavefrontBaseline {
constexpr int kLanes = 2;
// Six: with eight, sixteen registers cannot hold every section's state and output, and the
// spills and reloads cost more than the shorter passes' extra loads and stores.
constexpr int kMaxRegisters = 6;
constexpr int kStaggeredRegisters = 3;
#include "engine/dsp/BiquadWavefront.h"
} // namespace wavefrontBaseline

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVRIN_BIQUAD_WIDE_KERNELS 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace wavefrontAvx2 {
constexpr int kLanes = 4;
constexpr int kMaxRegisters = 6;
// Five too (nine or ten sections a pass): unstaggered, the chain bounded the step on
// Golden Cove's three FP ports (llvm-mca: 30.8 cycles a frame, 23.7 staggered).
constexpr int kStaggeredRegisters = 5;
#include "engine/dsp/BiquadWavefront.h"
} // namespace wavefrontAvx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,prefer-vector-width=512")
namespace wavefrontAvx512 {
constexpr int kLanes = 8;
constexpr int kMaxRegisters = 8;
constexpr int kStaggeredRegisters = 4;
#include "engine/dsp/BiquadWavefront.h"
} // namespace wavefrontAvx512
#pragma GCC pop_options
#endif

// Which form runs the stereo cascades; chosen once from the CPU, switchable for tests.
bool cpuHas(Biquad::CascadeKernel kernel) noexcept {
#if TAVRIN_BIQUAD_WIDE_KERNELS
    __builtin_cpu_init(); // may run before the runtime's own initialisation
    switch (kernel) {
    case Biquad::CascadeKernel::baseline:
        return true;
    case Biquad::CascadeKernel::avx2:
        return __builtin_cpu_supports("avx2");
    case Biquad::CascadeKernel::avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return kernel == Biquad::CascadeKernel::baseline;
#endif
}

Biquad::CascadeKernel bestKernel() noexcept {
    for (const auto k : {Biquad::CascadeKernel::avx512, Biquad::CascadeKernel::avx2}) {
        if (cpuHas(k))
            return k;
    }
    return Biquad::CascadeKernel::baseline;
}

std::atomic<Biquad::CascadeKernel> cascadeKernel{bestKernel()};

// Where the wider forms start to pay (BM_StereoCascade): a step of the wavefront waits
// on one section's recursion, whose conversions and lane crossings are slower the wider
// the register, so a short cascade runs fastest in narrow registers it fills.
constexpr std::size_t kShortCascade = 4;
constexpr std::size_t kAvx2Cascade = 8;

template <typename V>
void runSections(Section<V>* sections, std::size_t count, float* base, std::int64_t frames,
                 std::int64_t stride) noexcept {
    if constexpr (std::is_same_v<V, V2d>) {
        // Up to four sections take the two-lane form on every processor: with a section
        // per register nothing crosses lanes, and a wide register would stand half empty.
        if (count <= kShortCascade) {
            wavefrontBaseline::runWavefrontCascade(sections, count, base, frames, stride);
            return;
        }
        switch (cascadeKernel.load(std::memory_order_relaxed)) {
#if TAVRIN_BIQUAD_WIDE_KERNELS
        case Biquad::CascadeKernel::avx512:
            if (count <= kAvx2Cascade) {
                wavefrontAvx2::runWavefrontCascade(sections, count, base, frames, stride);
            } else {
                wavefrontAvx512::runWavefrontCascade(sections, count, base, frames, stride);
            }
            return;
        case Biquad::CascadeKernel::avx2:
            wavefrontAvx2::runWavefrontCascade(sections, count, base, frames, stride);
            return;
#endif
        default:
            wavefrontBaseline::runWavefrontCascade(sections, count, base, frames, stride);
            return;
        }
    }
    std::size_t i = 0;
    while (count - i >= 4) {
        runSteady<V, 4>(sections + i, base, frames, stride);
        i += 4;
    }
    switch (count - i) {
    case 3:
        runSteady<V, 3>(sections + i, base, frames, stride);
        break;
    case 2:
        runSteady<V, 2>(sections + i, base, frames, stride);
        break;
    case 1:
        runSteady<V, 1>(sections + i, base, frames, stride);
        break;
    default:
        break;
    }
}

V2d splat(double v) noexcept {
    return V2d{v, v};
}

Section<V2d> pairSection(const BiquadCoefficients& l, const BiquadCoefficients& r, double s1l,
                         double s1r, double s2l, double s2r) noexcept {
    return {V2d{l.b0, r.b0}, V2d{l.b1, r.b1}, V2d{l.b2, r.b2}, V2d{l.a1, r.a1},
            V2d{l.a2, r.a2}, V2d{s1l, s1r},   V2d{s2l, s2r}};
}

Section<double> monoSection(const BiquadCoefficients& c, double s1, double s2) noexcept {
    return {c.b0, c.b1, c.b2, c.a1, c.a2, s1, s2};
}

// Sections handled per fused pass; longer cascades are taken in chunks.
constexpr std::size_t kMaxRun = 32;

} // namespace

void Biquad::useCascadeKernel(CascadeKernel kernel) noexcept {
    while (!cpuHas(kernel))
        kernel = kernel == CascadeKernel::avx512 ? CascadeKernel::avx2 : CascadeKernel::baseline;
    cascadeKernel.store(kernel, std::memory_order_relaxed);
}

Biquad::CascadeKernel Biquad::widestCascadeKernel() noexcept {
    return bestKernel();
}

Biquad::CascadeKernel Biquad::cascadeKernelInUse() noexcept {
    return cascadeKernel.load(std::memory_order_relaxed);
}

// Settled sections collected for one fused pass.
struct BiquadBlock {
    static void runSteady(Biquad* const* filters, const BiquadCoefficients* coefficients,
                          std::size_t count, std::int64_t n, float* buffer, std::int64_t frames,
                          std::int64_t stride) noexcept {
        if (count == 0) {
            return;
        }
        std::int64_t c = 0;
        for (; c + 1 < n; c += 2) {
            Section<V2d> sections[kMaxRun];
            for (std::size_t k = 0; k < count; ++k) {
                const BiquadCoefficients& q = coefficients[k];
                const Biquad& f = *filters[k];
                sections[k] = {splat(q.b0),
                               splat(q.b1),
                               splat(q.b2),
                               splat(q.a1),
                               splat(q.a2),
                               V2d{f.z1_[c], f.z1_[c + 1]},
                               V2d{f.z2_[c], f.z2_[c + 1]}};
            }
            runSections(sections, count, buffer + c, frames, stride);
            for (std::size_t k = 0; k < count; ++k) {
                Biquad& f = *filters[k];
                f.z1_[c] = sections[k].s1[0];
                f.z1_[c + 1] = sections[k].s1[1];
                f.z2_[c] = sections[k].s2[0];
                f.z2_[c + 1] = sections[k].s2[1];
            }
        }
        if (c < n) {
            Section<double> sections[kMaxRun];
            for (std::size_t k = 0; k < count; ++k) {
                sections[k] = monoSection(coefficients[k], filters[k]->z1_[c], filters[k]->z2_[c]);
            }
            runSections(sections, count, buffer + c, frames, stride);
            for (std::size_t k = 0; k < count; ++k) {
                filters[k]->z1_[c] = sections[k].s1;
                filters[k]->z2_[c] = sections[k].s2;
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            filters[k]->recoverState(n);
        }
    }
};

bool Biquad::AtomicCoefficients::tryLoad(BiquadCoefficients& c) const noexcept {
    const std::uint64_t before = sequence.load(std::memory_order_acquire);
    if (before % 2 != 0)
        return false;
    // Acquire loads keep the closing counter read after every field read, and a field
    // written by a newer store carries that store's odd counter with it; no fence is
    // needed, which keeps the counter visible to ThreadSanitizer.
    const BiquadCoefficients read{
        b0.load(std::memory_order_acquire), b1.load(std::memory_order_acquire),
        b2.load(std::memory_order_acquire), a1.load(std::memory_order_acquire),
        a2.load(std::memory_order_acquire)};
    if (sequence.load(std::memory_order_relaxed) != before)
        return false;
    c = read;
    return true;
}

BiquadCoefficients Biquad::AtomicCoefficients::load() const noexcept {
    BiquadCoefficients c;
    while (!tryLoad(c)) {
    }
    return c;
}

void Biquad::AtomicCoefficients::store(const BiquadCoefficients& c) noexcept {
    const std::uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees any new field also sees the odd counter.
    b0.store(c.b0, std::memory_order_release);
    b1.store(c.b1, std::memory_order_release);
    b2.store(c.b2, std::memory_order_release);
    a1.store(c.a1, std::memory_order_release);
    a2.store(c.a2, std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

void Biquad::prepare(std::int64_t channels, double sampleRate) {
    channelCount_ = std::max<std::int64_t>(1, channels);
    sampleRate_ = sampleRate;
    z1_.assign(static_cast<std::size_t>(channelCount_), 0.0);
    z2_.assign(static_cast<std::size_t>(channelCount_), 0.0);
    smoothing_ = Smoother::coefficient(kGlideSeconds, sampleRate);
}

void Biquad::reset() noexcept {
    std::fill(z1_.begin(), z1_.end(), 0.0);
    std::fill(z2_.begin(), z2_.end(), 0.0);
    snapToTarget();
}

void Biquad::snapToTarget() noexcept {
    renderTarget_ = target_.load();
    active_.store(renderTarget_);
}

void Biquad::setTarget(const BiquadCoefficients& coefficients) noexcept {
    target_.store(coefficients.isFinite() ? coefficients : BiquadCoefficients::identity());
}

BiquadCoefficients Biquad::target() const noexcept {
    return target_.load();
}

BiquadCoefficients Biquad::active() const noexcept {
    return active_.load();
}

bool Biquad::isNeutral() const noexcept {
    const BiquadCoefficients t = target();
    return t == BiquadCoefficients::identity() &&
           BiquadCoefficients::maxDifference(active(), t) < kSettleThreshold;
}

double Biquad::z1(std::int64_t channel) const noexcept {
    return channel >= 0 && channel < channelCount_ ? z1_[static_cast<std::size_t>(channel)] : 0.0;
}

double Biquad::z2(std::int64_t channel) const noexcept {
    return channel >= 0 && channel < channelCount_ ? z2_[static_cast<std::size_t>(channel)] : 0.0;
}

bool Biquad::stateIsZero(std::int64_t channels) const noexcept {
    const std::int64_t n = std::min(channels, channelCount_);
    for (std::int64_t c = 0; c < n; ++c) {
        // A NaN compares unequal to 0, so it counts as non-zero.
        if (!(z1_[static_cast<std::size_t>(c)] == 0.0) ||
            !(z2_[static_cast<std::size_t>(c)] == 0.0)) {
            return false;
        }
    }
    return true;
}

Biquad::BlockMode Biquad::beginBlock(std::int64_t n, BiquadCoefficients& coefficients,
                                     BiquadCoefficients& target) noexcept {
    // Idle filters are most of a large pool: their blocks cost one load. Nothing but a
    // new design ends idleness (the main thread's reset, snap and prepare keep the
    // identity with zero state), and any write moves the sequence.
    const std::uint64_t sequence = target_.sequence.load(std::memory_order_acquire);
    if (sequence == idleSequence_ && n <= idleChannels_) {
        return BlockMode::skip;
    }
    // A read that overlaps a design keeps the previous whole target for this block.
    target_.tryLoad(renderTarget_);
    target = renderTarget_;
    coefficients = active_.load(); // written by this thread only while processing
    // Settled filters (nearly all, nearly always) hold their target exactly: the distance
    // is measured only while a glide may be ending.
    if (coefficients == target ||
        BiquadCoefficients::maxDifference(coefficients, target) < kSettleThreshold) {
        if (!(coefficients == target)) {
            coefficients = target;
            active_.store(target);
        }
        if (coefficients == BiquadCoefficients::identity() && stateIsZero(n)) {
            // A write after `sequence` was read (one that may have kept a new design from
            // this block) moves the sequence, so the next block looks again.
            idleSequence_ = sequence;
            idleChannels_ = n;
            return BlockMode::skip;
        }
        return BlockMode::steady;
    }
    return BlockMode::glide;
}

void Biquad::glide(float* buffer, std::int64_t frames, std::int64_t stride,
                   std::int64_t firstChannel, std::int64_t n, BiquadCoefficients c,
                   const BiquadCoefficients& t) noexcept {
    const double k = smoothing_;
    double* z1 = z1_.data();
    double* z2 = z2_.data();
    float* p = buffer + firstChannel;
    for (std::int64_t i = 0; i < frames; ++i, p += stride) {
        c.b0 = t.b0 + (c.b0 - t.b0) * k;
        c.b1 = t.b1 + (c.b1 - t.b1) * k;
        c.b2 = t.b2 + (c.b2 - t.b2) * k;
        c.a1 = t.a1 + (c.a1 - t.a1) * k;
        c.a2 = t.a2 + (c.a2 - t.a2) * k;
        for (std::int64_t ch = 0; ch < n; ++ch) {
            const double x = static_cast<double>(p[ch]);
            const double y = c.b0 * x + z1[ch];
            z1[ch] = (z2[ch] + c.b1 * x) - c.a1 * y;
            z2[ch] = c.b2 * x - c.a2 * y;
            p[ch] = static_cast<float>(y);
        }
    }
    active_.store(c);
    recoverState(n);
}

void Biquad::recoverState(std::int64_t n) noexcept {
    for (std::int64_t c = 0; c < n; ++c) {
        double& a = z1_[static_cast<std::size_t>(c)];
        double& b = z2_[static_cast<std::size_t>(c)];
        if (!std::isfinite(a) || !std::isfinite(b)) {
            a = 0.0;
            b = 0.0;
        }
    }
}

void Biquad::process(float* buffer, std::int64_t frames, std::int64_t channels) noexcept {
    Biquad* self = this;
    processCascade(&self, 1, buffer, frames, channels);
}

void Biquad::process(float* buffer, std::int64_t frames, std::int64_t channels,
                     std::int64_t channel) noexcept {
    if (buffer == nullptr || frames < 1 || channel < 0 || channel >= channels) {
        return;
    }
    BiquadCoefficients c, t;
    switch (beginBlock(1, c, t)) {
    case BlockMode::skip:
        return;
    case BlockMode::steady: {
        Section<double> section = monoSection(c, z1_[0], z2_[0]);
        runSteady<double, 1>(&section, buffer + channel, frames, channels);
        z1_[0] = section.s1;
        z2_[0] = section.s2;
        recoverState(1);
        return;
    }
    case BlockMode::glide:
        glide(buffer, frames, channels, channel, 1, c, t);
        return;
    }
}

void Biquad::processCascade(Biquad* const* filters, std::size_t count, float* buffer,
                            std::int64_t frames, std::int64_t channels) noexcept {
    if (filters == nullptr || buffer == nullptr || frames < 1 || channels < 1) {
        return;
    }
    Biquad* run[kMaxRun];
    BiquadCoefficients runCoefficients[kMaxRun];
    std::size_t runLength = 0;
    std::int64_t runChannels = 0;
    const auto flush = [&] {
        BiquadBlock::runSteady(run, runCoefficients, runLength, runChannels, buffer, frames,
                               channels);
        runLength = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        Biquad* f = filters[i];
        if (f == nullptr) {
            continue;
        }
        const std::int64_t n = std::min(f->channelCount_, channels);
        BiquadCoefficients c, t;
        switch (f->beginBlock(n, c, t)) {
        case BlockMode::skip:
            break;
        case BlockMode::steady:
            if (runLength == kMaxRun || (runLength > 0 && n != runChannels)) {
                flush();
            }
            run[runLength] = f;
            runCoefficients[runLength] = c;
            runChannels = n;
            ++runLength;
            break;
        case BlockMode::glide:
            flush();
            f->glide(buffer, frames, channels, 0, n, c, t);
            break;
        }
    }
    flush();
}

void Biquad::processChannelPairs(Biquad* const* left, Biquad* const* right, std::size_t count,
                                 float* buffer, std::int64_t frames,
                                 std::int64_t channels) noexcept {
    if (left == nullptr || right == nullptr || buffer == nullptr || frames < 1 || channels < 2) {
        return;
    }
    if (count > kMaxRun) {
        for (std::size_t i = 0; i < count; ++i) {
            left[i]->process(buffer, frames, channels, 0);
        }
        for (std::size_t i = 0; i < count; ++i) {
            right[i]->process(buffer, frames, channels, 1);
        }
        return;
    }
    Biquad* ls[kMaxRun];
    Biquad* rs[kMaxRun];
    BiquadCoefficients lc[kMaxRun];
    BiquadCoefficients rc[kMaxRun];
    std::size_t nl = 0;
    std::size_t nr = 0;
    bool gliding = false;
    for (std::size_t i = 0; i < count && !gliding; ++i) {
        BiquadCoefficients c, t;
        switch (left[i]->beginBlock(1, c, t)) {
        case BlockMode::skip:
            break;
        case BlockMode::steady:
            ls[nl] = left[i];
            lc[nl++] = c;
            break;
        case BlockMode::glide:
            gliding = true;
            break;
        }
        switch (right[i]->beginBlock(1, c, t)) {
        case BlockMode::skip:
            break;
        case BlockMode::steady:
            rs[nr] = right[i];
            rc[nr++] = c;
            break;
        case BlockMode::glide:
            gliding = true;
            break;
        }
    }
    if (gliding) {
        // Rare (only during a 12 ms glide): the plain per-channel order.
        for (std::size_t i = 0; i < count; ++i) {
            left[i]->process(buffer, frames, channels, 0);
        }
        for (std::size_t i = 0; i < count; ++i) {
            right[i]->process(buffer, frames, channels, 1);
        }
        return;
    }
    const std::size_t paired = std::min(nl, nr);
    if (paired > 0) {
        Section<V2d> sections[kMaxRun];
        for (std::size_t k = 0; k < paired; ++k) {
            sections[k] = pairSection(lc[k], rc[k], ls[k]->z1_[0], rs[k]->z1_[0], ls[k]->z2_[0],
                                      rs[k]->z2_[0]);
        }
        runSections(sections, paired, buffer, frames, channels);
        for (std::size_t k = 0; k < paired; ++k) {
            ls[k]->z1_[0] = sections[k].s1[0];
            rs[k]->z1_[0] = sections[k].s1[1];
            ls[k]->z2_[0] = sections[k].s2[0];
            rs[k]->z2_[0] = sections[k].s2[1];
            ls[k]->recoverState(1);
            rs[k]->recoverState(1);
        }
    }
    const auto tail = [&](Biquad** filters, BiquadCoefficients* coefficients, std::size_t total,
                          std::int64_t channel) {
        if (total <= paired) {
            return;
        }
        Section<double> sections[kMaxRun];
        for (std::size_t k = paired; k < total; ++k) {
            sections[k - paired] =
                monoSection(coefficients[k], filters[k]->z1_[0], filters[k]->z2_[0]);
        }
        runSections(sections, total - paired, buffer + channel, frames, channels);
        for (std::size_t k = paired; k < total; ++k) {
            filters[k]->z1_[0] = sections[k - paired].s1;
            filters[k]->z2_[0] = sections[k - paired].s2;
            filters[k]->recoverState(1);
        }
    };
    tail(ls, lc, nl, 0);
    tail(rs, rc, nr, 1);
}

} // namespace tavrin
