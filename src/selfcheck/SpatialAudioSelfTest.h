#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavrin::selfcheck {

/// The spatial audio self-check ("--tavrin-spatial-selftest"): the room reverb on bare
/// buffers (nulls, zero added latency, room size and intensity ordering, stability at
/// the extremes, a zipper-free intensity sweep), the headphone crossfeed and the
/// speaker crosstalk canceller, their mutual exclusion in the settings and the engine,
/// persistence through the state file and presets, and a live route on the machine's
/// output while the room is swept.
///
/// Steps 1 to 6, the crossfeed and crosstalk sections, then steps 8 and 9; a failing
/// check never stops the run. Lines go to standard error as they are logged.
///
/// Threading: main thread; the live step waits in a nested event loop.
class SpatialAudioSelfTest : public SelfCheckSuite<SpatialAudioSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-spatial-selftest";
    static constexpr const char* kReportFileName = "tavrin-spatial-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void testNull(SelfCheckReport& report);
    static void testZeroLatency(SelfCheckReport& report);
    static void testEnvironment(SelfCheckReport& report);
    static void testIntensity(SelfCheckReport& report);
    static void testStability(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testCrossfeed(SelfCheckReport& report);
    static void testCrosstalk(SelfCheckReport& report);
    static void testPersistence(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
};

namespace spatialcheck {

/// Root mean square over both channels of frames [max(first, 0), min(end, frames)); 0
/// when the range is empty. Any non-finite sample makes it non-finite.
double rms(std::span<const float> interleavedStereo, std::int64_t firstFrame,
           std::int64_t endFrame);

/// Each value strictly greater than the one before it (a NaN never is).
bool strictlyRising(const std::vector<double>& values);

/// The largest |sample| before the first non-finite one, and whether every sample was
/// finite.
struct PeakScan {
    float peak = 0.0f;
    bool finite = true;
};
PeakScan scanPeak(std::span<const float> samples);

/// The shortest decimal text that reads back as the same single-precision value.
std::string shortestFloat(float value);

} // namespace spatialcheck

} // namespace tavrin::selfcheck
