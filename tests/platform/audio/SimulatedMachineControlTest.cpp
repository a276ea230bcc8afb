// What start-up and the self-checks ask of the simulated machine through the interface
// every server answers.
#include "platform/audio/SimulatedAudioServer.h"
#include "support/TestValues.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace tavrin::platform::audio;

namespace {

using ::tavrin::platform::audio::globalAddress;

DeviceDescription device(std::string uid, std::uint32_t outputs, bool loopback = false) {
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = outputs;
    d.inputChannels = loopback ? outputs : 0;
    d.loopback = loopback;
    d.bufferFrames = 64;
    d.sampleRateRanges = {{48000, 48000}};
    return d;
}

/// Speakers (the default), a headset, a loopback device, and a music player that plays.
std::shared_ptr<SimulatedAudioServer> machine() {
    MachineDescription m;
    m.devices = {device("spk", 2), device("phones", 2), device("loop", 2, true)};
    m.defaultOutputUID = "spk";
    ClientDescription music;
    music.pid = test::simulatedPID(500);
    music.name = "Music";
    music.bundleID = "com.example.music";
    m.clients = {music};
    return std::make_shared<SimulatedAudioServer>(m);
}

bool playing(SimulatedAudioServer& server, AudioObjectID client) {
    PropertyValue value;
    return server.getProperty(client, globalAddress(kPropertyProcessIsRunningOutput), value) ==
               kStatusOK &&
           value.asU32().value_or(0) != 0;
}

TestClientDescription ramp(std::size_t frames, std::string deviceUID = {}) {
    TestClientDescription d;
    for (std::size_t i = 0; i < frames; ++i) {
        d.frames.push_back(float(i + 1) / 1000.0f);
        d.frames.push_back(-float(i + 1) / 1000.0f);
    }
    d.deviceUID = std::move(deviceUID);
    return d;
}

// A test client plays its frames once on the named device, both channels as given, and
// is no longer playing once they ran out or it was stopped.
TEST(SimulatedMachineControl, ATestClientPlaysItsFramesOnceOnItsDevice) {
    const auto server = machine();
    MachineControl& control = server->machineControl();
    const TestClientID client = control.playTestClient(ramp(100, "phones"));
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(control.testClientIsPlaying(client));
    EXPECT_EQ(control.testClientProcessObject(client), AudioObjectID(client));

    const AudioObjectID phones = server->deviceID("phones");
    ASSERT_TRUE(control.monitorOutput(phones));
    EXPECT_EQ(control.monitoredChannels(phones), 2u);
    server->tick(phones, 2); // 128 frames: the whole sound and silence after it
    const std::vector<float> heard = control.takeMonitoredFrames(phones);
    ASSERT_EQ(heard.size(), 256u);
    EXPECT_EQ(control.monitoredFrameCount(phones), 128u);
    EXPECT_FLOAT_EQ(heard[0], 0.001f);
    EXPECT_FLOAT_EQ(heard[1], -0.001f);
    EXPECT_FLOAT_EQ(heard[2 * 99], 0.1f);
    EXPECT_EQ(heard[2 * 100], 0.0f) << "played once";
    EXPECT_FALSE(control.testClientIsPlaying(client)) << "its sound ended";

    const TestClientID other = control.playTestClient(ramp(1000));
    EXPECT_TRUE(control.stopTestClient(other));
    EXPECT_FALSE(control.testClientIsPlaying(other));
    EXPECT_EQ(control.testClientProcessObject(other), kUnknownObject);
    EXPECT_FALSE(control.stopTestClient(other)) << "already gone";
    EXPECT_FALSE(control.stopTestClient(server->clientIDs().front()))
        << "an application is no test client";
}

// A test client described as an application is a running application by its name and
// bundle id, as one the user started; one that is not stays a helper, out of the list.
TEST(SimulatedMachineControl, ATestClientIsARunningApplicationOnlyWhenDescribedSo) {
    const auto server = machine();
    MachineControl& control = server->machineControl();
    TestClientDescription app = ramp(48000);
    app.name = "Check Low";
    app.bundleID = "test.low";
    app.isApplication = true;
    TestClientDescription helper = ramp(48000);
    helper.name = "Helper";
    helper.bundleID = "test.helper";
    ASSERT_NE(control.playTestClient(app), 0u);
    ASSERT_NE(control.playTestClient(helper), 0u);

    const auto processes = server->runningProcesses();
    const auto named = [&](const std::string& bundleID) {
        return std::find_if(processes.begin(), processes.end(),
                            [&](const RunningProcess& p) { return p.bundleID == bundleID; });
    };
    ASSERT_NE(named("test.low"), processes.end());
    EXPECT_TRUE(named("test.low")->isApplication);
    EXPECT_EQ(named("test.low")->name, "Check Low");
    const auto other = named("test.helper");
    EXPECT_TRUE(other == processes.end() || !other->isApplication);
}

// The machine's other players pause and come back, exactly those that played; test
// clients play on.
TEST(SimulatedMachineControl, PausingQuietsThePlayersButNotTheTestClients) {
    const auto server = machine();
    MachineControl& control = server->machineControl();
    const AudioObjectID music = server->clientIDs().front();
    ClientDescription idle;
    idle.pid = test::simulatedPID(501);
    idle.playing = false;
    const AudioObjectID paused = server->addClient(idle);
    const TestClientID tone = control.playTestClient(ramp(48000));

    const auto token = control.pausePlayingClients();
    EXPECT_FALSE(playing(*server, music));
    EXPECT_TRUE(control.testClientIsPlaying(tone));
    control.resumeClients(token);
    EXPECT_TRUE(playing(*server, music));
    EXPECT_FALSE(playing(*server, paused)) << "it was not playing before";
}

// Only a real output's speakers can be heard: not a loopback device, not an unknown id.
TEST(SimulatedMachineControl, OnlyPhysicalOutputsAreMonitored) {
    const auto server = machine();
    MachineControl& control = server->machineControl();
    const struct {
        const char* what;
        AudioObjectID device;
        bool heard;
    } cases[] = {
        {"speakers", server->deviceID("spk"), true},
        {"loopback device", server->deviceID("loop"), false},
        {"no device", 9999, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control.monitorOutput(c.device), c.heard) << c.what;
        EXPECT_EQ(control.monitoredChannels(c.device) != 0, c.heard) << c.what;
    }
}

// A withdrawn mix device is hidden from other applications; the machine starts from its
// description and can end this process's objects; taps keep the producer's samples.
TEST(SimulatedMachineControl, VisibleDevicesAndWhatOnlyTheSimulationDoes) {
    const auto server = machine();
    server->installPlugin();
    MachineControl& control = server->machineControl();
    const auto visible = control.clientVisibleDeviceIDs();
    EXPECT_EQ(visible, server->clientVisibleDeviceIDs());
    const AudioObjectID mix = server->deviceID(kPluginMixDeviceUIDs[1]);
    ASSERT_NE(mix, kUnknownObject);
    EXPECT_EQ(std::count(visible.begin(), visible.end(), mix), 0);
    EXPECT_EQ(std::count(visible.begin(), visible.end(), server->deviceID("spk")), 1);

    EXPECT_FALSE(control.remembersMachineItself());
    EXPECT_TRUE(control.tapsKeepProducerSamples());
    const AudioObjectID self = server->selfProcessObject();
    EXPECT_TRUE(control.endOwnAudioObjects());
    EXPECT_NE(server->selfProcessObject(), self) << "a relaunch gets a new object";
}

TEST(SimulatedMachineControl, LiveRunningStartsAndStops) {
    const auto server = machine();
    MachineControl& control = server->machineControl();
    EXPECT_FALSE(control.isLive());
    control.startLive();
    EXPECT_TRUE(control.isLive());
    EXPECT_TRUE(server->isLive());
    control.stopLive();
    EXPECT_FALSE(control.isLive());
}

} // namespace
