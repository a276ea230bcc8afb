// Machine control on PipeWire: test clients heard on the sinks' monitors.
#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/audio/pipewire/PipeWireTestPlayer.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::PipeWireTestSession;
using test::toneAmplitude;
using test::waitFor;

// These ids mean something only through lookup() and the device lists handed to the control. 99,
// which the refusal test uses, is none of them.
constexpr AudioObjectID kSpeakersDevice = 40;
constexpr AudioObjectID kHeadsetDevice = 41;
constexpr AudioObjectID kMicrophoneDevice = 42;

// The control's way from a device id to a node. The last field is true for the two sinks and false
// for the microphone, and monitorOutput() refuses the microphone just as it refuses an id that
// gives nullopt here.
std::optional<MonitoredNode> lookup(AudioObjectID device) {
    switch (device) {
    case kSpeakersDevice:
        return MonitoredNode{"tavrin-test-speakers", 2, 48000, true};
    case kHeadsetDevice:
        return MonitoredNode{"tavrin-test-headset", 2, 48000, true};
    case kMicrophoneDevice:
        return MonitoredNode{"tavrin-test-microphone", 1, 48000, false};
    default:
        return std::nullopt;
    }
}

/// `seconds` of 500 Hz on the left and 1250 Hz on the right.
TestClientDescription toneClient(double seconds, bool loops, std::string deviceUID = {}) {
    // An empty deviceUID leaves the client on the default output, which in this session is the
    // speakers.
    TestClientDescription d;
    d.name = "Tone Player";
    d.loops = loops;
    d.deviceUID = std::move(deviceUID);
    // Frames are interleaved, left sample first. One second holds 500 and 1250 whole cycles, so a
    // looping client joins end to start without a jump that would spread into other frequencies;
    // 0.2 s holds 100 and 250. A length that cuts a cycle short would lose this.
    for (std::size_t f = 0; f < std::size_t(test::kSessionRate * seconds); ++f) {
        d.frames.push_back(0.25f *
                           float(std::sin(2 * M_PI * 500 * double(f) / test::kSessionRate)));
        d.frames.push_back(0.25f *
                           float(std::sin(2 * M_PI * 1250 * double(f) / test::kSessionRate)));
    }
    return d;
}

// Gives each test its own session and a control built on that session's loop and core.
class PipeWireMachineControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here returns from SetUp and the test body does not run, but TearDown still does,
        // with control_ null.
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        session_ = std::make_unique<PipeWireTestSession>();
        ASSERT_NE(session_->core, nullptr);
        control_ =
            std::make_unique<PipeWireMachineControl>(session_->loop, session_->core, &lookup, [] {
                return std::vector<AudioObjectID>{kSpeakersDevice, kHeadsetDevice,
                                                  kMicrophoneDevice};
            });
    }
    // The control goes before the session whose loop and core it was given. The member order below
    // gives the same order should TearDown not get that far.
    void TearDown() override { control_.reset(); }

    /// Half a second of what reached the device, from a quarter second after now.
    std::vector<float> listen(AudioObjectID device) { return test::listen(*control_, device); }

    std::unique_ptr<PipeWireTestSession> session_;
    std::unique_ptr<PipeWireMachineControl> control_;
};

TEST_F(PipeWireMachineControlTest, ATestClientOnTheDefaultIsHeardOnTheSpeakersOnly) {
    // Both monitors are up before the client starts, so the headset's silence below is measured on
    // a sink that is being heard.
    ASSERT_TRUE(control_->monitorOutput(kSpeakersDevice));
    ASSERT_TRUE(control_->monitorOutput(kHeadsetDevice));
    EXPECT_EQ(control_->monitoredChannels(kSpeakersDevice), 2u);
    const auto client = control_->playTestClient(toneClient(1, true));
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(control_->testClientIsPlaying(client));
    // The pipeline's exit status is grep's, so 0 means the name was found. It is polled because
    // the node's properties reach the daemon some time after the client starts.
    EXPECT_TRUE(waitFor([] {
        return std::system("pw-dump | grep -q '\"application.name\": \"Tone Player\"'") == 0;
    })) << "the client's node does not carry its name";

    const auto speakers = listen(kSpeakersDevice);
    // The arguments after the samples are channel count, channel, frequency and rate. Each side
    // has its own pitch, so swapped channels fail here as surely as silence does; 0.22 to 0.28
    // passes.
    EXPECT_NEAR(toneAmplitude(speakers, 2, 0, 500, test::kSessionRate), 0.25, 0.03);
    EXPECT_NEAR(toneAmplitude(speakers, 2, 1, 1250, test::kSessionRate), 0.25, 0.03);
    const auto headset = listen(kHeadsetDevice);
    EXPECT_LT(toneAmplitude(headset, 2, 0, 500, test::kSessionRate), 0.01);
    EXPECT_LT(toneAmplitude(headset, 2, 1, 1250, test::kSessionRate), 0.01);

    EXPECT_TRUE(control_->stopTestClient(client));
    // The id is spent by the first stop, so a second one reports false.
    EXPECT_FALSE(control_->stopTestClient(client));
    EXPECT_FALSE(control_->testClientIsPlaying(client));
    const auto after = listen(kSpeakersDevice);
    EXPECT_LT(toneAmplitude(after, 2, 0, 500, test::kSessionRate), 0.01) << "the client plays on";
}

