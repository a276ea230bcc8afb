/*
 * Tests how AudioEngine answers system sleep and wake, on a simulated audio server with the power
 * notifications posted by hand. Events reach the engine in two ways: through the shared
 * notification center, whose effect shows only once the main queue has run, or by a direct
 * handleSystemWake(), checked as soon as it returns. What the engine did is read from its log
 * lines, from the write counts of the two default-output properties and from the output IO proc.
 * Counts are cumulative and enabling moves the defaults too, so baselines are taken after the
 * setup and just before the event.
 */
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "platform/power/PowerNotificationCenter.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"
#include "support/TestValues.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
using tavrin::platform::power::PowerNotification;
using tavrin::platform::power::PowerNotificationCenter;
namespace dispatch = tavrin::platform::dispatch;
using tavrin::platform::log::CapturingSink;
namespace permissions = tavrin::platform::permissions;

namespace {

using ::tavrin::test::kSpeakersUID;
constexpr dispatch::Seconds kGenerous{30};
const std::string kWokeLine = "Woke from sleep — re-asserting the route.";
const std::string kSleepLine = "System will sleep while routing — will re-assert on wake.";
// Depends on sleepWakeSpeakers(): "Speakers" is its name and 48000.000000 its rate with six
// decimals. One test compares the whole line, so a change there has to be made here as well.
const std::string kRerouteLine = "Rerouted (systemWake) → output Speakers @48000.000000";

using ::tavrin::platform::audio::globalAddress;

DeviceDescription sleepWakeSpeakers() {
    DeviceDescription d;
    d.uid = kSpeakersUID;
    d.name = "Speakers";
    d.outputChannels = 2;
    d.sampleRate = 48000;
    d.sampleRateRanges = {{8000, 192000}};
    return d;
}

/// Runs everything posted to the main queue before this call.
void drainMainQueue() {
    bool reached = false;
    // The marker goes to the end of the queue, so once it has run, the tasks posted earlier have
    // run too. ASSERT_TRUE leaves only this helper on a timeout; the calling test goes on with its
    // failure recorded.
    dispatch::mainQueue().post([&] { reached = true; });
    ASSERT_TRUE(dispatch::waitUntil([&] { return reached; }, kGenerous));
}

/// A machine with speakers and, on demand, the plug-in; both default outputs on the
/// speakers until the engine takes them.
class AudioEngineSleepWakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        // Without system-audio permission enable takes the plug-in's loopback.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        speakersID = server->addDevice(sleepWakeSpeakers());
    }
    void TearDown() override { permissions::resetSimulated(); }

    // Needs speakersID from SetUp(). The defaults are forced onto the speakers after the plug-in
    // is in, so the engine starts from a physical output and has a real route to take over.
    AudioObjectID installPlugin(PluginDescription plugin = PluginDescription{true}) {
        server->installPlugin(plugin);
        moveDefaultsTo(speakersID);
        return server->deviceID(kPluginDeviceUID);
    }
    void moveDefaultsTo(AudioObjectID device) {
        server->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                   PropertyValue::u32(device));
        server->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultSystemOutputDevice),
                                   PropertyValue::u32(device));
    }
    // Running total of writes to one system-wide property, of use only as a difference between two
    // moments.
    std::uint64_t writes(std::uint32_t selector) const {
        return server->propertyWriteCount(kSystemObject, selector, kScopeGlobal);
    }

    test::ScopedAudioServer server;
    AudioObjectID speakersID = 0;
    // Shared by the whole process, so observer counts are compared with a count taken earlier and
    // not with fixed numbers.
    PowerNotificationCenter& center = PowerNotificationCenter::shared();
};

} // namespace

