/*
 * Runs the routing engine against a simulated audio server on virtual time, so neither sound
 * hardware nor real waiting is needed. A test describes virtual devices, and apply() stores them
 * in engine.lastState, arms or reconciles the engine and lets the work settle. Audio moves only
 * when run() ticks the devices; the tests then read samples, unit state, device properties, status
 * and log. The scheduler has to be on the main queue before the engine is armed, and may leave it
 * only after the engine is disarmed and pending work has run.
 */
#include "routing/RoutingEngine.h"

#include "devices/AudioProperties.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "routing/RoutingDriverSlots.h"
#include "routing/RoutingTestMachine.h"
#include "state/RoutingState.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace dispatch = tavrin::platform::dispatch;
namespace permissions = tavrin::platform::permissions;
namespace slots = tavrin::RoutingDriverSlots;
using Mode = RoutingEngine::Mode;

namespace {

/// A reader of a device's input, as another application recording from it would be.
struct InputRecorder {
    // Allocated in full beforehand, so the callback never has to grow it. The size counts samples,
    // not frames: 1,536,000 floats hold 768,000 stereo frames.
    std::vector<float> frames = std::vector<float>(48000 * 8 * 4);
    // Number of valid samples; what lies behind them is zeros or older audio. Setting it to 0
    // starts a new recording.
    std::size_t used = 0;
    std::uint32_t channels = 0;

    // The server passes the recorder back through data, so the recorder must outlive the IO proc.
    // The tests stop and destroy the proc before the recorder goes out of scope.
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<InputRecorder*>(data);
        if (!input || input->numberBuffers == 0 || !input->buffers[0].data)
            return 0;
        const auto& b = input->buffers[0];
        self->channels = b.numberChannels;
        // Bytes divided by 4 give the number of float samples. The limit drops whatever no longer
        // fits, so a full recorder ignores further input.
        const std::size_t n =
            std::min<std::size_t>(b.dataByteSize / 4, self->frames.size() - self->used);
        std::copy_n(static_cast<const float*>(b.data), n, self->frames.data() + self->used);
        self->used += n;
        return 0;
    }
};

/// Peak of channel `channel` over the newest `frames` frames of interleaved audio.
float peakOf(const std::vector<float>& audio, std::size_t channels, std::size_t channel,
             std::size_t frames) {
    const std::size_t total = audio.size() / channels;
    float peak = 0;
    for (std::size_t f = total > frames ? total - frames : 0; f < total; ++f)
        peak = std::max(peak, std::abs(audio[f * channels + channel]));
    return peak;
}

// For amplitude ratios: 1 gives 0 dB and 0.5 about -6.02 dB. A ratio of 0 gives minus infinity, so
// silence fails every check for closeness to 0 dB.
double dB(double ratio) {
    return 20.0 * std::log10(ratio);
}

class RoutingEngineTest : public ::testing::Test {
public:
    void SetUp() override {
        // Set before anything else, so that work queued by the engine waits for virtual time from
        // the start.
        dispatch::mainQueue().setScheduler(&scheduler);
        test::routing::addOutput(*server, "speakers");
        test::routing::addMicrophone(*server, "mic", 2, 1000);
        server->installPlugin();
        // Reads the member at each call, so a test can change the answer after SetUp().
        engine.microphoneAuthorization = [this] {
            return authorization;
        };
    }
    // Disarming may queue work, which has to run while the virtual scheduler is still attached.
    // One test also calls this by hand between its cases.
    void TearDown() override {
        engine.disarm();
        scheduler.runPending();
        dispatch::mainQueue().setScheduler(nullptr);
    }

    // Takes both microphone channels straight through, channel 0 to 0 and 1 to 1.
    static RoutingSource micSource() {
        RoutingSource s;
        s.kind = RoutingSourceKind::inputDevice("mic");
        s.channelCount = 2;
        s.routing = {{0}, {1}};
        return s;
    }
    static MonitorTap monitorOn(const char* uid) {
        MonitorTap m;
        m.deviceUID = uid;
        m.routing = {{0}, {1}};
        return m;
    }
    // The slot is stored as given, even when it is absent, taken or invalid. Tests that want slots
    // assigned call RoutingState::normalized() themselves.
    static VirtualDevice virtualDevice(const char* name, std::optional<int> slot,
                                       std::vector<RoutingSource> sources = {},
                                       std::vector<MonitorTap> monitors = {}) {
        VirtualDevice d;
        d.name = name;
        d.driverSlot = slot;
        d.sources = std::move(sources);
        d.monitors = std::move(monitors);
        return d;
    }

