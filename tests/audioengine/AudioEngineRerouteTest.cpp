/*
 * Puts a routing engine through changes of default output, sample rate, device list and capture
 * leg, and checks how it reroutes, hands over, retries or holds still. The machine is stepped: a
 * test forces a property or removes a device, calls settle() to let the reactions run, and uses
 * advance() when timers have to fire. Results are read from the engine's status, the defaults, the
 * route marker and the log lines in a CapturingSink, which is created late so that it holds only
 * the lines of the step under test. Hand-overs are the exception to virtual time: they are polled
 * in real time.
 */
#include "audioengine/AudioEngine.h"
#include "audioengine/AudioEngineAccess.h"
#include "devices/AudioProperties.h"
#include "devices/AudioPropertyListener.h"
#include "devices/RouteMarker.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "support/EngineMachine.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"
#include "support/TestValues.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::log::CapturingSink;
using Reason = AudioEngine::RerouteReason;

namespace {

using ::tavrin::test::kHeadsetUID;
using ::tavrin::test::kSpeakersUID;

using ::tavrin::platform::audio::globalAddress;

// Keeps the arguments in one place with a default rate of 48000, the rate most expectations below
// start from.
DeviceDescription rerouteOutput(const char* uid, const char* name, double rate = 48000) {
    return test::engineMachineOutput(uid, name, rate);
}

/// The engine on a stepped machine (test::EngineMachine).
class AudioEngineRerouteTest : public ::testing::Test, public test::EngineMachine {
public:
    /// A fresh machine each time: table cases start over with TearDown() and SetUp().
    void SetUp() override { setUpMachine(); }
    void TearDown() override { tearDownMachine(); }
    /// Virtual time passes while the devices play (so that the watchdog sees a healthy
    /// bridge): every half second, 100 cycles of the plug-in and of each output.
    void advance(double seconds) {
        // Subtracting steps can leave a rounding remainder; the small threshold keeps it from
        // costing another hundred cycles. advance(0.99), for example, takes one step of 0.5 and
        // one of 0.49.
        while (seconds > 1e-9) {
            const double step = std::min(seconds, 0.5);
            // The outputs are looked up by UID in each cycle: an unplugged one gives 0 and is
            // skipped, and a replugged one plays under its new ID.
            for (int i = 0; i < 100; ++i)
                for (const auto device :
                     {plugin, server->deviceID(kSpeakersUID), server->deviceID(kHeadsetUID)})
                    if (device != 0)
                        server->tick(device, 1);
            // Time moves only after the devices have played, so a timer that fires now finds fresh
            // activity.
            time.advance(dispatch::Seconds(step));
            settle();
            seconds -= step;
        }
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void enable(AudioEngine& engine) {
        engine.enable();
        settle();
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    }
    // Searching backwards from position 0 matches only at the start of the line. The prefix picks
    // out completed reroutes and leaves out "Reroute (...)" failures and "Reroute retry" lines.
    static std::vector<std::string> reroutes(const CapturingSink& sink) {
        std::vector<std::string> lines;
        for (const auto& line : sink.messages("audio-engine"))
            if (line.rfind("Rerouted (", 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(AudioEngineRerouteTest, EachNotificationLeadsToItsReaction) {
    // One row: an act on a machine whose engine is already routing, and the state expected once it
    // has settled.
    struct Case {
        const char* name;
        std::function<void(AudioEngineRerouteTest&)> act;
        /// The one reroute line expected, or none.
        std::optional<std::string> reroute;
        const char* outputUID;
        /// Where the system-sounds output is afterwards (the default output is always
        /// back on the virtual device).
        const char* alertsUID;
        // Where system sounds will go back to when the engine is disabled; not always where they
        // are now.
        std::optional<std::string> previousSystemUID;
        std::optional<std::string> logLine = std::nullopt;
    };
    DeviceDescription blackHole = rerouteOutput("BlackHole2ch_UID", "BlackHole 2ch");
    // The virtual transport makes this device unfit as a target although it has outputs. The
    // microphone below is unfit for another reason: it has none.
    blackHole.transport = kTransportVirtual;
    DeviceDescription mic;
    mic.uid = "Mic_UID";
    mic.name = "Microphone";
    mic.inputChannels = 1;
    const auto forceDefault = [](AudioEngineRerouteTest& t, std::uint32_t selector,
                                 AudioObjectID device) {
        t.server->forcePropertyValue(kSystemObject, globalAddress(selector),
                                     PropertyValue::u32(device));
    };
    const Case cases[] = {
        {"the user picks the headset as default output",
         [&](AudioEngineRerouteTest& t) {
             // The pick is taken as a wish for the bridge: audio moves to the headset, and the
             // default output returns to the plug-in's device.
             forceDefault(t, kPropertyDefaultOutputDevice, t.headset);
         },
         "Rerouted (defaultDeviceChanged) → output Headset @48000.000000", kHeadsetUID,
         kPluginDeviceUID, kSpeakersUID},
        {"the user picks another vendor's virtual device",
         [&](AudioEngineRerouteTest& t) {
             // Adding the device and making it the default are two changes, yet one reroute is
             // expected. It keeps the speakers and takes the default back.
             forceDefault(t, kPropertyDefaultOutputDevice, t.server->addDevice(blackHole));
         },
         "Rerouted (defaultDeviceChanged) → output Speakers @48000.000000", kSpeakersUID,
         kPluginDeviceUID, kSpeakersUID,
         "Ignoring non-routable default output while Tavrin is active: BlackHole 2ch"},
        {"the user picks a device without outputs",
         [&](AudioEngineRerouteTest& t) {
             forceDefault(t, kPropertyDefaultOutputDevice, t.server->addDevice(mic));
         },
         "Rerouted (defaultDeviceChanged) → output Speakers @48000.000000", kSpeakersUID,
         kPluginDeviceUID, kSpeakersUID,
         "Ignoring non-routable default output while Tavrin is active: Microphone"},
        {"system sounds moved to the headset",
         [&](AudioEngineRerouteTest& t) {
             // Nothing about the bridge changes, so no reroute. The engine takes system sounds
             // back and remembers the headset as their place to return to.
             forceDefault(t, kPropertyDefaultSystemOutputDevice, t.headset);
         },
         std::nullopt, kSpeakersUID, kPluginDeviceUID, kHeadsetUID},
        {"system sounds moved while the virtual device may not carry them",
         [&](AudioEngineRerouteTest& t) {
             // This must precede the move. As the plug-in's device can't be the system-sounds
             // default now, the headset keeps that role and the remembered output stays the
             // speakers.
             t.server->forcePropertyValue(
                 t.plugin, {kPropertyCanBeDefaultSystemDevice, kScopeOutput, kElementMain},
                 PropertyValue::u32(0));
             forceDefault(t, kPropertyDefaultSystemOutputDevice, t.headset);
         },
         std::nullopt, kSpeakersUID, kHeadsetUID, kSpeakersUID},
        {"the output device changes its rate",
         [&](AudioEngineRerouteTest& t) {
             // The chain follows the output to 96000, which the virtual device accepts.
             t.server->forcePropertyValue(t.speakers, globalAddress(kPropertyNominalSampleRate),
                                          PropertyValue::f64(96000));
         },
         "Rerouted (formatChanged) → output Speakers @96000.000000", kSpeakersUID, kPluginDeviceUID,
         kSpeakersUID},
        {"the virtual device moves to another rate",
         [&](AudioEngineRerouteTest& t) {
             // The output still runs at 48000, so the reroute brings the capture side back to that
             // rate instead of moving the chain to 44100.
             t.server->forcePropertyValue(t.plugin, globalAddress(kPropertyNominalSampleRate),
                                          PropertyValue::f64(44100));
         },
         "Rerouted (formatChanged) → output Speakers @48000.000000", kSpeakersUID, kPluginDeviceUID,
         kSpeakersUID,
         "Capture device moved to 44100.000000 Hz while the chain runs at 48000.000000 Hz — "
         "re-negotiating."},
        {"a microphone is plugged in", [&](AudioEngineRerouteTest& t) { t.server->addDevice(mic); },
         std::nullopt, kSpeakersUID, kPluginDeviceUID, kSpeakersUID},
        {"the output is unplugged",
         [&](AudioEngineRerouteTest& t) { t.server->removeDevice(kSpeakersUID); },
         "Rerouted (devicesChanged) → output Headset @48000.000000", kHeadsetUID, kPluginDeviceUID,
         kSpeakersUID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest has already set up a machine before the body runs, so each row tears one down
        // first. The last row's machine is left for the final TearDown().
        TearDown();
        SetUp();
        AudioEngine engine;
        enable(engine);
        ASSERT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);
        ASSERT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), plugin);
        EXPECT_EQ(engine.listeners().size(), 7u);
        // Created after enable(), so lines from the start are not counted as reactions.
        CapturingSink sink;
        c.act(*this);
        settle();

        const auto lines = reroutes(sink);
        if (c.reroute) {
            // Exactly one line: the engine's own writes to the defaults change the same properties
            // it listens to, and they must not set off a second reroute.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], *c.reroute);
        } else {
            EXPECT_TRUE(lines.empty());
        }
        if (c.logLine) {
            EXPECT_TRUE(sink.contains("audio-engine", *c.logLine));
        }
        EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
        ASSERT_TRUE(engine.outputDeviceID());
        EXPECT_EQ(deviceUID(*engine.outputDeviceID()), c.outputUID);
        EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);
        EXPECT_EQ(deviceUID(defaultDevice(kPropertyDefaultSystemOutputDevice).value_or(0)),
                  c.alertsUID);
        EXPECT_EQ(engine.previousSystemDefaultUID(), c.previousSystemUID);
        // A crash from here gives back the output the bridge plays to.
        ASSERT_TRUE(RouteMarker::read());
        // The marker has to follow the bridge: after the first row it names the headset, not the
        // speakers that were the default at enable().
        EXPECT_EQ(RouteMarker::read()->previousDefaultUID, c.outputUID);
        engine.disable();
    }
}

TEST_F(AudioEngineRerouteTest, DefaultOutputChangesAreLeftAloneUnlessRoutingAndRunning) {
    // A direct bridge does not route: the user's default choice stands.
    AudioEngine engine;
    // The stub made with true starts; one made with false makes the bridge fail, as a later test
    // uses.
    engine.startDirectBridge(
        speakers, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        48000);
    settle();
    ASSERT_TRUE(engine.status().isRunning());
    EXPECT_EQ(engine.listeners().size(), 6u) << "no capture-rate listener while not routing";
    CapturingSink sink;
    server->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                               PropertyValue::u32(headset));
    settle();
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), headset);
    EXPECT_TRUE(reroutes(sink).empty());
    engine.stop();
    EXPECT_TRUE(engine.listeners().empty());

