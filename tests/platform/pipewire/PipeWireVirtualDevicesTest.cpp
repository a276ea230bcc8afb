// The plug-in's virtual device as a null sink of Tavrin's own connection, and the default
// output it keeps for the user and gives back.
#include "platform/audio/pipewire/PipeWireVirtualDevices.h"

#include "platform/audio/AudioServerConstants.h"
#include "platform/audio/pipewire/IOProcTarget.h"
#include "platform/audio/pipewire/MonitorRing.h"
#include "platform/audio/pipewire/PipeWireIOProcs.h"
#include "platform/audio/pipewire/PipeWireStream.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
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
/// What the daemon's `default` metadata holds now, for a failure's message.
std::string sessionDefaults() {
    std::string out;
    if (FILE* pipe = ::popen("pw-metadata -n default 0 2>&1", "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out.empty() ? "(pw-metadata said nothing)" : out;
}
/// Tavrin's read of the configured default against the daemon's own, once a wait for it
/// failed: a write the daemon never held is the tool's, one it holds but Tavrin does not
/// see is Tavrin's.
std::string configuredSeen(const PipeWireVirtualDevices& devices) {
    return "Tavrin reads \"" + devices.configuredDefaultOutput() +
           "\" as the configured default; the daemon holds:\n" + sessionDefaults();
}
void configureDefaultSink(const std::string& name) {
    ASSERT_TRUE(shell("pw-metadata -n default 0 default.configured.audio.sink '{ \"name\": \"" +
                      name + "\" }' Spa:String:JSON"));
}
std::string stateFile() {
    return std::string(std::getenv("TAVRIN_HOME")) + "/pipewire-default-output";
}
std::string readStateFile() {
    std::ifstream file(stateFile());
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

TEST_F(PipeWireVirtualDevicesTest, KeepsTheUsersChoiceWhileItsDeviceIsTheDefaultAndGivesItBack) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    EXPECT_EQ(devices.configuredDefaultOutput(), "tavrin-test-headset");
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    EXPECT_NE(devices.nodeID(kPluginDeviceUID), 0u);
    EXPECT_TRUE(nodeExists(kPluginDeviceUID));
    // As the engine does, through the server's default-output write (the metadata).
    configureDefaultSink(kPluginDeviceUID);
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == kPluginDeviceUID; }));
    EXPECT_TRUE(waitFor([&] { return devices.configuredDefaultOutput() == kPluginDeviceUID; }))
        << configuredSeen(devices);
    EXPECT_EQ(readStateFile(), "tavrin-test-headset");
    EXPECT_TRUE(devices.recoverDefaultOutput());
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-headset"; }));
    EXPECT_EQ(devices.configuredDefaultOutput(), "tavrin-test-headset") << configuredSeen(devices);
    // The user's own choice stands: nothing to give back.
    EXPECT_FALSE(devices.recoverDefaultOutput()) << configuredSeen(devices);
    EXPECT_TRUE(devices.remove(kPluginDeviceUID));
    EXPECT_FALSE(devices.remove(kPluginDeviceUID));
    EXPECT_TRUE(waitFor([] { return !nodeExists(kPluginDeviceUID); }));
}

TEST_F(PipeWireVirtualDevicesTest, AKeptChoiceWithAQuoteAndABackslashIsGivenBackAsItIs) {
    // A node name is another program's choice: JSON's own characters are only text.
    const std::string name = R"(a "quoted" sink\)";
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    configureDefaultSink(kPluginDeviceUID);
    ASSERT_TRUE(waitFor([&] { return devices.configuredDefaultOutput() == kPluginDeviceUID; }))
        << configuredSeen(devices);
    {
        std::ofstream file(stateFile(), std::ios::trunc);
        file << name;
    }
    ASSERT_TRUE(devices.recoverDefaultOutput());
    // The session manager echoes the write back through the daemon.
    EXPECT_TRUE(waitFor([&] { return devices.configuredDefaultOutput() == name; }))
        << devices.configuredDefaultOutput();
}

