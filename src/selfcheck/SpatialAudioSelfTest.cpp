// The spatial suite's frame, its measures and the room reverb steps on bare buffers.
#include "selfcheck/SpatialAudioSelfTest.h"

#include "engine/effects/SpatialEffect.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "state/SpatialEnvironment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <memory>

namespace tavrin::selfcheck {

using eqcheck::format;
using eqcheck::makeStereoTone;
using eqcheck::maxAbsDifference;
using eqcheck::processed;

// --- Measures ----------------------------------------------------------------------------

namespace spatialcheck {

// Frames are converted to interleaved samples, two per frame: frames [1, 3) read samples 2 to 5,
// and the sum is divided by 4. An odd trailing sample is dropped by the size()/2.
double rms(std::span<const float> buffer, std::int64_t firstFrame, std::int64_t endFrame) {
    const std::int64_t frames = std::int64_t(buffer.size() / 2);
    const std::int64_t from = std::max<std::int64_t>(firstFrame, 0);
    const std::int64_t to = std::min(endFrame, frames);
    // An empty range has to leave here, since the division below would be 0/0 and give NaN instead
    // of 0.
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (std::int64_t i = 2 * from; i < 2 * to; ++i)
        sum += double(buffer[std::size_t(i)]) * double(buffer[std::size_t(i)]);
    return std::sqrt(sum / double(2 * (to - from)));
}

// The negated comparison is what rejects NaN, because a comparison with NaN is false; equal
// neighbours fail too. A list of zero or one value counts as rising.
bool strictlyRising(const std::vector<double>& values) {
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!(values[i] > values[i - 1]))
            return false;
    return true;
}

PeakScan scanPeak(std::span<const float> samples) {
    PeakScan scan;
    for (const float sample : samples) {
        // Stopping here keeps an infinity out of the peak, so the peak stays a printable number.
        // It then covers just the samples before the break, so a caller has to read finite along
        // with it, as testStability does.
        if (!std::isfinite(sample)) {
            scan.finite = false;
            break;
        }
        scan.peak = std::max(scan.peak, std::fabs(sample));
    }
    return scan;
}

// Formats the float itself, without widening it: 0.8f prints as 0.8, whereas going through double
// first would print 0.800000011920929.
std::string shortestFloat(float value) {
    return fmt::format("{}", value);
}

} // namespace spatialcheck

using namespace spatialcheck;

namespace {
// Ordered from the least to the most reverberant. testEnvironment relies on that order, both for
// its rising check and for taking the first tail as the smallest room's.
constexpr std::array kEnvironments = {SpatialEnvironment::smallRoom, SpatialEnvironment::mediumRoom,
                                      SpatialEnvironment::largeRoom, SpatialEnvironment::hall,
                                      SpatialEnvironment::cathedral};

// A room whose smoothed parameters start on their targets (prepare() snaps them); one
// per measurement.
std::unique_ptr<SpatialEffect> makeRoom(bool enabled, SpatialEnvironment environment,
                                        double intensity, std::int64_t maxFrames) {
    // The settings go in before prepare(), so that the snap lands on them and no ramp shows up in
    // the measurement.
    auto room = std::make_unique<SpatialEffect>(enabled, environment, intensity);
    room->prepare(2, kRate, maxFrames);
    return room;
}

// A 200 Hz burst of 12000 frames, then a second of silence.
std::vector<float> burstThenSilence() {
    std::vector<float> input = makeStereoTone(12000, 0.5f, 200.0);
    // The size is in samples: 60000 frames in all, of which the first 12000 keep the tone and the
    // added 48000 are zeros.
    input.resize(2 * 60000, 0.0f);
    return input;
}

// Tail energy from 50 ms after the burst has ended.
double tailOf(const std::vector<float>& output) {
    // 14400 is the 12000 frame burst plus 2400 frames. The input is silent throughout this window,
    // so whatever is measured comes from the room, and a fully dry stage gives exactly 0.
    return rms(output, 14400, 60000);
}

void check(SelfCheckReport& report, bool passed, const std::string& text) {
    report.check(passed, text);
}
} // namespace

// Sections return nothing; their outcomes gather in the report, so a section that returns early
// does not hold back the next one. The result line has to come after them all.
void SpatialAudioSelfTest::runSteps(SelfCheckReport& report) {
    report.title("Tavrin — Spatial Audio self-test", kRuleLength);
    testNull(report);
    testZeroLatency(report);
    testEnvironment(report);
    testIntensity(report);
    testStability(report);
    testSmoothing(report);
    testCrossfeed(report);
    testCrosstalk(report);
    testPersistence(report);
    testLiveRoute(report);
    report.result(kRuleLength);
}

