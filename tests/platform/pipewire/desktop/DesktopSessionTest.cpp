// Tavrin on a desktop's session manager: nothing of its own in what WirePlumber saves,
// offers or chooses by itself, and nothing a player's saved entry does to its streams.
#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/audio/pipewire/PipeWireTaps.h"
#include "platform/permissions/Permissions.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::level;
using test::Player;
using test::runTool;
using test::waitFor;

/// The session manager's saved state file `name` (the runner's private folder).
std::string stateFile(const std::string& name) {
    const char* folder = std::getenv("TAVRIN_PIPEWIRE_MANAGER_STATE");
    return std::string(folder != nullptr ? folder : "/nonexistent") + "/" + name;
}
/// The saved state of streams: WirePlumber 0.4's restore-stream, 0.5's stream-properties
/// (the runner says which runs).
std::string streamStateName() {
    const char* version = std::getenv("TAVRIN_PIPEWIRE_MANAGER_VERSION");
    return version != nullptr && std::string(version) == "0.4" ? "restore-stream"
                                                               : "stream-properties";
}
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
/// Every saved state file, whole.
std::string savedState() {
    return readFile(stateFile(streamStateName())) + readFile(stateFile("default-nodes"));
}
/// The keys of the saved state (each line up to its '=').
std::set<std::string> savedKeys() {
    std::set<std::string> keys;
    std::istringstream lines(savedState());
    std::string line;
    while (std::getline(lines, line))
        keys.insert(line.substr(0, line.find('=')));
    return keys;
}
/// The lines of `wpctl status` under its audio "Sinks:" heading, ids and levels left out.
std::string sinkList() {
    const auto status = runTool("wpctl", {"status"}).value_or("");
    std::istringstream lines(status);
    std::string line, sinks;
    bool in = false;
    while (std::getline(lines, line)) {
        if (line.find("Sinks:") != std::string::npos) {
            in = sinks.empty();
            continue;
        }
        if (in && line.find(':') != std::string::npos && line.find('.') == std::string::npos)
            break;
        if (in) {
            const auto dot = line.find('.');
            const auto bracket = line.find('[');
            if (dot != std::string::npos)
                sinks += line.substr(dot + 1, bracket == std::string::npos ? std::string::npos
                                                                           : bracket - dot - 1);
            sinks += "\n";
        }
    }
    return sinks;
}
/// The node a default key of the `default` metadata names; empty when none.
std::string defaultNode(const std::string& key) {
    const auto out = runTool("pw-metadata", {"-n", "default", "0", key}).value_or("");
    const auto at = out.find("\"name\"");
    if (at == std::string::npos)
        return {};
    const auto open = out.find('"', out.find(':', at) + 1);
    const auto close = out.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos
               ? std::string{}
               : out.substr(open + 1, close - open - 1);
}

/// waitFor() naming what it waited for, bounded only against a hang.
::testing::AssertionResult eventually(const std::string& what,
                                      const std::function<bool()>& condition) {
    return test::waitFor(what, condition, std::chrono::seconds(30));
}

class DesktopSessionTest : public test::PipeWireServerTest {
protected:
    PipeWireMachineControl& machine() { return test::pipeWireMachine(*server_); }
    PropertyValue read(AudioObjectID object, std::uint32_t selector) {
        PropertyValue value;
        server_->getProperty(object, globalAddress(selector), value);
        return value;
    }
};

OSStatus tone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* out, const AudioTimeStamp*, void* data) {
    auto& phase = *static_cast<std::uint64_t*>(data);
    auto* samples = static_cast<float*>(out->buffers[0].data);
    const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
    for (std::size_t f = 0; f < frames; ++f, ++phase) {
        const auto s = 0.25f * float(std::sin(2 * M_PI * 500 * double(phase) / 48000));
        samples[2 * f] = s;
        samples[2 * f + 1] = s;
    }
    return 0;
}

OSStatus silentReader(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                      const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*) {
    return 0;
}

std::uint32_t nodeIDByTool(const std::string& name);

bool managerIsVersion04() {
    const char* version = std::getenv("TAVRIN_PIPEWIRE_MANAGER_VERSION");
    return version != nullptr && std::string(version) == "0.4";
}