    /// Stores the configuration and lets every reconcile, listener and rebuild settle.
    void apply(std::vector<VirtualDevice> devices, bool enabled = true) {
        // The state is stored first because arm() and reconcile() take no configuration; they work
        // from lastState.
        engine.lastState.isEnabled = enabled;
        engine.lastState.devices = std::move(devices);
        if (!engine.isArmed())
            engine.arm();
        else
            engine.reconcile(false);
        settle();
    }
    void settle() {
        // One round is not enough: a rebuild changes devices, which can raise new notices, which
        // can ask for more work. Four rounds of 2 seconds give 8 seconds of virtual time.
        for (int i = 0; i < 4; ++i) {
            server->drainListeners();
            scheduler.advance(dispatch::Seconds(2.0));
        }
    }
    AudioObjectID slotDevice(int slot) { return server->deviceID(kPluginMixDeviceUIDs[slot]); }

    /// Runs the unit's devices in turn, as their clocks would.
    void run(const RoutingUnit& unit, int cycles, AudioObjectID extra = 0) {
        for (int i = 0; i < cycles; ++i) {
            // An aggregate ID of 0 means that there is no capture device to tick. The order
            // follows the sound, from capture to the mix device to the speakers.
            if (unit.source().aggregateID() != 0)
                server->tick(unit.source().aggregateID());
            server->tick(slotDevice(unit.slot()));
            server->tick(server->deviceID("speakers"));
            if (extra != 0)
                server->tick(extra);
        }
    }

    // The engine is declared last and so destroyed first, while the scheduler, server and log are
    // still there.
    dispatch::VirtualTimeScheduler scheduler;
    test::ScopedAudioServer server;
    platform::log::CapturingSink log;
    int authorization = RoutingEngine::authorized;
    RoutingEngine engine;
};

} // namespace

TEST_F(RoutingEngineTest, CarriesTheMicrophoneToTheMixDeviceAndItsMonitor) {
    // One microphone, slot 0 and one monitor: the smallest setup that uses the whole path.
    apply({virtualDevice("Stream mix", 0, {micSource()}, {monitorOn("speakers")})});
    EXPECT_EQ(engine.mode(), Mode::active(1));
    EXPECT_EQ(engine.realizedDevices(), 1);
    EXPECT_EQ(engine.carryingDevices(), 1);
    EXPECT_EQ(engine.activeMonitors(), 1);
    EXPECT_EQ(deviceName(slotDevice(0)), "Stream mix");
    ASSERT_EQ(engine.units().size(), 1u);
    const auto& unit = *engine.units()[0];

    InputRecorder recorder;
    // Attached after apply(), as another application would open the mix device once it is offered.
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(slotDevice(0), &InputRecorder::proc, &recorder, proc),
              kStatusOK);
    ASSERT_EQ(server->startIOProc(slotDevice(0), proc), kStatusOK);
    // The result is thrown away: it holds whatever the speakers played while the setup settled,
    // and the later take should return only the frames from run().
    server->takeMonitoredFrames(server->deviceID("speakers"));
    run(unit, 400);

    ASSERT_EQ(recorder.channels, 2u);
    const auto heard = server->takeMonitoredFrames(server->deviceID("speakers"));
    for (std::size_t c = 0; c < 2; ++c) {
        // Only the used part is passed. The rest of the recorder is zeros, and peakOf() looks at
        // the end of what it gets, so the whole vector could read as silence.
        const float mix = peakOf(
            {recorder.frames.begin(), recorder.frames.begin() + std::ptrdiff_t(recorder.used)}, 2,
            c, 48000);
        // 0.1 dB around 0.25 allows peaks from about 0.247 to 0.253, so the path must neither
        // raise nor lower the level noticeably.
        EXPECT_LT(std::abs(dB(mix / 0.25)), 0.1) << "mix device channel " << c << " peak " << mix;
        const float monitor = peakOf(heard, 2, c, 48000);
        EXPECT_LT(std::abs(dB(monitor / 0.25)), 0.1)
            << "monitor channel " << c << " peak " << monitor;
    }
    // A sine with a peak of 0.25 has an RMS of about 0.177, so 0.1 separates sound from silence
    // with room to spare.
    EXPECT_GT(unit.source().busRMS(), 0.1);
    server->stopIOProc(slotDevice(0), proc);
    server->destroyIOProc(slotDevice(0), proc);
}

