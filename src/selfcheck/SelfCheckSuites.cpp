/*
 * Finds the suite that belongs to a command-line switch and runs it. Both public functions look
 * the switch up in one constant table through find(), so they agree on which suites exist. A run
 * first makes sure the audio machine is live, then calls the suite's function and hands back its
 * exit status, or 1 when the suite ends in a standard exception.
 */
#include "selfcheck/SelfCheckSuites.h"

#include "platform/audio/AudioServer.h"
#include "selfcheck/AUHostingSelfTest.h"
#include "selfcheck/AdvancedEQSelfTest.h"
#include "selfcheck/AppMixerSelfTest.h"
#include "selfcheck/AudioSourcesSelfTest.h"
#include "selfcheck/BasicEQSelfTest.h"
#include "selfcheck/CATapSpike.h"
#include "selfcheck/CustomizationSelfTest.h"
#include "selfcheck/DeviceManagementSelfTest.h"
#include "selfcheck/DriverSharedMemorySelfTest.h"
#include "selfcheck/EngineSelfTest.h"
#include "selfcheck/ExpertEQSelfTest.h"
#include "selfcheck/HeadphonePresetsSelfTest.h"
#include "selfcheck/HotkeysSelfTest.h"
#include "selfcheck/MeasurementSelfTest.h"
#include "selfcheck/OnboardingSelfTest.h"
#include "selfcheck/PresetsSelfTest.h"
#include "selfcheck/RecordingSelfTest.h"
#include "selfcheck/RoutingSelfTest.h"
#include "selfcheck/SeparateLREQSelfTest.h"
#include "selfcheck/SettingsLifecycleSelfTest.h"
#include "selfcheck/SpatialAudioSelfTest.h"
#include "selfcheck/SuperPresetsSelfTest.h"
#include "selfcheck/TapCaptureSelfTest.h"
#include "selfcheck/VolumeBalanceSelfTest.h"
#include "selfcheck/VolumeKeysSelfTest.h"

#include <cstdio>
#include <exception>

namespace tavrin::selfcheck {

namespace {
// Suites play in real time: a machine that is still stepped starts running.
void ensureLiveMachine() {
    // The server is asked for on each run, and a machine that is already live is left as it is, so
    // running several suites in one process starts it only when needed.
    auto& machine = platform::audio::AudioServer::current().machineControl();
    if (!machine.isLive())
        machine.startLive();
}

// One table entry. The function is a plain pointer, so a suite offers a static function with this
// exact signature; the type also picks the right overload where a class has several, as
// SelfCheckSuite does with run. The switch text is not copied and must last as long as the table.
struct Suite {
    const char* selfCheckSwitch;
    int (*run)(const QStringList&);
};

// An entry here is all that has() and run() need to know a suite. Switches should be distinct,
// because the search stops at the first match. TapCaptureSelfTest appears twice: its second switch
// leads to holdMuteChild instead of run.
constexpr Suite kSuites[] = {
    {EngineSelfTest::kSwitch, &EngineSelfTest::run},
    {BasicEQSelfTest::kSwitch, &BasicEQSelfTest::run},
    {AdvancedEQSelfTest::kSwitch, &AdvancedEQSelfTest::run},
    {ExpertEQSelfTest::kSwitch, &ExpertEQSelfTest::run},
    {SeparateLREQSelfTest::kSwitch, &SeparateLREQSelfTest::run},
    {RoutingSelfTest::kSwitch, &RoutingSelfTest::run},
    {OnboardingSelfTest::kSwitch, &OnboardingSelfTest::run},
    {HotkeysSelfTest::kSwitch, &HotkeysSelfTest::run},
    {PresetsSelfTest::kSwitch, &PresetsSelfTest::run},
    {AUHostingSelfTest::kSwitch, &AUHostingSelfTest::run},
    {RecordingSelfTest::kSwitch, &RecordingSelfTest::run},
    {MeasurementSelfTest::kSwitch, &MeasurementSelfTest::run},
    {HeadphonePresetsSelfTest::kSwitch, &HeadphonePresetsSelfTest::run},
    {DriverSharedMemorySelfTest::kSwitch, &DriverSharedMemorySelfTest::run},
    {CustomizationSelfTest::kSwitch, &CustomizationSelfTest::run},
    {DeviceManagementSelfTest::kSwitch, &DeviceManagementSelfTest::run},
    {AppMixerSelfTest::kSwitch, &AppMixerSelfTest::run},
    {AudioSourcesSelfTest::kSwitch, &AudioSourcesSelfTest::run},
    {TapCaptureSelfTest::kSwitch, &TapCaptureSelfTest::run},
    {TapCaptureSelfTest::kHoldMuteSwitch, &TapCaptureSelfTest::holdMuteChild},
    {CATapSpike::kSwitch, &CATapSpike::run},
    {SettingsLifecycleSelfTest::kSwitch, &SettingsLifecycleSelfTest::run},
    {SpatialAudioSelfTest::kSwitch, &SpatialAudioSelfTest::run},
    {VolumeBalanceSelfTest::kSwitch, &VolumeBalanceSelfTest::run},
    {SuperPresetsSelfTest::kSwitch, &SuperPresetsSelfTest::run},
    {VolumeKeysSelfTest::kSwitch, &VolumeKeysSelfTest::run},
};

// The comparison is exact and case-sensitive, over the whole switch. The pointer refers into the
// constant table, so it stays valid for the whole program and nobody frees it.
const Suite* find(const QString& selfCheckSwitch) {
    for (const Suite& suite : kSuites)
        if (selfCheckSwitch == QLatin1String(suite.selfCheckSwitch))
            return &suite;
    return nullptr;
}
} // namespace

bool SelfCheckSuites::has(const QString& selfCheckSwitch) {
    return find(selfCheckSwitch) != nullptr;
}

std::optional<int> SelfCheckSuites::run(const QString& selfCheckSwitch,
                                        const QStringList& arguments) {
    const Suite* suite = find(selfCheckSwitch);
    // An unknown switch returns before the machine is touched, and the empty optional keeps it
    // apart from a suite that ran and returned 0 or 1.
    if (suite == nullptr)
        return std::nullopt;
    // This comes before the try block, so an exception thrown while starting the machine reaches
    // the caller.
    ensureLiveMachine();
    try {
        return suite->run(arguments);
    } catch (const std::exception& error) {
        // A suite that could not finish has not passed.
        std::fprintf(stderr, "\nThe self-check stopped: %s\n", error.what());
        // The same status that SelfCheckReport::exitStatus() gives for a failed check, so callers
        // treat both alike.
        return 1;
    }
}

} // namespace tavrin::selfcheck