/// Sets the session manager's saved entry for music players, as the desktop's mixer does;
/// `muted` mutes and turns it down to nothing, else unity. WirePlumber 0.4 takes the entry
/// from the PulseAudio server's route-settings metadata; 0.5 takes only the notification
/// sound's from there, and saves a role's entry when one of its streams is set.
::testing::AssertionResult setMusicEntry(PipeWireMachineControl& machine, bool muted) {
    if (managerIsVersion04()) {
        const std::string value =
            muted ? "{ \"mute\": true, \"volume\": 0.0 }" : "{ \"mute\": false, \"volume\": 1.0 }";
        if (!runTool("pw-metadata",
                     {"-n", "route-settings", "0", "restore.stream.Output/Audio.media.role:Music",
                      value, "Spa:String:JSON"}))
            return ::testing::AssertionFailure() << "pw-metadata did not write the entry";
        const std::string saved =
            muted ? "media.role:Music:mute=true" : "media.role:Music:mute=false";
        if (!waitFor([&] {
                return readFile(stateFile(streamStateName())).find(saved) != std::string::npos;
            }))
            return ::testing::AssertionFailure()
                   << "the session manager did not save " << saved << ":\n"
                   << readFile(stateFile(streamStateName()));
        return ::testing::AssertionSuccess();
    }
    Player player(machine, "tavrin-tone-entry", 700);
    const std::string node =
        "tavrin-test-client-" + std::to_string(::getpid()) + "-" + std::to_string(player.client());
    std::uint32_t id = 0;
    if (!waitFor([&] { return (id = nodeIDByTool(node)) != 0; }))
        return ::testing::AssertionFailure() << "no node " << node;
    if (!runTool("wpctl", {"set-volume", std::to_string(id), muted ? "0" : "1"}) ||
        !runTool("wpctl", {"set-mute", std::to_string(id), muted ? "1" : "0"}))
        return ::testing::AssertionFailure() << "wpctl did not set " << node;
    const auto entry = [] {
        const auto text = readFile(stateFile(streamStateName()));
        const auto at = text.find("Output/Audio:media.role:Music=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string saved = muted ? "\"mute\":true" : "\"mute\":false";
    if (!waitFor([&] { return entry().find(saved) != std::string::npos; }))
        return ::testing::AssertionFailure()
               << "the session manager did not save " << saved << ":\n"
               << readFile(stateFile(streamStateName()));
    return ::testing::AssertionSuccess();
}

TEST_F(DesktopSessionTest, AMutedMusicEntryOfTheSessionManagerLeavesTheEngineAtFullLevel) {
    // A player the user once muted and turned down to nothing in the desktop's mixer.
    ASSERT_TRUE(setMusicEntry(machine(), true));
    struct Unmute {
        PipeWireMachineControl& machine;
        ~Unmute() { EXPECT_TRUE(setMusicEntry(machine, false)); }
    } unmute{machine()};
    // A music player started now is silent: the entry acts.
    Player music(machine(), "tavrin-tone-music", 1250);
    ASSERT_NE(test::playingProcess(*server_, music.pid()), 0u);

    std::uint64_t phase = 0;
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(speakers_, &tone, &phase, id), kStatusOK);
    test::IOProcGuard guard(*server_, speakers_, id);
    ASSERT_EQ(server_->startIOProc(speakers_, id), kStatusOK);
    std::vector<float> heard;
    EXPECT_TRUE(waitFor([&] {
        heard = test::listen(server_->machineControl(), speakers_);
        return level(heard, 500).left > 0.2;
    }));
    EXPECT_NEAR(level(heard, 500).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, 500).right, 0.25, 0.03);
    EXPECT_LT(level(heard, 1250).left, 0.005) << "the muted entry did not act on the player";
    EXPECT_LT(level(heard, 1250).right, 0.005) << "the muted entry did not act on the player";
}

