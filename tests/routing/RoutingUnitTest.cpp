/*
 * Runs the capture source and the routing unit against a simulated audio server. Capture builds an
 * aggregate device from microphones and process taps and mixes its lanes into a ring, while the
 * unit joins capture to a slot device, monitors and a master feed. The tests advance the audio
 * themselves with tick() and then read the ring. They follow one life cycle: build or engage,
 * perhaps relink in place, then stop or tear down. Counts of aggregates and taps show whether
 * anything stayed behind.
 */
#include "routing/RoutingUnit.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "routing/RoutingCaptureSource.h"
#include "routing/RoutingTestMachine.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using Outcome = RoutingCaptureSource::BuildResult::Outcome;

namespace {

// The members are public because the table of failing builds changes the server from lambdas that
// take a RoutingUnitTest reference, and protected access would not compile there.
class RoutingUnitTest : public ::testing::Test {
public:
    void SetUp() override {
        // The simulated permission state outlives a test, so it is reset here and again in
        // TearDown. Otherwise a test that denies recording would affect the next one.
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        test::routing::addMicrophone(*server, "mono-mic", 1, 500);
        ClientDescription browser;
        browser.pid = test::simulatedPID(902);
        browser.bundleID = "org.example.browser";
        browserObject = server->addClient(browser);
        server->installPlugin();
        ring = ringBufferCreate(32768, 2);
    }
    void TearDown() override {
        // The ring is a raw pointer owned by the fixture. A test's local capture sources and units
        // are destroyed before TearDown runs, so none of them still writes to it here.
        ringBufferDestroy(ring);
        permissions::resetSimulated();
    }

    // The device has one channel while the lane asks for two by default. Each call creates a new
    // source id, so two calls never give equal lanes.
    static RoutingLane micLane(int channels = 2) {
        return {QUuid::createUuid(),
                "mono-mic",
                channels,
                {{0}, {1}},
                RoutingLane::Backing::hardwareInput("mono-mic")};
    }
    // Not static, unlike the microphone lane, because it needs the process object that SetUp
    // received from the server.
    RoutingLane browserLane() const {
        return {QUuid::createUuid(),
                "org.example.browser",
                2,
                {{0}, {1}},
                RoutingLane::Backing::processTap({browserObject})};
    }

    test::ScopedAudioServer server;
    platform::log::CapturingSink log;
    AudioObjectID browserObject = 0;
    FrameRing* ring = nullptr;
};

} // namespace

TEST_F(RoutingUnitTest, CaptureBuildsLanesInTheAggregatesStreamOrder) {
    RoutingCaptureSource source;
    EXPECT_EQ(source.busRMS(), 0.0);
    // An empty plan counts as built with zero lanes, and no aggregate device is created for it.
    EXPECT_EQ(source.build({}, ring, 2, 48000), RoutingCaptureSource::BuildResult::built(0));
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);

    const RoutingLane global{QUuid::createUuid(),
                             "system-other",
                             2,
                             {{0}, {1}},
                             RoutingLane::Backing::globalExceptTap()};
    // Widths of 16 and 0 are out of range on purpose; the built lanes come out 8 and 1 wide.
    auto wide = micLane(16);
    auto narrow = micLane(0);
    // The requested bus of 100 channels is limited to 64.
    const auto result = source.build({browserLane(), wide, global, narrow}, ring, 100, 48000);
    EXPECT_EQ(result, RoutingCaptureSource::BuildResult::built(4));
    EXPECT_EQ(source.busChannels(), 64);
    EXPECT_EQ(server->processTapCount(), 2u);
    // One sub-device stream for both microphone lanes, then the taps in lane order.
    const int expectedIndex[] = {1, 0, 2, 0};
    const int expectedWidth[] = {2, 8, 2, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(source.laneBufferIndex(i), expectedIndex[i]) << i;
        EXPECT_EQ(source.laneChannels(i), expectedWidth[i]) << i;
    }
    // The log counts devices and not lanes as hardware: two microphone lanes on one device are "1
    // hw".
    EXPECT_TRUE(
        log.contains("routing-capture",
                     "Routing aggregate up: 4 lanes (1 hw, 2 taps) @48000.000000 Hz → 64ch bus"));
    source.stop();
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    EXPECT_EQ(server->processTapCount(), 0u);

    // The vector copies one lane 40 times, so the copies even share a source id. The build keeps
    // 32 of them and still succeeds.
    std::vector<RoutingLane> many(40, micLane());
    EXPECT_EQ(source.build(many, ring, 2, 48000), RoutingCaptureSource::BuildResult::built(32));
    source.stop();
}