TEST_F(AudioEngineSleepWakeTest, DidWakePostedOnAnyThreadRunsTheHandlerOnTheMainThread) {
    installPlugin();
    AudioEngine engine;
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    QThread* rebuiltOn = nullptr;
    // Connected after enable(), so only a later bridge change, here the one caused by the wake,
    // can set rebuiltOn. With no context object Qt calls the lambda directly on the emitting
    // thread, so the recorded thread is the one that announced the rebuild.
    QObject::connect(&engine, &AudioEngine::bridgeChanged,
                     [&] { rebuiltOn = QThread::currentThread(); });
    CapturingSink sink;

    std::thread([&] { center.post(PowerNotification::didWake); }).join();
    ASSERT_TRUE(dispatch::waitUntil([&] { return sink.contains("audio-engine", kRerouteLine); },
                                    kGenerous));
    EXPECT_TRUE(sink.contains("audio-engine", kWokeLine));
    EXPECT_EQ(rebuiltOn, QCoreApplication::instance()->thread());
    engine.disable();
}

TEST_F(AudioEngineSleepWakeTest, AnEngineGoneBeforeItsTasksRunIsLeftAloneAndItsObserversRemoved) {
    installPlugin();
    const auto wakesBefore = center.observerCount(PowerNotification::didWake);
    const auto sleepsBefore = center.observerCount(PowerNotification::willSleep);
    auto engine = std::make_unique<AudioEngine>();
    EXPECT_EQ(engine->wakeObservers().tokens().size(), 2u);
    EXPECT_EQ(center.observerCount(PowerNotification::didWake), wakesBefore + 1);
    EXPECT_EQ(center.observerCount(PowerNotification::willSleep), sleepsBefore + 1);
    engine->enable();
    ASSERT_TRUE(engine->status().isRunning()) << engine->status().message();

    // Both observers have posted their tasks; the engine goes before they run.
    center.post(PowerNotification::didWake);
    center.post(PowerNotification::willSleep);
    // The posted tasks are still waiting in the main queue and now outlive the engine. They must
    // find out that it is gone instead of using it.
    engine.reset();
    EXPECT_EQ(center.observerCount(PowerNotification::didWake), wakesBefore);
    EXPECT_EQ(center.observerCount(PowerNotification::willSleep), sleepsBefore);

    // Sink and baseline come after the destruction, so what enable() and the teardown logged or
    // wrote is not counted against the stale tasks.
    CapturingSink sink;
    const auto outputWrites = writes(kPropertyDefaultOutputDevice);
    drainMainQueue();
    center.post(PowerNotification::didWake); // nobody listens any more
    drainMainQueue();
    EXPECT_TRUE(sink.messages("audio-engine").empty());
    EXPECT_EQ(writes(kPropertyDefaultOutputDevice), outputWrites);
}

