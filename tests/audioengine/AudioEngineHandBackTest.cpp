// Power off hands the sound back over the graph's cycles without holding the main thread:
// disable() returns with the hand-back under way and the engine stops in its completion.
// The simulated server holds its hand-backs and first deliveries here (holdHandBacks), as
// a real graph takes cycles to answer, so what may come in between can be made to.
#include "audioengine/AudioEngine.h"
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
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
namespace permissions = tavrin::platform::permissions;
using tavrin::platform::log::CapturingSink;

namespace {

using ::tavrin::test::kHeadsetUID;
using ::tavrin::test::kSpeakersUID;

constexpr const char* kDisabledLine = "Engine disabled; system output restored.";

/// The engine routed through the plug-in's device (the loopback posture) on a stepped
/// machine (test::EngineMachine); hand-backs and first deliveries held.
class AudioEngineHandBackTest : public ::testing::Test, public test::EngineMachine {
public:
    void SetUp() override {
        setUpMachine();
        RouteMarker::remove();
        log.clear();
    }
    void TearDown() override {
        engine.reset();
        RouteMarker::remove();
        tearDownMachine();
    }
    AudioObjectID defaultOutput() const {
        PropertyValue value;
        server->getProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice), value);
        return value.asU32().value_or(0);
    }
    void setDefaultOutput(AudioObjectID device) {
        server->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                   PropertyValue::u32(device));
    }
    /// Whether the proc is still on the speakers (started again, a started one stays as
    /// it is; one let go is refused).
    bool procAlive(IOProcID proc) const { return server->startIOProc(speakers, proc) == kStatusOK; }
    std::size_t disabledLines() const {
        const auto lines = log.messages("audio-engine");
        return std::size_t(std::count(lines.begin(), lines.end(), kDisabledLine));
    }
    /// Processing on, delivered at once; then the hand-backs held.
    void startRunning() {
        engine = std::make_unique<AudioEngine>();
        engine->enable();
        settle();
        ASSERT_TRUE(engine->isRunning()) << engine->status().message();
        ASSERT_EQ(defaultOutput(), plugin);
        ASSERT_TRUE(engine->outputProcID());
        server->holdHandBacks(true);
    }

    CapturingSink log;
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(AudioEngineHandBackTest, PowerOffReturnsAtOnceAndStopsTheEngineOnlyInItsCompletion) {
    ASSERT_NO_FATAL_FAILURE(startRunning());
    const auto proc = *engine->outputProcID();
    int status = 0, handingBack = 0;
    QObject::connect(engine.get(), &AudioEngine::statusChanged, [&] { ++status; });
    QObject::connect(engine.get(), &AudioEngine::handingBackChanged, [&] { ++handingBack; });

    engine->disable();
    // The switch shows power off at once; the bridge plays on, faded, still routed.
    EXPECT_TRUE(engine->isHandingBack());
    EXPECT_TRUE(engine->status().isStopped());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(engine->bridge()) << "stopped before the applications were given back";
    EXPECT_TRUE(procAlive(proc));
    EXPECT_EQ(defaultOutput(), plugin);
    EXPECT_TRUE(RouteMarker::read()) << "a crash now must still give the output back";
    EXPECT_EQ(engine->listenerCount(), 0) << "a notice could rebuild the bridge meanwhile";
    EXPECT_EQ(disabledLines(), 0u);

    ASSERT_EQ(server->giveBackHeld(), 1u);
    EXPECT_EQ(defaultOutput(), speakers);
    settle(); // the default output's own notice must not take it back
    EXPECT_EQ(defaultOutput(), speakers);
    EXPECT_TRUE(engine->bridge());

    ASSERT_EQ(server->finishHeldHandBacks(), 1u);
    EXPECT_FALSE(engine->isHandingBack());
    EXPECT_FALSE(engine->bridge());
    EXPECT_FALSE(procAlive(proc));
    EXPECT_FALSE(engine->isRouting());
    EXPECT_FALSE(engine->ownsUserAudio());
    EXPECT_FALSE(RouteMarker::read());
    EXPECT_EQ(defaultOutput(), speakers);
    EXPECT_EQ(disabledLines(), 1u);
    EXPECT_EQ(handingBack, 2);
    EXPECT_EQ(status, 1);
}

