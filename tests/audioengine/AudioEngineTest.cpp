/*
 * Drives a whole AudioEngine against a simulated audio server and checks what it does to the
 * machine as well as what it reports: default outputs, buffer sizes, sample rates, exclusive
 * access and the route marker. The fixture denies system-audio permission and adds one pair of
 * speakers; tests that route through the plug-in install it, which also puts the defaults on the
 * speakers, before they enable the engine. Failures are planted as faults in the server, so the
 * engine's own start path runs into them. Two tests control time themselves: one steps both
 * devices' cycles by hand, the other puts a virtual clock under the main queue.
 */
#include "audioengine/AudioEngine.h"

#include "audioengine/AudioEngineAccess.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "devices/AudioProperties.h"
#include "devices/DeviceCaptureSource.h"
#include "devices/RouteMarker.h"
#include "engine/effects/EQStage.h"
#include "engine/effects/VolumeEffect.h"
#include "features/pluginhost/AUHostEffect.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"
#include "support/TestValues.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tavrin {
// GoogleTest finds this by argument-dependent lookup, so it has to live in tavrin, the namespace
// around AudioEngine. It makes a failed comparison show kind and text instead of raw bytes.
void PrintTo(const AudioEngine::Status& status, std::ostream* os) {
    *os << int(status.kind) << " \"" << status.text << "\"";
}
} // namespace tavrin

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;

namespace {

using ::tavrin::test::kHeadsetUID;
using ::tavrin::test::kSpeakersUID;

// The numbers carry later expectations: 512 frames is one cycle in the shared-memory test and the
// size remembered by the low-latency test, and 256 is the floor that a request for 128 is clamped
// to. The wide rate range lets a device run at odd rates such as 46050.
DeviceDescription engineOutput(const char* uid, double rate = 48000) {
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.outputChannels = 2;
    d.sampleRate = rate;
    d.sampleRateRanges = {{8000, 192000}};
    d.bufferFrames = 512;
    d.bufferFrameRange = {256, 4096};
    return d;
}

constexpr PropertyAddress global(std::uint32_t selector) {
    return {selector, kScopeGlobal, kElementMain};
}

// Gives 0 when the property cannot be read, so under a planted read fault the answer says nothing
// about the real default; clear the faults first.
AudioObjectID defaultOutput() {
    PropertyValue v;
    AudioServer::current().getProperty(kSystemObject, global(kPropertyDefaultOutputDevice), v);
    return v.asU32().value_or(0);
}

std::uint32_t frameSize(AudioObjectID device) {
    PropertyValue v;
    AudioServer::current().getProperty(device, global(kPropertyBufferFrameSize), v);
    return v.asU32().value_or(0);
}

using StubSource = tavrin::test::StubInputSource;
using Failure = AudioEngine::Failure;

// The answer of an engine start that needs no wait.
struct Answer {
    // Empty until the engine answers, which keeps "answered no" apart from "not answered".
    std::optional<bool> value;
    // The callback keeps a pointer to this object, so the Answer has to outlive the start it was
    // given to.
    AudioEngine::Started done() {
        return [this](bool started) {
            value = started;
        };
    }
};

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        // Without system-audio permission the engine takes the loopback posture.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        speakersID = server->addDevice(engineOutput(kSpeakersUID));
    }
    void TearDown() override { permissions::resetSimulated(); }

    // Forces both defaults onto the speakers after the install, using the current speakersID; a
    // test that replaces the speakers must store the new ID before it calls this.
    AudioObjectID installPlugin() {
        server->installPlugin();
        server->forcePropertyValue(kSystemObject, global(kPropertyDefaultOutputDevice),
                                   PropertyValue::u32(speakersID));
        server->forcePropertyValue(kSystemObject, global(kPropertyDefaultSystemOutputDevice),
                                   PropertyValue::u32(speakersID));
        return server->deviceID(kPluginDeviceUID);
    }

    test::ScopedAudioServer server;
    AudioObjectID speakersID = 0;
};

} // namespace

