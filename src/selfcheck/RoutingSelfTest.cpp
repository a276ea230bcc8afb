/*
 * Runs the routing sections in a fixed order and decides from two probes which of them can run.
 * The device section's result opens sections 5 and 6, and a UID lookup then opens 7 to 11.
 * Sections are passed in as callables, so the same sequence works with the real ones or with
 * substitutes. The shared report carries the verdict from the sections to the exit status.
 */
#include "selfcheck/RoutingSelfTest.h"

#include "routing/RoutingDriverSlots.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"

namespace tavrin::selfcheck {

namespace {
// An empty callable is recorded as a failure under its number, so a section left out cannot pass
// unnoticed.
void runSection(SelfCheckReport& report, const RoutingSelfTest::Section& section, int number) {
    if (section)
        return section(report);
    report.log("");
    report.fail("   [FAIL] section " + std::to_string(number) + " is not part of this build");
}

// Only logs and records no failure itself, so the verdict stays as the sections left it.
void installHint(SelfCheckReport& report, const char* headline) {
    report.log("");
    report.log(headline);
    report.log("       install it from Tavrin's Settings ▸ Driver (Install…),");
    report.log("     then re-run this self-test.");
}
} // namespace

QString RoutingSelfTest::reportPath(const QStringList& arguments) {
    return SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                          SelfCheckSandbox::temporaryFolder());
}

RoutingSelfTest::Sections RoutingSelfTest::sections() {
    // The deviceAnswers member is left empty here, which makes runSteps use its own UID lookup.
    Sections s;
    s.plan = &RoutingSelfTest::testPlan;
    s.matrix = &RoutingSelfTest::testMatrix;
    s.gateNull = &RoutingSelfTest::testGateNull;
    s.monitorEQ = &RoutingSelfTest::testMonitorEQ;
    s.quickSend = &RoutingSelfTest::testQuickSend;
    s.device = &RoutingSelfTest::testDevice;
    s.passThru = &RoutingSelfTest::testPassThru;
    s.liveRoute = &RoutingSelfTest::testLiveRoute;
    s.slotPool = &RoutingSelfTest::testSlotPool;
    s.multiDevice = &RoutingSelfTest::testMultiDevice;
    s.nChannel = &RoutingSelfTest::testNChannel;
    s.monitor = &RoutingSelfTest::testMonitor;
    s.virtualOut = &RoutingSelfTest::testVirtualOut;
    return s;
}

int RoutingSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardError);
    return run(arguments, report, sections());
}

int RoutingSelfTest::run(const QStringList& arguments, SelfCheckReport& report,
                         const Sections& sections) {
    runSteps(report, sections);
    report.finish(reportPath(arguments));
    return report.exitStatus();
}

void RoutingSelfTest::runSteps(SelfCheckReport& report, const Sections& sections) {
    report.title("Tavrin — Audio Routing self-test", kRuleLength);
    runSection(report, sections.plan, 1);
    runSection(report, sections.matrix, 2);
    runSection(report, sections.gateNull, 3);
    runSection(report, sections.monitorEQ, 12);
    runSection(report, sections.quickSend, 13);
    bool published = false;
    if (sections.device) {
        published = sections.device(report);
    } else {
        // The device section returns a bool and cannot go through runSection, so an empty section
        // is passed to log the failure as number 4. The flag stays false and sections 5 to 11 are
        // skipped.
        runSection(report, {}, 4);
    }
    if (!published) {
        installHint(report, "   ▲ Sections 5–11 skipped: install the updated driver first:");
    } else {
        runSection(report, sections.passThru, 5);
        runSection(report, sections.liveRoute, 6);
        const auto answers =
            sections.deviceAnswers ? sections.deviceAnswers : [](const std::string& uid) {
                return RoutingDriverSlots::translateUID(uid).has_value();
            };
        // One UID stands for the whole slot pool: if it does not resolve, sections 7 to 11 are
        // skipped together.
        if (!answers("TavrinMixDevice2_UID")) {
            installHint(
                report,
                "   ▲ Sections 7–11 skipped: the installed driver predates the Phase-3 slot pool.");
        } else {
            runSection(report, sections.slotPool, 7);
            runSection(report, sections.multiDevice, 8);
            runSection(report, sections.nChannel, 9);
            runSection(report, sections.monitor, 10);
            runSection(report, sections.virtualOut, 11);
        }
    }
    report.result(kRuleLength);
}

} // namespace tavrin::selfcheck
