/*
 * Checks that the default output, volumes and mutes of a simulated machine pass from one session
 * to the next through a file. A session is a scope with its own ScopedAudioServer around a fresh
 * machine: the first changes devices and saves, and a later one restores from the same path. The
 * device functions take no server argument, so they act on the machine installed at that moment,
 * and the first scope must end before the second begins.
 */
#include "platform/audio/MachineMemory.h"

#include "devices/AudioProperties.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/MachineDescription.h"
#include "support/ScopedAudioServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;

namespace {

// Builds a new machine on each call, so only the file can carry settings from one session to
// another.
std::shared_ptr<SimulatedAudioServer> freshMachine() {
    return std::make_shared<SimulatedAudioServer>(MachineDescription::builtInDefault());
}

// Gives the default device's UID, which names the same device in both sessions, or nothing if
// there is no default.
std::optional<std::string> defaultUID(std::uint32_t selector) {
    const auto id = defaultDevice(selector);
    return id ? deviceUID(*id) : std::nullopt;
}

class MachineMemoryTest : public ::testing::Test {
protected:
    QString file() const { return dir.filePath("audio-machine-state.json"); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(MachineMemoryTest, ANewSessionStartsWithTheDevicesVolumesAndMutesTheUserLeft) {
    {
        test::ScopedAudioServer machine(freshMachine());
        const auto headset = deviceID("USBHeadset-0001");
        const auto speakers = deviceID("BuiltInSpeakerDevice");
        ASSERT_TRUE(headset && speakers);
        ASSERT_TRUE(setDefaultDevice(*headset, kPropertyDefaultOutputDevice, "test"));
        ASSERT_TRUE(setOutputVolume(*headset, 1.0f));
        ASSERT_TRUE(setOutputVolume(*speakers, 0.81f));
        ASSERT_TRUE(setOutputMuted(*speakers, true));
        ASSERT_TRUE(machine_memory::save(file()));
    }
    test::ScopedAudioServer machine(freshMachine());
    // Without this check, a machine that already started on the headset would make the restore
    // look as if it worked.
    ASSERT_EQ(defaultUID(kPropertyDefaultOutputDevice), "BuiltInSpeakerDevice");
    machine_memory::restore(file());
    EXPECT_EQ(defaultUID(kPropertyDefaultOutputDevice), "USBHeadset-0001");
    // The first session changed only the default output, so the system output must stay where it
    // was.
    EXPECT_EQ(defaultUID(kPropertyDefaultSystemOutputDevice), "BuiltInSpeakerDevice");
    EXPECT_NEAR(*outputVolume(*deviceID("USBHeadset-0001")), 1.0f, 1e-4);
    EXPECT_NEAR(*outputVolume(*deviceID("BuiltInSpeakerDevice")), 0.81f, 1e-4);
    EXPECT_EQ(isOutputMuted(*deviceID("BuiltInSpeakerDevice")), true);
}

TEST_F(MachineMemoryTest, ThePluginsDeviceAndGoneOrHostileEntriesAreNeverRestored) {
    {
        test::ScopedAudioServer machine(freshMachine());
        machine->installPlugin();
        const auto plugin = deviceID(kPluginDeviceUID);
        ASSERT_TRUE(plugin);
        // The engine left the plug-in's device as the default (a crash, say).
        ASSERT_TRUE(setDefaultDevice(*plugin, kPropertyDefaultOutputDevice, "test"));
        ASSERT_TRUE(machine_memory::save(file()));
    }
    QFile saved(file());
    // The plug-in's device was the default when saving, yet its UID must not reach the file.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_FALSE(saved.readAll().contains(kPluginDeviceUID));

    // Every case must leave the built-in state: speakers as default at 0.75. A volume of 7 is
    // ignored, not clamped, which would give 1.
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"a device that is gone",
         R"({"defaultOutputUID":"Gone-1","devices":{"Gone-1":{"volume":0.2}}})"},
        {"out-of-range volume", R"({"devices":{"BuiltInSpeakerDevice":{"volume":7}}})"},
        {"not JSON", "{{{"},
        {"the plug-in's device named by hand", R"({"defaultOutputUID":"TavrinDevice_UID"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedAudioServer machine(freshMachine());
        // With the plug-in installed, the last case names a device that exists, so it is refused
        // for what it is and not for being absent.
        machine->installPlugin();
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.json);
        // Closing flushes the text to disk before restore() opens the file by its path.
        f.close();
        machine_memory::restore(file());
        EXPECT_EQ(defaultUID(kPropertyDefaultOutputDevice), "BuiltInSpeakerDevice");
        EXPECT_NEAR(*outputVolume(*deviceID("BuiltInSpeakerDevice")), 0.75f, 1e-4);
    }
}
