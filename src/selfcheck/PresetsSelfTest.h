#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

namespace tavrin::selfcheck {

/// The presets' self-check ("--tavrin-presets-selftest"): capture and apply through
/// the module table give back the live equalizer exactly, a saved preset and the active
/// pointer survive a relaunch, the modified mark follows unsaved edits, an older preset
/// file migrates forward without losing a value, an exported preset imported on a second
/// profile reproduces the sound, and rename and delete reach the disk.
///
/// Six steps in order, each on temporary profiles of its own that it removes; a failing
/// check never stops the run. Lines go to standard error as they are logged.
///
/// Threading: main thread.
class PresetsSelfTest : public SelfCheckSuite<PresetsSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-presets-selftest";
    static constexpr const char* kReportFileName = "tavrin-presets-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