// --- Step 1 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testNull(SelfCheckReport& report) {
    report.stepHeader("1. NULL/TRANSPARENCY — disabled, and enabled-at-intensity-0, are "
                      "bit-transparent (FR-ENG-8)");
    const std::vector<float> input = makeStereoTone(8192, 0.9f, 440.0);
    // Largest room at full intensity, so that any reverb leaking through a disabled stage would be
    // as plain as possible. The comparison is with exactly 0, without a tolerance.
    auto disabled = makeRoom(false, SpatialEnvironment::cathedral, 1.0, 8192);
    check(report, maxAbsDifference(input, processed(input, *disabled)) == 0.0f,
          "a DISABLED spatial stage passes audio untouched regardless of stored env/intensity");
    // Here the stage is enabled, so the transparency has to come from the intensity alone.
    auto dry = makeRoom(true, SpatialEnvironment::hall, 0.0, 8192);
    check(report, maxAbsDifference(input, processed(input, *dry)) == 0.0f,
          "an ENABLED stage at intensity 0 is exactly transparent (fully dry)");
}

// --- Step 2 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testZeroLatency(SelfCheckReport& report) {
    report.stepHeader(
        "2. ZERO LATENCY — the direct signal is not delayed; only the reverb tail lags (FR-SP-4)");
    constexpr std::int64_t kFrames = 9600;
    std::vector<float> impulse(2 * kFrames, 0.0f);
    // One frame at full scale on both channels, then silence. Any later output is therefore
    // reverb, and a delayed direct path would leave frame 0 short of 1.0.
    impulse[0] = impulse[1] = 1.0f;
    auto room = makeRoom(true, SpatialEnvironment::mediumRoom, 1.0, kFrames);
    const std::vector<float> out = processed(impulse, *room);
    check(report, std::fabs(out[0] - 1.0f) < 1e-6f && std::fabs(out[1] - 1.0f) < 1e-6f,
          "the direct impulse appears at frame 0, full amplitude (added direct-path latency = 0 "
          "samples / 0.0 ms)");
    // Stays empty if no left sample exceeds 1e-4. The scan starts at frame 1 because frame 0 holds
    // the direct impulse, and it ends at the first hit through the !onset condition.
    std::optional<std::int64_t> onset;
    for (std::int64_t frame = 1; frame < kFrames && !onset; ++frame)
        if (std::fabs(out[std::size_t(2 * frame)]) > 1e-4f)
            onset = frame;
    // Frame 0 is left out here as well; with the impulse included, the tail check would pass
    // without any reverb.
    const double tail = rms(out, 1, kFrames);
    if (onset)
        report.log(format("   reverb onset at frame %d (%.1f ms); tail RMS %.5f", int(*onset),
                          double(*onset) / kRate * 1000.0, tail));
    check(report, onset.has_value() && tail > 1e-5,
          "a reverb tail follows the (undelayed) direct sound");
}

// --- Step 3 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testEnvironment(SelfCheckReport& report) {
    report.stepHeader("3. ENVIRONMENT — bigger environments impart audibly MORE space (FR-SP-1/2)");
    const std::vector<float> input = burstThenSilence();
    std::vector<double> tails;
    for (const SpatialEnvironment environment : kEnvironments) {
        // A new room for each environment keeps one tail from running into the next measurement.
        // Input and intensity stay the same, so the environment is the one thing that varies.
        auto room = makeRoom(true, environment, 0.6, 60000);
        tails.push_back(tailOf(processed(input, *room)));
        report.log(format("   %s: tail RMS %.5f",
                          spatialEnvironmentTitle(environment).toUtf8().constData(), tails.back()));
    }
    // This floor is needed beside the rising check, which compares neighbours and would accept
    // five vanishingly small tails as long as they grew.
    check(report, tails.front() > 1e-5, "the smallest room still produces an audible reverb tail");
    check(report, strictlyRising(tails),
          "tail energy grows monotonically small room → cathedral (more space for bigger rooms)");
}

