#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The ten-band graphic equalizer's self-check ("--tavrin-adveq-selftest"): bit-exact
/// nulls, the gain each band applies against the analytic curve, the preamp and the
/// final limiter, glide without zipper steps, the equalizer stage's mutually exclusive
/// modes and bypass, the match-loudness and headroom-guard trims as the application
/// computes them, persistence with the basic/advanced mappings, and a live run on the
/// machine's output whose speakers are listened to.
///
/// Steps 1 to 5, the match-loudness group, the headroom-guard group, step 6 and the
/// live step 7, in this order; a failing check never stops the run. Lines go to
/// standard error as they are logged; the report is written once after the verdict.
///
/// Threading: main thread; the live step waits in a nested event loop.
class AdvancedEQSelfTest : public SelfCheckSuite<AdvancedEQSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-adveq-selftest";
    static constexpr const char* kReportFileName = "tavrin-adveq-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void testNull(SelfCheckReport& report);
    static void testBandTargeting(SelfCheckReport& report);
    static void testPreampLimiter(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testModeHost(SelfCheckReport& report);
    static void testMatchLoudness(SelfCheckReport& report);
    static void testHeadroomGuard(SelfCheckReport& report);
    static void testPersistence(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
