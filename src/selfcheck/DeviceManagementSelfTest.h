#pragma once

#include "selfcheck/SelfCheckReport.h"
#include "selfcheck/SelfCheckSuite.h"

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace tavrin {
class DeviceManager;
}

namespace tavrin::selfcheck {

/// The device management self-check ("--tavrin-device-selftest"): the device list and
/// its capabilities (a device plugged in and pulled out included, and the hardware volume
/// and mute Tavrin writes as the audio server's own tools show them), honest sample
/// rates, settings remembered per device UID, the software volume and balance law, the
/// output-change notices, each channel heard on its own side of the speakers, and a
/// running bridge moved live between outputs (or falling back when its preferred output
/// is gone).
///
/// Steps 1, 1b, 2, 3 and 4 need no sound; step 5 plays a quiet tone on a real output.
/// A failing check never stops the run.
///
/// Threading: main thread; step 5 waits in a nested event loop.
class DeviceManagementSelfTest : public SelfCheckSuite<DeviceManagementSelfTest> {
public:
    static constexpr const char* kSwitch = "--tavrin-device-selftest";
    static constexpr const char* kReportFileName = "tavrin-device-selftest.txt";
    static constexpr int kRuleLength = 48;

    static void runSteps(SelfCheckReport& report);

    static void stepEnumeration(SelfCheckReport& report);
    /// Within step 1: an output plugged in and pulled out is noticed by the device list
    /// within a second, and a volume and a mute Tavrin writes onto it read back from the
    /// audio server's own tools (SKIP where the machine has none).
    static void checkHotPlug(SelfCheckReport& report, const DeviceManager& manager);
    static void stepSampleRates(SelfCheckReport& report);
    static void stepPerDeviceSettings(SelfCheckReport& report);
    static void stepVolumeBalance(SelfCheckReport& report);
    static void stepChangeEvents(SelfCheckReport& report);
    static void stepLiveSwitch(SelfCheckReport& report);

    /// "[48 kHz, 44.1 kHz]": each rate in kHz, whole or with one decimal.
    static std::string rateTableText(const std::vector<double>& rates);
    /// True when the table equals its own ascending sort.
    static bool isSortedAscending(const std::vector<double>& rates);
    /// True when some entry lies strictly less than 0.5 Hz from `rate`, or the table is
    /// empty.
    static bool rateIsListed(double rate, const std::vector<double>& rates);
};

} // namespace tavrin::selfcheck