// Tavrin started again right after a crash holds the default with a device of its own
// before the guard of the one that died acts: the guard leaves it.
TEST_F(PipeWireVirtualDevicesTest, ARecoveryLeavesTheDefaultToATavrinThatHoldsIt) {
    PipeWireVirtualDevices live(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(live.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    configureDefaultSink(kPluginDeviceUID);
    ASSERT_TRUE(waitFor([&] { return live.configuredDefaultOutput() == kPluginDeviceUID; }))
        << configuredSeen(live);
    ASSERT_EQ(readStateFile(), "tavrin-test-headset");

    // The guard of the one that died, and a start of another Tavrin meanwhile.
    for (const auto when : {PipeWireVirtualDevices::Recovery::RightAfterACrash,
                            PipeWireVirtualDevices::Recovery::AtStart}) {
        PipeWireVirtualDevices other(session_->loop, session_->core, stateFile());
        EXPECT_FALSE(other.recoverDefaultOutput(when));
        EXPECT_EQ(other.configuredDefaultOutput(), kPluginDeviceUID);
        EXPECT_EQ(effectiveDefaultSink(), kPluginDeviceUID);
    }
}

// The desktop's tools bind the metadata all the time, and a change made while one binds
// reaches only that tool: what Tavrin reads as the configured default is still the
// daemon's latest, each time, its own writes included.
TEST_F(PipeWireVirtualDevicesTest,
       TheConfiguredDefaultIsReadAsItIsWhileOtherClientsBindTheMetadata) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    test::ChildProcess binders(
        {"/bin/sh", "-c", "while :; do pw-metadata -n default >/dev/null 2>&1; done"});
    ASSERT_TRUE(binders.started());
    const char* const choices[] = {"tavrin-test-speakers", "tavrin-test-headset"};
    for (int i = 0; i < 40; ++i) {
        const std::string choice = choices[i % 2];
        configureDefaultSink(choice);
        ASSERT_EQ(devices.configuredDefaultOutput(), choice) << "change " << i;
        // Taken by Tavrin and given back through its own write.
        configureDefaultSink(kPluginDeviceUID);
        ASSERT_EQ(devices.configuredDefaultOutput(), kPluginDeviceUID) << "change " << i;
        ASSERT_TRUE(devices.recoverDefaultOutput()) << "change " << i;
        ASSERT_EQ(devices.configuredDefaultOutput(), choice) << "change " << i;
    }
}

// A node of that name is already there (another client's, another Tavrin's): the sink
// takes the first free name, the default naming it is Tavrin's to give back, and the
// user's choice kept is never that name.
TEST_F(PipeWireVirtualDevicesTest, ASinkWhoseUIDIsTakenHoldsAFreeNameAndItsDefaultIsGivenBack) {
    const std::string second = std::string(kPluginDeviceUID) + ".2";
    PipeWireVirtualDevices first(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(first.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    EXPECT_EQ(first.heldName(kPluginDeviceUID), kPluginDeviceUID);
    auto other =
        std::make_unique<PipeWireVirtualDevices>(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(other->create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    EXPECT_EQ(other->heldName(kPluginDeviceUID), second);
    EXPECT_TRUE(nodeExists(second));
    EXPECT_NE(other->nodeID(kPluginDeviceUID), first.nodeID(kPluginDeviceUID));

    configureDefaultSink(second);
    ASSERT_TRUE(waitFor([&] { return other->configuredDefaultOutput() == second; }));
    EXPECT_EQ(readStateFile(), "tavrin-test-headset");
    {
        // While a live node holds it, no recovery takes it away.
        PipeWireVirtualDevices guard(session_->loop, session_->core, stateFile());
        EXPECT_FALSE(guard.recoverDefaultOutput(PipeWireVirtualDevices::Recovery::AtStart));
    }
    // The one holding the default goes without giving it back, as in a crash.
    other.reset();
    ASSERT_TRUE(waitFor([&] { return !nodeExists(second); }));
    PipeWireVirtualDevices guard(session_->loop, session_->core, stateFile());
    EXPECT_TRUE(guard.recoverDefaultOutput(PipeWireVirtualDevices::Recovery::RightAfterACrash));
    EXPECT_TRUE(waitFor([&] { return guard.configuredDefaultOutput() == "tavrin-test-headset"; }))
        << guard.configuredDefaultOutput();
}

TEST_F(PipeWireVirtualDevicesTest, ACrashRemovesTheDeviceAndTheNextStartRestoresTheDefault) {
    setenv("TAVRIN_PIPEWIRE_DEFAULT_STATE", stateFile().c_str(), 1);
    // The child runs its one test whole, whichever shard this is.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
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

    // Right after the crash, as its guard would.
    PipeWireVirtualDevices next(session_->loop, session_->core, stateFile());
    EXPECT_TRUE(next.recoverDefaultOutput(PipeWireVirtualDevices::Recovery::RightAfterACrash));
    EXPECT_TRUE(waitFor([&] { return next.configuredDefaultOutput() == "tavrin-test-headset"; }))
        << next.configuredDefaultOutput();
    EXPECT_TRUE(waitFor([] { return effectiveDefaultSink() == "tavrin-test-headset"; }));
    // Made again, the device does not take the default by itself.
    ASSERT_TRUE(next.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(effectiveDefaultSink(), "tavrin-test-headset");
}

/// The engine's path without its chain: what the virtual device's monitor hears goes
/// through a ring to a playback stream on the speakers. Each side keeps the cycle times
/// it saw, to tell whether both ran on one clock.
struct Bridge {
    static constexpr std::size_t kTimes = 4096;
    MonitorRing ring{2, 48000};
    std::vector<float> scratch = std::vector<float>(8192 * 2);
    std::vector<std::uint64_t> inTimes = std::vector<std::uint64_t>(kTimes);
    std::vector<std::uint64_t> outTimes = std::vector<std::uint64_t>(kTimes);
    std::atomic<std::size_t> inCount{0}, outCount{0};
    bool primed = false;

    static OSStatus capture(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* in,
                            const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                            void* data) {
        auto& self = *static_cast<Bridge*>(data);
        self.ring.push(static_cast<const float*>(in->buffers[0].data),
                       in->buffers[0].dataByteSize / (2 * sizeof(float)));
        const auto i = self.inCount.load();
        if (i < kTimes) {
            self.inTimes[i] = now->hostTime;
            self.inCount.store(i + 1);
        }
        return 0;
    }
    static OSStatus play(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto& self = *static_cast<Bridge*>(data);
        const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
        // Capture and playback are siblings in the cycle, in either order: two cycles
        // of margin before the first take keep the ring from running dry.
        if (!self.primed && self.ring.available() < 2 * frames)
            return 0;
        self.primed = true;
        self.ring.takeInto(static_cast<float*>(out->buffers[0].data), frames);
        const auto i = self.outCount.load();
        if (i < kTimes) {
            self.outTimes[i] = now->hostTime;
            self.outCount.store(i + 1);
        }
        return 0;
    }
};

/// 500 Hz left, 1250 Hz right, into whatever the stream targets.
OSStatus tone(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
              AudioBufferList* out, const AudioTimeStamp*, void* data) {
    auto& phase = *static_cast<std::uint64_t*>(data);
    auto* samples = static_cast<float*>(out->buffers[0].data);
    const std::size_t frames = out->buffers[0].dataByteSize / (2 * sizeof(float));
    for (std::size_t f = 0; f < frames; ++f, ++phase) {
        samples[2 * f] = 0.25f * float(std::sin(2 * M_PI * 500 * double(phase) / 48000));
        samples[2 * f + 1] = 0.25f * float(std::sin(2 * M_PI * 1250 * double(phase) / 48000));
    }
    return 0;
}

TEST_F(PipeWireVirtualDevicesTest, ABridgeFromTheDeviceToTheSpeakersRunsOnOneClock) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    const auto target = [](StreamTarget::Kind kind, const char* node) {
        StreamTarget t;
        t.kind = kind;
        t.nodeName = node;
        t.group = "tavrin";
        return t;
    };
    Bridge bridge;
    PipeWireStream in(session_->loop, session_->core, 1,
                      target(StreamTarget::Kind::captureMonitor, kPluginDeviceUID),
                      &Bridge::capture, &bridge);
    PipeWireStream out(session_->loop, session_->core, 2,
                       target(StreamTarget::Kind::playback, test::kSpeakersNode), &Bridge::play,
                       &bridge);
    std::uint64_t phase = 0;
    StreamTarget playerTarget;
    playerTarget.nodeName = kPluginDeviceUID;
    PipeWireStream player(session_->loop, session_->core, 3, playerTarget, &tone, &phase);
    test::RecordingStream speakers(session_->loop, session_->core, test::kSpeakersNode);
    ASSERT_TRUE(in.start() && out.start() && player.start());

    const auto heard = speakers.recordOnceHeard(4800, 24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 1250, 48000), 0.25, 0.03);

    // One driver: every cycle the capture side saw, the playback side saw too.
    in.stop();
    out.stop();
    const std::set<std::uint64_t> outTimes(bridge.outTimes.begin(),
                                           bridge.outTimes.begin() + bridge.outCount.load());
    std::size_t shared = 0;
    const auto inCount = bridge.inCount.load();
    for (std::size_t i = 0; i < inCount; ++i)
        shared += outTimes.count(bridge.inTimes[i]);
    EXPECT_GT(inCount, 10u);
    EXPECT_GE(shared + 2, inCount) << "the device runs on a clock of its own";
}

TEST_F(PipeWireVirtualDevicesTest, AProcWhoseSinkVanishesFallsSilentAndMovesNowhere) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    std::uint64_t phase = 0;
    StreamTarget toDevice;
    toDevice.nodeName = kPluginDeviceUID;
    PipeWireStream player(session_->loop, session_->core, 3, toDevice, &tone, &phase);
    ASSERT_TRUE(player.start());
    ASSERT_TRUE(waitFor([&] { return player.streaming(); }));

    ASSERT_TRUE(devices.remove(kPluginDeviceUID));
    EXPECT_TRUE(waitFor([&] { return player.failed(); }));
    // Not moved to the default output: the speakers hear nothing of it.
    test::RecordingStream speakers(session_->loop, session_->core, test::kSpeakersNode);
    const auto heard = speakers.record(24000, 24000);
    EXPECT_LT(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.01);
    EXPECT_FALSE(player.streaming());

    // The device returns: starting again links the stream to it anew.
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    const auto cycles = player.cycles();
    ASSERT_TRUE(player.start());
    EXPECT_TRUE(waitFor([&] { return player.streaming() && player.cycles() > cycles + 2; }));
}

TEST_F(PipeWireVirtualDevicesTest, AMixSlotTakesANewNameAndChannelCountAsANewNode) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    const std::string uid = kPluginMixDeviceUIDs[0];
    ASSERT_TRUE(devices.create({uid, kPluginMixDeviceNames[0], 2, 48000, {}}));
    const auto first = devices.nodeID(uid);
    EXPECT_TRUE(devices.reconfigure({uid, kPluginMixDeviceNames[0], 2, 48000, {}}));
    EXPECT_EQ(devices.nodeID(uid), first) << "nothing changed, yet the node was made again";

    ASSERT_TRUE(devices.reconfigure({uid, "Stream Mix", 4, 48000, {}}));
    EXPECT_NE(devices.nodeID(uid), 0u); // PipeWire may give the new node the old id
    EXPECT_EQ(devices.sink(uid)->channels, 4u);
    EXPECT_TRUE(waitFor([&] {
        return shell("pw-cli ls Node | grep -q 'node.description = \"Stream Mix\"'") &&
               shell("test $(pw-link -o | grep -c '^" + uid + ":monitor_') -eq 4");
    })) << "the node does not carry the new name and four channels";
    EXPECT_FALSE(devices.reconfigure({"TavrinUnknown_UID", "x", 2, 48000, {}}));
}

/// Plays a tone into its output and keeps what its input hears: a loopback check, as the
/// first-run verifier makes on the virtual device.
struct LoopbackProc {
    std::uint64_t phase = 0;
    MonitorRing heard{2, 48000 * 4};
    static OSStatus proc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* in,
                         const AudioTimeStamp* inTime, AudioBufferList* out,
                         const AudioTimeStamp* outTime, void* data) {
        auto& self = *static_cast<LoopbackProc*>(data);
        if (in->numberBuffers == 1)
            self.heard.push(static_cast<const float*>(in->buffers[0].data),
                            in->buffers[0].dataByteSize / (2 * sizeof(float)));
        if (out->numberBuffers == 1)
            tone(device, now, in, inTime, out, outTime, &self.phase);
        return 0;
    }
};

TEST_F(PipeWireVirtualDevicesTest, AProcOnTheDeviceHearsWhatItPlaysIntoIt) {
    PipeWireVirtualDevices devices(session_->loop, session_->core, stateFile());
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    auto target = ioProcTarget({kPluginDeviceUID, "Audio/Sink", 2, 48000, 0, true});
    ASSERT_TRUE(target);
    // The device's own loopback, as a stream that the session manager links: a node of
    // Tavrin's cycle is linked by the server (PipeWireCycleTest).
    target->inTavrinCycle = false;
    // The procs go before what their proc writes into.
    LoopbackProc loopback;
    PipeWireIOProcs procs(session_->loop, session_->core);
    IOProcID id = 0;
    ASSERT_EQ(procs.create(5, *target, &LoopbackProc::proc, &loopback, id), kStatusOK);
    ASSERT_EQ(procs.start(5, id), kStatusOK);
    test::RecordingStream speakers(session_->loop, session_->core, test::kSpeakersNode);
    // What the proc plays is a node the server links (no session manager does): linked here
    // as the server would, once the proc played sound.
    for (const char* channel : {"FL", "FR"})
        ASSERT_TRUE(waitFor([&] {
            // pw-link names a client's port by its application's name: the feed's alone
            // has a port named after a channel.
            return shell(std::string("pw-link tavrin_platform_pipewire_tests:") + channel + " " +
                         kPluginDeviceUID + ":playback_" + channel + " 2>/dev/null");
        })) << "what the proc plays never became a node";

    ASSERT_TRUE(waitFor([&] { return loopback.heard.totalFrames() > 48000; }));
    loopback.heard.take();
    ASSERT_TRUE(waitFor([&] { return loopback.heard.totalFrames() > 48000 + 24000; }));
    const auto heard = loopback.heard.take(24000);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 0, 500, 48000), 0.25, 0.03);
    EXPECT_NEAR(test::toneAmplitude(heard, 2, 1, 1250, 48000), 0.25, 0.03);
    // The device is no output of its own: nothing of it reaches the speakers.
    const auto onSpeakers = speakers.record(0, 24000);
    EXPECT_LT(test::toneAmplitude(onSpeakers, 2, 0, 500, 48000), 0.01);

    EXPECT_EQ(procs.destroy(5, id), kStatusOK);
}

// Run only as the child of the crash test: holds the default until it is killed.
TEST(DISABLED_VirtualDeviceHolder, HoldsTheDefault) {
    PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    PipeWireVirtualDevices devices(session.loop, session.core,
                                   std::getenv("TAVRIN_PIPEWIRE_DEFAULT_STATE"));
    ASSERT_TRUE(devices.create({kPluginDeviceUID, "Tavrin", 2, 48000, {}}));
    // As the engine does, through the server's default-output write (the metadata).
    configureDefaultSink(kPluginDeviceUID);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