    // Two listeners fewer than above: those that need the virtual device to be present.
    server->uninstallPlugin();
    settle();
    AudioEngine bare;
    bare.startDirectBridge(
        speakers, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        48000);
    EXPECT_EQ(bare.listeners().size(), 4u) << "without the virtual device: four listeners";
    bare.stop();
}

TEST_F(AudioEngineRerouteTest, VirtualDeviceVolumeAndMuteAreSignalled) {
    AudioEngine engine;
    enable(engine);
    std::vector<float> volumes;
    std::vector<bool> mutes;
    QObject::connect(&engine, &AudioEngine::tavrinVolumeScalarChanged,
                     [&](float v) { volumes.push_back(v); });
    QObject::connect(&engine, &AudioEngine::tavrinMuteChanged, [&](bool m) { mutes.push_back(m); });
    // One change each, and the whole vectors are compared below, so a signal sent twice would fail
    // as well as a missing one.
    setOutputVolume(plugin, 0.25f);
    setOutputMuted(plugin, true);
    settle();
    EXPECT_EQ(volumes, std::vector<float>{0.25f});
    EXPECT_EQ(mutes, std::vector<bool>{true});
    engine.disable();
}

TEST_F(AudioEngineRerouteTest,
       UnpluggedOutputResumesWithinTheRetryScheduleAndComesBackWhenPreferred) {
    // The user chose the speakers; unplugging them moves the audio to the headset, and
    // their return brings it back.
    AudioEngine engine;
    // This records the speakers as a wish that outlasts their removal, which is why the engine
    // returns to them instead of staying on the headset.
    engine.setPreferredOutputUID(kSpeakersUID);
    enable(engine);
    ASSERT_EQ(engine.outputDeviceID(), speakers);
    std::vector<QString> announced;
    QObject::connect(&engine, &AudioEngine::outputDeviceChanged,
                     [&](const QString& uid) { announced.push_back(uid); });

    server->removeDevice(kSpeakersUID);
    // Only settle(), no advance(): with the headset at hand the move must not depend on a timed
    // retry.
    settle();
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.outputDeviceID(), headset);
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);

    const auto returned = server->replugDevice(kSpeakersUID);
    settle();
    EXPECT_EQ(engine.outputDeviceID(), returned);
    // Comparing the full list shows that each move was announced once and in order.
    EXPECT_EQ(announced, (std::vector<QString>{kHeadsetUID, kSpeakersUID}));
    engine.disable();
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), returned);
}