TEST_F(DesktopSessionTest, ApplicationsMutedByTapsComingAndGoingLeaveTheDesktopAsItWas) {
    const auto sinksBefore = sinkList();
    ASSERT_NE(sinksBefore.find("Tavrin Test Speakers"), std::string::npos) << sinksBefore;
    const auto sinkBefore = defaultNode("default.audio.sink");
    const auto sourceBefore = defaultNode("default.audio.source");
    // Tavrin's own devices are there from the start: none of them won a default.
    ASSERT_EQ(sinkBefore, test::kSpeakersNode);
    ASSERT_EQ(sourceBefore, test::kMicrophoneNode);
    // Whatever the session manager saves of the test nodes themselves is saved by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto keysBefore = savedKeys();
    std::set<std::string> keysAfterFirstApplications;

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Player player(machine(), "tavrin-tone-" + std::to_string(round), 500);
        const auto process = test::playingProcess(*server_, player.pid());
        ASSERT_NE(process, 0u);
        std::vector<float> heard;
        ASSERT_TRUE(waitFor([&] {
            heard = test::listen(server_->machineControl(), speakers_);
            return level(heard, 500).left > 0.2;
        })) << "the application is not heard before its tap: "
            << level(heard, 500).left;
        auto description = ProcessTapDescription::stereoMixdownOfProcesses({process});
        description.muteBehavior = ProcessTapDescription::MuteBehavior::muted;
        AudioObjectID tap = 0;
        ASSERT_EQ(server_->createProcessTap(description, tap), kStatusOK);
        ASSERT_TRUE(waitFor([&] {
            heard = test::listen(server_->machineControl(), speakers_);
            return level(heard, 500).left < 0.005;
        })) << "the muting tap did not silence the application";
        // While it mutes: the silent sink is nobody's output and no default.
        EXPECT_EQ(sinkList(), sinksBefore);
        EXPECT_EQ(defaultNode("default.audio.sink"), sinkBefore);
        EXPECT_EQ(defaultNode("default.audio.source"), sourceBefore);
        if (round == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            keysAfterFirstApplications = savedKeys();
        }
        if (round % 2 == 1) {
            // The application goes while its tap mutes it.
            player.end();
            EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
            continue;
        }
        EXPECT_EQ(server_->destroyProcessTap(tap), kStatusOK);
        ASSERT_TRUE(waitFor([&] {
            heard = test::listen(server_->machineControl(), speakers_);
            return level(heard, 500).left > 0.2;
        })) << "the application stayed silent after its tap ended";
    }
    // The session manager saves a second after a change.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sinkList(), sinksBefore);
    // What it saved before is still there; the applications' own entries (their role's
    // volume) come once; nothing of Tavrin's internal nodes, no target, and nothing that
    // grows with each application that comes and goes.
    const auto keys = savedKeys();
    const auto state = savedState();
    for (const auto& key : keysBefore)
        EXPECT_EQ(keys.count(key), 1u) << key;
    EXPECT_EQ(state.find(kTapSilenceNodePrefix), std::string::npos) << state;
    EXPECT_EQ(state.find(":target="), std::string::npos) << state;
    EXPECT_EQ(keys, keysAfterFirstApplications) << state;
}

/// The global id of the node that `pw-cli info <name>` finds; 0 when none.
std::uint32_t nodeIDByTool(const std::string& name) {
    const auto out = runTool("pw-cli", {"info", name}).value_or("");
    const auto at = out.find("id: ");
    return at == std::string::npos ? 0
                                   : std::uint32_t(std::strtoul(out.c_str() + at + 4, nullptr, 10));
}

/// Every link's output and input node, as `pw-cli ls Link` lists them.
std::vector<std::pair<std::uint32_t, std::uint32_t>> links() {
    const auto out = runTool("pw-cli", {"ls", "Link"}).value_or("");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    std::istringstream lines(out);
    std::string line;
    std::uint32_t output = 0;
    const auto value = [](const std::string& l) {
        const auto quote = l.find('"');
        return quote == std::string::npos
                   ? 0u
                   : std::uint32_t(std::strtoul(l.c_str() + quote + 1, nullptr, 10));
    };
    while (std::getline(lines, line)) {
        if (line.find("link.output.node") != std::string::npos)
            output = value(line);
        else if (line.find("link.input.node") != std::string::npos)
            found.emplace_back(output, value(line));
    }
    return found;
}

