#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>

namespace tavrin {
class BasicEQEffect;
}

namespace tavrin::selfcheck {

/// The three-knob equalizer's self-check ("--tavrin-eq-selftest"): a flat or
/// bypassed equalizer is bit-transparent, the filter designs meet their analytic
/// responses, each knob lifts its own region through the real processing, fast changes
/// glide without zipper steps, bypass returns to bit-exact dry audio, the settings
/// survive the state file, and the equalizer of a running engine is driven live while
/// the output device's speakers are listened to.
///
/// Seven numbered steps in order; a failing check never stops the run. Lines go to
/// standard error as they are logged; the report is written once after the verdict.
///
/// Threading: main thread; the live step waits in a nested event loop.
class BasicEQSelfTest : public SelfCheckSuite<BasicEQSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-eq-selftest";
    static constexpr const char* kReportFileName = "tavrin-eq-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    /// Gain in dB of the equalizer at one frequency: a 65536-frame 0.25 sine through the
    /// freshly prepared (settled) equalizer, left-channel RMS of the last half.
    static double measuredGainDB(BasicEQEffect& eq, double frequency);

    static void testFlatNull(SelfCheckReport& report);
    static void testCoefficients(SelfCheckReport& report);
    static void testBandTargeting(SelfCheckReport& report);
    static void testSmoothing(SelfCheckReport& report);
    static void testBypass(SelfCheckReport& report);
    static void testPersistence(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