TEST_F(AudioEngineRerouteTest, WithNoOutputLeftItRetriesWithBackOffAndResumesWhenOnePlugsIn) {
    // Without the headset, pulling the speakers later leaves no real output at all.
    server->removeDevice(kHeadsetUID);
    AudioEngine engine;
    enable(engine);
    CapturingSink sink;
    server->removeDevice(kSpeakersUID);
    settle();
    ASSERT_TRUE(engine.status().isFailed());
    EXPECT_EQ(engine.status().message(),
              "No output device available; will resume when one appears.");
    EXPECT_TRUE(engine.ownsUserAudio()) << "the takeover is kept";
    EXPECT_TRUE(
        sink.contains("audio-engine", "Reroute (devicesChanged): no output device available."));
    EXPECT_EQ(engine.listeners().size(), 6u) << "listening for an output to appear";

    // Each retry fails and arms the next: 1, 2, 4, 8, 8 seconds.
    const double delays[] = {1, 2, 4, 8, 8};
    // The delay doubles from 1 second and stops at 8, which the repeated last entry checks. When
    // the loop ends, a sixth attempt is waiting.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const double delay = delays[attempt - 1];
        EXPECT_TRUE(sink.contains(
            "audio-engine", fmt::format("Reroute retry in {:f}s (attempt {}).", delay, attempt)))
            << attempt;
        EXPECT_EQ(engine.rerouteRetryAttempt(), attempt);
        // Stops 10 ms short to show that the retry isn't early; the remaining 10 ms fires it. On
        // the third pass the counter is still 3 after 3.99 seconds and becomes 4 at 4.00, because
        // the failed retry has armed the next one.
        advance(delay - 0.01);
        EXPECT_EQ(engine.rerouteRetryAttempt(), attempt) << "not before its delay";
        advance(0.01);
    }
    // The new device itself wakes the engine: it runs again after settle(), with no time passed,
    // and success clears both the counter and the waiting retry.
    const auto returned = server->replugDevice(kSpeakersUID);
    settle();
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.outputDeviceID(), returned);
    EXPECT_EQ(engine.rerouteRetryAttempt(), 0);
    EXPECT_FALSE(engine.hasPendingRerouteRetry());

    // Disable withdraws a pending retry: nothing comes back afterwards.
    server->removeDevice(kSpeakersUID);
    settle();
    ASSERT_TRUE(engine.hasPendingRerouteRetry());
    engine.disable();
    EXPECT_FALSE(engine.hasPendingRerouteRetry());
    server->replugDevice(kSpeakersUID);
    // Longer than the longest delay of 8 seconds, so a retry that had survived disable() would
    // have fired by now, with the speakers present to let it succeed.
    advance(20);
    EXPECT_TRUE(engine.status().isStopped());
    EXPECT_FALSE(engine.outputDeviceID());
}