// Tavrin's sinks, with procs that play into them and hear them and their volume changed in
// the desktop's sound settings, then Tavrin gone: the session manager's saved state holds no
// entry of Tavrin's, neither of its devices (which would outlive them and be restored onto the
// next run's) nor of the nodes that play into them and hear them, while they run and after.
TEST_F(DesktopSessionTest, NoDeviceOfTavrinsStaysInTheSessionManagersSavedState) {
    // Any entry of a node named as one of Tavrin's sinks, whenever it was saved (the
    // session's state folder is this program's own): the virtual device is a node from
    // the fixture on, slot 0 from its first proc below.
    // What earlier tests of this session left (their players, the reference path).
    const auto before = savedKeys();
    const auto newKeys = [] {
        std::string found;
        for (const auto& key : savedKeys())
            if (key.rfind("Audio/", 0) == 0 && (key.find(kPluginDeviceUID) != std::string::npos ||
                                                key.find("TavrinMixDevice") != std::string::npos))
                found += key + "\n";
        return found;
    };
    {
        const auto device = server_->deviceForNodeName(kPluginDeviceUID);
        const auto slot0 = server_->deviceForNodeName(kPluginMixDeviceUIDs[0]);
        ASSERT_NE(device, kUnknownObject);
        ASSERT_NE(slot0, kUnknownObject);
        std::uint64_t phases[2] = {0, 0};
        IOProcID players[2] = {0, 0};
        IOProcID listeners[2] = {0, 0};
        const test::IOProcGuard playingDevice(*server_, device, players[0]);
        const test::IOProcGuard playingSlot(*server_, slot0, players[1]);
        const test::IOProcGuard hearingDevice(*server_, device, listeners[0]);
        const test::IOProcGuard hearingSlot(*server_, slot0, listeners[1]);
        const AudioObjectID devices[2] = {device, slot0};
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(server_->createIOProc(devices[i], &tone, &phases[i], players[i]), kStatusOK);
            ASSERT_EQ(server_->startIOProc(devices[i], players[i]), kStatusOK);
            ASSERT_EQ(server_->createIOProc(devices[i], &silentReader, nullptr, listeners[i]),
                      kStatusOK);
            ASSERT_EQ(server_->startIOProc(devices[i], listeners[i]), kStatusOK);
            // The user moves its slider in the desktop's sound settings.
            const auto node = nodeIDByTool(i == 0 ? kPluginDeviceUID : kPluginMixDeviceUIDs[0]);
            ASSERT_NE(node, 0u);
            ASSERT_TRUE(runTool("wpctl", {"set-volume", std::to_string(node), "0.5"}));
        }
        // The session manager saves a second after a change.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_EQ(newKeys(), "") << "saved while Tavrin runs";
    }
    dropServer();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(newKeys(), "") << "saved after Tavrin quit";
    // The session manager saved all the while (else nothing above was judged), and it keeps
    // nothing of Tavrin's: no device, no node of its procs, nothing the user set.
    const auto saved = savedState();
    ASSERT_NE(saved.find("[" + streamStateName() + "]"), std::string::npos)
        << "the session manager saved nothing: does it keep the state of streams?";
    std::istringstream lines(saved);
    for (std::string line; std::getline(lines, line);) {
        const auto key = line.substr(0, line.find('='));
        // A node of Tavrin's procs counts whenever it was saved (an earlier test's too).
        const bool ofTavrinsProcs = key.find(":tavrin-io-") != std::string::npos ||
                                    key.find("media.name:Tavrin:") != std::string::npos;
        if (!ofTavrinsProcs &&
            (key.find("avrin") == std::string::npos ||
             key.find(":tavrin-test-") != std::string::npos || before.count(key) > 0))
            continue;
        ADD_FAILURE() << "kept after Tavrin quit: " << line;
    }
}

