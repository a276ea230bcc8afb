#pragma once

#include "features/measurement/MeasurementSession.h"
#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <vector>

namespace tavrin::selfcheck {

/// The room measurement self-check ("--tavrin-measure-selftest"): the sweep and its
/// inverse deconvolve to a concentrated impulse at the sweep's level, the pipeline gives
/// back a known filter's magnitude, the automatic fit reaches its target within its
/// limits, a fitted correction lands in the correction layer and survives the filter
/// text export and import, the decay map follows a resonator's analytic decay, and a
/// real measurement plays its sweep through the engine (around the user's own curve) on
/// the speakers, both channels, and records the microphone, never asking for access:
/// where the audio server knows the room between them, the take must show that room.
///
/// Six steps in order; a failing check never stops the run. Lines go to standard error
/// as they are logged; the report is written once after the verdict.
///
/// Threading: main thread; the capture step waits in a nested event loop.
class MeasurementSelfTest : public SelfCheckSuite<MeasurementSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-measure-selftest";
    static constexpr const char* kReportFileName = "tavrin-measure-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    /// A log-Gaussian bump of the synthetic room: `heightDB` at `centerHz`, `width` in
    /// natural-log units of frequency.
    struct Mode {
        double heightDB;
        double centerHz;
        double width;
    };
    /// The sum of the bumps on the measurement grid, normalised to the 200–2000 Hz mean.
    static std::vector<double> roomResponse(const std::vector<Mode>& modes);
    /// The biquad's impulse response, 16384 samples, run in double precision.
    static std::vector<float> impulseResponse(double b0, double b1, double b2, double a1,
                                              double a2);

    static void sweepStep(SelfCheckReport& report);
    static void pipelineStep(SelfCheckReport& report);
    static void fitStep(SelfCheckReport& report);
    static void roundTripStep(SelfCheckReport& report);
    static void decayStep(SelfCheckReport& report);
    static void liveCaptureStep(SelfCheckReport& report);
    /// Judges a live take against the room the audio server says the microphone is in
    /// (the direct sound's level from `playedDB`, the speakers' peak, the reflections'
    /// delays and levels, nothing stray, the response); a real room only by its impulse.
    static void judgeTake(SelfCheckReport& report, const MeasurementTake& take,
                          const MeasurementState& settings, const MeasurementSession::Input& input,
                          platform::audio::AudioObjectID output, double playedDB);
};

} // namespace tavrin::selfcheck