TEST_F(PipeWireMachineControlTest, ATestClientForANamedOutputPlaysThere) {
    ASSERT_TRUE(control_->monitorOutput(kHeadsetDevice));
    const auto client = control_->playTestClient(toneClient(1, true, "tavrin-test-headset"));
    ASSERT_NE(client, 0u);
    const auto headset = listen(kHeadsetDevice);
    EXPECT_NEAR(toneAmplitude(headset, 2, 0, 500, test::kSessionRate), 0.25, 0.03);
    EXPECT_NEAR(toneAmplitude(headset, 2, 1, 1250, test::kSessionRate), 0.25, 0.03);
}

TEST_F(PipeWireMachineControlTest, AOneShotClientEndsByItself) {
    // Nothing stops this client: with loops false, its 0.2 s of frames must run out and end it.
    const auto client = control_->playTestClient(toneClient(0.2, false));
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(waitFor([&] { return !control_->testClientIsPlaying(client); }));
}

/// The parent of a process, from /proc (0 when it is gone).
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
        return 0;
    // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
    char state = 0;
    int parent = 0;
    // For "812 (a) b) S 640 ..." the scan starts after the second ')' and yields state S and
    // parent 640.
    std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &parent);
    // A zombie keeps its /proc entry until it is reaped, so it counts as gone although its parent
    // can still be read.
    return state == 'Z' ? 0 : parent;
}

TEST_F(PipeWireMachineControlTest, ATestClientIsAProcessOfItsOwnThatGoesWithItsClient) {
    ASSERT_TRUE(control_->monitorOutput(kSpeakersDevice));
    const auto client = control_->playTestClient(toneClient(1, true));
    ASSERT_NE(client, 0u);
    const pid_t pid = control_->testClientPID(client);
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, ::getpid());
    EXPECT_EQ(parentOf(pid), ::getpid());
    // The daemon vouches for its pid, not for this process's.
    EXPECT_TRUE(waitFor([&] {
        // A failed pw-dump becomes an empty text, which matches nothing and is simply tried again.
        const auto dump = test::runTool("pw-dump", {}).value_or("");
        return dump.find("\"pipewire.sec.pid\": " + std::to_string(pid)) != std::string::npos;
    })) << "the daemon does not know the player's process";
    EXPECT_NEAR(toneAmplitude(listen(kSpeakersDevice), 2, 0, 500, test::kSessionRate), 0.25, 0.03);

    // Paused it leaves the graph, resumed it plays on.
    ASSERT_EQ(::kill(pid, testplayer::kPauseSignal), 0);
    // The signal only asks, and the player acts on it in its own time, so each pass listens afresh
    // until a whole window is silent.
    EXPECT_TRUE(waitFor([&] {
        return toneAmplitude(listen(kSpeakersDevice), 2, 0, 500, test::kSessionRate) < 0.01;
    })) << "a paused player plays on";
    ASSERT_EQ(::kill(pid, testplayer::kResumeSignal), 0);
    EXPECT_TRUE(waitFor([&] {
        return toneAmplitude(listen(kSpeakersDevice), 2, 1, 1250, test::kSessionRate) > 0.2;
    })) << "a resumed player stays silent";

    // Stopped: killed and reaped at once (not even a zombie is left).
    EXPECT_TRUE(control_->stopTestClient(client));
    // Signal 0 delivers nothing and only tests that the pid exists. It would still succeed on a
    // zombie, so ESRCH shows the player was reaped before stopTestClient() returned.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Run by the test below in a child process: plays a looping client on the speakers, says