TEST_F(DesktopSessionTest,
       ASinkOfAnotherClientWearingTavrinsNameIsNeitherItsDeviceNorWhereItPlays) {
    dropServer();
    // Another local client makes a sink named as Tavrin's device, before Tavrin starts.
    test::PipeWirePeer impostor;
    ASSERT_TRUE(impostor.connected());
    ASSERT_TRUE(impostor.createNode({{"node.name", kPluginDeviceUID},
                                     {"node.description", "Not Tavrin"},
                                     {"media.class", "Audio/Sink"},
                                     {"audio.channels", "2"},
                                     {"audio.position", "FL,FR"}}));
    ASSERT_TRUE(impostor.roundTrip());
    std::uint32_t impostorID = 0;
    ASSERT_TRUE(waitFor([&] { return (impostorID = nodeIDByTool(kPluginDeviceUID)) != 0; }));

    std::string error;
    server_ = PipeWireAudioServer::connect(error);
    ASSERT_TRUE(server_) << error;
    server_->makeOwnDevices();
    // One device of that UID, Tavrin's own.
    AudioObjectID device = kUnknownObject;
    ASSERT_TRUE(waitFor([&] {
        device = server_->deviceForNodeName(kPluginDeviceUID);
        return device != kUnknownObject;
    }));
    const auto node = server_->deviceNode(device);
    ASSERT_TRUE(node);
    EXPECT_NE(node->globalID, impostorID) << "the impostor is Tavrin's device";
    PropertyValue list;
    ASSERT_EQ(server_->getProperty(kSystemObject, globalAddress(kPropertyDevices), list),
              kStatusOK);
    int named = 0;
    for (const auto id : list.asIDList().value_or(std::vector<AudioObjectID>{}))
        named += read(id, kPropertyDeviceUID).asString() == std::string(kPluginDeviceUID) ? 1 : 0;
    EXPECT_EQ(named, 1) << "a device of another client wears Tavrin's UID";

    // What plays into and is read from the device reaches Tavrin's node, never the impostor.
    std::uint64_t phase = 0;
    IOProcID id = 0;
    ASSERT_EQ(server_->createIOProc(device, &tone, &phase, id), kStatusOK);
    test::IOProcGuard guard(*server_, device, id);
    ASSERT_EQ(server_->startIOProc(device, id), kStatusOK);
    const auto touches = [&](std::uint32_t n) {
        const auto all = links();
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& l) { return l.first == n || l.second == n; });
    };
    // Both of the proc's streams (the monitor's capture and what it plays), both channels.
    ASSERT_TRUE(waitFor([&] { return touches(node->globalID) >= 4; }))
        << "the proc's streams never linked to Tavrin's device";
    EXPECT_EQ(touches(impostorID), 0) << "the proc's streams linked to the impostor";
}

// Run only as the child of the test below, in a pid namespace of its own: what PipeWire
// saw of this process's pid is not getpid(). Exits 0 when Tavrin found its own client.
// Run by the test below in a child process: Tavrin processing, its device the configured
// default output, until killed.
TEST(DISABLED_ProcessingHolder, HoldsTheDefaultOutput) {
    std::string error;
    auto server = PipeWireAudioServer::connect(error);
    ASSERT_TRUE(server) << error;
    server->makeOwnDevices();
    const auto device = server->deviceForNodeName(kPluginDeviceUID);
    ASSERT_NE(device, kUnknownObject);
    ASSERT_EQ(server->setProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                  PropertyValue::u32(device)),
              kStatusOK);
    for (;;)
        ::pause();
}