TEST_F(AudioEngineRerouteTest, RerouteIsIgnoredWhenTheEngineDoesNotWantABridge) {
    AudioEngine engine;
    CapturingSink sink;
    // The engine was never enabled, so there is no bridge to move and the call must not start one.
    engine.reroute(Reason::userSelectedDevice);
    EXPECT_TRUE(engine.status().isStopped());
    // A direct bridge that failed does not own the user's audio: no reroute, no retry.
    engine.startDirectBridge(
        speakers, [] { return std::make_shared<tavrin::test::StubInputSource>(false); }, 2, false,
        48000);
    ASSERT_TRUE(engine.status().isFailed());
    engine.reroute(Reason::watchdog);
    EXPECT_FALSE(engine.hasPendingRerouteRetry());
    EXPECT_TRUE(reroutes(sink).empty());
}

// Another output at the same rate, where outputs play side by side: the new output's proc
// starts beside the running one, which plays on until the new one delivers and the render
// let go to it; then the old output stops, and the capture leg runs on (no rebuild). An old
// output that never plays again (its device stalled) cannot let go: after a second the
// bridge is rebuilt. A power off meanwhile leaves nothing running or waiting.
TEST_F(AudioEngineRerouteTest, AnotherOutputIsHandedOverBesideTheRunningOne) {
    // How a row continues after the common start, in which the new output has begun but has not
    // yet delivered.
    enum class Then { handsOver, oldStalls, powerOff };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"handed over", Then::handsOver},
        {"the old output stalled", Then::oldStalls},
        {"power off during it", Then::powerOff},
    };
    for (const auto& tc : cases) {
        TearDown();
        SetUp();
        // Allows the hand-over; without this setting, the same change of output in other tests
        // logs a rebuild.
        server->setPlaysOutputsSideBySide(true);
        AudioEngine engine;
        enable(engine);
        server->holdHandBacks(true); // the new output's first delivery waits for the test
        // Kept to compare identity later: the same object means the capture leg ran on, another
        // one means the bridge was rebuilt.
        const auto leg = engine.inputSource();
        int announcements = 0;
        QObject::connect(&engine, &AudioEngine::outputDeviceChanged, [&] { ++announcements; });
        CapturingSink sink;
        if (tc.then == Then::oldStalls)
            server->setDeviceStalled(speakers, true);
        // The call returns with the hand-over still open, because the new output's first delivery
        // is being held back.
        engine.setPreferredOutputUID(kHeadsetUID);
        EXPECT_TRUE(engine.isReconfiguring()) << tc.what;
        // Plays one cycle of each device and tells whether the change is over. As the condition of
        // waitUntil it makes the machine run for as long as the test waits.
        const auto play = [&] {
            for (const auto device : {plugin, speakers, headset})
                server->tick(device, 1);
            return !engine.isReconfiguring();
        };
        // Until the new output delivers, the old one plays on alone.
        EXPECT_FALSE(dispatch::waitUntil(play, dispatch::Seconds(0.05))) << tc.what;
        // The short wait above is meant to run out. During it the engine must still name the
        // speakers as its output and keep rendering to them.
        EXPECT_EQ(engine.outputDeviceID(), speakers) << tc.what;
        ASSERT_NE(test::AudioEngineAccess::renderContext(engine), nullptr) << tc.what;
        EXPECT_TRUE(test::AudioEngineAccess::renderContext(engine)->renders())
            << tc.what << ": the old output's render let go before the new one delivered";
        if (tc.then == Then::powerOff) {
            engine.disable();
            settle();
            EXPECT_FALSE(engine.isReconfiguring()) << tc.what;
            EXPECT_FALSE(engine.outputDeviceID()) << tc.what;
            // Zero released deliveries means that disable() withdrew the wait. The poll that
            // follows keeps the devices playing to show that nothing starts the engine afterwards.
            EXPECT_EQ(server->deliverHeld(), 0u) << tc.what << ": its wait went with it";
            EXPECT_FALSE(dispatch::waitUntil([&] { return play() && engine.isRunning(); },
                                             dispatch::Seconds(0.05)))
                << tc.what;
            EXPECT_TRUE(engine.status().isStopped()) << tc.what;
            continue;
        }
        // One delivery was held, that of the new output. From here the stalled row can only finish
        // through the one-second limit, which the wait of 3 seconds below leaves room for.
        EXPECT_EQ(server->deliverHeld(), 1u) << tc.what;
        ASSERT_TRUE(dispatch::waitUntil(play, dispatch::Seconds(3))) << tc.what;
        EXPECT_TRUE(engine.isRunning()) << tc.what;
        EXPECT_EQ(engine.outputDeviceID(), headset) << tc.what;
        // Either way to the headset, handed over or rebuilt, tells listeners once.
        EXPECT_EQ(announcements, 1) << tc.what;
        if (tc.then == Then::handsOver) {
            EXPECT_EQ(engine.inputSource(), leg) << tc.what << ": the leg runs on";
            EXPECT_TRUE(reroutes(sink).empty()) << tc.what << ": no rebuild";
        } else {
            // The give-up path does a full reroute, hence a new leg and one log line.
            EXPECT_NE(engine.inputSource(), leg) << tc.what;
            EXPECT_EQ(reroutes(sink).size(), 1u) << tc.what << ": rebuilt";
        }
        engine.disable();
        settle();
    }
}