// --- Step 4 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testIntensity(SelfCheckReport& report) {
    report.stepHeader(
        "4. INTENSITY — the blend control scales the amount of space; 0 ⇒ none (FR-SP-2)");
    const std::vector<float> input = burstThenSilence();
    std::vector<double> tails;
    for (const double intensity : {0.0, 0.25, 0.5, 1.0}) {
        auto room = makeRoom(true, SpatialEnvironment::hall, intensity, 60000);
        tails.push_back(tailOf(processed(input, *room)));
        report.log(format("   intensity %.2f: tail RMS %.5f", intensity, tails.back()));
    }
    // An exact comparison works because the window holds zero input: a dry stage outputs zeros,
    // and their RMS is exactly 0. The rising check then also requires the tail at 0.25 to be above
    // zero.
    check(report, tails.front() == 0.0, "intensity 0 produces NO reverb tail (fully dry)");
    check(report, strictlyRising(tails), "tail energy increases monotonically with intensity");
}

// --- Step 5 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testStability(SelfCheckReport& report) {
    report.stepHeader("5. STABILITY — max room + full intensity on a sustained loud tone never "
                      "runs away (FR-SP-4)");
    constexpr std::int64_t kFrames = 144000;
    auto room = makeRoom(true, SpatialEnvironment::cathedral, 1.0, kFrames);
    const std::vector<float> out = processed(makeStereoTone(kFrames, 1.0f, 100.0), *room);
    const PeakScan scan = scanPeak(out);
    // Two windows of equal length, 12000 frames each, with their starts 36000 frames apart. The
    // later one runs to the end of the buffer, so a slow build-up shows as a ratio above 1.
    const double mid = rms(out, 96000, 108000);
    const double late = rms(out, 132000, 144000);
    // The guard avoids a division by zero. A NaN in mid also ends up as 0 here, so non-finite
    // output is left to the scan.finite check to report.
    const double growth = mid > 0.0 ? late / mid : 0.0;
    report.log(format("   peak |out| %.3f; mid RMS %.4f; late RMS %.4f; growth ×%.3f",
                      double(scan.peak), mid, late, growth));
    check(report, scan.finite,
          "output stays finite (no NaN/Inf) under 3 s of full-scale excitation at extremes");
    check(report, scan.peak < 50.0f,
          format("output stays bounded (peak %.2f — no runaway)", double(scan.peak)));
    // With a mid RMS of 0.80, a late RMS of 0.96 gives 1.2 and passes, while 1.04 gives 1.3 and
    // fails.
    check(report, growth < 1.25,
          format("the tail has SETTLED rather than growing (BIBO-stable; growth ×%.3f)", growth));
}

// --- Step 6 ------------------------------------------------------------------------------

void SpatialAudioSelfTest::testSmoothing(SelfCheckReport& report) {
    report.stepHeader(
        "6. SMOOTHING — a fast intensity sweep stays continuous (no zipper) (NFR-PERF)");
    // One room is kept for the whole sweep, so its smoothing and reverb state carry over from
    // block to block.
    SpatialEffect room(true, SpatialEnvironment::largeRoom, 0.5);
    room.prepare(2, kRate, 48000);
    room.reset();
    // A constant input has no steps of its own, so those found later come from the stage. The
    // warm-up takes the jump from silence to 0.5 and the first build-up, and its output is not
    // collected.
    std::vector<float> warmUp(2 * 48000, 0.5f);
    room.process(warmUp.data(), 48000, 2);
    std::vector<float> collected;
    for (const double target : {1.0, 0.0, 0.8, 0.2, 1.0, 0.0, 0.5}) {
        const double clamped = std::clamp(target, 0.0, 1.0);
        // Targets are recomputed when the value changes. Starting from 0.5, each entry in the list
        // differs from the one before it, so all seven passes do it.
        if (clamped != room.intensity) {
            room.intensity = clamped;
            room.updateTargets();
        }
        // Refilled on each pass because process() works in place. Joining the 256-frame blocks
        // into one buffer lets the step across a block border be measured too, which is where a
        // new target takes effect.
        std::vector<float> block(2 * 256, 0.5f);
        room.process(block.data(), 256, 2);
        collected.insert(collected.end(), block.begin(), block.end());
    }
    const float step = collected.size() < 3 ? 0.0f : eqcheck::maxChannelStep(collected, 0);
    report.log("   max per-sample step across 7 intensity changes = " +
               format("%.5f", double(step)));
    check(report, step < 0.05f,
          "a fast intensity sweep stays continuous (no zipper); max step " +
              format("%.5f", double(step)));
}

} // namespace tavrin::selfcheck
