// The wavefront form of a settled stereo cascade, written once for any register width.
// Biquad.cpp includes this file once per instruction set, each time inside its own
// namespace that defines kLanes (doubles per register), kMaxRegisters and
// kStaggeredRegisters (see runWavefrontRegisters) and under that set's target pragma, after
// Section and V2d; hence no include guard.
//
// Lanes 2j and 2j + 1 of register p carry the left and right channel of section
// j * R + p (R registers, S = kLanes / 2 sections per register). Section k works on
// frame t - D * k at step t (D, the stagger, is 1 or 2), so its input is the rounded output
// section k - 1 produced D steps before: every section of a step is independent of the
// others and all lanes are busy for any number of sections (the last lanes of the last
// registers run on zeros and are never read). Section k - 1 sits in the same lanes of the
// register before, so only the first register's inputs cross lanes, once per step, and the
// recursion from one section to the next is mostly free of shuffles. Each lane sees exactly
// the plain cascade's operations in its order (separate multiplies and adds, the same
// rounding to a 32-bit sample between sections), so the samples and the state are
// bit-identical to running the sections one after another. The first and last steps of a
// block hold lanes whose frame lies outside it; their state updates are masked out.
//
// What bounds a step: with D = 1 each register waits for the one before to multiply, add
// and round (two conversions) its output of the step before, a chain of about 20 cycles
// on Zen and 22 on Intel's cores (4-cycle multiply and add, 7-cycle conversions), whatever
// the number of registers; the arithmetic itself takes about 6.5 cycles per AVX-512 register
// on Intel (13 micro-ops on its two 512-bit ports). From four registers on the ports bound
// the step; below, the chain does, and D = 2 spreads it over two steps.

typedef double Wide __attribute__((vector_size(sizeof(double) * kLanes)));
typedef long long WideInt __attribute__((vector_size(sizeof(long long) * kLanes)));

constexpr int kSectionsPerRegister = kLanes / 2;

// The first register's inputs: the frame pair, then the last register's sections but
// the last.
// (Templates on the operand type, so that only this width's branch is built.)
template <typename W, int N = kLanes>
[[gnu::always_inline]] inline W shiftIn(const W& before, const W& own) noexcept {
    if constexpr (N == 2) {
        (void)own;
        return before;
    } else if constexpr (N == 4) {
        return __builtin_shufflevector(before, own, 2, 3, 4, 5);
    } else {
        static_assert(N == 8);
        return __builtin_shufflevector(before, own, 6, 7, 8, 9, 10, 11, 12, 13);
    }
}

// The frame pair at p in every pair of lanes (shiftIn reads the last two): one 64-bit load,
// repeated by the load itself, and one conversion. Converting each sample apart and
// shuffling them together took three more micro-ops on the ports the sections need.
template <int N = kLanes>
[[gnu::always_inline]] inline auto loadFrame(const float* p) noexcept {
    double pair;
    std::memcpy(&pair, p, sizeof pair);
    if constexpr (N == 2) {
        return _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(pair)));
    } else if constexpr (N == 4) {
        return _mm256_cvtps_pd(_mm_castpd_ps(_mm_set1_pd(pair)));
    } else {
        // Converted narrow and then repeated: on Intel's cores a 128-bit conversion can
        // take port 1, which 512-bit work leaves idle.
        static_assert(N == 8);
        return _mm512_maskz_broadcast_f64x2(0xff, _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(pair))));
    }
}

// y rounded to 32-bit samples, and those samples back: one conversion each way (the
// generic vector conversion is split into halves at some tunings, which lengthens the
// recursion).
template <typename W, int N = kLanes>
[[gnu::always_inline]] inline auto toSamples(const W& y) noexcept {
    if constexpr (N == 2) {
        return _mm_cvtpd_ps(y);
    } else if constexpr (N == 4) {
        return _mm256_cvtpd_ps(y);
    } else {
        // The zero-masked form: GCC 12 warns of the plain one's undefined upper half.
        return _mm512_maskz_cvtpd_ps(0xff, y);
    }
}