// the player's pid on its standard output, and waits to be killed.
TEST(DISABLED_TestClientHolder, Holds) {
    // This session must reach the same daemon as the parent test's, which listens for the tone on
    // its own speakers monitor.
    PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    PipeWireMachineControl control(session.loop, session.core, &lookup,
                                   [] { return std::vector<AudioObjectID>{kSpeakersDevice}; });
    const auto client = control.playTestClient(toneClient(1, true));
    ASSERT_NE(client, 0u);
    std::printf("player %d\n", int(control.testClientPID(client)));
    // Standard output is a pipe here and so fully buffered; unflushed, the line would never leave
    // this endless loop and the parent would wait in read().
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(PipeWireMachineControlTest, APlayerNeverOutlivesTheProcessThatStartedIt) {
    ASSERT_TRUE(control_->monitorOutput(kSpeakersDevice));
    // The child inherits the environment. Under sharding, say shard 2 of 4, its single test would
    // fall to shard 0 and the child would end without playing.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // Runs this same test binary again, with the filter picking only the holder.
    test::ChildProcess holder({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=DISABLED_TestClientHolder.*"},
                              out[1]);
    ::close(out[1]);
    ASSERT_TRUE(holder.started());
    std::string said;
    char c = 0;
    // Until "player " has arrived the inner find gives npos, and a search from npos finds nothing,
    // so the newlines the test framework prints first do not end the loop. Reading also stops at
    // end of file or on an error.
    while (said.find('\n', said.find("player ")) == std::string::npos && ::read(out[0], &c, 1) == 1)
        said += c;
    ::close(out[0]);
    const auto at = said.find("player ");
    ASSERT_NE(at, std::string::npos) << said;
    // 7 is the length of "player "; atoi stops at the newline.
    const pid_t player = std::atoi(said.c_str() + at + 7);
    ASSERT_GT(player, 0);
    EXPECT_EQ(parentOf(player), holder.pid());
    // The tone must be heard before the kill, or the silence checked at the end would prove
    // nothing.
    ASSERT_TRUE(waitFor([&] {
        return toneAmplitude(listen(kSpeakersDevice), 2, 0, 500, test::kSessionRate) > 0.2;
    }));

    // SIGKILL cannot be caught, so no destructor or handler in the holder gets to stop the player.
    holder.end(SIGKILL);
    // A player that survived would be handed to another parent and give a nonzero result, so 0
    // means it is gone or a zombie.
    const bool gone = waitFor([&] { return parentOf(player) == 0; });
    EXPECT_TRUE(gone) << "the player outlived the process that started it";
    if (!gone)
        ::kill(player, SIGKILL); // nothing of the test's is left playing
    EXPECT_TRUE(waitFor([&] {
        return toneAmplitude(listen(kSpeakersDevice), 2, 0, 500, test::kSessionRate) < 0.01;
    })) << "its sound stayed";
}

TEST_F(PipeWireMachineControlTest, RefusesWhatItCannotHearOrPlay) {
    EXPECT_FALSE(control_->monitorOutput(kMicrophoneDevice));
    EXPECT_FALSE(control_->monitorOutput(99));
    EXPECT_EQ(control_->monitoredChannels(kMicrophoneDevice), 0u);
    EXPECT_TRUE(control_->takeMonitoredFrames(99).empty());
    // 0 is the id of no client, so callers can test the result alone.
    EXPECT_EQ(control_->playTestClient(TestClientDescription{}), 0u) << "no frames";
    EXPECT_TRUE(control_->pausePlayingClients().empty());
    EXPECT_TRUE(control_->isLive());
    // The ids come from the list given to the constructor, microphone included: being visible does
    // not depend on being monitorable.
    EXPECT_EQ(control_->clientVisibleDeviceIDs().size(), 3u);
}

/// Rebound to a core whose connection no longer holds it (its daemon went, and the stream
/// side has not started again on the next one), machine control makes nothing on it; once
/// the connection holds its core, it hears the outputs again.
TEST_F(PipeWireMachineControlTest, MakesNothingOnACoreItsConnectionNoLongerHolds) {
    // The predicate reads this flag by reference, so changing it later changes the answer without
    // another rebind.
    std::atomic<bool> holds{false};
    control_->rebind(session_->core, [&] { return holds.load(); });
    EXPECT_FALSE(control_->monitorOutput(kSpeakersDevice))
        << "a monitor was made on a core the connection no longer holds";
    EXPECT_EQ(control_->monitoredChannels(kSpeakersDevice), 0u);
    holds = true;
    // Same core and same binding as the refused call: the refusal left nothing behind that blocks
    // a later try.
    EXPECT_TRUE(control_->monitorOutput(kSpeakersDevice));
    EXPECT_EQ(control_->monitoredChannels(kSpeakersDevice), 2u);
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
