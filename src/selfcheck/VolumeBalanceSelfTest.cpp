// The volume suite's frame, its measures and the offline steps on the chain's last
// stage: unity null, balance law, boost, limiter and smoothing.
#include "selfcheck/VolumeBalanceSelfTest.h"

#include "engine/dsp/LoudnessCompensation.h"
#include "engine/effects/VolumeEffect.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <memory>

namespace tavrin::selfcheck {

using eqcheck::format;
using eqcheck::makeStereoTone;
using eqcheck::maxAbsDifference;
using eqcheck::processed;

// --- Measures ----------------------------------------------------------------------------

namespace volumecheck {

namespace {
// Keeps whole numbers recognisable as floating point: "1" becomes "1.0", while "0.5" and "1e-07"
// stay as they are. The "n" in the search set also leaves "nan" and "inf" alone.
std::string withPoint(std::string text) {
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    return text;
}
} // namespace

// The float overload matters: fmt prints the fewest digits that identify a value of the given
// type, so 0.1f gives 0.1, whereas the same value widened to double would give
// 0.10000000149011612.
std::string shortest(float value) {
    return withPoint(fmt::format("{}", value));
}

std::string shortest(double value) {
    return withPoint(fmt::format("{}", value));
}

// Largest change between neighbouring frames of interleaved stereo. Index i + 2 is the same
// channel one frame later, so a difference between left and right is never taken for a step. A
// buffer of two samples or fewer gives 0.
float maxFrameStep(std::span<const float> buffer) {
    float step = 0.0f;
    for (std::size_t i = 0; i + 2 < buffer.size(); ++i) {
        const float d = std::fabs(buffer[i + 2] - buffer[i]);
        // std::max(step, d) would keep the old step when d is NaN and so hide it; infinity makes
        // any upper bound on the step fail.
        if (std::isnan(d))
            return std::numeric_limits<float>::infinity();
        step = std::max(step, d);
    }
    return step;
}

int hardClipPinned(std::span<const float> input, float gain, std::size_t from) {
    int pinned = 0;
    for (std::size_t i = from; i < input.size(); ++i)
        if (std::fabs(std::clamp(input[i] * gain, -1.0f, 1.0f)) >= 0.999f)
            ++pinned;
    return pinned;
}

// How much more the equal-loudness contour rises above its own level at `hz` when listening is
// quieter than the 80 dB reference. Subtracting the level from each contour leaves only the change
// of shape, not the drop in volume.
double isoTargetDB(double attenuationDB, double hz) {
    // Written as a negation so that NaN also returns 0, together with zero and negative
    // attenuation.
    if (!(attenuationDB > 0.0))
        return 0.0;
    // Attenuation counts up to 40 dB: 20 dB gives level 60, while 40 and 60 dB both give level 40.
    // The level therefore stays between 40 and 80.
    const double level = 80.0 - std::min(attenuationDB, 40.0);
    return (iso226SPL(level, hz) - level) - (iso226SPL(80.0, hz) - 80.0);
}

} // namespace volumecheck

using namespace volumecheck;

namespace {

// Gains (and the true-peak mix) on their targets, so no ramp runs in the measured block.
std::unique_ptr<VolumeEffect> settledStage(float volume, float balance, std::int64_t frames) {
    auto stage = std::make_unique<VolumeEffect>(volume, balance);
    stage->prepare(2, kRate, frames);
    stage->reset();
    return stage;
}

struct Split {
    std::vector<float> left, right;
};
// Runs interleaved stereo through a fresh settled stage in a single block, then separates the
// channels so each can be held to its own expected value.
Split runAndSplit(const std::vector<float>& input, float volume, float balance) {
    auto stage = settledStage(volume, balance, std::int64_t(input.size() / 2));
    const std::vector<float> out = processed(input, *stage);
    Split split;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
        split.left.push_back(out[i]);
        split.right.push_back(out[i + 1]);
    }
    return split;
}

// True for an empty vector, as std::all_of is, so callers must pass real output for the result to
// mean anything.
bool all(const std::vector<float>& samples, const std::function<bool(float)>& holds) {
    return std::all_of(samples.begin(), samples.end(), holds);
}

bool allFinite(const std::vector<float>& samples) {
    return all(samples, [](float x) { return std::isfinite(x); });
}
} // namespace

// Runs the steps in the order of their printed numbers, between the title and the result. The
// offline steps below each build their own stages, so no gain or limiter state passes from one to
// another.
void VolumeBalanceSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Volume & Balance self-test", kRuleLength);
    testUnityNull(report);
    testVolumeBalance(report);
    testBoost(report);
    testLimiter(report);
    testSmoothing(report);
    testDevicesAndPersistence(report);
    testLoudness(report);
    testLiveRoute(report);
    logMediaKeyNote(report);
    report.result(kRuleLength);
}