// The one-click send mutes the main mix through this wait: ended early, the application
// is heard on neither output; ended never, it is heard on both.
TEST_F(RoutingEngineTest, AWaitForPlayEndsOnTheMonitorsFirstSoundOrOnceSilenceIsSure) {
    // The last argument makes this microphone silent: it can be captured like the other, but the
    // monitor never gets a sound.
    test::routing::addMicrophone(*server, "quiet mic", 2, 1000, 0.0f);
    RoutingSource quiet = micSource();
    quiet.kind = RoutingSourceKind::inputDevice("quiet mic");
    struct Case {
        const char* name;
        std::optional<RoutingSource> source; ///< none: the device is never realised
        double endsAfter;                    ///< seconds after the cycles ran
        int slot; ///< a slot of its own: a loopback slot keeps what it played last
    };
    // The test spends 0.1 seconds before it runs any cycles, so the two long limits subtract that
    // much. For the silent source, 0.1 + endsAfter is then exactly kPlaySilentSeconds after the
    // wait began.
    const Case cases[] = {
        {"a tone", micSource(), 0.0, 1},
        {"silence", quiet, RoutingEngine::kPlaySilentSeconds - 0.1, 2},
        {"no device", std::nullopt, RoutingEngine::kPlayGiveUpSeconds - 0.1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualDevice device = virtualDevice("Send", c.slot, {}, {monitorOn("speakers")});
        if (c.source)
            device.sources = {*c.source};
        // The case without a source is applied with routing switched off, so it has no unit and
        // only the give-up time can end its wait.
        apply({device}, c.source.has_value());
        std::optional<double> endedAt;
        const double start = scheduler.now();
        engine.whenPlaying(device.id, [&] { endedAt = scheduler.now() - start; });
        // Time passes here without a tick, which shows that time alone does not end the wait this
        // early.
        scheduler.advance(dispatch::Seconds(0.1));
        EXPECT_FALSE(endedAt) << "ended before any cycle played";
        if (!engine.units().empty())
            run(*engine.units()[0], 40);
        // One extra poll interval is added because the wait can notice its end only when it polls.
        scheduler.advance(dispatch::Seconds(RoutingEngine::kPlayPollSeconds + c.endsAfter));
        ASSERT_TRUE(endedAt) << "never ended";
        // The end falls on a poll, not on the exact limit, so two poll intervals are allowed on
        // either side.
        EXPECT_LE(*endedAt, 0.1 + c.endsAfter + 2 * RoutingEngine::kPlayPollSeconds);
        if (c.endsAfter > 0) {
            EXPECT_GE(*endedAt, 0.1 + c.endsAfter - 2 * RoutingEngine::kPlayPollSeconds)
                << "ended before the silence or the give-up was sure";
        }
        // Takes the unit down, so that the next case arms the engine afresh on its own slot.
        engine.disarm();
        settle();
    }

    // A cancelled wait never calls back.
    const VirtualDevice device = virtualDevice("Send", 1, {micSource()}, {monitorOn("speakers")});
    apply({device});
    bool called = false;
    engine.whenPlaying(device.id, [&] { called = true; });
    // The first call finds the wait and returns true; the second finds none left and returns
    // false.
    EXPECT_TRUE(engine.cancelWhenPlaying(device.id));
    EXPECT_FALSE(engine.cancelWhenPlaying(device.id));
    // Both ways for a wait to end are offered, first sound and then the full give-up time, and
    // neither may trigger the cancelled callback.
    run(*engine.units()[0], 40);
    scheduler.advance(dispatch::Seconds(RoutingEngine::kPlayGiveUpSeconds));
    EXPECT_FALSE(called);
}

TEST_F(RoutingEngineTest, LevelChangesGlideOnTheRunningUnitWithoutARebuild) {
    auto device = virtualDevice("Stream mix", 0, {micSource()}, {monitorOn("speakers")});
    apply({device});
    ASSERT_EQ(engine.units().size(), 1u);
    // Kept to compare identity: the same unit and the same aggregate afterwards mean that the
    // changes were applied in place.
    const RoutingUnit* unit = engine.units()[0].get();
    const auto aggregate = unit->source().aggregateID();

    // The same device object is edited, so its ids and those of its source and monitor stay the
    // same across the two calls.
    device.sources[0].volume = 0.5;
    device.sources[0].eqBassDB = 40;
    device.monitors[0].isMuted = true;
    apply({device});
    ASSERT_EQ(engine.units()[0].get(), unit);
    EXPECT_EQ(unit->source().aggregateID(), aggregate) << "not rebuilt";
    // The target is where the glide is heading, so it can be checked without running audio. A
    // volume of 0.5 gives 0.5, the bass setting of 40 is limited to 30, and mute becomes a target
    // of 0.
    EXPECT_EQ(engine.units()[0]->source().mixer().targetGain(0), 0.5f);
    EXPECT_EQ(engine.units()[0]->source().laneEQ(0).bassDB(), 30.0);
    EXPECT_EQ(engine.units()[0]->splitter().mixer(0).targetGain(0), 0.0f);
}

TEST_F(RoutingEngineTest, NewWiringReachesTheRunningUnitWithoutAGap) {
    auto device = virtualDevice("Stream mix", 0, {micSource()}, {monitorOn("speakers")});
    apply({device});
    ASSERT_EQ(engine.units().size(), 1u);
    const RoutingUnit* unit = engine.units()[0].get();
    const auto aggregate = unit->source().aggregateID();
    ASSERT_EQ(unit->monitors().size(), 1u);
    // A monitor that was restarted would hold a new proc, so the ID serves as proof that this one
    // kept running.
    const auto monitorProc = unit->monitors()[0].procID;

    InputRecorder recorder;
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(slotDevice(0), &InputRecorder::proc, &recorder, proc),
              kStatusOK);
    ASSERT_EQ(server->startIOProc(slotDevice(0), proc), kStatusOK);
    // Lets sound flow before the change, so that the new wiring meets a unit in use and not a
    // fresh one.
    run(*unit, 50);

    device.sources[0].routing = {{0}, {}};   // the microphone reaches the bus's left only
    device.monitors[0].routing = {{1}, {0}}; // the speakers hear the bus crossed
    apply({device});
    ASSERT_EQ(engine.units()[0].get(), unit);
    EXPECT_EQ(unit->source().aggregateID(), aggregate) << "capture not rebuilt";
    EXPECT_EQ(unit->monitors()[0].procID, monitorProc) << "monitor not restarted";
    // The unit's own plan must have followed the change as well, not just the stored
    // configuration.
    EXPECT_EQ(unit->engaged()->plan[0].routing, device.sources[0].routing);

    // Recorder and speakers are both emptied, so the samples below come from the new wiring only.
    recorder.used = 0;
    server->takeMonitoredFrames(server->deviceID("speakers"));
    run(*unit, 400);
    const std::vector<float> mix(recorder.frames.begin(),
                                 recorder.frames.begin() + std::ptrdiff_t(recorder.used));
    const auto heard = server->takeMonitoredFrames(server->deviceID("speakers"));
    // The bus now carries 0.25 on the left and nothing on the right. The crossed monitor therefore
    // plays 0.25 on its right and silence on its left. The silent channels must be exactly 0, so
    // not even a faint remainder of the old wiring passes.
    EXPECT_LT(std::abs(dB(peakOf(mix, 2, 0, 48000) / 0.25)), 0.1);
    EXPECT_EQ(peakOf(mix, 2, 1, 48000), 0.0f);
    EXPECT_EQ(peakOf(heard, 2, 0, 48000), 0.0f);
    EXPECT_LT(std::abs(dB(peakOf(heard, 2, 1, 48000) / 0.25)), 0.1);
    server->stopIOProc(slotDevice(0), proc);
    server->destroyIOProc(slotDevice(0), proc);
}

