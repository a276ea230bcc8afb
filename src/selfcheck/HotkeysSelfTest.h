#pragma once

#include "selfcheck/SelfCheckReport.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The global hotkeys' self-check ("--tavrin-hotkeys-selftest"): the stored model
/// round-trips and is cleaned when read, one combination belongs to one action, the
/// display strings and the usability rule, bindings survive a relaunch, a real
/// registration with the machine's hot-key service is dispatched and removed, and the
/// actions a hot key runs (preset cycling, equalizer toggle) do what they say.
///
/// Seven steps in order; a failing check never stops the run. Lines go to standard
/// output as they are logged; the report is written once after the verdict. The live
/// step names the hot-key service it registered with (X11 or the simulated machine's).
///
/// Threading: main thread.
class HotkeysSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-hotkeys-selftest";
    static constexpr const char* kReportFileName = "tavrin-hotkeys-selftest.txt";
    static constexpr int kRuleLength = 46;

    static int run(const QStringList& arguments);
    static void runSteps(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
