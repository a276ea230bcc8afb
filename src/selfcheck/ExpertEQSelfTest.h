#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The parametric equalizer's self-check ("--tavrin-expert-selftest"): nulls, every
/// filter type and a combined curve against the analytic response, preamp and limiter,
/// glide without zipper steps, band solo/bypass/cap, filter-text interchange, the live
/// spectrum analyser, a live route driven through an isolated application state (its
/// speakers listened to), persistence and mode seeding, and a throughput floor of the
/// heaviest equalizer stack at 192 kHz.
///
/// Steps 1 to 7, then 9 (spectrum) and 10 (live route), then 11 and 12; a failing check
/// never stops the run. Lines go to standard error as they are logged; the report is
/// written once after the verdict.
///
/// Threading: main thread; the live steps wait in a nested event loop.
class ExpertEQSelfTest : public SelfCheckSuite<ExpertEQSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-expert-selftest";
    static constexpr const char* kReportFileName = "tavrin-expert-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void testNullBypass(SelfCheckReport& report);
    static void testFilterTypes(SelfCheckReport& report);
    static void testCombinedCurve(SelfCheckReport& report);
    static void testPreampLimiter(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testBands(SelfCheckReport& report);
    static void testInterop(SelfCheckReport& report);
    static void testSpectrum(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
    static void testPersistence(SelfCheckReport& report);
    static void testThroughput(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