template <typename F, int N = kLanes>
[[gnu::always_inline]] inline auto fromSamples(const F& f) noexcept {
    if constexpr (N == 2) {
        return _mm_cvtps_pd(f);
    } else if constexpr (N == 4) {
        return _mm256_cvtps_pd(f);
    } else {
        return _mm512_maskz_cvtps_pd(0xff, f);
    }
}

// Stores the two samples of lanes Lane and Lane + 1 of f, the rounding's own result, so
// the output costs no conversion of its own.
template <int Lane, typename F, int N = kLanes>
[[gnu::always_inline]] inline void storePair(float* p, const F& f) noexcept {
    static_assert(Lane % 2 == 0 && Lane < N);
    __m128 half;
    if constexpr (N == 8) {
        half = _mm256_extractf128_ps(f, Lane / 4);
    } else {
        half = f;
    }
    const __m128d pairs = _mm_castps_pd(half);
    const double pair = _mm_cvtsd_f64(Lane % 4 == 0 ? pairs : _mm_unpackhi_pd(pairs, pairs));
    std::memcpy(p, &pair, sizeof pair);
}

template <int R, int D>
struct Wavefront {
    Wide b0[R], b1[R], b2[R], a1[R], a2[R], s1[R], s2[R];
    // Each section's output of the last D steps, as a 32-bit sample: slot t % D holds step
    // t - D's until step t reads and replaces it.
    Wide rounded[D][R];
    WideInt lag[R]; // steps between the block's frame and each lane's: D * section
};

// One step, t % D == Slot; with Edge the state of lanes whose frame lies outside the block
// stays, and frames outside it are neither read nor written. L: sections in use in the last
// register.
template <int R, int L, int D, int Slot, bool Edge>
[[gnu::always_inline]] inline void wavefrontStep(Wavefront<R, D>& w, float* base, std::int64_t t,
                                                 std::int64_t frames,
                                                 std::int64_t stride) noexcept {
    constexpr std::int64_t lag = D * ((R - 1) * kSectionsPerRegister + L - 1);
    Wide(&rounded)[R] = w.rounded[Slot];
    const Wide in = !Edge || t < frames ? loadFrame(base + t * stride) : Wide{};
    Wide x[R];
    x[0] = shiftIn(in, rounded[R - 1]);
#pragma GCC unroll 16
    for (int p = 1; p < R; ++p) {
        x[p] = rounded[p - 1];
    }
    constexpr int lastSection = (R - 1) * kSectionsPerRegister + L - 1;
    constexpr int lastRegister = lastSection % R;
    constexpr int lastLane = 2 * (lastSection / R);
    decltype(toSamples(Wide{})) last{};
#pragma GCC unroll 16
    for (int q = 0; q < R; ++q) {
        // The last register first, so that each rounded output is replaced only after the
        // section after it has read it (no copy of it, one register fewer in flight).
        const int p = kLanes == 2 ? R - 1 - q : q;
        const Wide y = w.b0[p] * x[p] + w.s1[p];
        const Wide n1 = (w.s2[p] + w.b1[p] * x[p]) - w.a1[p] * y;
        const Wide n2 = w.b2[p] * x[p] - w.a2[p] * y;
        if constexpr (Edge) {
            const WideInt frame = t - w.lag[p];
            const WideInt keep = (frame >= 0) & (frame < frames);
            w.s1[p] = keep ? n1 : w.s1[p];
            w.s2[p] = keep ? n2 : w.s2[p];
        } else {
            w.s1[p] = n1;
            w.s2[p] = n2;
        }
        const auto samples = toSamples(y);
        rounded[p] = fromSamples(samples);
        if (p == lastRegister) {
            last = samples;
        }
    }
    if (!Edge || (t >= lag && t - lag < frames)) {
        storePair<lastLane>(base + (t - lag) * stride, last);
    }
}

// D steps from t (a multiple of D), one per slot.
template <int R, int L, int D, bool Edge, int... Slots>
[[gnu::always_inline]] inline void wavefrontSteps(Wavefront<R, D>& w, float* base, std::int64_t t,
                                                  std::int64_t frames, std::int64_t stride,
                                                  std::integer_sequence<int, Slots...>) noexcept {
    (wavefrontStep<R, L, D, Slots, Edge>(w, base, t + Slots, frames, stride), ...);
}