TEST_F(AudioEngineSleepWakeTest, WakeWhileNotRunningChangesNothing) {
    const auto plugin = installPlugin();
    const auto headset = [] {
        auto d = sleepWakeSpeakers();
        d.uid = "USBHeadset_UID";
        return d;
    }();
    const auto headsetID = server->addDevice(headset);
    struct Case {
        const char* name;
        std::function<void(AudioEngine&)> setup;
    };
    const Case cases[] = {
        {"never started",
         [](AudioEngine&) {
         }},
        {"failed while still owning the user's audio",
         [&](AudioEngine& engine) {
             engine.enable();
             ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
             // Only the headset refuses an IO proc, so the engine starts on the speakers and fails
             // when it is told to move. That leaves it failed with wantsBridge() still true: a
             // wake handler that looked at wantsBridge() alone would reroute here.
             server->failIOProcCreate(headsetID, kStatusUnspecified);
             engine.setPreferredOutputUID("USBHeadset_UID"); // its reroute fails
             ASSERT_TRUE(engine.status().isFailed());
             ASSERT_TRUE(engine.wantsBridge());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioEngine engine;
        c.setup(engine);
        // In the failed case this takes the default away from the route the engine still owns, so
        // a handler that re-asserted it regardless would show up in the write counts.
        moveDefaultsTo(speakersID); // as the system might have done in its sleep
        const auto status = engine.status();
        const auto outputWrites = writes(kPropertyDefaultOutputDevice);
        const auto alertWrites = writes(kPropertyDefaultSystemOutputDevice);
        CapturingSink sink;

        center.post(PowerNotification::didWake);
        drainMainQueue();
        EXPECT_TRUE(sink.messages("audio-engine").empty());
        EXPECT_EQ(writes(kPropertyDefaultOutputDevice), outputWrites);
        EXPECT_EQ(writes(kPropertyDefaultSystemOutputDevice), alertWrites);
        EXPECT_EQ(engine.status(), status);
        EXPECT_FALSE(engine.outputProcID()) << "no reroute rebuilt a bridge";
        EXPECT_NE(defaultDevice(kPropertyDefaultOutputDevice), plugin);
        server->clearFaults();
        engine.disable();
    }
}

TEST_F(AudioEngineSleepWakeTest, WakeWhileRoutingTakesTheDefaultsBackThenRebuildsTheBridge) {
    // Decides whether the alert default can return to the plug-in. With refused the device answers
    // 0 to being the system default, with noProperty the plug-in is described without the
    // property; either way only the main default comes back and the alert default stays where it
    // was.
    enum class Alerts { allowed, refused, noProperty };
    const struct {
        const char* name;
        Alerts alerts;
        bool userMovedDefaults;
        bool alertsBackOnPlugin;
    } cases[] = {
        {"defaults moved, device takes alerts", Alerts::allowed, true, true},
        {"defaults moved, device refuses alerts", Alerts::refused, true, false},
        {"defaults moved, older plug-in without the property", Alerts::noProperty, true, false},
        {"defaults still on the virtual device", Alerts::allowed, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, which takes the place of the fixture's until the end of
        // the pass. The IDs below belong to it, so the fixture's speakersID must not be mixed in.
        test::ScopedAudioServer fresh;
        const auto output = fresh->addDevice(sleepWakeSpeakers());
        PluginDescription description{true};
        description.systemSoundsProperty = c.alerts != Alerts::noProperty;
        fresh->installPlugin(description);
        const auto plugin = fresh->deviceID(kPluginDeviceUID);
        if (c.alerts == Alerts::refused)
            fresh->forcePropertyValue(
                plugin, {kPropertyCanBeDefaultSystemDevice, kScopeOutput, kElementMain},
                PropertyValue::u32(0));
        const auto setDefaults = [&](AudioObjectID device) {
            fresh->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                      PropertyValue::u32(device));
            fresh->forcePropertyValue(kSystemObject,
                                      globalAddress(kPropertyDefaultSystemOutputDevice),
                                      PropertyValue::u32(device));
        };
        setDefaults(output);

        AudioEngine engine;
        engine.enable();
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        ASSERT_TRUE(engine.isRouting());
        const auto procBefore = engine.outputProcID();
        // enable() has put the default on the plug-in; moving both back to the speakers plays the
        // system changing the route during sleep. Without this step the wake finds the defaults in
        // place.
        if (c.userMovedDefaults)
            setDefaults(output);
        const auto alertsBefore = defaultDevice(kPropertyDefaultSystemOutputDevice);
        const auto count = [&](std::uint32_t selector) {
            return fresh->propertyWriteCount(kSystemObject, selector, kScopeGlobal);
        };
        const auto outputWrites = count(kPropertyDefaultOutputDevice);
        const auto alertWrites = count(kPropertyDefaultSystemOutputDevice);
        CapturingSink sink;

        engine.handleSystemWake();
        EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), plugin);
        // One write when the default has to be taken back, none when it is still on the plug-in.
        // For "device refuses alerts" the counts are 1 here and 0 for the alert default, which
        // stays on the speakers.
        EXPECT_EQ(count(kPropertyDefaultOutputDevice) - outputWrites,
                  c.userMovedDefaults ? 1u : 0u);
        if (c.alertsBackOnPlugin)
            EXPECT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), plugin);
        else
            EXPECT_EQ(defaultDevice(kPropertyDefaultSystemOutputDevice), alertsBefore);
        EXPECT_EQ(count(kPropertyDefaultSystemOutputDevice) - alertWrites,
                  c.userMovedDefaults && c.alertsBackOnPlugin ? 1u : 0u);

        const auto lines = sink.messages("audio-engine");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], kWokeLine);
        EXPECT_EQ(lines[1], kRerouteLine);
        EXPECT_TRUE(engine.status().isRunning()) << engine.status().message();
        EXPECT_EQ(engine.outputDeviceID(), output);
        ASSERT_TRUE(engine.outputProcID());
        // The bridge is rebuilt in all four cases, also when no default was written: the wake does
        // not rely on the old IO proc.
        EXPECT_NE(engine.outputProcID(), procBefore) << "a new output IO proc";
        engine.disable();
    }
}