// The aggregate lists the sub-devices' input streams first, all of them, then one per tap:
// a device with two streams pushes the taps to buffers 3 and 4 (after the second device's
// one stream), not to the count of devices.
TEST_F(RoutingUnitTest, TapLanesReadPastEveryStreamOfTheHardwareBeforeThem) {
    const auto mic = server->deviceID("mono-mic");
    PropertyValue streams;
    const PropertyAddress inputStreams{kPropertyStreams, kScopeInput, kElementMain};
    ASSERT_EQ(server->getProperty(mic, inputStreams, streams), kStatusOK);
    ASSERT_EQ(streams.asIDList()->size(), 1u);
    const auto id = streams.asIDList()->front();
    // The second stream is made up by forcing the property. Its id only has to differ from the
    // real one, since what matters is how many streams the device reports.
    server->forcePropertyValue(mic, inputStreams, PropertyValue::idList({id, id + 1000}));
    DeviceDescription second;
    second.uid = "second-mic";
    second.name = "second-mic";
    second.inputChannels = 2;
    second.outputVolumeElements = {};
    server->addDevice(second);

    RoutingCaptureSource source;
    const RoutingLane global{QUuid::createUuid(),
                             "system-other",
                             2,
                             {{0}, {1}},
                             RoutingLane::Backing::globalExceptTap()};
    const RoutingLane secondLane{QUuid::createUuid(),
                                 "second-mic",
                                 2,
                                 {{0}, {1}},
                                 RoutingLane::Backing::hardwareInput("second-mic")};
    ASSERT_TRUE(
        source.build({browserLane(), micLane(), secondLane, global}, ring, 2, 48000).isBuilt());
    // Buffers 0 and 1 belong to the first microphone, 2 to the second, 3 to the browser tap and 4
    // to the global tap. Counting devices instead of streams would place the taps at 2 and 3.
    const int expectedIndex[] = {3, 0, 2, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(source.laneBufferIndex(i), expectedIndex[i]) << "lane " << i;
    source.stop();
}

TEST_F(RoutingUnitTest, AMonoStreamFillsEveryChannelOfItsLane) {
    RoutingCaptureSource source;
    const auto lane = micLane(2);
    ASSERT_TRUE(source.build({lane}, ring, 2, 48000).isBuilt());
    // A gain of -3 must not reach the mixer as a negative factor, which would invert the signal;
    // the target is 0. The next call opens the lane again before audio runs.
    source.setLaneGain(lane.sourceID, -3.0f, false);
    EXPECT_EQ(source.mixer().targetGain(0), 0.0f);
    source.setLaneGain(lane.sourceID, 1.0f, true);
    // Four cycles of 512 frames give 2048 stereo frames, which is 4096 samples in the buffer
    // below.
    server->tick(source.aggregateID(), 4);
    std::vector<float> bus(512 * 4 * 2);
    ASSERT_EQ(ringBufferRead(ring, bus.data(), 512 * 4), 512u * 4);
    float peak = 0;
    for (std::size_t f = 0; f < 512 * 4; ++f) {
        // Exact equality is right here, because both bus channels are fed from the same single
        // input channel.
        ASSERT_EQ(bus[f * 2], bus[f * 2 + 1]);
        peak = std::max(peak, std::abs(bus[f * 2]));
    }
    // A sine of amplitude 0.25 peaks at 0.25 and has an RMS of about 0.177, so both limits leave
    // some room below the true level.
    EXPECT_GT(peak, 0.2f);
    EXPECT_GT(source.busRMS(), 0.1);
    source.stop();
}

// A build is all or nothing: when one lane cannot be set up, the taps and the aggregate are gone
// afterwards and the current plan is empty, even if the other lane could have run. A refused tap
// has its own outcome, distinct from a general failure.
TEST_F(RoutingUnitTest, FailedCaptureBuildsLeaveNothingBehind) {
    const struct {
        const char* name;
        std::function<void(RoutingUnitTest&)> arrange;
        Outcome outcome;
        const char* line;
    } cases[] = {
        {"tap refused",
         [](RoutingUnitTest&) {
             permissions::setState(permissions::PermissionKind::systemAudioRecording,
                                   permissions::PermissionState::denied);
         },
         Outcome::tapsFailed, "Routing tap create failed (1852797029) for org.example.browser"},
        {"input unplugged", [](RoutingUnitTest& t) { t.server->removeDevice("mono-mic"); },
         Outcome::failed, "Routing sub-device mono-mic has no input streams."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case denies recording, so the permission is granted again before each case
        // arranges its own failure.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        c.arrange(*this);
        RoutingCaptureSource source;
        EXPECT_EQ(source.build({micLane(), browserLane()}, ring, 2, 48000).outcome, c.outcome);
        EXPECT_TRUE(log.contains("routing-capture", c.line));
        EXPECT_TRUE(source.currentPlan().empty());
        EXPECT_EQ(server->processTapCount(), 0u);
        EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    }
}

// Engaging can succeed although part of the request does not run, and the unit is then marked
// degraded. A refused tap also adds the suffix to the log line, while a missing mirror ring sets
// the flag without it.
TEST_F(RoutingUnitTest, EngagementMarksWhatItCouldNotRun) {
    int tapOn = 0;
    int tapOff = 0;
    FrameRing* mirror = ringBufferCreate(32768, 2);
    // The callbacks hand out the mirror ring, count how often the master tap is switched on and
    // off, and report a rate. The ring belongs to the test and must outlive the units that use it.
    RoutingMasterMixProvider provider{[&](int) { return mirror; },
                                      [&](bool on, int slot) {
                                          EXPECT_EQ(slot, 1);
                                          (on ? tapOn : tapOff)++;
                                      },
                                      [] {
                                          return 48000.0;
                                      }};
    const RoutingMasterFeedPlan feed{QUuid::createUuid(), {{0}, {1}}, 2, 48000};
    VirtualDevice device;

    struct Case {
        const char* name;
        RoutingUnit::Fingerprint fingerprint;
        std::optional<RoutingMasterMixProvider> provider;
        bool degraded;
        bool suffix;
    };
    const Case cases[] = {
        {"master feed without a mirror ring",
         {{micLane()}, {}, 2, 2, 48000, {}, feed},
         std::nullopt,
         true,
         false},
        {"tap refused",
         {{micLane(), browserLane()}, {}, 2, 2, 48000, {}, std::nullopt},
         provider,
         true,
         true},
        {"everything runs", {{micLane()}, {}, 2, 2, 48000, {}, feed}, provider, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case makes the last line below belong to this engagement. It also leaves
        // the final case's messages in place for the check after the loop.
        log.clear();
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              std::string(c.name) == "tap refused"
                                  ? permissions::PermissionState::denied
                                  : permissions::PermissionState::authorized);
        RoutingUnit unit(device.id, 1);
        ASSERT_TRUE(unit.engage(device, c.fingerprint, c.provider, {}));
        EXPECT_EQ(unit.isDegraded(), c.degraded);
        EXPECT_TRUE(unit.hasBridge());
        const auto lines = log.messages("routing-unit");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().ends_with(" (degraded)"), c.suffix) << lines.back();
        unit.teardown();
        // engaged() holds the fingerprint the unit runs with, and teardown empties it.
        EXPECT_FALSE(unit.engaged());
        EXPECT_EQ(unit.listenerCount(), 0u);
        EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    }
    EXPECT_TRUE(log.contains(
        "routing-unit",
        "Routing unit slot 1 engaged: 1/1 lanes, 0/0 monitors @48000.000000 Hz × 2ch"));
    // Only the last case has both a feed and a provider, so the tap is switched on once and off
    // once. A provider without a feed, as in the second case, does not touch it.
    EXPECT_EQ(tapOn, 1);
    EXPECT_EQ(tapOff, 1);
    ringBufferDestroy(mirror);
}

// An empty fingerprint engages without starting a bridge, so the slot is published but no audio
// callback is needed. Engaging fails for a slot out of range or when the slot's device does not
// exist.
TEST_F(RoutingUnitTest, IdleAndImpossibleEngagements) {
    VirtualDevice device;
    RoutingUnit idle(device.id, 3);
    EXPECT_TRUE(idle.engage(device, {}, std::nullopt, {}));
    EXPECT_TRUE(idle.engaged());
    EXPECT_FALSE(idle.hasBridge());
    EXPECT_TRUE(log.contains("routing-unit",
                             "Routing unit slot 3 published but idle: no sources, no "
                             "monitors — no bridge, no microphone check."));
    // Slot 3 above is accepted and slot 4 is not, even though the microphone lane itself could be
    // captured.
    RoutingUnit outside(device.id, 4);
    EXPECT_FALSE(
        outside.engage(device, {{micLane()}, {}, 2, 2, 48000, {}, std::nullopt}, std::nullopt, {}));
    // Without the plug-in there are no slot devices, and then even the idle form is refused.
    server->uninstallPlugin();
    RoutingUnit noDevice(device.id, 0);
    EXPECT_FALSE(noDevice.engage(device, {}, std::nullopt, {}));
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
}

TEST_F(RoutingUnitTest, ADroppedUnitLeavesNoCallbackOnAnyDevice) {
    VirtualDevice device;
    {
        // The block ends without teardown(), so the destructor alone has to stop the callbacks and
        // remove the aggregate.
        RoutingUnit unit(device.id, 1);
        ASSERT_TRUE(unit.engage(device, {{micLane()}, {}, 2, 2, 48000, {}, std::nullopt},
                                std::nullopt, {}));
        ASSERT_TRUE(unit.hasBridge());
    }
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    // The plug-in takes a plain write only from a process running a callback on the device.
    const auto slot = server->deviceID("TavrinMixDevice2_UID");
    EXPECT_EQ(server->setProperty(slot, {fourCharCode("tact"), kScopeGlobal, kElementMain},
                                  PropertyValue::string("1")),
              kStatusIllegalOperation);
    // A callback left on the slot device would run here on a unit that no longer exists.
    server->tick(slot, 4);
}

// When only the matrices differ, relink changes the mixer under the running aggregate. The
// unchanged aggregate id shows that capture was not rebuilt.
TEST_F(RoutingUnitTest, CaptureTakesNewWiringWithoutARebuild) {
    RoutingCaptureSource source;
    const auto lane = micLane(2);
    ASSERT_TRUE(source.build({lane, browserLane()}, ring, 2, 48000).isBuilt());
    const auto aggregate = source.aggregateID();
    auto plan = source.currentPlan();

    auto moved = plan;
    moved[0].routing = {{0}, {}}; // the microphone's second channel leaves the bus
    EXPECT_TRUE(source.relink(moved));
    EXPECT_EQ(source.aggregateID(), aggregate);
    EXPECT_EQ(source.currentPlan(), moved);
    // A mask has one bit per bus channel for a given lane and source channel. An empty row gives
    // 0, and the browser's second channel on bus channel 1 gives 0b10.
    EXPECT_EQ(source.mixer().laneMask(0, 1), 0u);
    EXPECT_EQ(source.mixer().laneMask(1, 1), 0b10u) << "other lanes keep their wiring";

    // Dropping what the ring holds makes the samples read below come from cycles that ran with the
    // new wiring.
    ringBufferReset(ring);
    server->tick(source.aggregateID(), 4);
    std::vector<float> bus(512 * 4 * 2);
    ASSERT_EQ(ringBufferRead(ring, bus.data(), 512 * 4), 512u * 4);
    float left = 0;
    float right = 0;
    for (std::size_t f = 0; f < 512 * 4; ++f) {
        left = std::max(left, std::abs(bus[f * 2]));
        right = std::max(right, std::abs(bus[f * 2 + 1]));
    }
    EXPECT_GT(left, 0.2f);
    // The browser lane is still wired to the right channel, so an exact zero also needs that lane
    // to add nothing.
    EXPECT_EQ(right, 0.0f);

    // Anything beyond wiring needs a rebuild: refused, nothing changed.
    auto wider = moved;
    // The width changes from 2 to 1 here, and any change of width is enough for a refusal.
    wider[0].channelCount = 1;
    auto fewer = moved;
    fewer.pop_back();
    for (const auto& refused : {wider, fewer}) {
        EXPECT_FALSE(source.relink(refused));
        EXPECT_EQ(source.currentPlan(), moved);
    }
    source.stop();
    // After stop() even a plan that was accepted before is refused.
    EXPECT_FALSE(source.relink(moved)) << "nothing runs to relink";
}

// The list of processes behind a tap can change while capture runs. The application's tap gains
// the new process and the global tap must leave it out in the same step, or it would be heard on
// both lanes.
TEST_F(RoutingUnitTest, AProcessAnApplicationStartsJoinsItsTapWhileCaptureRuns) {
    const auto speakers = test::routing::addOutput(*server, "speakers");
    const auto player = [&](std::int32_t pid, float level) {
        ClientDescription c;
        c.pid = pid;
        c.bundleID = "org.example.player";
        c.signal = ClientDescription::Signal::buffer;
        // Both values are the same, so the player puts out a constant level. One frame can then be
        // compared directly, without regard to phase.
        c.frames = {level, level};
        c.deviceUID = "speakers";
        return server->addClient(c);
    };
    const auto first = player(911, 0.125f);
    const auto joining = player(912, 0.25f);
    // The application's lane on the bus's left, everything else on its right.
    const RoutingLane app{QUuid::createUuid(),
                          "org.example.player",
                          2,
                          {{0}, {0}},
                          RoutingLane::Backing::processTap({first})};
    const RoutingLane others{QUuid::createUuid(),
                             "system-other",
                             2,
                             {{1}, {1}},
                             RoutingLane::Backing::globalExceptTap()};
    RoutingCaptureSource source;
    ASSERT_TRUE(source.build({app, others}, ring, 2, 48000).isBuilt());
    const auto aggregate = source.aggregateID();
    const auto taps = source.tapIDs();
    // The last cycle's bus, once a tap's reader is past its cushion.
    const auto bus = [&] {
        for (int i = 0; i < 24; ++i) {
            server->tick(speakers);
            server->tick(aggregate);
        }
        ringBufferReset(ring);
        server->tick(speakers);
        server->tick(aggregate);
        std::vector<float> frames(512 * 2);
        EXPECT_EQ(ringBufferRead(ring, frames.data(), 512), 512u);
        return std::pair{frames[1022], frames[1023]};
    };
    const auto [appBefore, othersBefore] = bus();
    EXPECT_GT(appBefore, 0.1f);
    EXPECT_GT(othersBefore, 0.1f) << "the second process, not the application's yet";

    auto joined = source.currentPlan();
    joined[0].backing.objects = {first, joining};
    ASSERT_TRUE(source.relink(joined));
    EXPECT_EQ(source.aggregateID(), aggregate);
    // Unchanged tap ids mean that the existing taps were altered and not replaced.
    EXPECT_EQ(source.tapIDs(), taps);
    EXPECT_EQ(source.currentPlan(), joined);
    const auto [appAfter, othersAfter] = bus();
    // The levels are 0.125 for the first process and 0.25 for the one that joins, so the sum 0.375
    // is three times the earlier value.
    EXPECT_NEAR(appAfter, 3 * appBefore, 0.01f) << "the process that joined, on its lane";
    EXPECT_NEAR(othersAfter, 0.0f, 0.01f) << "and left out of the lane of everything else";

    // A lane of another kind is another capture.
    auto hardware = joined;
    hardware[0].backing = RoutingLane::Backing::hardwareInput("mono-mic");
    EXPECT_FALSE(source.relink(hardware));
    EXPECT_EQ(source.currentPlan(), joined);
    source.stop();
}

// The target also has a lower end: a buffer of 256 gives 1024 and not 512. In between it is
// doubled, so 600 gives 1200, and 16384 is held at 8192.
TEST_F(RoutingUnitTest, TheMasterFeedsFillIsTwiceTheSlotBufferUpTo8192) {
    FrameRing* mirror = ringBufferCreate(32768, 2);
    RoutingMasterMixProvider provider{[&](int) { return mirror; }, [](bool, int) {},
                                      [] {
                                          return 48000.0;
                                      }};
    const struct {
        std::uint32_t buffer;
        double feed;
    } cases[] = {{256, 1024}, {600, 1200}, {4096, 8192}, {16384, 8192}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffer);
        const auto slot = server->deviceID("TavrinMixDevice2_UID");
        // The buffer size must be in place before the unit engages, since the fill target checked
        // below is already set right after that.
        server->forcePropertyValue(slot, globalAddress(kPropertyBufferFrameSize),
                                   PropertyValue::u32(c.buffer));
        VirtualDevice device;
        const RoutingUnit::Fingerprint print{
            {},
            {},
            2,
            2,
            48000,
            {},
            RoutingMasterFeedPlan{QUuid::createUuid(), {{0}, {1}}, 2, 48000}};
        RoutingUnit unit(device.id, 1);
        ASSERT_TRUE(unit.engage(device, print, provider, {}));
        ASSERT_NE(unit.masterFeed(), nullptr);
        EXPECT_EQ(unit.masterFeed()->render().statsSnapshot().fillTarget, c.feed);
        // The mirror ring is shared by all cases, yet it holds exactly the target each time. The
        // second case finds 1200 frames, not 1024 plus 1200.
        EXPECT_EQ(ringBufferAvailableFrames(mirror), std::uint32_t(c.feed));
        unit.teardown();
    }
    ringBufferDestroy(mirror);
}

