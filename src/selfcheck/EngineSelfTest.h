#pragma once

#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckReport.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

namespace tavrin {
class DriftResampler;
}

namespace tavrin::selfcheck {

/// The audio engine's self-check ("--tavrin-engine-selftest"): the building blocks one
/// by one (an empty chain is bit-transparent, a gain stage really processes, the ring
/// keeps order and counts under- and overruns, the drift resampler and its controller),
/// then the engine itself on the machine's default output (the default-output router
/// and the route marker, a tone played live, the silence watchdog, low-latency mode).
///
/// Eight numbered steps, in order; a failing check never stops the run. Lines go to
/// standard error as they are logged; the report file is written once after the
/// verdict. The steps honour "--tavrin-selftest-only": a step left out logs that it
/// was not selected and records no check.
///
/// Live steps make an AudioEngine of their own, start it directly on the default output
/// (the system default is never changed), judge the flow by the ring's counters, and
/// stop it before they end. A live step whose start fails records that failure and
/// ends; nothing it did not measure is printed as passing.
///
/// Threading: main thread; the waits of the live steps run a nested event loop, so
/// timers, listeners and main-queue work go on meanwhile.
class EngineSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-engine-selftest";
    static constexpr const char* kReportFileName = "tavrin-engine-selftest.txt";
    static constexpr int kRuleLength = 48;

    /// Runs every step, writes the report and returns the exit status (0 when every
    /// check passed, else 1). The caller ends the process with it.
    static int run(const QStringList& arguments);
    /// The same with a recorder of the caller's (tests).
    static int run(const QStringList& arguments, SelfCheckReport& report);
    /// Title, the steps the filter selects, verdict.
    static void runSteps(SelfCheckReport& report, const StepFilter& filter);
    static QString reportPath(const QStringList& arguments);

    /// Interleaved stereo: left = sin(i·2π·440/48000)·0.7 + fmod(i, 100)·0.0003,
    /// right = sin(i·2π·660/48000)·0.5, computed in double, stored as float.
    static std::vector<float> makeNullSignal(int frames);

    static void testNull(SelfCheckReport& report);
    static void testGain(SelfCheckReport& report);
    static void testRing(SelfCheckReport& report);
    static void testRouter(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
    static void testWatchdog(SelfCheckReport& report);
    static void testDriftResampler(SelfCheckReport& report);
    static void testLowLatency(SelfCheckReport& report);

    struct DriftSimulationResult {
        std::int64_t minFill = 0;
        std::int64_t maxFill = 0;
        bool sawNaN = false;
        std::int64_t transitions = 0;
        double offset = 0;
    };
    /// The engine's drift controller law replayed over 12000 blocks of 512 frames
    /// against a producer running `drift` fast, at base ratio `rhoBase`.
    static DriftSimulationResult simulateDrift(bool usePI, double rhoBase, double drift);
    /// THD+N in dB of a Hann-windowed block (n a power of two, at least 32; else 0).
    static double thdnDB(std::span<const float> samples, double sampleRate, double frequency);
    /// The ratio that lands the resampler's phase on a whole input frame after one
    /// block of `blockFrames` (a phase already whole is snapped to exactly 0).
    static double lockRho(DriftResampler& resampler, std::int64_t blockFrames);
    /// One step of the controller from a fresh integrator: the ratio asked for a
    /// relative fill error `e` (error / target) at base ratio `rhoBase`.
    static double controllerRatio(double e, double rhoBase);
};

} // namespace tavrin::selfcheck
