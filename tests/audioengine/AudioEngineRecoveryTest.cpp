/*
 * Checks what a launch does after a run that never gave the outputs back:
 * AudioEngine::recoverFromUncleanExit() reads the RouteMarker, restores the defaults it can and
 * returns a sentence about it, or nothing. One test runs a table of markers and machines, one
 * covers a missing and an unreadable marker, and one lets an engine write the marker itself before
 * its process ends. The marker is a file and outlives both server and engine, so each test has to
 * account for it at its end.
 */
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "devices/RouteMarker.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;

namespace {

using ::tavrin::test::kHeadsetUID;
using ::tavrin::test::kSpeakersUID;

using ::tavrin::platform::audio::globalAddress;

DeviceDescription recoveryOutput(const char* uid, const char* name) {
    DeviceDescription d;
    d.uid = uid;
    d.name = name;
    d.outputChannels = 2;
    return d;
}

void setDefault(SimulatedAudioServer& server, std::uint32_t selector, AudioObjectID device) {
    server.forcePropertyValue(kSystemObject, globalAddress(selector), PropertyValue::u32(device));
}

// Defaults are compared by UID because the table below is written before any server, and thus any
// device ID, exists. No readable default gives nullopt.
std::optional<std::string> defaultUID(std::uint32_t selector) {
    const auto device = defaultDevice(selector);
    return device ? deviceUID(*device) : std::nullopt;
}

} // namespace

TEST(AudioEngineRecoveryTest, TheMarkerGivesTheOutputsBackAsFarAsTheDevicesAllow) {
    // One row: the marker found at launch, what happened to the machine meanwhile, and the
    // outcome. A report of nullopt means that recovery had nothing to say, not that both outputs
    // stayed as they were.
    struct Case {
        const char* name;
        RouteMarker marker;
        /// Runs on a machine with speakers, headset and the plug-in holding both defaults.
        std::function<void(SimulatedAudioServer&)> change;
        std::optional<std::string> report;
        std::optional<std::string> outputAfter;
        std::optional<std::string> alertsAfter;
    };
    // The fields are the previous default, the device routed to and the previous system-sounds
    // output. Where the last is missing, system sounds are expected to follow the restored default
    // output.
    const RouteMarker marker{kHeadsetUID, kPluginDeviceUID, std::nullopt};
    // Here system sounds had an output of their own, the speakers, and must return there while the
    // default returns to the headset.
    const RouteMarker withAlerts{kHeadsetUID, kPluginDeviceUID, std::string(kSpeakersUID)};
    const Case cases[] = {
        {"previous output present", marker, [](SimulatedAudioServer&) {},
         "Recovered from an unclean exit: restored default output to Headset.", kHeadsetUID,
         kHeadsetUID},
        {"previous system-sounds output is restored on its own", withAlerts,
         [](SimulatedAudioServer&) {},
         "Recovered from an unclean exit: restored default output to Headset.", kHeadsetUID,
         kSpeakersUID},
        {"previous output unplugged", withAlerts,
         [](SimulatedAudioServer& s) { s.removeDevice(kHeadsetUID); },
         "Recovered from an unclean exit: previous device gone, restored to Speakers.",
         kSpeakersUID, kSpeakersUID},
        {"previous output without a name", marker,
         [](SimulatedAudioServer& s) {
             // The same UID comes back without a name, so the device is still found and the report
             // falls back on the UID.
             s.removeDevice(kHeadsetUID);
             auto nameless = recoveryOutput(kHeadsetUID, "");
             nameless.name.reset();
             s.addDevice(nameless);
         },
         "Recovered from an unclean exit: restored default output to USBHeadset_UID.", kHeadsetUID,
         kHeadsetUID},
        {"only virtual devices remain", marker,
         [](SimulatedAudioServer& s) {
             // With both real outputs gone there is nothing to restore to: the defaults stay on
             // the plug-in's device, yet the marker is used up all the same.
             s.removeDevice(kHeadsetUID);
             s.removeDevice(kSpeakersUID);
         },
         std::nullopt, kPluginDeviceUID, kPluginDeviceUID},
        {"the user moved the default output meanwhile", marker,
         [](SimulatedAudioServer& s) {
             // The default output no longer sits on the routed device, so the user's choice stands
             // and nothing is reported. System sounds are still there and do go back, to the
             // headset.
             setDefault(s, kPropertyDefaultOutputDevice, s.deviceID(kSpeakersUID));
         },
         std::nullopt, kSpeakersUID, kHeadsetUID},
        {"the previous output is the virtual device itself",
         RouteMarker{kPluginDeviceUID, kPluginDeviceUID, std::nullopt},
         [](SimulatedAudioServer&) {},
         "Recovered from an unclean exit: previous device gone, restored to Speakers.",
         kSpeakersUID, kSpeakersUID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server per row, since the rows remove and replace devices.
        test::ScopedAudioServer server;
        server->addDevice(recoveryOutput(kSpeakersUID, "Speakers"));
        server->addDevice(recoveryOutput(kHeadsetUID, "Headset"));
        server->installPlugin();
        const auto plugin = server->deviceID(kPluginDeviceUID);
        setDefault(*server, kPropertyDefaultOutputDevice, plugin);
        setDefault(*server, kPropertyDefaultSystemOutputDevice, plugin);
        // The change runs after both defaults were put on the plug-in's device, so a row can move
        // one away again. The marker is written last, just before the recovery that reads it.
        c.change(*server);
        c.marker.write();

        EXPECT_EQ(AudioEngine::recoverFromUncleanExit(), c.report);
        EXPECT_EQ(defaultUID(kPropertyDefaultOutputDevice), c.outputAfter);
        EXPECT_EQ(defaultUID(kPropertyDefaultSystemOutputDevice), c.alertsAfter);
        // This holds for the rows without a report as well.
        EXPECT_FALSE(QFile::exists(RouteMarker::fileURL())) << "a decoded marker is used once";
    }
}

TEST(AudioEngineRecoveryTest, WithoutAUsableMarkerNothingIsTouched) {
    test::ScopedAudioServer server;
    const auto speakers = server->addDevice(recoveryOutput(kSpeakersUID, "Speakers"));
    server->installPlugin();
    const auto plugin = server->deviceID(kPluginDeviceUID);
    setDefault(*server, kPropertyDefaultOutputDevice, plugin);
    // A marker from an earlier test would be acted on here, so the first half starts by removing
    // any.
    RouteMarker::remove();
    EXPECT_FALSE(AudioEngine::recoverFromUncleanExit());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);

    QFile file(RouteMarker::fileURL());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file that does not decode counts as no marker: no output is touched and, unlike a decoded
    // one, it stays on disk. The test therefore removes it itself.
    file.write("{not json");
    file.close();
    EXPECT_FALSE(AudioEngine::recoverFromUncleanExit());
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);
    EXPECT_TRUE(QFile::exists(RouteMarker::fileURL())) << "left for a later launch";
    RouteMarker::remove();
    (void)speakers;
}