// Tavrin killed while its device is the configured default (and saved so by the session
// manager): the user's choice is configured again without Tavrin, and the session manager
// started again (the next login) restores it, not a choice by priority.
TEST_F(DesktopSessionTest, TheUsersDefaultOutputSurvivesTavrinKilledAndTheSessionManagerRestarted) {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    // The only Tavrin on the session is the child's, as on a desktop.
    dropServer();
    const std::string configured = "default.configured.audio.sink";
    // The saved choice (the lines numbered after it are the session manager's history).
    const auto saved = [&](const char* node) {
        return readFile(stateFile("default-nodes")).find(configured + "=" + node + "\n") !=
               std::string::npos;
    };
    ASSERT_TRUE(runTool("pw-metadata", {"-n", "default", "0", configured,
                                        std::string("{ \"name\": \"") + test::kHeadsetNode + "\" }",
                                        "Spa:String:JSON"}));
    ASSERT_TRUE(eventually("the user's choice saved", [&] { return saved(test::kHeadsetNode); }));

    test::ChildProcess tavrin({std::filesystem::read_symlink("/proc/self/exe"),
                               "--gtest_also_run_disabled_tests",
                               "--gtest_filter=DISABLED_ProcessingHolder.*"});
    ASSERT_TRUE(tavrin.started());
    ASSERT_TRUE(eventually("Tavrin's device the configured default",
                           [&] { return defaultNode(configured) == kPluginDeviceUID; }));
    // What the fault needs: the session manager has saved Tavrin's device as the choice.
    ASSERT_TRUE(eventually("Tavrin's device saved", [&] { return saved(kPluginDeviceUID); }));

    const auto killed = std::chrono::steady_clock::now();
    tavrin.end(SIGKILL);
    // The guard answers within about a second; the bound is only against a hang.
    EXPECT_TRUE(eventually("the user's choice configured again",
                           [&] { return defaultNode(configured) == test::kHeadsetNode; }))
        << "configured: " << defaultNode(configured);
    std::printf("the user's choice was configured again %lld ms after the kill\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - killed)
                                           .count()));
    ASSERT_TRUE(eventually("the user's choice saved again", [&] {
        return saved(test::kHeadsetNode);
    })) << readFile(stateFile("default-nodes"));

    // The next login: the daemon and the session manager start again, without Tavrin.
    ASSERT_TRUE(test::restartSession());
    EXPECT_TRUE(eventually("the session manager's default output",
                           [&] { return defaultNode("default.audio.sink") == test::kHeadsetNode; }))
        << "default: " << defaultNode("default.audio.sink")
        << ", configured: " << defaultNode(configured);
    EXPECT_EQ(defaultNode(configured), test::kHeadsetNode);
    // The session is left as the next test expects it.
    runTool("pw-metadata",
            {"-n", "default", "0", configured,
             std::string("{ \"name\": \"") + test::kSpeakersNode + "\" }", "Spa:String:JSON"});
    waitFor([] { return defaultNode("default.audio.sink") == test::kSpeakersNode; });
}

TEST(DISABLED_InAPidNamespace, FindsItsOwnClient) {
    std::string error;
    auto server = PipeWireAudioServer::connect(error);
    ASSERT_TRUE(server) << error;
    namespace permissions = platform::permissions;
    EXPECT_EQ(permissions::state(permissions::PermissionKind::systemAudioRecording),
              permissions::PermissionState::authorized)
        << "its own client's access was not found";
    // A recording is a stream of its own client's (what plays to a card is a node of
    // Tavrin's cycle, not a stream).
    AudioObjectID microphone = kUnknownObject;
    ASSERT_TRUE(waitFor([&] {
        microphone = server->deviceForNodeName(test::kMicrophoneNode);
        return microphone != kUnknownObject;
    }));
    const AudioDeviceIOProc listen =
        [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
           AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus {
        return 0;
    };
    IOProcID id = 0;
    ASSERT_EQ(server->createIOProc(microphone, listen, nullptr, id), kStatusOK);
    test::IOProcGuard guard(*server, microphone, id);
    ASSERT_EQ(server->startIOProc(microphone, id), kStatusOK);
    // Its own streams are its own process's, so a tap can leave them out.
    EXPECT_TRUE(waitFor([&] {
        PropertyValue process = PropertyValue::i32(::getpid());
        server->getProperty(kSystemObject, globalAddress(kPropertyTranslatePIDToProcessObject),
                            process);
        PropertyValue running;
        server->getProperty(process.asU32().value_or(0), globalAddress(kPropertyProcessIsRunning),
                            running);
        return running.asU32() == 1u;
    })) << "its own recording stream is not its process's";
}

TEST_F(DesktopSessionTest, InAPidNamespaceTavrinFindsItsOwnClientByItsConnection) {
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    // A user namespace makes a pid namespace without privileges, as a sandbox does.
    test::ChildProcess child({"unshare", "--user", "--map-root-user", "--pid", "--fork",
                              "--mount-proc", std::filesystem::read_symlink("/proc/self/exe"),
                              "--gtest_also_run_disabled_tests",
                              "--gtest_filter=DISABLED_InAPidNamespace.*"});
    ASSERT_TRUE(child.started());
    const auto status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