TEST_F(RoutingEngineTest, NameAndChannelCountReachTheSlotDevices) {
    auto device = virtualDevice("Podcast", 2, {micSource()});
    // The device is wider than its stereo source, which shows that the slot's width comes from the
    // device and not from what feeds it.
    device.channelCount = 4;
    apply({device});
    EXPECT_EQ(deviceName(slotDevice(2)), "Podcast");
    EXPECT_EQ(slots::stringProperty(slotDevice(2), kPropertyMixSlotActive), "1");
    EXPECT_EQ(channelCount(slotDevice(2), kScopeOutput), 4u);
    ASSERT_EQ(engine.units().size(), 1u);
    EXPECT_EQ(engine.units()[0]->engaged()->slotChannels, 4);

    device.name = "Podcast B";
    device.channelCount = 6;
    // A changed width has to reach both the driver's device and the running unit's own record of
    // it.
    apply({device});
    EXPECT_EQ(deviceName(slotDevice(2)), "Podcast B");
    EXPECT_EQ(channelCount(slotDevice(2), kScopeOutput), 6u);
    EXPECT_EQ(engine.units()[0]->engaged()->slotChannels, 6);

    // Routing switched off: the slots go back to their defaults once.
    apply({device}, false);
    EXPECT_EQ(engine.mode(), Mode::inactive());
    EXPECT_EQ(deviceName(slotDevice(2)), "Tavrin Mix 3");
    // Switching off withdraws the slot as well as restoring its name, and the engine lets go of
    // its listeners.
    EXPECT_EQ(slots::stringProperty(slotDevice(2), kPropertyMixSlotActive), "0");
    EXPECT_EQ(engine.listenerCount(), 0u);
    EXPECT_FALSE(engine.hasConfiguredDriver());
}

