// The engine suite's drift step: the resampler checked directly, and the engine's drift
// controller law replayed against producers running fast or slow.
#include "engine/realtime/DriftResampler.h"
#include "engine/realtime/FrameRing.h"
#include "platform/dsp/RealFFT.h"
#include "selfcheck/EngineSelfTest.h"
#include "selfcheck/SelfCheckSignals.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"

#include <cmath>
#include <fmt/format.h>
#include <memory>
#include <numbers>

namespace tavrin::selfcheck {

using detail::kTwoPi;
using detail::RingPtr;

namespace {

// The controller's constants, as the engine's render path uses them.
constexpr double kFillTarget = 4096.0;
// Weight of one new reading in the running fill average: a jump of 512 frames moves it by 5.12 at
// first. It takes about 100 blocks to follow a step, which hides the block-by-block swing of the
// fill from the controller.
constexpr double kAverageAlpha = 0.01;
// The proportional part alone reaches the trim limit at a relative error of 0.004, since 0.5 ·
// 0.004 = 0.002. That is about 16 frames off a target of 4096.
constexpr double kProportional = 0.5;
constexpr double kIntegral = 0.0005;
constexpr double kTrimLimit = 0.002;
// Locking and unlocking use different bounds so that a fill near one of them does not flip the
// state back and forth. Against 4096 frames they are about 82 frames to lock and 328 to unlock.
constexpr double kLockBelow = 0.02;
constexpr double kUnlockAbove = 0.08;
// With PI, a lock also needs an integrator below 20 ppm. An integrator that has learned a real
// clock difference is larger than that and keeps the loop under control instead of locking again.
constexpr double kLockIntegratorLimit = 0.00002;
constexpr std::int64_t kBlock = 512;

double clampTrim(double v) {
    return std::clamp(v, -kTrimLimit, kTrimLimit);
}

// Repeats every 1024 frames and runs from -0.5 to just under 0.5. The simulation looks at the fill
// and for NaN, so the shape itself is not judged.
float sawtooth(std::uint64_t n) {
    return float(double(n % 1024) / 1024.0 - 0.5);
}
} // namespace

// blockFrames must be the length of the very next read, because the ratio returned is right for
// that length alone. May change the resampler: a phase below 1e-9 is set to exactly 0.
double EngineSelfTest::lockRho(DriftResampler& resampler, std::int64_t blockFrames) {
    const double phase = resampler.frac();
    if (phase < 1e-9) {
        resampler.setFrac(0.0);
        return 1.0;
    }
    if (phase > 0.999999999)
        return 1.0;
    const double n = double(blockFrames);
    // The block consumes n·ρ input frames, so n·ρ + phase must come out whole; rounding picks the
    // nearer frame. Phase 0.3 with n = 512 gives 511.7 / 512 ≈ 0.99941, phase 0.7 gives 512.3 /
    // 512 ≈ 1.00059. The ratio strays from 1 by at most 0.5 / n, here under 0.1 %.
    return (std::round(n + phase) - phase) / n;
}

double EngineSelfTest::controllerRatio(double e, double rhoBase) {
    // The integral part is clamped by itself and then again within the sum, so the whole trim
    // stays within ±0.002 however large e is. For e = 0.002 the trim is 0.001 + 0.000001, a ratio
    // of 1.001001 at base 1.
    const double integrator = clampTrim(kIntegral * e);
    return rhoBase * (1.0 + clampTrim(kProportional * e + integrator));
}

// Each pass writes what the producer delivered in one block, averages the fill, picks the locked
// or the controlled ratio, and reads one block at it. No clock is involved, so equal arguments
// replay the same run. With usePI false the integral term is worked out afresh for each block and
// keeps no memory.
EngineSelfTest::DriftSimulationResult EngineSelfTest::simulateDrift(bool usePI, double rhoBase,
                                                                    double drift) {
    DriftSimulationResult result;
    const RingPtr ring(ringBufferCreate(16384, 2));
    if (!ring) {
        // Without a ring the result is filled so that the caller's checks fail: NaN is reported,
        // the offset is 100 % of the target, and minFill stays 0.
        result.sawNaN = true;
        result.offset = 1.0;
        return result;
    }
    DriftResampler resampler(ring.get(), 2, kBlock, 1.0);
    std::vector<float> produced(2048 * 2);
    std::vector<float> output(std::size_t(kBlock) * 2);
    std::uint64_t producedFrames = 0;
    const auto produce = [&](std::int64_t frames) {
        for (std::int64_t i = 0; i < frames; ++i) {
            const float v = sawtooth(producedFrames++);
            produced[std::size_t(2 * i)] = v;
            produced[std::size_t(2 * i + 1)] = v;
        }
        ringBufferWrite(ring.get(), produced.data(), std::uint32_t(frames));
    };
    // Starts the ring exactly on the 4096-frame target. Two writes are needed because the scratch
    // buffer holds 2048 frames.
    produce(2048);
    produce(2048);

    const double perBlock = (1.0 + drift) * double(kBlock) * rhoBase;
    // Stands in for a ratio that is not finite or not positive; its own lower bound keeps it above
    // zero for a base of zero or less.
    const double fallback = std::max(rhoBase, 1e-6);
    double fillAverage = kFillTarget;
    bool locked = false;
    double integrator = 0.0;
    double remainder = 0.0;
    std::int64_t minFill = 16384;
    std::int64_t maxFill = 0;
    double errorSum = 0.0;
    for (int block = 1; block <= 12000; ++block) {
        // Carries the fraction of a frame from block to block, so the long-run rate is exact
        // although whole frames are written. At +2000 ppm and base 1 a block brings 513.024
        // frames: 513 are written, and after 42 blocks the saved fractions make one write of 514.
        remainder += perBlock;
        const double h = std::floor(remainder);
        if (h > 0)
            produce(std::min<std::int64_t>(std::int64_t(h), 2048));

        // Sampled after the write and before the read, so the level steered to the target is the
        // one the reader is about to find. Moving this line below the read would shift every
        // figure by about one block.
        const auto fill = std::int64_t(ringBufferAvailableFrames(ring.get()));
        fillAverage += (double(fill) - fillAverage) * kAverageAlpha;
        const double error = fillAverage - kFillTarget;
        const double relative = std::fabs(error) / kFillTarget;

        bool control = true;
        // Locking exists at base ratio 1 alone, where a whole phase turns the read into a plain
        // copy. At any other base the controller runs in every block and no transitions are
        // counted.
        if (rhoBase == 1.0) {
            if (locked) {
                if (relative > kUnlockAbove) {
                    locked = false;
                    ++result.transitions;
                } else {
                    control = false;
                }
            } else if (relative < kLockBelow &&
                       (!usePI || std::fabs(integrator) < kLockIntegratorLimit)) {
                locked = true;
                ++result.transitions;
                control = false;
            }
        }
        double rho = 1.0;
        if (!control) {
            rho = lockRho(resampler, kBlock);
        } else {
            const double e = error / kFillTarget;
            double m = 0.0;
            if (usePI) {
                // The integrator is clamped while it accumulates, not just when used. A long error
                // therefore cannot wind it past the full trim, and it starts to come back as soon
                // as the error changes sign.
                integrator = clampTrim(integrator + kIntegral * e);
                m = kProportional * e + integrator;
            } else {
                m = kProportional * e + clampTrim(kIntegral * e);
            }
            rho = rhoBase * (1.0 + clampTrim(m));
            // Written as a negated test so that NaN, for which every comparison is false, also
            // takes the fallback.
            if (!(std::isfinite(rho) && rho > 0))
                rho = fallback;
            locked = false;
        }
        resampler.read(output.data(), kBlock, rho);
        for (const float v : output)
            if (std::isnan(v))
                result.sawNaN = true;

        remainder -= h;
        minFill = std::min(minFill, fill);
        maxFill = std::max(maxFill, fill);
        // Leaves the first 9000 blocks out as settling time. Blocks 9001 to 12000 are the 3000
        // that the sum is divided by below, so both numbers and the loop's end must change
        // together.
        if (block > 9000)
            errorSum += double(fill) - kFillTarget;
    }
    result.minFill = minFill;
    result.maxFill = maxFill;
    result.offset = std::fabs(errorSum / 3000.0) / kFillTarget;
    return result;
}

double EngineSelfTest::thdnDB(std::span<const float> samples, double sampleRate, double frequency) {
    const std::size_t n = samples.size();
    // The mask test is zero for powers of two alone. Every refusal in this function returns 0 dB,
    // which lies far above the negative floors of the distortion cases, so a block that could not
    // be measured fails its check.
    if (n < 32 || (n & (n - 1)) != 0)
        return 0.0;
    platform::dsp::RealFFT fft(n);
    if (!fft.isValid())
        return 0.0;
    std::vector<float> windowed(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The Hann window divides by n, not n - 1. A tone centred on a bin then spreads to its
        // direct neighbours alone, well inside the ±4 bins counted as fundamental below.
        const double w = 0.5 * (1.0 - std::cos(kTwoPi * double(i) / double(n)));
        windowed[i] = float(double(samples[i]) * w);
    }
    std::vector<float> re(fft.bins());
    std::vector<float> im(fft.bins());
    fft.forward(windowed.data(), re.data(), im.data());
    const std::size_t half = n / 2;
    std::vector<double> power(half);
    for (std::size_t k = 0; k < half; ++k)
        power[k] = double(re[k]) * re[k] + double(im[k]) * im[k];
    // Drops DC and what the window spreads from it, so an offset does not count as distortion. The
    // sum below starts at bin 4 for the same reason.
    for (std::size_t k = 0; k < 4; ++k)
        power[k] = 0.0;
    const auto bin = std::int64_t(std::round(frequency / sampleRate * double(n)));
    const std::int64_t low = std::max<std::int64_t>(4, bin - 4);
    const std::int64_t high = std::min<std::int64_t>(bin + 4, std::int64_t(half) - 1);
    if (low > high)
        return 0.0;
    double total = 0.0;
    for (std::size_t k = 4; k < half; ++k)
        total += power[k];
    double fundamental = 0.0;
    for (std::int64_t k = low; k <= high; ++k)
        fundamental += power[std::size_t(k)];
    // Also true for a NaN sum, which would otherwise run through the logarithm.
    if (!(fundamental > 0))
        return 0.0;
    // Whatever is not the fundamental counts as distortion plus noise. Rounding could make the
    // difference slightly negative, hence the inner bound; the outer one stops at 1e-14, so the
    // best possible result is -140 dB.
    return 10.0 * std::log10(std::max(1e-14, std::max(total - fundamental, 0.0) / fundamental));
}

void EngineSelfTest::testDriftResampler(SelfCheckReport& report) {
    report.stepHeader("7. DRIFT RESAMPLER — clock-drift bridge (driver-audit #2)");
    // A null ring has already been recorded as a failure when the caller sees it. Callers just
    // return, which leaves the rest of the step unmeasured.
    const auto ringAlloc = [&report](std::uint32_t frames) {
        RingPtr ring(ringBufferCreate(frames, 2));
        if (!ring)
            report.fail("   [FAIL] ring alloc");
        return ring;
    };

    // Unity ratio is a pure delay.
    {
        const RingPtr ring = ringAlloc(8192);
        if (!ring)
            return;
        DriftResampler resampler(ring.get(), 2, 4096, 1.0);
        // Output frame k + delay is compared with input frame k; the first `delay` output frames
        // come before the tone and are not compared. The right channel is the negated left, so
        // swapped channels would show up as an error.
        const std::int64_t delay = resampler.half() + 1;
        std::vector<float> input(4096 * 2);
        for (int i = 0; i < 4096; ++i) {
            const auto v = float(std::sin(i * kTwoPi * 1000.0 / 48000.0));
            input[std::size_t(2 * i)] = v;
            input[std::size_t(2 * i + 1)] = -v;
        }
        ringBufferWrite(ring.get(), input.data(), 4096);
        std::vector<float> output(4096 * 2, 0.0f);
        resampler.read(output.data(), 4096, 1.0);
        float error = 0.0f;
        for (std::int64_t k = 0; k + delay < 4096; ++k)
            for (int c = 0; c < 2; ++c) {
                const float d = std::fabs(output[std::size_t(2 * (k + delay) + c)] -
                                          input[std::size_t(2 * k + c)]);
                // The negated comparison lets NaN in, and it is then recorded as infinity. A plain
                // d > error would skip NaN and could leave a broken output with an error of 0.
                if (!(d <= error))
                    error = std::isnan(d) ? INFINITY : d;
            }
        report.check(
            error == 0.0f,
            fmt::format("ρ=1.0 is a bit-exact ({}-frame-delayed) copy of a 1 kHz sine (max err {})",
                        delay, shortestFloatText(error)));
    }

    // The lock ratio lands the phase on a whole frame.
    {
        const RingPtr ring = ringAlloc(8192);
        if (!ring)
            return;
        DriftResampler resampler(ring.get(), 2, 1024, 1.0);
        std::vector<float> ramp(8192 * 2);
        for (int n = 0; n < 8192; ++n)
            ramp[std::size_t(2 * n)] = ramp[std::size_t(2 * n + 1)] =
                float(double(n % 512) / 512.0);
        ringBufferWrite(ring.get(), ramp.data(), 8192);
        std::vector<float> output(1024 * 2);
        // Moves the phase off a whole frame first: 300 · 1.0031 = 300.93, so a phase that starts
        // at 0 ends near 0.93. The check below insists on that, as a phase already whole would
        // prove nothing about lockRho. Afterwards both ends of the range count as whole, since
        // rounding may land just below 1.
        resampler.read(output.data(), 300, 1.0031);
        const double phase1 = resampler.frac();
        const double rho = lockRho(resampler, kBlock);
        resampler.read(output.data(), kBlock, rho);
        const double phase2 = resampler.frac();
        report.check(
            phase1 > 1e-6 && (phase2 < 1e-6 || phase2 > 0.999999),
            fmt::format("lockRho drove phase {:.4f} → {:.4f} (≈ integer ⇒ bit-exact next block)",
                        phase1, phase2));
    }

    // The controller's response, from a fresh integrator: a full ring speeds up, an
    // empty one slows down, the target leaves the ratio alone, the trim stays within
    // ±0.2 %, and it trims a base ratio below 1 downwards too.
    {
        // A full ring is e = 3, an empty one e = -1. Both are far beyond the 0.004 that saturates
        // the trim, so the ratios are 1.002 and 0.998; on target the result is exactly 1.
        const double full = controllerRatio((16384.0 - kFillTarget) / kFillTarget, 1.0);
        const double empty = controllerRatio(-1.0, 1.0);
        const double onTarget = controllerRatio(0.0, 1.0);
        report.check(full > 1.0 && empty < 1.0 && onTarget == 1.0,
                     fmt::format("controller direction: full→{:.4f} empty→{:.4f} target→{:.4f}",
                                 full, empty, onTarget));
        const double hi = controllerRatio(1e6, 1.0);
        const double lo = controllerRatio(-1e6, 1.0);
        report.check(std::fabs(hi - (1.0 + kTrimLimit)) < 1e-12 &&
                         std::fabs(lo - (1.0 - kTrimLimit)) < 1e-12,
                     fmt::format("trim clamped to ±0.2% (hi={:.4f} lo={:.4f})", hi, lo));
        const double base = controllerRatio(-1.0, 0.25);
        report.check(base < 0.25, fmt::format("ρ_base=0.25 (192 kHz) keeps downward headroom: "
                                              "ρ={:.4f} < 0.25 (no absolute floor)",
                                              base));
    }

    // Sinc ringing is clamped to full scale.
    {
        const RingPtr ring = ringAlloc(8192);
        if (!ring)
            return;
        DriftResampler resampler(ring.get(), 2, 4096, 1.0);
        std::vector<float> square(6000 * 2);
        // The pattern +1, +1, -1, -1 is a sine at a quarter of the sample rate with amplitude √2,
        // sampled beside its peaks. Interpolating between the samples would reach about 1.41, so
        // the peak stays at 1 only if the resampler limits its output.
        for (int n = 0; n < 6000; ++n)
            square[std::size_t(2 * n)] = square[std::size_t(2 * n + 1)] = (n & 2) ? -1.0f : 1.0f;
        ringBufferWrite(ring.get(), square.data(), 6000);
        std::vector<float> output(4096 * 2, 0.0f);
        resampler.read(output.data(), 4096, 1.077);
        float peak = 0.0f;
        for (const float v : output)
            peak = std::isnan(v) ? INFINITY : std::max(peak, std::fabs(v));
        report.check(peak <= 1.000001f,
                     fmt::format("sinc ringing clamped to full scale (peak {:.4f} ≤ 1.0)", peak));
    }

    // Drift scenarios.
    struct Scenario {
        double rhoBase;
        double drift;
        const char* label;
    };
    static constexpr Scenario scenarios[] = {
        {1.0, 0.002, "same-rate +2000 ppm"},
        {1.0, -0.002, "same-rate -2000 ppm"},
        {0.25, 0.002, "192 kHz (ρ_base 0.25) +2000 ppm"},
    };
    for (const Scenario& s : scenarios) {
        // 2000 ppm equals the trim limit, so at full trim the reader just matches the producer and
        // has nothing left to pull the fill back. The check therefore asks for a distance of 513
        // frames from both ends of the ring, not for a centred fill.
        const auto r = simulateDrift(true, s.rhoBase, s.drift);
        report.check(r.minFill >= 513 && r.maxFill <= 15871 && !r.sawNaN && r.transitions < 600,
                     fmt::format("{}: fill ∈ [{}, {}]/16384, {} lock-cycles over ~128 s (NaN={})",
                                 s.label, r.minFill, r.maxFill, r.transitions,
                                 r.sawNaN ? "true" : "false"));
    }

    // At +150 ppm a locked loop gains 0.0768 frames a block, over 900 in the whole run, so it must
    // leave the 328-frame band. Without memory the controller pulls back, locks and drifts off
    // again. With PI the integrator settles near 0.00015, above the 0.00002 allowed for locking,
    // and the cycle ends.
    const auto pi = simulateDrift(true, 1.0, 0.00015);
    const auto pOnly = simulateDrift(false, 1.0, 0.00015);
    report.check(
        pi.transitions < 3 && pOnly.transitions > 2,
        fmt::format(
            "PI ends the lock limit cycle at +150 ppm: {} transitions (PI) vs {} (P-only baseline)",
            pi.transitions, pOnly.transitions));
    report.check(
        pi.offset < 0.02 && !pi.sawNaN,
        fmt::format("PI re-centers fill on target: steady-state offset {:.4f}% of target (< 2%)",
                    pi.offset * 100.0));

    // Distortion floors.
    struct Distortion {
        double frequency;
        double rho;
        double maxRatio;
        double floor;
    };
    static constexpr Distortion cases[] = {
        {1000.0, 1.077, 1.077, -95.0},
        {10000.0, 1.077, 1.077, -90.0},
        {10000.0, 1.002, 1.0, -90.0},
    };
    for (const Distortion& c : cases) {
        const RingPtr ring = ringAlloc(16384);
        if (!ring)
            return;
        // Picks the input tone near the wanted one whose output falls on the centre of an FFT bin.
        // For 1000 Hz at ρ = 1.077 the bin is 183.8, rounded to 184: the output is 1078.125 Hz and
        // the input about 1001.04 Hz. Off centre, window leakage would be measured as distortion.
        const double fIn =
            std::round(c.frequency * c.rho / 48000.0 * 8192.0) * 48000.0 / (c.rho * 8192.0);
        // Input for the whole read plus a few frames to spare: ceil(1.077 · 8704) + 8 = 9383,
        // which fits the ring of 16384.
        const auto frames = std::int64_t(std::ceil(c.rho * 8704.0)) + 8;
        std::vector<float> tone(std::size_t(frames) * 2);
        for (std::int64_t l = 0; l < frames; ++l)
            tone[std::size_t(2 * l)] = tone[std::size_t(2 * l + 1)] =
                float(0.5 * std::sin(double(l) * kTwoPi * fIn / 48000.0));
        ringBufferWrite(ring.get(), tone.data(), std::uint32_t(frames));
        DriftResampler resampler(ring.get(), 2, 8704, c.maxRatio);
        std::vector<float> output(8704 * 2, 0.0f);
        resampler.read(output.data(), 8704, c.rho);
        std::vector<float> left(8192);
        // Skips the first 512 output frames, where the tone sets in after the resampler's delay.
        // The 8192 left are the power of two thdnDB needs, and 512 + 8192 is the 8704 read above.
        for (std::size_t i = 0; i < 8192; ++i)
            left[i] = output[2 * (512 + i)];
        // Reading ρ input frames per output frame raises the pitch by ρ, so the fundamental is
        // looked for at fIn · ρ.
        const double thdn = thdnDB(left, 48000.0, fIn * c.rho);
        report.check(
            thdn < c.floor,
            fmt::format(
                "sinc THD+N @ {:.0f} Hz in (ρ={:.3f}): {:.1f} dB (regression floor {:.0f} dB)", fIn,
                c.rho, thdn, c.floor));
    }
}

} // namespace tavrin::selfcheck
