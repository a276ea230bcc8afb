#pragma once

#include "selfcheck/SelfCheckReport.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace tavrin::selfcheck {

/// The runner of the routing self-check ("--tavrin-routing-selftest"): the order of
/// its numbered sections, the rules that skip the sections needing the plug-in's mix
/// device or its slot pool, the report and the exit status. The sections themselves
/// are handed in; each logs through the report and clears its verdict on failure.
///
/// Order: 1 plan, 2 matrix, 3 gate and null, 12 monitor EQ, 13 quick send, 4 device.
/// Without the mix device, sections 5 to 11 are skipped with the install hint (section
/// 4 has recorded the failure). Otherwise 5 pass-through and 6 live route run; without
/// a device answering to "TavrinMixDevice2_UID", 7 to 11 are skipped with the hint;
/// else 7 slot pool, 8 multiple devices, 9 N channels, 10 monitor, 11 virtual output.
/// A section that is not given counts as a failure, never as a pass.
///
/// Threading: main thread; the live sections may wait in a nested event loop.
class RoutingSelfTest {
public:
    static constexpr const char* kSwitch = "--tavrin-routing-selftest";
    static constexpr const char* kReportFileName = "tavrin-routing-selftest.txt";
    static constexpr int kRuleLength = 48;

    using Section = std::function<void(SelfCheckReport&)>;
    struct Sections {
        Section plan, matrix, gateNull, monitorEQ, quickSend;
        /// Whether the plug-in's mix device is published.
        std::function<bool(SelfCheckReport&)> device;
        Section passThru, liveRoute, slotPool, multiDevice, nChannel, monitor, virtualOut;
        /// Whether a device answers to a UID (the slot-pool probe); by default the
        /// audio server's own translation.
        std::function<bool(const std::string&)> deviceAnswers;
    };

    /// The sections of this build, each driving the real services.
    static Sections sections();
    /// Runs the suite with its own recorder and the sections of this build.
    static int run(const QStringList& arguments);
    static int run(const QStringList& arguments, SelfCheckReport& report, const Sections& sections);
    static void runSteps(SelfCheckReport& report, const Sections& sections);
    static QString reportPath(const QStringList& arguments);

    // Sections without audio hardware: the routing engine's pure parts and the state.
    static void testPlan(SelfCheckReport& report);
    static void testMatrix(SelfCheckReport& report);
    static void testGateNull(SelfCheckReport& report);
    static void testMonitorEQ(SelfCheckReport& report);
    static void testQuickSend(SelfCheckReport& report);
    // Sections on the plug-in's devices.
    static bool testDevice(SelfCheckReport& report);
    static void testSlotPool(SelfCheckReport& report);
    // Sections that play audio in real time.
    static void testPassThru(SelfCheckReport& report);
    static void testLiveRoute(SelfCheckReport& report);
    static void testMultiDevice(SelfCheckReport& report);
    static void testNChannel(SelfCheckReport& report);
    static void testMonitor(SelfCheckReport& report);
    static void testVirtualOut(SelfCheckReport& report);
};

} // namespace tavrin::selfcheck