TEST_F(AudioEngineSleepWakeTest, WakeOnADirectBridgeReroutesWithoutTouchingTheDefaults) {
    installPlugin();
    AudioEngine engine;
    int legsMade = 0;
    std::optional<bool> started;
    // The source comes as a factory and not as an object, so legsMade counts how often the engine
    // builds a leg: once for this start and once for the reroute after the wake.
    engine.startDirectBridge(
        speakersID,
        [&] {
            ++legsMade;
            return std::make_shared<tavrin::test::StubInputSource>(true);
        },
        2, false, 48000, [&](bool ok) { started = ok; });
    ASSERT_EQ(started, true);
    ASSERT_FALSE(engine.isRouting());
    const auto procBefore = engine.outputProcID();
    const auto outputWrites = writes(kPropertyDefaultOutputDevice);
    const auto alertWrites = writes(kPropertyDefaultSystemOutputDevice);
    CapturingSink sink;

    engine.handleSystemWake();
    // A direct bridge never took the defaults, so the wake has no route to re-assert and both
    // counts stay put while the bridge itself is rebuilt.
    EXPECT_EQ(writes(kPropertyDefaultOutputDevice), outputWrites);
    EXPECT_EQ(writes(kPropertyDefaultSystemOutputDevice), alertWrites);
    EXPECT_EQ(defaultDevice(kPropertyDefaultOutputDevice), speakersID);
    EXPECT_TRUE(sink.contains("audio-engine", kWokeLine));
    EXPECT_TRUE(sink.contains("audio-engine", kRerouteLine));
    EXPECT_TRUE(engine.status().isRunning());
    EXPECT_NE(engine.outputProcID(), procBefore);
    EXPECT_EQ(legsMade, 2) << "the bridge was rebuilt with the same capture leg";
    engine.stop();
}

TEST_F(AudioEngineSleepWakeTest, WillSleepOnlyLogsAndOnlyWhileRunning) {
    installPlugin();
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        AudioEngine engine;
        if (running) {
            engine.enable();
            ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        }
        const auto procBefore = engine.outputProcID();
        const auto outputWrites = writes(kPropertyDefaultOutputDevice);
        const auto alertWrites = writes(kPropertyDefaultSystemOutputDevice);
        CapturingSink sink;

        center.post(PowerNotification::willSleep);
        drainMainQueue();
        // The whole list is compared: exactly one line while running and none while stopped, so an
        // extra line fails as well.
        EXPECT_EQ(sink.messages("audio-engine"),
                  running ? std::vector<std::string>{kSleepLine} : std::vector<std::string>{});
        EXPECT_EQ(engine.outputProcID(), procBefore) << "the bridge stays up";
        EXPECT_EQ(writes(kPropertyDefaultOutputDevice), outputWrites);
        EXPECT_EQ(writes(kPropertyDefaultSystemOutputDevice), alertWrites);
        engine.disable();
    }
}
