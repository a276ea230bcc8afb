// Sending one application to an output of its own on PipeWire, end to end: two player
// programs play on the speakers, routing sends one to the headset through a mix slot,
// and each sink's monitor must hear only its own tone, on both channels.
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/audio/pipewire/PipeWireMachineControl.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/PipeWirePeer.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "routing/RoutingEngine.h"
#include "support/WaitFor.h"

#include <QString>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace tavrin {
namespace {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using audio::pipewire::PipeWireAudioServer;
using test::level;
using test::Player;

// Frequencies in Hz. A player is told apart in a monitor's recording by its tone, so players that
// sound together need different ones; the test with several processes adds 800 and 2000 to these
// two.
constexpr double kSent = 500;
constexpr double kStays = 1250;

/// A routing engine that sends `program` (its bundle id on PipeWire) to `outputUID`, as
/// the one-click send does.
std::unique_ptr<RoutingEngine> sendTo(const std::string& program, const std::string& outputUID) {
    auto engine = std::make_unique<RoutingEngine>();
    engine->microphoneAuthorization = [] {
        return int(RoutingEngine::authorized);
    };
    RoutingState state;
    // A failed expectation here is recorded without stopping: the engine is still armed and
    // returned, and the test goes on to its own waits.
    EXPECT_FALSE(state.applyQuickSend(QString::fromStdString(program),
                                      QString::fromStdString(outputUID), "Send: tone"));
    // The state goes in before arm(), which takes no argument: the engine has the send from
    // lastState.
    engine->lastState = state.normalized();
    engine->arm();
    // Armed, not yet known to be running: callers wait for runs() before they listen, and hold the
    // engine for as long as the send must last.
    return engine;
}

// Fits a single send, the one sendTo() makes. The monitor is counted beside the mode because it
// goes when the output does: the unplugging test ends with a count of 0 on an engine nobody
// disarmed.
bool runs(const RoutingEngine& engine) {
    return engine.mode() == RoutingEngine::Mode::active(1) && engine.activeMonitors() == 1;
}

class RoutingOnPipeWireTest : public test::PipeWireServerTest {
protected:
    void SetUp() override {
        PipeWireServerTest::SetUp();
        if (!notReady())
            installServer();
    }