TEST_F(AudioEngineRerouteTest, ARerouteFromInsideAnAnnouncementIsDropped) {
    AudioEngine engine;
    enable(engine);
    int announcements = 0;
    QObject::connect(&engine, &AudioEngine::outputDeviceChanged, [&] {
        ++announcements;
        EXPECT_TRUE(engine.isReconfiguring());
        // The signal arrives in the middle of the reconfiguration, so this nested call must be
        // dropped. If it ran, it could announce again and come back here.
        engine.reroute(Reason::userSelectedDevice);
    });
    CapturingSink sink;
    engine.setPreferredOutputUID(kHeadsetUID);
    // No settle() in between: the reroute, its announcement and the end of the reconfiguration all
    // lie within setPreferredOutputUID().
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(reroutes(sink).size(), 1u);
    EXPECT_FALSE(engine.isReconfiguring());
    engine.disable();
}

TEST_F(AudioEngineRerouteTest, AFailedRestartKeepsTheTakeoverAndTheWatchdogHooksFireInOrder) {
    AudioEngine engine;
    enable(engine);
    std::vector<std::string> hooks;
    QObject::connect(&engine, &AudioEngine::silenceIncident, [&] { hooks.push_back("silence"); });
    QObject::connect(&engine, &AudioEngine::autoRecovery, [&] { hooks.push_back("recovery"); });
    // The speakers are still listed but can't be given a new output proc, so the restart fails
    // with a device present. That is another path than having no output at all.
    server->failIOProcCreate(speakers, kStatusUnspecified);
    CapturingSink sink;
    engine.reroute(Reason::watchdog);
    EXPECT_EQ(engine.status().message(), "Reroute (watchdog) failed to restart the engine.");
    EXPECT_TRUE(sink.contains("audio-engine", "Reroute (watchdog) failed to restart."));
    // A failed attempt reports the silence but no recovery.
    EXPECT_EQ(hooks, std::vector<std::string>{"silence"});
    EXPECT_EQ(engine.rerouteRetryAttempt(), 1);
    server->clearFaults();
    // One second is the first retry delay. The retry reports silence again and, as the fault is
    // cleared, recovery after it.
    advance(1);
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(hooks, (std::vector<std::string>{"silence", "silence", "recovery"}));
    EXPECT_EQ(engine.rerouteRetryAttempt(), 0);
    engine.disable();
}