TEST_F(AudioEngineTest, BuildsTheChainInSlotOrder) {
    AudioEngine engine;
    const auto nodes = engine.chain().rtNodes();
    // Slots count from 0, so the host stage at 6 is the seventh of ten and the volume is the
    // tenth, behind the other nine. The casts make the stages comparable with the list's
    // AudioEffect pointers.
    ASSERT_EQ(nodes.size(), 10u);
    EXPECT_EQ(nodes.front(), static_cast<AudioEffect*>(engine.eqStage().get()));
    EXPECT_EQ(nodes[6], static_cast<AudioEffect*>(engine.auHostStage().get()));
    EXPECT_EQ(nodes.back(), static_cast<AudioEffect*>(engine.outputVolume().get()));
    EXPECT_TRUE(engine.status().isStopped());
    EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverLoopback);
}

TEST_F(AudioEngineTest, FailurePathsGiveTheirSentenceAndLeaveTheOutputAlone) {
    using Setup = std::function<void(SimulatedAudioServer&, AudioObjectID speakers)>;
    const auto withPlugin = [](SimulatedAudioServer& s, AudioObjectID speakers) {
        s.installPlugin();
        s.forcePropertyValue(kSystemObject, global(kPropertyDefaultOutputDevice),
                             PropertyValue::u32(speakers));
    };
    struct Case {
        const char* name;
        Setup setup;
        Failure failure;
        bool audiophile = false;
    };
    const auto grantRecording = [] {
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
    };
    const Case cases[] = {
        {"no physical output",
         [](SimulatedAudioServer& s, AudioObjectID) {
             // With the speakers gone first, the plug-in is the only output left, and the engine
             // must not take it for a physical one.
             s.removeDevice(kSpeakersUID);
             s.installPlugin();
         },
         Failure::noPhysicalOutput},
        {"no physical output and no plug-in keeps the driverless sentence",
         [](SimulatedAudioServer& s, AudioObjectID) {
             permissions::setState(permissions::PermissionKind::systemAudioRecording,
                                   permissions::PermissionState::authorized);
             s.removeDevice(kSpeakersUID);
             DeviceDescription mic;
             mic.uid = "mic";
             mic.inputChannels = 1;
             s.addDevice(mic);
         },
         Failure::defaultOutputUnreadable},
        {"permission denied without the plug-in", [](SimulatedAudioServer&, AudioObjectID) {},
         Failure::permissionNeeded},
        {"refused default-output write",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             withPlugin(s, speakers);
             s.failPropertyWrites(kSystemObject, kPropertyDefaultOutputDevice, kScopeGlobal);
         },
         Failure::cannotRoute},
        {"output IO proc refused",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             withPlugin(s, speakers);
             s.failIOProcCreate(speakers, kStatusUnspecified);
         },
         Failure::startFailed},
        {"output start refused",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             withPlugin(s, speakers);
             s.failIOProcStart(speakers, kStatusUnspecified);
         },
         Failure::startFailed},
        {"driverless leg fails with the permission granted and no plug-in",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             // The same fault as in "output IO proc refused", but here the plug-in is absent,
             // which changes the answer from startFailed to driverMissing.
             grantRecording();
             s.failIOProcCreate(speakers, kStatusUnspecified);
         },
         Failure::driverMissing},
        {"audiophile and driverless legs both fail without the permission",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             withPlugin(s, speakers);
             s.failIOProcCreate(speakers, kStatusUnspecified);
         },
         Failure::audiophilePermissionNeeded, true},
        {"audiophile and driverless legs both fail with the permission granted",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             // Differs from the case before only by the granted permission, which turns
             // audiophilePermissionNeeded into startFailed.
             grantRecording();
             withPlugin(s, speakers);
             s.failIOProcCreate(speakers, kStatusUnspecified);
         },
         Failure::startFailed, true},
        {"unreadable default output",
         [&](SimulatedAudioServer& s, AudioObjectID speakers) {
             withPlugin(s, speakers);
             s.failPropertyReads(kSystemObject, kPropertyDefaultOutputDevice, kScopeGlobal);
         },
         Failure::defaultOutputUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases grant the permission, and it is not part of the server, so it is reset before
        // each setup.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        test::ScopedAudioServer fresh;
        const auto speakers = fresh->addDevice(engineOutput(kSpeakersUID));
        // Setup runs twice. The first run puts the machine in its starting state, then its faults
        // are cleared and the default output is noted; the second plants the faults again for the
        // engine. Noting it with the faults active would give 0 in the unreadable-default case,
        // and the check at the end would compare with a wrong value.
        c.setup(*fresh, speakers);
        fresh->clearFaults();
        const auto before = defaultOutput();
        c.setup(*fresh, speakers); // the faults again (setup is idempotent)

        AudioEngine engine;
        engine.setAudiophileModeRequested(c.audiophile);
        engine.enable();
        EXPECT_TRUE(engine.status().isFailed());
        EXPECT_EQ(engine.status().failure, c.failure);
        EXPECT_FALSE(engine.status().message().empty());
        EXPECT_FALSE(engine.isEnabling());
        EXPECT_FALSE(RouteMarker::read()) << "no marker is left behind";
        EXPECT_FALSE(engine.isRouting());
        EXPECT_FALSE(engine.bridge());
        EXPECT_FALSE(engine.outputDeviceID()) << "a failed start leaves no device recorded";
        fresh->clearFaults();
        EXPECT_EQ(defaultOutput(), before) << "the user's output is where it was";
        engine.disable();
        EXPECT_TRUE(engine.status().isStopped());
    }
}