// What may come while a power off hands the sound back, and what each leaves once the
// server's answers, if any are still awaited, have come.
TEST_F(AudioEngineHandBackTest, WhatComesDuringAHandBackLeavesOneBridgeOrNone) {
    struct Case {
        const char* name;
        std::function<void(AudioEngineHandBackTest&)> during;
        /// Processing runs afterwards (on one new bridge).
        bool running;
        /// Where the default output is afterwards.
        const char* defaultUID;
        /// The hand-back still awaits the server's answer after `during`.
        bool stillHandingBack;
    };
    const Case cases[] = {
        {"power on: the hand-back ends now, then one bridge starts",
         [](AudioEngineHandBackTest& t) {
             t.engine->enable();
             EXPECT_EQ(t.server->deliverHeld(), 1u);
         },
         true, kPluginDeviceUID, false},
        {"power on after the default output went back",
         [](AudioEngineHandBackTest& t) {
             t.server->giveBackHeld();
             t.engine->enable();
             EXPECT_EQ(t.server->deliverHeld(), 1u);
         },
         true, kPluginDeviceUID, false},
        {"a direct bridge starts",
         [](AudioEngineHandBackTest& t) {
             t.engine->startDirectBridge(
                 t.speakers, [] { return std::make_shared<test::StubInputSource>(true); }, 2, false,
                 48000);
         },
         true, kSpeakersUID, false},
        {"power off again", [](AudioEngineHandBackTest& t) { t.engine->disable(); }, false,
         kSpeakersUID, true},
        {"the engine goes", [](AudioEngineHandBackTest& t) { t.engine.reset(); }, false,
         kSpeakersUID, false},
        {"the event loop ends (quit)",
         [](AudioEngineHandBackTest& t) { t.engine->finishHandBack(); }, false, kSpeakersUID,
         false},
        {"a rebuild for each reason is dropped",
         [](AudioEngineHandBackTest& t) {
             for (const auto reason : {AudioEngine::RerouteReason::inputSourceChanged,
                                       AudioEngine::RerouteReason::devicesChanged,
                                       AudioEngine::RerouteReason::userSelectedDevice,
                                       AudioEngine::RerouteReason::watchdog})
                 t.engine->reroute(reason);
             t.engine->restartToRechooseCaptureLeg();
             t.engine->setPreferredOutputUID(std::string(kHeadsetUID));
             EXPECT_FALSE(t.engine->isReconfiguring());
         },
         false, kSpeakersUID, true},
        {"the user's output chosen after the give-back stays",
         [](AudioEngineHandBackTest& t) {
             t.server->giveBackHeld();
             t.setDefaultOutput(t.headset);
             t.settle();
         },
         false, kHeadsetUID, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(startRunning());
        const auto oldProc = *engine->outputProcID();
        engine->disable();
        ASSERT_TRUE(engine->isHandingBack());
        c.during(*this);
        settle();
        if (engine) {
            EXPECT_EQ(engine->isHandingBack(), c.stillHandingBack);
        }
        // The server's answers come late, or for a hand-back that ended: only the one
        // still awaited may act.
        EXPECT_EQ(server->finishHeldHandBacks(), c.stillHandingBack ? 1u : 0u);
        settle();
        EXPECT_FALSE(procAlive(oldProc)) << "the old bridge plays on";
        EXPECT_EQ(defaultOutput(), server->deviceID(c.defaultUID));
        EXPECT_EQ(disabledLines(), 1u);
        if (c.running) {
            ASSERT_TRUE(engine && engine->isRunning());
            ASSERT_TRUE(engine->outputProcID());
            EXPECT_NE(*engine->outputProcID(), oldProc);
            EXPECT_EQ(bool(RouteMarker::read()), std::string(c.defaultUID) == kPluginDeviceUID);
        } else {
            EXPECT_FALSE(RouteMarker::read()) << "the route marker is left behind";
            if (engine) {
                EXPECT_TRUE(engine->status().isStopped());
                EXPECT_FALSE(engine->isHandingBack());
                EXPECT_FALSE(engine->bridge());
                EXPECT_FALSE(engine->isRouting());
            }
        }
    }
}

// Power off while a capture hand-over waits for the new leg (per-app volume just switched):
// the applications both legs' taps mute go back with the sound, both legs play on until the
// hand-back ends, and the hand-over's own second running out rebuilds nothing meanwhile.
TEST_F(AudioEngineHandBackTest, PowerOffDuringACaptureHandOverGivesBackBothLegsTaps) {
    std::vector<std::shared_ptr<test::StubInputSource>> legs;
    engine = std::make_unique<AudioEngine>();
    engine->setInputSourceOverride([&] {
        legs.push_back(std::make_shared<test::StubInputSource>(true));
        legs.back()->taps = {std::uint32_t(500 + legs.size())};
        return legs.back();
    });
    engine->enable();
    settle();
    ASSERT_TRUE(engine->isRunning()) << engine->status().message();
    server->holdHandBacks(true);
    const auto proc = *engine->outputProcID();
    engine->reroute(AudioEngine::RerouteReason::inputSourceChanged);
    ASSERT_EQ(legs.size(), 2u) << "no hand-over began";
    ASSERT_TRUE(engine->isReconfiguring());

    engine->disable();
    ASSERT_TRUE(engine->isHandingBack()) << "stopped at once, nothing handed back";
    auto taps = server->heldHandBackTaps();
    std::sort(taps.begin(), taps.end());
    EXPECT_EQ(taps, (std::vector<AudioObjectID>{501, 502}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1300);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settle();
    }
    EXPECT_TRUE(engine->isHandingBack());
    EXPECT_TRUE(procAlive(proc)) << "the bridge went before the applications were given back";
    EXPECT_EQ(legs[0]->stops, 0);
    EXPECT_EQ(legs[1]->stops, 0);
    EXPECT_EQ(legs.size(), 2u) << "a bridge was rebuilt during the hand-back";

    EXPECT_EQ(server->finishHeldHandBacks(), 1u);
    settle();
    EXPECT_FALSE(engine->isHandingBack());
    EXPECT_FALSE(engine->isReconfiguring());
    EXPECT_TRUE(engine->status().isStopped());
    EXPECT_FALSE(engine->bridge());
    EXPECT_EQ(legs[0]->stops, 1);
    EXPECT_EQ(legs[1]->stops, 1);
    EXPECT_EQ(disabledLines(), 1u);
}

TEST_F(AudioEngineHandBackTest, RestartingToRechooseTheCaptureLegLeavesOneBridge) {
    ASSERT_NO_FATAL_FAILURE(startRunning());
    const auto oldProc = *engine->outputProcID();
    engine->restartToRechooseCaptureLeg();
    EXPECT_EQ(server->deliverHeld(), 1u);
    settle();
    ASSERT_TRUE(engine->isRunning()) << engine->status().message();
    EXPECT_FALSE(engine->isHandingBack());
    EXPECT_FALSE(procAlive(oldProc));
    EXPECT_EQ(server->finishHeldHandBacks(), 0u);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(defaultOutput(), plugin);
}

// Power on moves the default output only once the engine's output delivers; a power off
// before then abandons the start, and the answer that comes late does nothing.
TEST_F(AudioEngineHandBackTest, PowerOnMovesTheDefaultOutputOnlyOnceTheOutputDelivers) {
    for (const bool offMeanwhile : {false, true}) {
        SCOPED_TRACE(offMeanwhile ? "powered off while waiting" : "delivered");
        TearDown();
        SetUp();
        server->holdHandBacks(true);
        engine = std::make_unique<AudioEngine>();
        engine->enable();
        settle();
        EXPECT_TRUE(engine->isEnabling());
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(defaultOutput(), speakers) << "moved before the output is heard";
        EXPECT_TRUE(RouteMarker::read()) << "the marker comes before the default output moves";
        if (offMeanwhile) {
            engine->disable();
            EXPECT_FALSE(engine->isEnabling());
            EXPECT_FALSE(engine->isHandingBack()) << "nothing ran to hand back";
            EXPECT_FALSE(engine->bridge());
        }
        EXPECT_EQ(server->deliverHeld(), offMeanwhile ? 0u : 1u);
        settle();
        EXPECT_EQ(engine->isRunning(), !offMeanwhile);
        EXPECT_FALSE(engine->isEnabling());
        EXPECT_EQ(defaultOutput(), offMeanwhile ? speakers : plugin);
        EXPECT_EQ(bool(RouteMarker::read()), !offMeanwhile);
    }
}

} // namespace