    // Records anew at each call, so a wait that polls it judges fresh sound each time round. It
    // needs server_, hence cannot be used after dropServer().
    std::vector<float> heardOn(audio::AudioObjectID device) {
        return test::listen(server_->machineControl(), device);
    }
    audio::pipewire::PipeWireMachineControl& machine() { return test::pipeWireMachine(*server_); }
    // A floor with no ceiling: a tone played at 0.25 passes with 0.05 to spare, and so would one
    // heard twice over at 0.5. One channel at 0.25 and the other at 0 fails.
    static bool carries(const std::vector<float>& heard, double tone) {
        const auto at = level(heard, tone);
        return at.left > 0.2 && at.right > 0.2;
    }
    /// `device` carries `present` and lacks `absent` (below 0.005), on both channels.
    void expectOnly(audio::AudioObjectID device, double present, double absent, const char* where) {
        test::expectHeardAlone(server_->machineControl(), device, present, absent, 0.005, where);
    }
    void waitPlaying(const Player& player) {
        ASSERT_NE(test::playingProcess(*server_, player.pid()), 0u);
    }
};

TEST_F(RoutingOnPipeWireTest, ASentApplicationIsHeardOnlyOnItsOutputAndTheRuleOutlivesARestart) {
    // Held by pointer because the process is replaced halfway through, while the other player runs
    // on.
    auto sent = std::make_unique<Player>(machine(), "tavrin-tone-sent", kSent);
    Player stays(machine(), "tavrin-tone-stays", kStays);
    waitPlaying(*sent);
    waitPlaying(stays);

    const auto engine = sendTo(sent->program(), test::kHeadsetNode);
    ASSERT_TRUE(dispatch::waitUntil([&] { return runs(*engine); }, dispatch::Seconds(20)))
        << "routing did not engage";
    expectOnly(headset_, kSent, kStays, "the headset");
    expectOnly(speakers_, kStays, kSent, "the speakers");

    // A new process of the same program is sent again, by the same rule.
    sent->end();
    // The new player is constructed before the assignment destroys the old one, so end() has to
    // come first to keep the two from overlapping. The engine is not touched: the new process has
    // another pid, and what it shares with the old is its program.
    sent = std::make_unique<Player>(machine(), "tavrin-tone-sent", kSent);
    waitPlaying(*sent);
    expectOnly(headset_, kSent, kStays, "the headset, after the restart");
    expectOnly(speakers_, kStays, kSent, "the speakers, after the restart");

    // Routing switched off gives it back to the speakers.
    engine->disarm();
    std::vector<float> heard;
    EXPECT_TRUE(dispatch::waitUntil(
        [&] {
            // Both tones must be in the same recording: the sent one has come back beside the one
            // that stayed, not in place of it.
            heard = heardOn(speakers_);
            return carries(heard, kSent) && carries(heard, kStays);
        },
        dispatch::Seconds(20)))
        << "the application stayed away from the speakers once routing stopped";
}

TEST_F(RoutingOnPipeWireTest, EveryProcessOfASentProgramIsHeardOnlyOnItsOutput) {
    // Two processes of one program (one name, one program path), a third later.
    constexpr const char* kProgram = "tavrin-tone-sent-program";
    // Both get the same name, so the program taken from the first stands for the second as well
    // when the send is made.
    Player first(machine(), kProgram, kSent);
    Player second(machine(), kProgram, 800);
    Player stays(machine(), "tavrin-tone-stays", kStays);
    for (const auto* player : {&first, &second, &stays})
        waitPlaying(*player);

    const auto engine = sendTo(first.program(), test::kHeadsetNode);
    ASSERT_TRUE(dispatch::waitUntil([&] { return runs(*engine); }, dispatch::Seconds(20)))
        << "routing did not engage";
    auto& control = server_->machineControl();
    // Each pair is a tone and the level expected of it. The tone that stays is listed at 0, so a
    // send that took too much fails here as surely as one that took too little.
    test::expectHeardAt(control, headset_, {{kSent, 0.25}, {800, 0.25}, {kStays, 0}},
                        "the headset");
    test::expectHeardAt(control, speakers_, {{kSent, 0}, {800, 0}, {kStays, 0.25}}, "the speakers");

    // Started while routing already runs, with no second arm(): the running engine has to pick it
    // up by itself.
    Player third(machine(), kProgram, 2000);
    waitPlaying(third);
    test::expectHeardAt(control, headset_, {{kSent, 0.25}, {800, 0.25}, {2000, 0.25}, {kStays, 0}},
                        "the headset, with a third process");
    test::expectHeardAt(control, speakers_, {{kSent, 0}, {800, 0}, {2000, 0}, {kStays, 0.25}},
                        "the speakers, with a third process");
    engine->disarm();
}

TEST_F(RoutingOnPipeWireTest, ASentApplicationWhoseOutputGoesIsHeardOnTheSpeakersAgain) {
    // A headset of another client, which can be unplugged: its node goes.
    test::PipeWirePeer peer;
    ASSERT_TRUE(peer.connected());
    // The node's name is its handle from here on: the server is asked for the device by it, and
    // the send names it as its output.
    const auto plugged = peer.createNode({{"node.name", "tavrin-test-usb-headset"},
                                          {"node.description", "Tavrin Test USB Headset"},
                                          {"media.class", "Audio/Sink"},
                                          {"device.api", "alsa"},
                                          {"device.bus", "usb"},
                                          {"audio.position", "FL,FR"},
                                          {"monitor.channel-volumes", "true"}});
    ASSERT_TRUE(plugged);
    audio::AudioObjectID usb = 0;
    // The node is made over the peer's connection, and the server learns of it in its own time; 0
    // means that it has not yet.
    ASSERT_TRUE(test::waitFor([&] {
        usb = server_->deviceForNodeName("tavrin-test-usb-headset");
        return usb != 0;
    }));

    Player sent(machine(), "tavrin-tone-sent", kSent);
    Player stays(machine(), "tavrin-tone-stays", kStays);
    waitPlaying(sent);
    waitPlaying(stays);
    const auto engine = sendTo(sent.program(), "tavrin-test-usb-headset");
    ASSERT_TRUE(dispatch::waitUntil([&] { return runs(*engine); }, dispatch::Seconds(20)));
    expectOnly(usb, kSent, kStays, "the USB headset");
    expectOnly(speakers_, kStays, kSent, "the speakers");

    // Pulled out while the engine is still armed, so the application's return is routing's answer
    // to the loss, not to a disarm().
    peer.destroyNode(*plugged);
    ASSERT_TRUE(
        test::waitFor([&] { return server_->deviceForNodeName("tavrin-test-usb-headset") == 0; }));
    std::vector<float> heard;
    EXPECT_TRUE(dispatch::waitUntil(
        [&] {
            heard = heardOn(speakers_);
            return carries(heard, kSent) && carries(heard, kStays);
        },
        dispatch::Seconds(20)))
        << "the application stayed silent once its output went: " << level(heard, kSent).left
        << " / " << level(heard, kSent).right;
    // Narrower than carries(), which has no upper limit: 0.22 to 0.28 passes, while a stream
    // reaching the speakers by two ways at once, near 0.5, does not.
    EXPECT_NEAR(level(heard, kSent).left, 0.25, 0.03);
    EXPECT_NEAR(level(heard, kSent).right, 0.25, 0.03);
    EXPECT_EQ(engine->activeMonitors(), 0);
}

// Run by the test below in a child process: sends the program named by the environment
// to the headset and keeps routing until killed.
TEST(DISABLED_RoutingHolder, Holds) {
    std::string error;
    auto server = PipeWireAudioServer::connect(error);
    ASSERT_TRUE(server) << error;
    // Installed before the engine is made, so that routing in this process works on this server.
    audio::AudioServer::install(server);
    // Needs the variable set, as the parent does before it starts the child: a std::string cannot
    // be built from a null pointer.
    const auto engine = sendTo(std::getenv("TAVRIN_TEST_SENT_PROGRAM"), test::kHeadsetNode);
    // Never returns, so the engine is neither disarmed nor destroyed: the process ends by a
    // signal, with routing still engaged.
    for (;;)
        dispatch::waitUntil([] { return false; }, dispatch::Seconds(1));
}

TEST_F(RoutingOnPipeWireTest, ASentApplicationIsBackOnTheSpeakersWithinTwoSecondsOfTavrinsDeath) {
    // The child is the only Tavrin on the session, as on a desktop: this side plays and
    // listens over a connection of its own.
    test::PipeWireTestSession session;
    ASSERT_NE(session.core, nullptr);
    // The player hangs on this session's connection instead of the server's, and so plays on once
    // the server is dropped.
    audio::pipewire::PipeWireMachineControl players(session.loop, session.core, {}, {});
    Player sent(players, "tavrin-tone-sent", kSent);
    // Asks server_ whether the player plays, so it has to come before dropServer().
    waitPlaying(sent);
    dropServer();
    test::RecordingStream speakers(session.loop, session.core, test::kSpeakersNode);
    test::RecordingStream headset(session.loop, session.core, test::kHeadsetNode);
    // Kept short, since the time a recording takes counts towards the two seconds measured at the
    // end.
    const auto tenth = [](test::RecordingStream& on) {
        return on.record(2400, 4800);
    };
    // The tone is on the speakers before the child exists; its absence later is then the child's
    // doing.
    ASSERT_TRUE(test::waitFor([&] { return level(tenth(speakers), kSent).left > 0.15; }));

    // The child inherits the environment as it stands when it starts, so these three calls come
    // before it.
    setenv("TAVRIN_TEST_SENT_PROGRAM", sent.program().c_str(), 1);
    // With the shard variables inherited, GoogleTest in the child could assign its single test to
    // another shard and run nothing.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    // The child runs this same test binary; the flag is needed because GoogleTest skips suites
    // whose name starts with DISABLED_.
    test::ChildProcess holder({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                               "--gtest_filter=DISABLED_RoutingHolder.*"});
    ASSERT_TRUE(holder.started());
    // Present on the headset and gone from the speakers in the same round: the stream was moved,
    // not copied, and the later return to the speakers means something.
    ASSERT_TRUE(test::waitFor([&] {
        const auto there = level(tenth(headset), kSent);
        const auto here = level(tenth(speakers), kSent);
        return there.left > 0.15 && there.right > 0.15 && here.left < 0.005 && here.right < 0.005;
    })) << "the child never sent the application to the headset";

    // SIGKILL cannot be caught, so no destructor or disarm() runs in the child: whatever brings
    // the application back works without its help.
    holder.end(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitFor([&] {
        const auto heard = level(tenth(speakers), kSent);
        return heard.left > 0.15 && heard.right > 0.15;
    })) << "the application stayed away from the speakers after Tavrin was killed";
    // Includes the recording in which the tone was found, so the application was back somewhat
    // sooner than the time measured. A return that is merely slow fails here, one that never comes
    // fails in the wait above.
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2))
        << "the application came back too late";
}

} // namespace
} // namespace tavrin