TEST_F(RoutingEngineTest, FourDevicesUseTheFourSlotsAndAFifthIsListedUnrealized) {
    std::vector<VirtualDevice> devices;
    for (int slot = 0; slot < 4; ++slot)
        devices.push_back(
            virtualDevice(("Mix " + std::to_string(slot)).c_str(), slot, {micSource()}));
    // The only device without a slot. The engine still lists it by name and reports it instead of
    // leaving it out silently.
    devices.push_back(virtualDevice("Fifth", std::nullopt, {micSource()}));
    apply(devices);
    EXPECT_EQ(engine.realizedDevices(), 4);
    EXPECT_EQ(engine.carryingDevices(), 4);
    // The number counts live sources, not devices. Here four devices have one microphone each; one
    // device with a microphone and an application also reaches 2.
    EXPECT_EQ(engine.mode(), Mode::active(4));
    EXPECT_EQ(engine.unrealizedDeviceNames(), QStringList{"Fifth"});
    EXPECT_EQ(engine.problems(),
              QStringList{"No free slot for “Fifth”: all four virtual device slots are in use."});
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(deviceName(slotDevice(slot)), "Mix " + std::to_string(slot));
}

TEST_F(RoutingEngineTest, DevicesKeepTheirSlotsAndUnitsWhenAnotherIsRemoved) {
    RoutingState state;
    state.isEnabled = true;
    for (const char* name : {"A", "B", "C"})
        state.devices.push_back(virtualDevice(name, std::nullopt, {micSource()}));
    // Gives the three devices their slots 0, 1 and 2; apply() would pass them on without any.
    state = state.normalized();
    apply(state.devices);
    ASSERT_EQ(engine.units().size(), 3u);
    const RoutingUnit* a = engine.units()[0].get();
    const RoutingUnit* c = engine.units()[2].get();
    ASSERT_EQ(a->slot(), 0);
    ASSERT_EQ(engine.units()[1]->slot(), 1);
    ASSERT_EQ(c->slot(), 2);

    // Removes B from the middle, the case in which slots taken from list positions would move C
    // from 2 to 1.
    state.devices.erase(state.devices.begin() + 1);
    state = state.normalized();
    apply(state.devices);
    ASSERT_EQ(engine.units().size(), 2u);
    EXPECT_EQ(engine.units()[0].get(), a) << "A's unit was rebuilt";
    EXPECT_EQ(engine.units()[1].get(), c) << "C's unit was rebuilt";
    EXPECT_EQ(a->slot(), 0);
    EXPECT_EQ(c->slot(), 2);
    EXPECT_EQ(deviceName(slotDevice(0)), "A");
    EXPECT_EQ(deviceName(slotDevice(2)), "C");
    // The slot that B left is withdrawn, although its neighbours keep running.
    EXPECT_EQ(slots::stringProperty(slotDevice(1), kPropertyMixSlotActive), "0");

    // A newcomer takes the freed slot without moving the others.
    state.devices.push_back(virtualDevice("D", std::nullopt, {micSource()}));
    state = state.normalized();
    apply(state.devices);
    ASSERT_EQ(engine.units().size(), 3u);
    EXPECT_EQ(engine.units()[0].get(), a);
    EXPECT_EQ(engine.units()[1].get(), c);
    EXPECT_EQ(c->slot(), 2);
    // Units follow the order of the devices, not of the slots: D is last in the list but sits on
    // slot 1.
    EXPECT_EQ(engine.units()[2]->slot(), 1);
    EXPECT_EQ(deviceName(slotDevice(1)), "D");
}

