// The plug-in's virtual device as a null sink of Tavrin's own connection, and the default
// output it takes and gives back.
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"

#include "platform/audio/AudioServerConstants.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::PipeWireTestSession;
using test::waitFor;

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}
bool nodeExists(const std::string& name) {
    return shell("pw-cli ls Node | grep -q 'node.name = \"" + name + "\"'");
}
std::string effectiveDefaultSink() {
    for (const char* name : {kPluginDeviceUID, "tavrin-test-speakers", "tavrin-test-headset"})
        if (shell(std::string("pw-metadata -n default 0 default.audio.sink | grep -q '") + name +
                  "'"))
            return name;
    return {};
}
void configureDefaultSink(const std::string& name) {
    ASSERT_TRUE(shell("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"" +
                      name + "\" }' Spa:String:JSON"));
}
std::string stateFile() {
    return std::string(std::getenv("TAVRIN_HOME")) + "/pipewire-default-output";
}

class PipeWireVirtualDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        session_ = std::make_unique<PipeWireTestSession>();
        ASSERT_NE(session_->core, nullptr);
        // The user's own choice, which is not the sink the session manager would pick.
        configureDefaultSink("tavrin-test-headset");
        ASSERT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-headset"; }));
    }
    void TearDown() override {
        if (!session_)
            return;
        // The session's first default again, for the tests that follow.
        configureDefaultSink("tavrin-test-speakers");
        EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-speakers"; }));
    }
    std::unique_ptr<PipeWireTestSession> session_;
};

TEST_F(PipeWireVirtualDevicesTest, TakesTheDefaultAndGivesTheUsersChoiceBack) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    EXPECT_EQ(devices.configuredDefaultOutput(), "tavrin-test-headset");
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000}));
    EXPECT_NE(devices.nodeID(kPluginDeviceUID), 0u);
    EXPECT_TRUE(nodeExists(kPluginDeviceUID));
    ASSERT_TRUE(devices.takeDefaultOutput(kPluginDeviceUID));
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == kPluginDeviceUID; }));
    devices.giveBackDefaultOutput();
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-headset"; }));
    EXPECT_EQ(devices.configuredDefaultOutput(), "tavrin-test-headset");
    EXPECT_TRUE(devices.remove(kPluginDeviceUID));
    EXPECT_FALSE(devices.remove(kPluginDeviceUID));
    EXPECT_TRUE(waitFor([] { return !nodeExists(kPluginDeviceUID); }));
}

TEST_F(PipeWireVirtualDevicesTest, ACrashRemovesTheDeviceAndTheNextStartRestoresTheDefault) {
    setenv("TAVRIN_PIPEWIRE_DEFAULT_STATE", stateFile().c_str(), 1);
    test::ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                              "--gtest_filter=DISABLED_VirtualDeviceHolder.*"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(waitFor([] { return effectiveDefaultSink() == kPluginDeviceUID; }))
        << "the child did not make its device the default";

    child.end(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([] { return !nodeExists(kPluginDeviceUID); }));
    ASSERT_TRUE(waitFor([] {
        const auto sink = effectiveDefaultSink();
        return !sink.empty() && sink != kPluginDeviceUID;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2))
        << "the device outlived its process";

    PipeWireVirtualDevices next(session_->loop, session_->core, stateFile());
    EXPECT_TRUE(next.recoverDefaultOutput());
    EXPECT_EQ(next.configuredDefaultOutput(), "tavrin-test-headset");
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-headset"; }));
    // Made again, the device does not take the default by itself.
    ASSERT_TRUE(next.create({kPluginDeviceUID, "Tavrin", 2, 48000}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(effectiveDefaultSink(), "tavrin-test-headset");
}

// Run only as the child of the crash test: holds the default until it is killed.
TEST(DISABLED_VirtualDeviceHolder, HoldsTheDefault) {
    PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    PipeWireVirtualDevices devices(session.loop, session.core,
                                   std::getenv("TAVRIN_PIPEWIRE_DEFAULT_STATE"));
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000}));
    ASSERT_TRUE(devices.takeDefaultOutput(kPluginDeviceUID));
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
