#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <memory>

namespace tavrin {
class AutoEQCatalog;
}

namespace tavrin::selfcheck {

/// The headphone presets self-check ("--tavrin-headphone-selftest"): the carried
/// correction catalogue loads with its credit and licence, its search finds models fast
/// and ranks an exact name first, a catalogue curve converted to the 10-band equalizer
/// stays close to the source and is heard through the real processing, the carried
/// preamp tames boosts while the last limiter keeps the result under full scale, a
/// correction applied to the application replaces the equalizer or lands as a layer
/// underneath it, and a running engine takes a correction without stopping.
///
/// Steps 1–4, 6, 8, then 7 (live); a failing check never stops the run. Lines go to
/// standard error as they are logged.
///
/// Threading: main thread; the live step waits in a nested event loop.
class HeadphonePresetsSelfTest : public SelfCheckSuite<HeadphonePresetsSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-headphone-selftest";
    static constexpr const char* kReportFileName = "tavrin-headphone-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    using Catalog = std::shared_ptr<const AutoEQCatalog>;
    static Catalog checkCatalog(SelfCheckReport& report);
    static void checkSearch(SelfCheckReport& report, const Catalog& catalog);
    static void checkConverter(SelfCheckReport& report, const Catalog& catalog);
    static void checkPreampClip(SelfCheckReport& report, const Catalog& catalog);
    static void checkApplyReplace(SelfCheckReport& report, const Catalog& catalog);
    static void checkCorrectionLayer(SelfCheckReport& report, const Catalog& catalog);
    static void checkLiveRoute(SelfCheckReport& report, const Catalog& catalog);
};

} // namespace tavrin::selfcheck