TEST_F(AudioEngineRerouteTest, OutputRateChangeRenegotiatesTheChainAndTheResamplerFollows) {
    AudioEngine engine;
    enable(engine);
    std::vector<double> rates;
    QObject::connect(&engine, &AudioEngine::chainRateChanged,
                     [&](double rate) { rates.push_back(rate); });
    server->forcePropertyValue(speakers, globalAddress(kPropertyNominalSampleRate),
                               PropertyValue::f64(88200));
    settle();
    EXPECT_EQ(engine.format().sampleRate, 88200);
    // The virtual device moved to 88200 along with the output, so chain and output agree and the
    // resampler's base ratio is 1.
    EXPECT_EQ(nominalSampleRate(plugin), 88200);
    ASSERT_TRUE(engine.bridge());
    EXPECT_EQ(engine.bridge().rhoBase(), 1.0);
    EXPECT_EQ(rates, std::vector<double>{88200}) << "same output, new rate: only the rate is told";

    // An output at a rate the virtual device does not offer: the chain runs at the
    // nearest one and the resampler converts.
    server->forcePropertyValue(speakers, globalAddress(kPropertyNominalSampleRate),
                               PropertyValue::f64(50000));
    settle();
    EXPECT_EQ(engine.format().sampleRate, 48000);
    // The base ratio is chain rate over output rate: 48000 / 50000 = 0.96 chain frames for each
    // output frame.
    EXPECT_DOUBLE_EQ(engine.bridge().rhoBase(), 48000.0 / 50000.0);
    const auto conversion = engine.conversionInfo();
    ASSERT_TRUE(conversion);
    EXPECT_TRUE(conversion->isConverting);
    EXPECT_DOUBLE_EQ(conversion->outputRate, 50000);
    // Lets a periodic rate check run. It must accept the deliberate difference between chain and
    // output and not reroute once more.
    advance(1.5);
    EXPECT_EQ(engine.format().sampleRate, 48000) << "the rate check finds everything agrees";
    engine.disable();
}

TEST_F(AudioEngineRerouteTest,
       AVirtualDeviceRefusingTheAlignedRateIsCapturedAtItsOwnRateAfterTwoChecks) {
    AudioEngine engine;
    enable(engine);
    // The device will stay at 48000 although the reroute asks for 96000, so chain and capture
    // disagree until the checks step in.
    server->refuseSampleRate(plugin, 96000);
    CapturingSink sink;
    server->forcePropertyValue(speakers, globalAddress(kPropertyNominalSampleRate),
                               PropertyValue::f64(96000));
    settle();
    EXPECT_EQ(engine.format().sampleRate, 96000) << "the first reroute asks for the aligned rate";
    // One check per second. Both find the capture device still at 48000 and ask again; after the
    // second the engine stops asking and captures at the device's real rate.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        advance(1);
        EXPECT_TRUE(sink.contains(
            "audio-engine", fmt::format("Rate check: capture device at 48000.000000 Hz, chain at "
                                        "96000.000000 Hz (attempt {}) — re-negotiating.",
                                        attempt)))
            << attempt;
    }
    EXPECT_TRUE(sink.contains("audio-engine",
                              "Capture device kept refusing the aligned rate — capturing at its "
                              "real 48000.000000 Hz and rate-converting to 96000.000000 Hz."));
    EXPECT_EQ(engine.format().sampleRate, 48000);
    // 48000 / 96000: the chain now runs at the capture rate and the resampler makes two output
    // frames from each chain frame.
    EXPECT_DOUBLE_EQ(engine.bridge().rhoBase(), 0.5);
    // One more check, which finds both sides at 48000 and sets the attempt counter back to 0.
    advance(1);
    EXPECT_EQ(engine.captureRateRealignAttempts(), 0) << "capture and chain now agree";
    EXPECT_EQ(engine.format().sampleRate, 48000);
    engine.disable();
}

TEST_F(AudioEngineRerouteTest, RateCheckToleratesHalfAHertzOnTheOutput) {
    const struct {
        double outputRate;
        // Off by 0.4 Hz is accepted; off by 0.6 Hz is not, whether above or below.
        bool reroutes;
    } cases[] = {{48000.4, false}, {48000.6, true}, {47999.4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputRate);
        AudioEngine engine;
        enable(engine);
        // Without this the forced rate would raise a notification that could reroute by itself,
        // and the result would not be the check's.
        engine.removeListeners(); // only the check itself looks at the rate
        server->forcePropertyValue(speakers, globalAddress(kPropertyNominalSampleRate),
                                   PropertyValue::f64(c.outputRate));
        CapturingSink sink;
        engine.checkRates();
        EXPECT_EQ(!reroutes(sink).empty(), c.reroutes);
        engine.disable();
        // The machine is shared by all rows here, so the rate is put back for the next one, after
        // the engine has let go.
        server->forcePropertyValue(speakers, globalAddress(kPropertyNominalSampleRate),
                                   PropertyValue::f64(48000));
        settle();
    }
}