TEST_F(AudioEngineTest, EnableRoutesThroughThePluginAndDisableGivesEverythingBack) {
    const auto plugin = installPlugin();
    AudioEngine engine;
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(defaultOutput(), plugin);
    EXPECT_TRUE(engine.ownsUserAudio());
    EXPECT_EQ(engine.lastNotifiedOutputUID(), std::optional<std::string>(kSpeakersUID));
    engine.enable(); // running: nothing changes
    EXPECT_TRUE(engine.status().isRunning());
    engine.disable();
    EXPECT_EQ(defaultOutput(), speakersID);
    EXPECT_FALSE(engine.previousDefaultUID());
    EXPECT_FALSE(engine.ownsUserAudio());
    engine.stop(); // stopped: harmless
    EXPECT_TRUE(engine.status().isStopped());
}

// The loopback leg is made anew at each bridge start (a reroute's too): when the virtual
// device cannot be looked up then, it takes the device found when processing was turned
// on, never the system object.
TEST_F(AudioEngineTest, TheLoopbackLegKeepsTheVirtualDeviceFoundAtPowerOnWhenItsLookupFails) {
    const auto plugin = installPlugin();
    AudioEngine engine;
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverLoopback);
    // Only the plug-in's UID becomes unreadable, which is enough to make the lookup come up empty.
    // The check below proves that precondition: a working lookup would give the same device, and
    // the test would show nothing.
    server->failPropertyReads(plugin, kPropertyDeviceUID, kScopeGlobal);
    ASSERT_FALSE(AudioEngine::findProductDeviceID());
    const auto leg = std::dynamic_pointer_cast<DeviceCaptureSource>(
        test::AudioEngineAccess::nextCaptureLeg(engine));
    ASSERT_NE(leg, nullptr);
    EXPECT_EQ(leg->device(), plugin);
    engine.disable();
}

