#pragma once

#include "selfcheck/SelfCheckReport.h"

#include <QString>
#include <QStringList>

namespace tavrin::selfcheck {

/// The rules behind the user's sidebar layout and colour theme ("--tavrin-ui-selftest"):
/// any saved order becomes a complete, duplicate-free module list; hiding, showing,
/// reordering and resetting modules survive a relaunch; custom accents are pushed to a
/// legible contrast (more strongly with Increase Contrast); partial or version-less
/// saved data decodes to safe defaults; and the floating meter panel keeps the analysis
/// hub's viewer counts balanced.
///
/// Standard-output report: checks "  [PASS] name" plus "  (detail)" when there is one;
/// the report file is written once at the end and nothing follows it. Every step's
/// header is underlined with one "-" per character. A failed check never stops a step.
///
/// Threading: main thread; the application states and the panel are made and used there.
class CustomizationSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-ui-selftest";
    static constexpr const char* kReportFileName = "tavrin-ui-selftest.txt";
    static constexpr int kRuleLength = 54;

    static int run(const QStringList& arguments);
    static int run(const QStringList& arguments, SelfCheckReport& report);
    static void runSteps(SelfCheckReport& report);
    static QString reportPath(const QStringList& arguments);

    static void checkRegistry(SelfCheckReport& report);
    static void checkVisibilityPersistence(SelfCheckReport& report);
    static void checkContrastClamp(SelfCheckReport& report);
    static void checkTolerantDecode(SelfCheckReport& report);
    static void checkOverlayRegistration(SelfCheckReport& report);

    /// The contrast of a custom accent, resolved for a scheme, against that scheme's
    /// window background (luminance 0.02 dark, 1.0 light).
    static double accentContrast(bool dark, bool increaseContrast, double r, double g, double b,
                                 double a);
    /// The 3:1 and 4.5:1 floors with a margin of one millionth for rounding.
    static bool meetsFloor(double ratio, bool increaseContrast);

    /// Fresh fixture names in the suite's private temporary folder.
    static QString freshStateFile();
    static QString freshPresetsFolder();
};

} // namespace tavrin::selfcheck