// --- Step 1 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testUnityNull(SelfCheckReport& report) {
    report.stepHeader("1. UNITY NULL — unity + centered is bit-transparent (FR-ENG-8)");
    const std::vector<float> tone = makeStereoTone(2048, 0.9f, 440.0);
    // The stage is prepared for 2048 frames, the length of the tone, and the comparison allows no
    // tolerance: even a rounding error in one sample fails the step.
    auto stage = settledStage(1.0f, 0.0f, 2048);
    const float error = maxAbsDifference(tone, processed(tone, *stage));
    report.check(error == 0.0f, "max sample error = " + shortest(error) + " (expected exactly 0)");
}

// --- Step 2 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testVolumeBalance(SelfCheckReport& report) {
    report.stepHeader("2. VOLUME/BALANCE — exact attenuation & balance law (FR-VOL-1/2)");
    // A constant 1.0 makes each output sample equal to the gain applied to it. 2048 samples are
    // 1024 stereo frames.
    const std::vector<float> full(2048, 1.0f);
    const auto exactly = [](float v) {
        return [v](float x) {
            return x == v;
        };
    };
    // 0.8 and 0.4 have no exact binary form, so the panned case needs a tolerance; 0, 0.5 and 1
    // are exact and are compared with ==.
    const auto near = [](float v) {
        return [v](float x) {
            return std::fabs(x - v) < 1e-6f;
        };
    };

    const Split half = runAndSplit(full, 0.5f, 0.0f);
    report.check(all(half.left, exactly(0.5f)) && all(half.right, exactly(0.5f)),
                 "volume 0.5 scales both channels to exactly 0.5 (no limiting under unity)");
    const Split right = runAndSplit(full, 1.0f, 1.0f);
    report.check(all(right.left, exactly(0.0f)) && all(right.right, exactly(1.0f)),
                 "balance +1 at full scale: left silenced, right at EXACTLY full scale (limiter "
                 "not engaged)");
    // Positive balance lowers the left channel only: 0.8 * (1 - 0.5) = 0.4, while the right keeps
    // the full volume of 0.8.
    const Split panned = runAndSplit(full, 0.8f, 0.5f);
    report.check(all(panned.left, near(0.4f)) && all(panned.right, near(0.8f)),
                 "volume 0.8 + balance +0.5 → left 0.4, right 0.8 (pan-by-attenuation law)");
}

// --- Step 3 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testBoost(SelfCheckReport& report) {
    report.stepHeader("3. BOOST — gain past unity (FR-VOL-3)");
    const std::vector<float> tone = makeStereoTone(2048, 0.5f, 440.0);
    // The reference uses the same single-precision factor, so its rounding can match the stage's
    // and the error can be exactly 0. The boosted peak is about 0.5 * 1.5 = 0.75, which the
    // limiter must leave untouched.
    std::vector<float> expected = tone;
    for (float& x : expected)
        x *= 1.5f;
    auto stage = settledStage(1.5f, 0.0f, 2048);
    const float error = maxAbsDifference(expected, processed(tone, *stage));
    report.check(error == 0.0f,
                 "boost +3.5 dB below the limiter threshold is exact (transparent), err=" +
                     shortest(error));

    // A new stage, so nothing carries over from the quieter tone. Here 0.95 * 1.5 = 1.425 would
    // pass full scale without limiting.
    auto hot = settledStage(1.5f, 0.0f, 2048);
    const std::vector<float> out = processed(makeStereoTone(2048, 0.95f, 440.0), *hot);
    const float peak = eqcheck::peakAbs(out);
    // Finiteness is checked on its own, so the verdict does not rest on how the peak measure
    // treats NaN.
    report.check(allFinite(out) && peak < 1.0f,
                 format("boost that drives past full scale stays bounded by the limiter (peak "
                        "%.4f)",
                        double(peak)));
}