TEST_F(RoutingEngineTest, WhatCannotBeCarriedOutIsReportedAndTheRestRuns) {
    // A virtual device used as a source is written as an input device whose UID is a fixed prefix
    // plus the target's id without braces. The link therefore depends on the id, not on the name
    // or slot.
    const auto linkTo = [](const VirtualDevice& target) {
        RoutingSource s;
        s.kind = RoutingSourceKind::inputDevice(
            QString::fromLatin1(RoutingSourceKind::virtualDevicePrefix) +
            target.id.toString(QUuid::WithoutBraces));
        s.routing = {{0}, {1}};
        return s;
    };
    const auto inputNamed = [](const char* uid) {
        RoutingSource s = micSource();
        s.kind = RoutingSourceKind::inputDevice(uid);
        return s;
    };
    RoutingSource app;
    app.kind = RoutingSourceKind::app("org.example.absent");
    app.routing = {{0}, {1}};
    // Listed next to the enabled copy in the same device; being switched off, it must not add a
    // second sentence.
    RoutingSource disabledApp = app;
    disabledApp.isEnabled = false;

    auto a = virtualDevice("A", 0, {micSource()});
    auto b = virtualDevice("B", 1, {micSource()});
    auto orphan = virtualDevice("Orphan", std::nullopt);
    // Copies keep the id of the original, so a link to a or b also fits the copy that a case puts
    // in its list.
    auto aTakesB = a;
    aTakesB.sources.push_back(linkTo(b));
    auto bTakesA = b;
    bTakesA.sources.push_back(linkTo(a));
    auto aTakesItself = a;
    aTakesItself.sources.push_back(linkTo(a));
    auto aTakesOrphan = a;
    aTakesOrphan.sources.push_back(linkTo(orphan));
    // The target is a temporary that no case lists, so its id leads nowhere.
    auto aTakesGone = a;
    aTakesGone.sources.push_back(linkTo(virtualDevice("Gone", 2)));

    struct Case {
        const char* name;
        std::vector<VirtualDevice> devices;
        QStringList problems;
        int realized;
    };
    // In the loop case A's link to B is accepted and only B's link back is refused, so both
    // devices still run. The twin loses slot 0 to the device listed before it and is reported like
    // one that has no slot.
    const Case cases[] = {
        {"everything present",
         {virtualDevice("A", 0, {micSource()}, {monitorOn("speakers")})},
         {},
         1},
        {"input device unplugged",
         {virtualDevice("A", 0, {micSource(), inputNamed("usb-mic")})},
         {"“A” cannot hear the input device “usb-mic”: it is not connected."},
         1},
        {"application not running",
         {virtualDevice("A", 0, {micSource(), app, disabledApp})},
         {"“A” cannot hear the application “org.example.absent”: it is not running."},
         1},
        {"monitor device missing",
         {virtualDevice("A", 0, {micSource()}, {monitorOn("phones")})},
         {"“A” cannot play on “phones”: the output device is not available."},
         1},
        {"a loop between two devices",
         {aTakesB, bTakesA},
         {"“B” cannot take sound from “A”: that would close a loop."},
         2},
        {"a device taking itself",
         {aTakesItself},
         {"“A” cannot take its own sound as a source."},
         1},
        {"a link to a deleted device",
         {aTakesGone},
         {"“A” takes sound from a virtual device that no longer exists."},
         1},
        {"a link to a device without a slot",
         {aTakesOrphan, orphan},
         {"“A” cannot take sound from “Orphan”, which has no slot.",
          "No free slot for “Orphan”: all four virtual device slots are in use."},
         1},
        {"two devices on one slot",
         {a, virtualDevice("Twin", 0, {micSource()})},
         {"No free slot for “Twin”: all four virtual device slots are in use."},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases follow each other on one armed engine, so each also shows that the sentences
        // of the one before have gone.
        apply(c.devices);
        EXPECT_EQ(engine.problems(), c.problems);
        EXPECT_EQ(engine.realizedDevices(), c.realized);
        // Each realised device has a working microphone, so it also carries sound, even where
        // another of its sources is missing.
        EXPECT_EQ(engine.carryingDevices(), c.realized);
    }
    apply({a}, false);
    EXPECT_TRUE(engine.problems().isEmpty()) << "nothing is asked of a switched-off router";

    // Without the plug-in the status says so alone; no sentence from before lingers.
    apply({virtualDevice("A", 0, {micSource()}, {monitorOn("phones")})});
    ASSERT_EQ(engine.problems().size(), 1);
    // No reconcile is requested here: the engine has to notice the loss through the server's
    // notices while things settle.
    server->uninstallPlugin();
    settle();
    EXPECT_EQ(engine.mode(), Mode::needsDriverUpdate());
    EXPECT_TRUE(engine.problems().isEmpty());
}

TEST_F(RoutingEngineTest, EachProblemNamesTheSourceMonitorOrDeviceItConcerns) {
    RoutingSource unplugged = micSource();
    unplugged.kind = RoutingSourceKind::inputDevice("usb-mic");
    auto a = virtualDevice("A", 0, {micSource(), unplugged}, {monitorOn("phones")});
    std::vector<VirtualDevice> devices{a};
    // Fills slots 1 to 3 next to A on slot 0, so that nothing is left for the fifth device.
    for (int slot = 1; slot < 4; ++slot)
        devices.push_back(
            virtualDevice(("Mix " + std::to_string(slot)).c_str(), slot, {micSource()}));
    const auto fifth = virtualDevice("Fifth", std::nullopt, {micSource()});
    devices.push_back(fifth);
    apply(devices);
    using Problem = RoutingEngine::Problem;
    // Each entry holds the device's id, then a source id or a monitor id, then the sentence. The
    // ids that do not apply stay null: the monitor problem has no source, and the missing slot
    // concerns the device alone.
    const std::vector<Problem> expected = {
        {a.id,
         a.sources[1].id,
         {},
         "“A” cannot hear the input device “usb-mic”: it is not connected."},
        {a.id,
         {},
         a.monitors[0].id,
         "“A” cannot play on “phones”: the output device is not available."},
        {fifth.id, {}, {}, "No free slot for “Fifth”: all four virtual device slots are in use."},
    };
    EXPECT_EQ(engine.problemDetails(), expected);
    EXPECT_EQ(engine.problems().size(), 3);
}

TEST_F(RoutingEngineTest, StatusFollowsPluginPermissionAndFailures) {
    struct Case {
        const char* name;
        // Runs after the reset and before apply(), so the engine meets the condition when it arms.
        std::function<void(RoutingEngineTest&)> arrange;
        std::vector<VirtualDevice> devices;
        Mode mode;
        int realized;
    };
    const auto withMic = [](const char* n, std::optional<int> slot) {
        return virtualDevice(n, slot, {micSource()});
    };
    // With permission undetermined, the device without sources is still realised while the one
    // with a microphone is held back, hence 1. Slot -1 makes an engagement fail; that becomes the
    // overall status only when no other device runs. A device that has no slot is not a failure,
    // so the engine is simply inactive.
    const Case cases[] = {
        {"plug-in missing",
         [](RoutingEngineTest& t) { t.server->uninstallPlugin(); },
         {withMic("A", 0)},
         Mode::needsDriverUpdate(),
         0},
        {"microphone not asked yet",
         [](RoutingEngineTest& t) { t.authorization = RoutingEngine::notDetermined; },
         {withMic("A", 0), virtualDevice("Idle", 1)},
         Mode::needsMicrophonePermission(false),
         1},
        {"microphone denied",
         [](RoutingEngineTest& t) { t.authorization = RoutingEngine::denied; },
         {withMic("A", 0)},
         Mode::needsMicrophonePermission(true),
         0},
        {"every engagement fails",
         [](RoutingEngineTest&) {},
         {withMic("A", -1)},
         Mode::failed("Could not start the virtual device output."),
         0},
        {"one of two fails",
         [](RoutingEngineTest&) {},
         {withMic("A", -1), withMic("B", 1)},
         Mode::active(1),
         1},
        {"no slot at all",
         [](RoutingEngineTest&) {},
         {withMic("A", std::nullopt)},
         Mode::inactive(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called by hand so that each case starts with a disarmed engine. It also detaches the
        // scheduler, which is why the scheduler is attached again before the case is arranged.
        TearDown();
        server->clearFaults();
        if (!server->pluginInstalled())
            server->installPlugin();
        // Undoes the answer that an earlier case may have set.
        authorization = RoutingEngine::authorized;
        dispatch::mainQueue().setScheduler(&scheduler);
        c.arrange(*this);
        apply(c.devices);
        EXPECT_EQ(engine.mode(), c.mode);
        EXPECT_EQ(engine.realizedDevices(), c.realized);
        if (c.mode.kind == Mode::Case::needsMicrophonePermission) {
            // A realised device does not count as carrying here, since the only one that is open
            // has no source.
            EXPECT_EQ(engine.carryingDevices(), 0);
            EXPECT_TRUE(
                log.contains("routing-engine",
                             "Routing is holding its virtual devices closed until the microphone "
                             "ask happens at the pane (status " +
                                 std::to_string(authorization) + ")."));
        }
    }
    // The log is not cleared between cases, so it can be searched once after the loop.
    EXPECT_TRUE(log.contains("routing-engine", "Routing unit for “A” (slot -1) failed to engage."));
}

TEST_F(RoutingEngineTest, UnpluggingTheMonitorUpdatesTheStatusAndTheMixKeepsFlowing) {
    apply({virtualDevice("Stream mix", 0, {micSource()}, {monitorOn("phones")})});
    EXPECT_EQ(engine.activeMonitors(), 0) << "no such device yet";
    const QStringList missing{
        "“Stream mix” cannot play on “phones”: the output device is not available."};
    EXPECT_EQ(engine.problems(), missing);
    // The test only plugs the device in; the engine must find it by itself while the work settles,
    // without a new apply().
    test::routing::addOutput(*server, "phones");
    settle();
    EXPECT_EQ(engine.activeMonitors(), 1);
    EXPECT_TRUE(engine.problems().isEmpty());

    server->removeDevice("phones");
    settle();
    EXPECT_EQ(engine.activeMonitors(), 0);
    EXPECT_EQ(engine.problems(), missing);
    // Losing the monitor must not take the mix device down with it: the microphone still has
    // somewhere to go.
    EXPECT_EQ(engine.carryingDevices(), 1);
    ASSERT_EQ(engine.units().size(), 1u);
    InputRecorder recorder;
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(slotDevice(0), &InputRecorder::proc, &recorder, proc),
              kStatusOK);
    ASSERT_EQ(server->startIOProc(slotDevice(0), proc), kStatusOK);
    // 200 cycles are half of what the full path test runs, and the peak is taken over 24000 frames
    // instead of 48000.
    run(*engine.units()[0], 200);
    EXPECT_LT(std::abs(dB(peakOf({recorder.frames.begin(),
                                  recorder.frames.begin() + std::ptrdiff_t(recorder.used)},
                                 2, 0, 24000) /
                          0.25)),
              0.1);
    server->stopIOProc(slotDevice(0), proc);
    server->destroyIOProc(slotDevice(0), proc);
}

TEST_F(RoutingEngineTest, AnApplicationThatStartsPlayingJoinsItsLane) {
    // Granted before apply(), so that the permission to capture an application's sound cannot be
    // what keeps the lane closed.
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::authorized);
    RoutingSource app;
    app.kind = RoutingSourceKind::app("org.example.browser");
    app.routing = {{0}, {1}};
    apply({virtualDevice("Stream mix", 0, {micSource(), app})});
    ASSERT_EQ(engine.units().size(), 1u);
    // The application is not running yet, so the plan has only the microphone's lane.
    EXPECT_EQ(engine.units()[0]->engaged()->plan.size(), 1u);

    ClientDescription browser;
    browser.pid = test::simulatedPID(902);
    browser.bundleID = "org.example.browser";
    server->addClient(browser);
    settle();
    ASSERT_EQ(engine.units().size(), 1u);
    // Read again from the engine: the settling may have replaced the unit, so nothing from before
    // is reused.
    const auto& plan = engine.units()[0]->engaged()->plan;
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[1].label, "org.example.browser");
    // One device, but two live sources, which is what the status counts. Only the application
    // needs a tap.
    EXPECT_EQ(engine.mode(), Mode::active(2));
    EXPECT_EQ(engine.units()[0]->source().tapIDs().size(), 1u);
    // The simulated permission is shared state outside the fixture, so it would otherwise carry
    // over into later tests.
    permissions::resetSimulated();
}