TEST_F(AudioEngineTest, CurrentDefaultOnThePluginPicksTheFirstPhysicalOutput) {
    const auto plugin = installPlugin();
    // Both defaults start on the plug-in, so there is no physical default to remember. The engine
    // has to choose an output itself and writes that one into the marker as the device to give
    // back.
    server->forcePropertyValue(kSystemObject, global(kPropertyDefaultOutputDevice),
                               PropertyValue::u32(plugin));
    server->forcePropertyValue(kSystemObject, global(kPropertyDefaultSystemOutputDevice),
                               PropertyValue::u32(plugin));
    AudioEngine engine;
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(engine.outputDeviceID(), speakersID);
    ASSERT_TRUE(RouteMarker::read());
    EXPECT_EQ(RouteMarker::read()->previousDefaultUID, kSpeakersUID);
    EXPECT_FALSE(engine.previousSystemDefaultUID()) << "the plug-in is never given back";
    engine.disable();
}

TEST_F(AudioEngineTest, ChainRateSnapsToTheNearestSupportedRate) {
    // 46050 lies exactly 1950 from both 44100 and 48000, and the tie goes to the lower rate.
    // 44100.5 shows a tiny deviation being removed, 96000 a supported rate being kept.
    const struct {
        double deviceRate;
        double chainRate;
    } cases[] = {{46050, 44100}, {50000, 48000}, {44100.5, 44100}, {96000, 96000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceRate);
        // The rate comes with the device description, so each case swaps the speakers for new
        // ones; the new ID must be stored before installPlugin() uses it.
        server->removeDevice(kSpeakersUID);
        speakersID = server->addDevice(engineOutput(kSpeakersUID, c.deviceRate));
        const auto plugin = installPlugin();
        AudioEngine engine;
        engine.enable();
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        EXPECT_EQ(engine.format().sampleRate, c.chainRate);
        EXPECT_EQ(nominalSampleRate(plugin), c.chainRate);
        engine.disable();
    }
    // Comparisons with NaN are false, so no distance can pick a rate; the fallback is 48000.
    EXPECT_EQ(AudioEngine::nearestSupportedRate(std::nan("")), 48000);
}