// --- Step 4 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testLimiter(SelfCheckReport& report) {
    report.stepHeader("4. LIMITER — graceful clip protection at +12 dB (FR-VOL-3)");
    // An index into interleaved samples: 1920 samples are 960 stereo frames, or 20 ms at 48 kHz.
    constexpr std::size_t kSteadyFrom = 1920; // the first 20 ms are the limiter's attack
    const std::vector<float> tone = makeStereoTone(8192, 1.0f, 440.0);
    auto stage = settledStage(4.0f, 0.0f, 8192);
    const std::vector<float> out = processed(tone, *stage);
    report.check(allFinite(out), "no NaN/Inf in the limited output");
    const float peak = eqcheck::peakAbs(out);
    report.check(peak < 1.0f,
                 format("every sample stays below full scale (peak %.4f)", double(peak)));

    float steadyPeak = 0.0f;
    int limiterPinned = 0;
    for (std::size_t i = kSteadyFrom; i < out.size(); ++i) {
        const float magnitude = std::fabs(out[i]);
        // A NaN turns the peak into infinity, which later samples cannot lower, so the upper bound
        // below is sure to fail.
        steadyPeak = std::isnan(magnitude) ? std::numeric_limits<float>::infinity()
                                           : std::max(steadyPeak, magnitude);
        // The negated comparison counts NaN as pinned too.
        if (!(magnitude < 0.98f))
            ++limiterPinned;
    }
    const int hardPinned = hardClipPinned(tone, 4.0f, kSteadyFrom);
    report.log(format("   steady-state peak=%.4f  limiter-pinned=%d  (hard-clip would pin %d)",
                      double(steadyPeak), limiterPinned, hardPinned));
    // Bounded on both sides: a limiter that turned the signal down too far would fail the lower
    // limit.
    report.check(steadyPeak > 0.85f && steadyPeak < 0.98f,
                 "steady state is turned DOWN below full scale (limited, not clipped)");
    // The second condition proves the test is demanding: a hard clipper must pin more than (16384
    // - 1920) / 4 = 3616 samples. A full-scale sine at gain 4 is above the limit about 84% of the
    // time, roughly 12,000 samples.
    report.check(
        limiterPinned == 0 && hardPinned > int(16384 - kSteadyFrom) / 4,
        format("graceful: limiter pins 0 samples where a hard clipper pins %d", hardPinned));
}

// --- Step 5 ------------------------------------------------------------------------------

void VolumeBalanceSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader("5. SMOOTHING — no zipper across a fast slider sweep (FR-VOL-4)");
    // One stage serves the whole sweep, so each block starts from the gain the previous one ended
    // on.
    VolumeEffect stage(1.0f, 0.0f);
    stage.prepare(2, kRate, 256);
    stage.reset();
    constexpr float kTargets[] = {0.9f, 0.1f, 0.8f, 0.3f, 1.0f, 0.05f, 0.7f, 0.5f};
    std::vector<float> collected;
    for (const float target : kTargets) {
        stage.setVolume(target);
        // Constant input turns the output into a trace of the gain itself, so any step found later
        // comes from the stage and not from the signal.
        std::vector<float> block(2 * 256, 1.0f);
        stage.process(block.data(), 256, 2);
        collected.insert(collected.end(), block.begin(), block.end());
    }
    // Measured on the joined blocks, so a jump where the target changes between two blocks is seen
    // as well. Unsmoothed, the move from 1.0 to 0.05 would be a step of 0.95 against a limit of
    // 0.02.
    const float step = maxFrameStep(collected);
    report.log(format("   max per-sample step across %d target changes = %.5f",
                      int(std::size(kTargets)), double(step)));
    report.check(step < 0.02f, format("a fast slider sweep stays continuous (no zipper); max "
                                      "step %.5f",
                                      double(step)));
}

// --- Closing note ------------------------------------------------------------------------

void VolumeBalanceSelfTest::logMediaKeyNote(SelfCheckReport& report) {
    report.log("");
    // Fixed text that takes nothing from the run, so it must be edited by hand when volume
    // handling changes.
    for (const char* line : {
             "MEDIA-KEY / HARDWARE-VOLUME INTERACTION (FR-VOL-5, documented)",
             "   • The Tavrin device now exposes Volume + Mute controls, so the desktop's",
             "     volume/mute keys act on it while it is the system default. The driver",
             "     does NOT apply volume in its IO path — the app folds the control value",
             "     into the active output's SINGLE attenuation point: the physical",
             "     device's own hardware volume when it has one (so loudness and taper",
             "     match the no-Tavrin \"normal\"), else the software VolumeEffect",
             "     (applied LAST in the chain). Never both — no software+hardware",
             "     stacking (FR-VOL-5). Software also carries boost (>100%) and mute.",
             "   • Mute IS enforced in the driver IO path (the captured mix is silenced).",
             "   • On activation the hardware level is ADOPTED as the stored volume, so",
             "     enabling Tavrin never jumps the loudness.",
             // Documentation, not a measurement: it never reads as a passed check.
             "   (documented above; nothing measured)",
         })
        report.log(line);
}

} // namespace tavrin::selfcheck