TEST_F(AudioEngineRerouteTest, DeviceListDecision) {
    const struct {
        const char* name;
        std::optional<std::string> preferred;
        bool unplugCurrent;
        bool expected;
    } cases[] = {
        {"current output still there, nothing wanted elsewhere", std::nullopt, false, false},
        {"current output gone", std::nullopt, true, true},
        {"the wanted output is listed", kHeadsetUID, false, true},
        {"the wanted output is the current one", kSpeakersUID, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AudioEngine engine;
        enable(engine);
        // The unplug below must not set off a real reroute, which would change the state the
        // question is asked about.
        engine.removeListeners();
        // A plain write of the wish, as the default-output reaction makes it.
        if (c.unplugCurrent)
            server->removeDevice(kSpeakersUID);
        // Without a wish of its own a row names the speakers, the current output. A listed headset
        // then calls for a reroute; speakers that are still there do not, and speakers that are
        // gone do.
        engine.setPreviousDefaultUID(c.preferred.value_or(kSpeakersUID));
        EXPECT_EQ(engine.shouldRerouteForDeviceListChange(), c.expected);
        engine.disable();
    }
}

TEST_F(AudioEngineRerouteTest, DisableDuringARerouteThatAwaitsItsLegLeavesNothingStuck) {
    // The shared-memory leg answers late: the reroute's bridge start is still waiting
    // when the user switches the engine off.
    AudioEngine engine;
    // Needed for the shared-memory leg, whose answers the server can hold back.
    engine.setAudiophileModeRequested(true);
    enable(engine);
    ASSERT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverSharedMemory);
    // Set only now, so that enable() got its leg at once and just the reroute is left waiting.
    server->holdSharedMemoryAnswers(true);
    engine.reroute(Reason::inputSourceChanged);
    EXPECT_TRUE(engine.isReconfiguring());
    engine.disable();
    EXPECT_FALSE(engine.isReconfiguring());
    // The late answers are let go after disable(). The three seconds that follow give them, and a
    // retry if one were left, time to bring the engine back, which must not happen.
    server->holdSharedMemoryAnswers(false);
    advance(3);
    EXPECT_TRUE(engine.status().isStopped());
    EXPECT_FALSE(engine.outputDeviceID());

    // The next takeover reroutes as usual.
    enable(engine);
    CapturingSink sink;
    // Shows that the interrupted reroute left no flag behind: the next change of output works and
    // is logged once.
    engine.setPreferredOutputUID(kHeadsetUID);
    settle();
    EXPECT_EQ(engine.outputDeviceID(), headset);
    EXPECT_EQ(reroutes(sink).size(), 1u);
    engine.disable();
}

// A new capture leg on the same output (per-app volume switched) is handed over while the
// old one plays on; one that never delivers is given up after a second, and the bridge is
// rebuilt as before the hand-over existed. Its poll runs on the event loop's timer.
TEST_F(AudioEngineRerouteTest, AHandOverToALegThatNeverDeliversEndsAfterASecond) {
    std::vector<std::shared_ptr<test::StubInputSource>> legs;
    AudioEngine engine;
    // Every leg the engine asks for is kept in order of creation, so index 0 is the first leg, 1
    // the one offered for the hand-over and 2 that of a rebuild. The stop counters then tell which
    // of them still run.
    engine.setInputSourceOverride([&] {
        legs.push_back(std::make_shared<test::StubInputSource>(true));
        return legs.back();
    });
    enable(engine);
    ASSERT_EQ(legs.size(), 1u);
    // The same proc ID later proves that the output was not restarted while the new leg was on
    // trial.
    const auto proc = engine.outputProcID();
    CapturingSink sink;
    engine.reroute(Reason::inputSourceChanged);
    ASSERT_EQ(legs.size(), 2u) << "no new leg beside the old one";
    // Works in real time: the limit under test runs on an event-loop timer, which advance()
    // doesn't drive. It returns early once the given condition holds.
    const auto runEventsFor = [&](std::chrono::milliseconds span, const auto& until) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end && !until()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            settle();
        }
    };
    // The stub writes nothing: the render never takes it, and the old leg plays on.
    runEventsFor(std::chrono::milliseconds(800), [] { return false; });
    // After 800 ms the limit of 1000 ms has not passed, so both legs must still be there and the
    // hand-over still open.
    EXPECT_TRUE(engine.isReconfiguring());
    EXPECT_EQ(legs[0]->stops, 0) << "the old leg stopped before the new one delivered";
    EXPECT_EQ(engine.outputProcID(), proc) << "the output was rebuilt during the hand-over";
    EXPECT_EQ(legs.size(), 2u);

    // Up to 1500 ms more carries the total past the limit and leaves room for the rebuild.
    runEventsFor(std::chrono::milliseconds(1500), [&] { return !engine.isReconfiguring(); });
    EXPECT_FALSE(engine.isReconfiguring()) << "the hand-over never ended";
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    // After the rebuild both earlier legs have been stopped exactly once, and only the third runs.
    EXPECT_EQ(legs[1]->stops, 1) << "the leg that never delivered still runs";
    EXPECT_EQ(legs[0]->stops, 1);
    ASSERT_EQ(legs.size(), 3u) << "the bridge was not rebuilt with a leg of its own";
    EXPECT_EQ(legs[2]->stops, 0);
    const auto lines = sink.messages("audio-engine");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The render did not take the new capture leg within 1000 ms: "
                        "rebuilding the bridge."),
              lines.end());
    engine.disable();
}