TEST_F(AudioEngineTest, LowLatencyAsksForTheSmallestBufferAndRestoresItClampedOnStop) {
    const auto plugin = installPlugin();
    AudioEngine engine;
    engine.setLowLatencyMode(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    EXPECT_EQ(frameSize(speakersID), 256u) << "128 clamped to the range 256…4096";
    EXPECT_EQ(frameSize(plugin), 128u);
    const std::vector<std::pair<AudioObjectID, std::uint32_t>> overrides{{speakersID, 512},
                                                                         {plugin, 512}};
    EXPECT_EQ(engine.ioBufferOverrides(), overrides);
    // The range shrinks while the engine runs, so the remembered 512 is no longer allowed and the
    // restore has to clamp again, to 400.
    server->forcePropertyValue(speakersID, global(kPropertyBufferFrameSizeRange),
                               PropertyValue::rangeList({{256, 400}}));
    engine.disable();
    EXPECT_EQ(frameSize(speakersID), 400u) << "the old size, clamped to the range that holds now";
    EXPECT_EQ(frameSize(plugin), 512u);
    EXPECT_TRUE(engine.ioBufferOverrides().empty());
}

TEST_F(AudioEngineTest, ExclusiveAccessIsTakenAndReleasedOrRunsSharedWhenHeldElsewhere) {
    installPlugin();
    {
        AudioEngine engine;
        engine.setExclusiveAccess(true);
        engine.enable();
        ASSERT_TRUE(engine.status().isRunning());
        EXPECT_TRUE(engine.exclusiveAccessActive());
        EXPECT_EQ(engine.hoggedDeviceID(), speakersID);
        engine.disable();
        EXPECT_FALSE(engine.exclusiveAccessActive());
        PropertyValue owner;
        server->getProperty(speakersID, global(kPropertyHogMode), owner);
        EXPECT_EQ(owner.asI32(), -1);
    }
    platform::log::CapturingSink sink;
    // A pid other than our own is all that is needed: it makes the device look taken by another
    // process.
    server->setHogOwner(speakersID, getpid() + 1);
    AudioEngine engine;
    engine.setExclusiveAccess(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << "denied exclusive access is no failure";
    EXPECT_FALSE(engine.exclusiveAccessActive());
    EXPECT_FALSE(engine.hoggedDeviceID());
    EXPECT_TRUE(sink.contains("audio-engine", "Exclusive access denied on device " +
                                                  std::to_string(speakersID) +
                                                  " (another process holds it)."));
    engine.disable();
}

TEST_F(AudioEngineTest, DirectBridgeReleasesEverythingWhenTheSourceRefuses) {
    AudioEngine engine;
    Answer refused;
    platform::log::CapturingSink sink;
    engine.startDirectBridge(
        speakersID, [] { return std::make_shared<StubSource>(false); }, 2, false, 48000,
        refused.done());
    EXPECT_EQ(refused.value, false);
    const auto entries = sink.entries();
    const auto refusal = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
        return e.message == "Input source failed to start.";
    });
    ASSERT_NE(refusal, entries.end());
    EXPECT_EQ(refusal->level, platform::log::Level::error);
    EXPECT_EQ(engine.status().failure, Failure::directBridgeFailed);
    EXPECT_FALSE(engine.bridge());
    EXPECT_FALSE(engine.bridge());
    EXPECT_FALSE(engine.outputProcID());
    EXPECT_FALSE(engine.inputSource());

    auto source = std::make_shared<StubSource>(true);
    Answer started;
    // The same engine starts again after its failure, which shows that the refused start did not
    // leave it blocked. The test keeps its own reference to the source so that it can read the
    // stop count after the engine is done with it.
    engine.startDirectBridge(
        speakersID, [source] { return source; }, 2, false, 48000, started.done());
    ASSERT_EQ(started.value, true);
    EXPECT_TRUE(engine.status().isRunning());
    EXPECT_FALSE(engine.isRouting());
    Answer again;
    // A second start on a running engine is answered with false and must not touch what runs: the
    // source is still the first one, and its single stop below comes from stop() alone.
    engine.startDirectBridge(
        speakersID, [] { return std::make_shared<StubSource>(true); }, 2, false, 48000,
        again.done());
    EXPECT_EQ(again.value, false);
    EXPECT_EQ(engine.inputSource(), source) << "the running bridge is left alone";
    engine.stop();
    EXPECT_EQ(source->stops, 1);
    EXPECT_FALSE(engine.outputDeviceID());
}

TEST_F(AudioEngineTest, ChoosingAnotherOutputWhileRunningMovesTheBridgeAndTheMarker) {
    const auto headset = server->addDevice(engineOutput(kHeadsetUID));
    installPlugin();
    AudioEngine engine;
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning());
    engine.setPreferredOutputUID(kSpeakersUID); // already in use: nothing moves
    EXPECT_EQ(engine.outputDeviceID(), speakersID);
    engine.setPreferredOutputUID(kHeadsetUID);
    EXPECT_EQ(engine.outputDeviceID(), headset);
    // The device to give back moves along with the bridge: it is now the headset, so disable()
    // sets the default to the headset and not to the speakers that had it before enable().
    EXPECT_EQ(engine.previousDefaultUID(), std::optional<std::string>(kHeadsetUID));
    ASSERT_TRUE(RouteMarker::read());
    EXPECT_EQ(RouteMarker::read()->previousDefaultUID, kHeadsetUID)
        << "a crash now gives back the device the user chose";
    engine.disable();
    EXPECT_EQ(defaultOutput(), headset);
}