template <int R, int L, int D>
void runWavefront(Section<V2d>* sections, float* base, std::int64_t frames,
                  std::int64_t stride) noexcept {
    constexpr int S = kSectionsPerRegister;
    constexpr int count = (R - 1) * S + L;
    Wavefront<R, D> w{};
    for (int p = 0; p < R; ++p) {
        for (int j = 0; j < S; ++j) {
            const int k = j * R + p;
            const Section<V2d> zero{};
            const Section<V2d>& s = k < count ? sections[k] : zero;
            for (int c = 0; c < 2; ++c) {
                w.b0[p][2 * j + c] = s.b0[c];
                w.b1[p][2 * j + c] = s.b1[c];
                w.b2[p][2 * j + c] = s.b2[c];
                w.a1[p][2 * j + c] = s.a1[c];
                w.a2[p][2 * j + c] = s.a2[c];
                w.s1[p][2 * j + c] = s.s1[c];
                w.s2[p][2 * j + c] = s.s2[c];
                for (int d = 0; d < D; ++d) {
                    w.rounded[d][p][2 * j + c] = 0.0;
                }
                w.lag[p][2 * j + c] = D * k;
            }
        }
    }
    constexpr std::int64_t lag = D * (count - 1); // frames between input and output
    const std::int64_t steps = frames + lag;
    constexpr auto slots = std::make_integer_sequence<int, D>{};
    // Groups of D steps, so that each step's slot is known; a group with a lane outside the
    // block's frames runs masked.
    std::int64_t t = 0;
    for (; t < std::min(lag, steps); t += D) {
        wavefrontSteps<R, L, D, true>(w, base, t, frames, stride, slots);
    }
    for (; t + D <= frames; t += D) { // every lane on a frame of the block
        wavefrontSteps<R, L, D, false>(w, base, t, frames, stride, slots);
    }
    for (; t < steps; t += D) {
        wavefrontSteps<R, L, D, true>(w, base, t, frames, stride, slots);
    }
    for (int k = 0; k < count; ++k) {
        const int p = k % R;
        const int j = k / R;
        sections[k].s1 = V2d{w.s1[p][2 * j], w.s1[p][2 * j + 1]};
        sections[k].s2 = V2d{w.s2[p][2 * j], w.s2[p][2 * j + 1]};
    }
}

template <int R>
void runWavefrontRegisters(Section<V2d>* sections, int lastUsed, float* base, std::int64_t frames,
                           std::int64_t stride) noexcept {
    // Up to kStaggeredRegisters registers the chain from one section to the next would
    // bound the step: staggered.
    constexpr int D = R <= kStaggeredRegisters ? 2 : 1;
    [&]<int... Ls>(std::integer_sequence<int, Ls...>) {
        (void)((lastUsed == Ls + 1
                    ? (runWavefront<R, Ls + 1, D>(sections, base, frames, stride), true)
                    : false) ||
               ...);
    }(std::make_integer_sequence<int, kSectionsPerRegister>{});
}

// Longer cascades run in passes of at most kMaxRegisters registers, balanced so that no
// pass is left with a few sections whose recursion latency nothing hides.
void runWavefrontCascade(Section<V2d>* sections, std::size_t count, float* base,
                         std::int64_t frames, std::int64_t stride) noexcept {
    constexpr std::size_t S = kSectionsPerRegister;
    constexpr std::size_t perPass = kMaxRegisters * S;
    std::size_t passes = (count + perPass - 1) / perPass;
    for (std::size_t i = 0; i < count; --passes) {
        const std::size_t n = (count - i + passes - 1) / passes;
        const int registers = static_cast<int>((n + S - 1) / S);
        const int lastUsed = static_cast<int>(n - static_cast<std::size_t>(registers - 1) * S);
        [&]<int... Rs>(std::integer_sequence<int, Rs...>) {
            (void)((registers == Rs + 1 ? (runWavefrontRegisters<Rs + 1>(sections + i, lastUsed,
                                                                         base, frames, stride),
                                           true)
                                        : false) ||
                   ...);
        }(std::make_integer_sequence<int, kMaxRegisters>{});
        i += n;
    }
}