TEST_F(RoutingEngineTest, DebouncedRequestsCollapseIntoTheLastOne) {
    // Sets the armed state alone, so that the requests below are the only ones the engine gets.
    engine.setArmed(true);
    engine.lastState.isEnabled = true;
    engine.lastState.devices = {virtualDevice("Stream mix", 0, {micSource()})};
    engine.reconcile(true);
    scheduler.advance(dispatch::Seconds(0.1));
    engine.reconcile(true);
    // It is now 0.35 seconds since the first request but only 0.25 since the second. The next 0.1
    // seconds bring the second to 0.35, by which time its wait must be over.
    scheduler.advance(dispatch::Seconds(0.25));
    EXPECT_TRUE(engine.units().empty()) << "the first request was cancelled in its wait";
    // The slot's name is untouched as well, so the waiting request has not yet written to the
    // driver.
    EXPECT_EQ(server->propertyWriteCount(slotDevice(0), kPropertyMixSlotName, kScopeGlobal), 0u);
    scheduler.advance(dispatch::Seconds(0.1));
    EXPECT_EQ(engine.units().size(), 1u);
    settle();
    const auto lines = log.messages("routing-engine");
    // Counting the lines shows that the two requests led to one engagement and that settling
    // brought no second one.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Routing engaged:"); }),
              1);

    // A request without debounce replaces a waiting one and starts at once.
    engine.lastState.devices[0].name = "Renamed";
    engine.lastState.devices[0].channelCount = 4;
    engine.reconcile(true);
    engine.reconcile(false);
    // Runs what is due without moving time forward, so the new name can only come from the request
    // without debounce.
    scheduler.runPending();
    EXPECT_EQ(deviceName(slotDevice(0)), "Renamed");
}