TEST_F(AudioEngineTest, SharedMemoryPostureLocksAndPassesTheExportBitForBit) {
    // Stepped clocks: each plug-in cycle is fed into the ring before the speakers pull
    // the same number of frames, so the bridge sees two equal clocks and must lock.
    const auto plugin = installPlugin();
    std::vector<float> ramp(4800 * 2);
    // Left runs from -2400/8192 to 2399/8192 in steps of 1/8192. Dividing by a power of two is
    // exact in float here, which makes a bit-for-bit comparison possible, and no left value
    // repeats, so one sample tells its position. Right is minus half of left, so swapped channels
    // or a lost sign show up.
    for (std::size_t i = 0; i < ramp.size() / 2; ++i) {
        ramp[2 * i] = float(int(i) - 2400) / 8192.0f;
        ramp[2 * i + 1] = -ramp[2 * i] * 0.5f;
    }
    ClientDescription client;
    client.pid = test::simulatedPID(4242);
    client.signal = ClientDescription::Signal::buffer;
    client.frames = ramp;
    server->addClient(client);

    AudioEngine engine;
    engine.setAudiophileModeRequested(true);
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    ASSERT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverSharedMemory);
    const auto source =
        std::dynamic_pointer_cast<DriverSharedMemoryCaptureSource>(engine.inputSource());
    ASSERT_TRUE(source);

    // The feeder anchors at the writer's position on its first read of a written
    // region; what arrives before the cycles below is played out first, so that the
    // fill the render context measures sits at its prime.
    for (int i = 0; i < 100 && source->stats().framesDelivered == 0; ++i) {
        // Delivery is not finished when the tick returns, so each attempt waits up to 100 ms; at
        // most 100 plug-in cycles are tried.
        server->tick(plugin, 1);
        platform::dispatch::waitUntil([&] { return source->stats().framesDelivered > 0; },
                                      std::chrono::milliseconds(100));
    }
    ASSERT_GT(source->stats().framesDelivered, 0u);
    // Pulls the whole cycles already delivered: 1024 frames, for example, are 1024 / 512 = 2 ticks
    // of the speakers.
    server->tick(speakersID, std::uint32_t(source->stats().framesDelivered / 512));
    // The speakers pull before each plug-in cycle is fed in: two equal clocks.
    const auto cycle = [&] {
        server->tick(speakersID, 1);
        // Read after the speakers' tick and before the plug-in's, so the wait ends only when 512
        // more frames have arrived. Without the wait the next pull could run ahead of the feed and
        // the two clocks would no longer look equal.
        const auto before = source->stats().framesDelivered;
        server->tick(plugin, 1);
        ASSERT_TRUE(platform::dispatch::waitUntil(
            [&] { return source->stats().framesDelivered >= before + 512; },
            std::chrono::seconds(60)));
    };
    // The lock waits for a measured fill on target: the start-up fill is off it, so the
    // drift term first winds up and decays (about 50 s of device time).
    int cycles = 0;
    int lockedInARow = 0;
    // A single unlocked cycle sets the run back to 0. The cap of 9000 cycles is 9000 × 512 / 48000
    // = 96 s of device time, against the 50 s or so expected, so a bridge that never locks still
    // ends the loop.
    for (; cycles < 9000 && lockedInARow < 200; ++cycles) {
        cycle();
        lockedInARow = engine.bridge().stats().locked ? lockedInARow + 1 : 0;
    }
    ASSERT_EQ(lockedInARow, 200) << "after " << cycles << " cycles";
    // Throws away what the speakers heard up to the lock, so the comparison sees only the 20
    // cycles that follow.
    server->takeMonitoredFrames(speakersID);
    for (int i = 0; i < 20; ++i)
        cycle();
    EXPECT_TRUE(engine.bridge().stats().locked);
    const auto heard = server->takeMonitoredFrames(speakersID);
    ASSERT_EQ(heard.size(), 20u * 512 * 2);
    // Turns the first left sample back into its ramp index: -0.25 gives -2048 + 2400 = 352. It has
    // to be worked out because the place in the ramp where the lock falls is not known in advance.
    const long offset = std::lround(heard[0] * 8192.0f) + 2400;
    ASSERT_GE(offset, 0);
    ASSERT_LT(offset, 4800);
    for (std::size_t i = 0; i < heard.size() / 2; ++i) {
        // The 10240 frames heard cover the 4800-frame ramp more than twice, so the index has to
        // wrap. A frame lost or repeated anywhere shifts the rest and breaks the equality.
        const std::size_t k = (std::size_t(offset) + i) % 4800;
        ASSERT_EQ(heard[2 * i], ramp[2 * k]) << "frame " << i;
        ASSERT_EQ(heard[2 * i + 1], ramp[2 * k + 1]) << "frame " << i;
    }
    engine.disable();
    EXPECT_EQ(server->sharedMemoryRegionName(), "");
}