// The render takes a new leg over only once the server runs it ahead of the output: taken
// before, it could read nothing in the cycles the output ran first, and once the old leg
// stopped nothing would order the new one at all. A server that never orders it does not
// keep the old leg for good.
TEST_F(AudioEngineRerouteTest, ANewLegIsTakenOverOnlyOnceTheServerRunsItAheadOfTheOutput) {
    // The rows differ in whether the new leg is ever ordered ahead of the output.
    struct Case {
        const char* name;
        bool orderedLater;
    };
    for (const auto& c : {Case{"ordered after a while", true}, Case{"never ordered", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<std::shared_ptr<test::StubInputSource>> legs;
        AudioEngine engine;
        engine.setInputSourceOverride([&] {
            legs.push_back(std::make_shared<test::StubInputSource>(true));
            // The hand-over asks at once whether the new leg leads: it does not, yet.
            legs.back()->leads = legs.size() == 1;
            return legs.back();
        });
        enable(engine);
        ASSERT_EQ(legs.size(), 1u);
        const auto* render = test::AudioEngineAccess::renderContext(engine);
        ASSERT_NE(render, nullptr);
        // The ring in use tells which leg the render reads from; it is compared by address before
        // and after.
        const FrameRing* oldRing = render->ringInUse();
        CapturingSink sink;
        engine.reroute(Reason::inputSourceChanged);
        ASSERT_EQ(legs.size(), 2u) << "no new leg beside the old one";
        // Refers to the stub itself, not to the vector's element, so it would stay valid if the
        // vector grew.
        auto& next = *legs[1];
        ASSERT_NE(next.ring, nullptr);
        // 256 stereo frames; dividing the index by 2 gives both channels the same sample. The
        // sound makes sure that the missing order alone, not a silent leg, holds the hand-over
        // back.
        std::vector<float> tone(2 * 256);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.25f * float(std::sin(0.05 * double(i / 2)));
        // The new leg delivers sound all along, as the output plays.
        const auto play = [&](std::chrono::milliseconds span, const auto& until) {
            const auto end = std::chrono::steady_clock::now() + span;
            while (std::chrono::steady_clock::now() < end && !until()) {
                // Written before the output's cycle, so the new leg has frames ready each time and
                // could be taken if order did not matter.
                ringBufferWrite(next.ring, tone.data(), 256);
                server->tick(speakers, 1);
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                settle();
            }
        };
        // 600 ms is still within the limit of 1000 ms, so the old leg must be in use in both rows.
        play(std::chrono::milliseconds(600), [] { return false; });
        EXPECT_EQ(render->ringInUse(), oldRing) << "taken before the server ordered it";
        EXPECT_EQ(legs[0]->stops, 0) << "the old leg stopped before the new one was ordered";
        EXPECT_TRUE(engine.isReconfiguring());

        if (c.orderedLater)
            next.leads = true;
        // Enough for either end: soon after the order arrives in the first row, or once the limit
        // has passed in the second.
        play(std::chrono::milliseconds(1500), [&] { return !engine.isReconfiguring(); });
        EXPECT_FALSE(engine.isReconfiguring()) << "the hand-over never ended";
        EXPECT_NE(render->ringInUse(), oldRing) << "the new leg was never taken";
        // Both rows end alike, with the new leg in use, the old one stopped and no third one made.
        // Only the log line below tells them apart.
        EXPECT_EQ(legs[0]->stops, 1);
        EXPECT_EQ(next.stops, 0);
        EXPECT_EQ(legs.size(), 2u) << "the bridge was rebuilt";
        const auto lines = sink.messages("audio-engine");
        const bool noticed =
            std::find(lines.begin(), lines.end(),
                      "The new capture leg was not ordered ahead of the output within 1000 ms: "
                      "handing it over all the same.") != lines.end();
        EXPECT_EQ(noticed, !c.orderedLater);
        engine.disable();
    }
}

TEST_F(AudioEngineRerouteTest, RestartingToRechooseTheCaptureLegRunsAgainAndNeedsARunningEngine) {
    AudioEngine engine;
    // On a stopped engine the call must do nothing, in particular not start it.
    engine.restartToRechooseCaptureLeg();
    EXPECT_TRUE(engine.status().isStopped()) << "stopped: nothing to restart";

    enable(engine);
    ASSERT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverLoopback);
    // The mute tap cannot be built without the recording permission: the restart
    // goes on without it, and the new request takes effect.
    engine.setAudiophileModeRequested(true);
    // The request alone is not what is tested: the restart has to choose the leg anew and arrive
    // at shared memory instead of the loopback asserted above.
    engine.restartToRechooseCaptureLeg();
    settle();
    EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverSharedMemory);
    EXPECT_EQ(server->processTapCount(), 0u) << "no mute tap is left behind";
    engine.disable();
}