// The unit's relink passes new matrices to capture, monitors and master feed while they keep
// running. Unchanged aggregate and callback ids prove that nothing was restarted.
TEST_F(RoutingUnitTest, NewWiringIsSwappedIntoTheEngagedUnit) {
    test::routing::addOutput(*server, "phones");
    FrameRing* mirror = ringBufferCreate(32768, 2);
    RoutingMasterMixProvider provider{[&](int) { return mirror; }, [](bool, int) {},
                                      [] {
                                          return 48000.0;
                                      }};
    VirtualDevice device;
    MonitorTap tap;
    tap.deviceUID = "phones";
    tap.routing = {{0}, {1}};
    tap.volume = 0.75;
    device.monitors = {tap};
    const RoutingUnit::Fingerprint first{
        {micLane(), browserLane()},
        {{tap.id, "phones", {{0}, {1}}}},
        2,
        2,
        48000,
        {48000},
        RoutingMasterFeedPlan{QUuid::createUuid(), {{0}, {1}}, 2, 48000}};
    RoutingUnit unit(device.id, 1);
    ASSERT_TRUE(unit.engage(device, first, provider, {}));
    ASSERT_EQ(unit.monitors().size(), 1u);
    const auto aggregate = unit.source().aggregateID();
    const auto monitorProc = unit.monitors()[0].procID;

    auto rewired = first;
    // Each matrix swaps left and right, so source channel 0 now goes to bus channel 1 and its mask
    // becomes 0b10 in the capture mixer, the splitter and the master feed alike.
    rewired.plan[0].routing = {{1}, {0}};
    rewired.monitors[0].routing = {{1}, {0}};
    rewired.masterFeed->routing = {{1}, {0}};
    ASSERT_TRUE(unit.relink(rewired));
    EXPECT_EQ(unit.engaged(), rewired);
    EXPECT_TRUE(unit.hasBridge());
    EXPECT_EQ(unit.source().aggregateID(), aggregate);
    EXPECT_EQ(unit.monitors()[0].procID, monitorProc);
    EXPECT_EQ(unit.monitors()[0].plan.routing, rewired.monitors[0].routing);
    EXPECT_EQ(unit.source().mixer().laneMask(0, 0), 0b10u);
    EXPECT_EQ(unit.splitter().matrix(0).lanes[0].masks[0], 0b10u);
    EXPECT_EQ(unit.masterFeed()->mixer().laneMask(0, 0), 0b10u);
    EXPECT_EQ(unit.splitter().mixer(0).targetGain(0), 0.75f) << "the monitor keeps its level";
    // Runs the aggregate and the slot device for two cycles with the swapped matrices, so the
    // callbacks really execute after the change.
    server->tick(unit.source().aggregateID(), 2);
    server->tick(server->deviceID("TavrinMixDevice2_UID"), 2);

    // So does a process the application started.
    ClientDescription helper;
    helper.pid = test::simulatedPID(903);
    helper.bundleID = "org.example.browser";
    auto joined = rewired;
    // Entry 1 is the browser lane. The helper has the same bundle id, and its object is added
    // after the existing one because the order counts in comparisons.
    joined.plan[1].backing.objects.push_back(server->addClient(helper));
    ASSERT_TRUE(unit.relink(joined));
    EXPECT_EQ(unit.engaged(), joined);
    EXPECT_EQ(unit.source().aggregateID(), aggregate);
    EXPECT_EQ(unit.monitors()[0].procID, monitorProc);
    // The accepted state becomes the new baseline, which the refused attempts below must leave
    // unchanged.
    rewired = joined;

    // Anything else re-engages: relink refuses and leaves the unit as it was.
    auto otherRate = rewired;
    otherRate.slotRate = 44100;
    auto otherMonitor = rewired;
    otherMonitor.monitors.clear();
    for (const auto& refused : {otherRate, otherMonitor}) {
        EXPECT_FALSE(unit.relink(refused));
        EXPECT_EQ(unit.engaged(), rewired);
    }
    unit.teardown();
    EXPECT_FALSE(unit.relink(rewired));
    // The unit is still in scope here, so the teardown above has to come first: its master feed
    // uses this ring.
    ringBufferDestroy(mirror);
}