TEST_F(AudioEngineTest, AnAudiophileHandshakeIsAwaitedWithoutFreezingTheMainThread) {
    const auto plugin = installPlugin();
    platform::dispatch::VirtualTimeScheduler time;
    // From here queue time moves through time.advance(). The queue is given a pointer to this
    // local object, so it is detached at the end, after both engines are gone.
    platform::dispatch::mainQueue().setScheduler(&time);
    server->holdSharedMemoryAnswers(true);
    {
        AudioEngine engine;
        engine.setAudiophileModeRequested(true);
        engine.enable();
        EXPECT_TRUE(engine.isEnabling()) << "enable() returned while the plug-in thinks";
        EXPECT_FALSE(engine.status().isRunning());
        time.advance(std::chrono::milliseconds(500));
        EXPECT_TRUE(engine.isEnabling());
        server->holdSharedMemoryAnswers(false);
        time.advance(std::chrono::milliseconds(10));
        EXPECT_FALSE(engine.isEnabling());
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        EXPECT_EQ(engine.capturePosture(), AudioEngine::CapturePosture::driverSharedMemory);
        EXPECT_EQ(defaultOutput(), plugin);
        engine.disable();
    }
    {
        server->holdSharedMemoryAnswers(true);
        AudioEngine engine;
        engine.setAudiophileModeRequested(true);
        engine.enable();
        ASSERT_TRUE(engine.isEnabling());
        // Cancels a start that is still waiting for the plug-in. The answer is then released and 3
        // s pass, so a leftover task would get its chance to finish the start; no bridge, source,
        // marker or memory region may appear.
        engine.disable(); // while linking
        EXPECT_FALSE(engine.isEnabling());
        server->holdSharedMemoryAnswers(false);
        time.advance(std::chrono::seconds(3));
        EXPECT_TRUE(engine.status().isStopped()) << "the abandoned start never lands";
        EXPECT_FALSE(engine.bridge());
        EXPECT_FALSE(engine.inputSource());
        EXPECT_EQ(server->sharedMemoryRegionName(), "");
        EXPECT_EQ(defaultOutput(), speakersID);
        EXPECT_FALSE(RouteMarker::read());
    }
    platform::dispatch::mainQueue().setScheduler(nullptr);
}

TEST_F(AudioEngineTest, OutputChangesAreSignalledOnce) {
    installPlugin();
    AudioEngine engine;
    std::vector<QString> outputs;
    std::vector<double> rates;
    // Connected before enable(), so the first announcement is recorded as well; the extra publish
    // must then add no second entry.
    QObject::connect(&engine, &AudioEngine::outputDeviceChanged,
                     [&](const QString& uid) { outputs.push_back(uid); });
    QObject::connect(&engine, &AudioEngine::chainRateChanged,
                     [&](double rate) { rates.push_back(rate); });
    engine.enable();
    ASSERT_TRUE(engine.status().isRunning());
    engine.publishOutputChange(); // nothing changed
    EXPECT_EQ(outputs, std::vector<QString>{kSpeakersUID});
    EXPECT_TRUE(rates.empty()) << "a new output is announced alone; its listeners read the rate";
    engine.disable();
}
