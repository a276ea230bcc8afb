#pragma once

#include "selfcheck/SelfCheckReport.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The recording self-check ("--tavrin-recording-selftest"): the format policy (rate
/// caps, six formats), the volume stage's record mirror (gated, bit-exact, transparent,
/// mono duplicated to both sides), the writer draining the mirror into an MP3 while the
/// chain keeps producing (every frame written, nothing clipped or dropped, a file that
/// decodes at 48 kHz and lasts about a second), and a round trip through every format.
///
/// Four steps in order; a failing check never stops the run. Lines go to standard
/// output as they are logged; the report is written once after the verdict.
///
/// Threading: main thread; the writer runs on its own thread and is waited for.
class RecordingSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-recording-selftest";
    static constexpr const char* kReportFileName = "tavrin-recording-selftest.txt";
    static constexpr int kRuleLength = 41;

    static int run(const QStringList& arguments);
    static void runSteps(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
