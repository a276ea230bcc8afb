#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The per-channel equalizer's self-check ("--tavrin-separatelr-selftest"): the bare
/// effect on synthetic buffers (nulls, independent and isolated channels, per-channel
/// preamp, glide without zipper steps), the application state's link/unlink commands,
/// persistence through the state file, presets and tolerant decoding, and a live route
/// on the machine's output whose speakers are listened to per channel.
///
/// Steps 1 to 6, 8 and 9 in this order; a failing check never stops the run. Lines go
/// to standard error as they are logged; the report is written once after the verdict.
///
/// Threading: main thread; the live step waits in a nested event loop.
class SeparateLREQSelfTest : public SelfCheckSuite<SeparateLREQSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-separatelr-selftest";
    static constexpr const char* kReportFileName = "tavrin-separatelr-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void testNull(SelfCheckReport& report);
    static void testIndependence(SelfCheckReport& report);
    static void testIsolation(SelfCheckReport& report);
    static void testPreamp(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testLinkUnlink(SelfCheckReport& report);
    static void testPersistence(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