TEST(AudioEngineRecoveryTest, AMarkerLeftByAKilledEngineRestoresTheOutputAtTheNextLaunch) {
    permissions::resetSimulated();
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    test::ScopedAudioServer server;
    const auto speakers = server->addDevice(recoveryOutput(kSpeakersUID, "Speakers"));
    server->addDevice(recoveryOutput(kHeadsetUID, "Headset"));
    server->installPlugin();
    const auto plugin = server->deviceID(kPluginDeviceUID);
    // Both defaults start on the speakers, which is what the engine will record in its marker and
    // what the recovery has to name.
    setDefault(*server, kPropertyDefaultOutputDevice, speakers);
    setDefault(*server, kPropertyDefaultSystemOutputDevice, speakers);
    {
        auto engine = std::make_unique<AudioEngine>();
        engine->enable();
        ASSERT_TRUE(engine->status().isRunning()) << engine->status().message();
        // The process dies: the server drops what it made; nobody disables.
        server->endProcess(server->selfProcessObject());
        engine.reset();
    }
    // Preconditions of the recovery: if either failed, the checks below would say nothing about
    // it.
    ASSERT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);
    ASSERT_TRUE(RouteMarker::read());

    // The next launch.
    EXPECT_EQ(AudioEngine::recoverFromUncleanExit(),
              "Recovered from an unclean exit: restored default output to Speakers.");
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), speakers);
    EXPECT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), speakers);
    EXPECT_FALSE(RouteMarker::read());
    permissions::resetSimulated();
}
