/*
 * Checks taps, aggregates, streams and process death on a simulated audio server whose devices are
 * stepped by hand with tick, so results can be compared sample for sample. The fixture adds
 * speakers and a microphone, and its helpers add players, taps, aggregates and procs, with the
 * stepped devices set to the same number of frames per cycle. Procs collect what they receive in
 * recorder structs, which the tests read as soon as tick returns. What reaches the speakers is
 * fetched with takeMonitoredFrames, which also empties it, so tests often call it once to discard
 * older frames. The order in which devices are ticked within a round decides what an aggregate can
 * already see.
 */
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/TestValues.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace tavrin::platform::audio;
using tavrin::platform::dispatch::SerialQueue;
namespace permissions = tavrin::platform::permissions;

namespace {

using ::tavrin::platform::audio::globalAddress;

/// Keeps every input buffer of every cycle, one history per buffer.
struct InputRecorder {
    // Describes the latest cycle alone, while the buffers below keep growing for as long as the
    // proc runs.
    std::vector<std::uint32_t> channels; ///< of the latest cycle
    std::vector<std::vector<float>> buffers;
    std::atomic<int> calls{0};

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<InputRecorder*>(data);
        ++self->calls;
        self->channels.clear();
        // Keeps the histories of buffers that are still there when the count stays the same. A
        // layout with fewer buffers would drop the histories beyond it.
        self->buffers.resize(in->numberBuffers);
        for (std::uint32_t b = 0; b < in->numberBuffers; ++b) {
            self->channels.push_back((*in)[b].numberChannels);
            const auto* s = static_cast<const float*>((*in)[b].data);
            // Appends this cycle to the buffer's history. The byte size divided by 4 is the number
            // of float samples over all channels of the buffer, so an interleaved stereo buffer
            // adds two per frame.
            self->buffers[b].insert(self->buffers[b].end(), s, s + (*in)[b].dataByteSize / 4);
        }
        return 0;
    }
    /// The last `samples` samples of buffer `b`.
    std::vector<float> tail(std::size_t b, std::size_t samples) const {
        // Counts samples, not frames, so callers multiply by the channel count: 8 * kFrames * 2 is
        // eight stereo cycles. A shorter history is returned whole, and a buffer that was not
        // recorded makes at() throw.
        const auto& all = buffers.at(b);
        return {all.end() - std::ptrdiff_t(std::min(samples, all.size())), all.end()};
    }
};

/// Writes a constant into every output sample (this process playing).
struct ConstantProc {
    float value = 0.5f;
    std::atomic<int> calls{0};
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<ConstantProc*>(data);
        ++self->calls;
        // Overwrites the whole of each buffer handed in; the server mixes the result with the
        // other clients on that device.
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
            auto* s = static_cast<float*>((*out)[b].data);
            std::fill(s, s + (*out)[b].dataByteSize / 4, self->value);
        }
        return 0;
    }
};

// Bundles what addPropertyListener needs, a queue and a block, with a counter. Notices arrive
// through the queue, so tests call drainListeners before they read the count.
struct TapListenerProbe {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.listener");
    // Shared with the block, not reached through the probe: the server keeps a
    // registration the test leaves behind, and its queue may run it after the probe is gone.
    std::shared_ptr<std::atomic<int>> notices = std::make_shared<std::atomic<int>>(0);
    // Captures its own copy of the shared counter. `notices` must be declared before `block`,
    // since members are initialised in that order. The count grows by the number of addresses in a
    // notice, not by one per call.
    PropertyListenerBlock block = std::make_shared<const PropertyListenerFunction>(
        [notices = notices](std::uint32_t n, const PropertyAddress*) { *notices += int(n); });
    int count() const { return notices->load(); }
};

/// `frames` frames of one stereo pair.
std::vector<float> repeated(float left, float right, std::size_t frames) {
    std::vector<float> v;
    for (std::size_t i = 0; i < frames; ++i) {
        v.push_back(left);
        v.push_back(right);
    }
    return v;
}

// Picks one channel out of an interleaved history: from {l0, r0, l1, r1} with 2 channels, c = 1
// gives {r0, r1}.
std::vector<float> channelOf(const std::vector<float>& interleaved, std::uint32_t channels,
                             std::uint32_t c) {
    std::vector<float> v;
    for (std::size_t i = c; i < interleaved.size(); i += channels)
        v.push_back(interleaved[i]);
    return v;
}

// Frames per cycle shared by the devices the fixture steps, so that one tick of each moves them on
// by the same amount and expected lengths can be written as cycles times this.
constexpr std::uint32_t kFrames = 64;

/// Planar on its own, one stream in an aggregate.
DeviceDescription microphone() {
    DeviceDescription m;
    m.uid = "mic";
    m.inputChannels = 2;
    // The microphone's own procs get two one-channel buffers, which is why the tests find left in
    // buffers[0] and right in buffers[1]. Through an aggregate the same microphone is a single
    // two-channel buffer that has to be split first.
    m.interleaved = false;
    m.outputVolumeElements.clear();
    m.bufferFrames = kFrames;
    return m;
}

/// Noise played into the microphone: every sample differs.
ClientDescription voice() {
    ClientDescription c;
    // Two servers given this client must produce the same noise, since tests compare recordings
    // from both for equality.
    c.signal = ClientDescription::Signal::noise;
    c.deviceUID = "mic";
    c.feedsInput = true;
    return c;
}

/// The microphone with its voice on a machine of its own, where nothing aggregates it:
/// what a microphone's own proc must hear.
struct ReferenceMicrophone {
    // The order of these members matters: `mic` is initialised by a call on `server`, and the
    // constructor uses both. Tests tick this microphone exactly as often as their own, which keeps
    // the two recordings comparable.
    SimulatedAudioServer server;
    AudioObjectID mic = server.addDevice(microphone());
    InputRecorder heard;

    ReferenceMicrophone() {
        server.addClient(voice());
        IOProcID id = 0;
        server.createIOProc(mic, &InputRecorder::proc, &heard, id);
        server.startIOProc(mic, id);
    }
};

// Owns the server for one test, so object IDs, clients and listeners start afresh. The permission
// state is not part of the server and is therefore reset before and after.
class SimulatedAudioServerTapsTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        // Recording system audio is granted up front, so that creating taps in these tests is not
        // a question of permission.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        DeviceDescription s;
        s.uid = "speakers";
        s.outputChannels = 2;
        s.bufferFrames = kFrames;
        // The speakers are added first and serve as the default output, where players without a
        // device of their own are heard.
        speakers = server.addDevice(s);
        mic = server.addDevice(microphone());
    }
    void TearDown() override { permissions::resetSimulated(); }

    /// A process playing a constant stereo pair to the default output, or into a device's
    /// input.
    AudioObjectID addPlayer(float left, float right, std::string inputOf = {}) {
        ClientDescription c;
        // The number of clients goes into the pid, so players get different pids as long as
        // clients are added and none is removed in between.
        c.pid = test::simulatedPID(700 + std::int32_t(server.clientIDs().size()));
        c.signal = ClientDescription::Signal::buffer;
        // A buffer of one stereo frame that repeats, so the player's output is the same in every
        // frame whatever the cycle's phase.
        c.frames = {left, right};
        c.deviceUID = inputOf;
        c.feedsInput = !inputOf.empty();
        return server.addClient(c);
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value. On failure the
    // test goes on with ID 0.
    AudioObjectID addTap(ProcessTapDescription description) {
        AudioObjectID tap = 0;
        EXPECT_EQ(server.createProcessTap(description, tap), kStatusOK);
        return tap;
    }

    // Aggregates list their taps by uid, while tests hold object IDs. An empty string comes back
    // when the property can't be read as a string.
    std::string uidOf(AudioObjectID tap) {
        PropertyValue v;
        server.getProperty(tap, globalAddress(kPropertyTapUID), v);
        return v.asString().value_or("");
    }

    /// An aggregate of the sub-devices and taps, cycling as often as the speakers.
    AudioObjectID addAggregate(std::vector<std::string> subdevices,
                               std::vector<AudioObjectID> taps) {
        AggregateDeviceDescription d;
        // Numbered from 1 within a test, so several aggregates don't collide. The test of refusals
        // relies on the first being called "aggregate.1".
        d.uid = "aggregate." + std::to_string(++aggregates_);
        for (auto& uid : subdevices)
            d.subdevices.push_back({uid, true});
        for (auto tap : taps)
            d.taps.push_back({uidOf(tap), true});
        AudioObjectID device = 0;
        EXPECT_EQ(server.createAggregateDevice(d, device), kStatusOK);
        // Gives the aggregate the common cycle size, so that run() moves it and the speakers
        // forward by equal steps.
        EXPECT_EQ(server.setProperty(device, globalAddress(kPropertyBufferFrameSize),
                                     PropertyValue::u32(kFrames)),
                  kStatusOK);
        return device;
    }

    // Creates and starts in one go, and returns the ID for tests that later try to remove the
    // proc. The data object must stay alive as long as the device may be ticked with the proc
    // still registered.
    IOProcID startProc(AudioObjectID device, AudioDeviceIOProc proc, void* data) {
        IOProcID id = 0;
        EXPECT_EQ(server.createIOProc(device, proc, data, id), kStatusOK);
        EXPECT_EQ(server.startIOProc(device, id), kStatusOK);
        return id;
    }

    /// Speakers, then each aggregate, as their clocks would run; long enough for a tap's
    /// reader to get past its cushion.
    void run(std::vector<AudioObjectID> aggregates, int cycles = 48) {
        // The speakers go first in each round, so what the players put out in this cycle is there
        // for the taps before the aggregate reads. The default 48 rounds are 3072 frames; tests
        // compare the last 8 cycles, well after a tap's reader has got going.
        for (int i = 0; i < cycles; ++i) {
            server.tick(speakers);
            for (auto a : aggregates)
                server.tick(a);
        }
    }

    // Gives an empty list when the property can't be read, so that comparisons fail on the
    // contents instead of on a missing value.
    std::vector<AudioObjectID> processList() {
        PropertyValue v;
        server.getProperty(kSystemObject, globalAddress(kPropertyProcessObjectList), v);
        return v.asIDList().value_or(std::vector<AudioObjectID>{});
    }

    SimulatedAudioServer server;
    AudioObjectID speakers = 0;
    AudioObjectID mic = 0;

private:
    int aggregates_ = 0;
};

} // namespace

// --- Process death ------------------------------------------------------------------

TEST_F(SimulatedAudioServerTapsTest, ThisProcessDyingTakesItsProcsTapsAndAggregatesWithIt) {
    // Sets up as much as this process can own: a muting tap, an aggregate, a capture proc, an
    // output proc on the speakers and hog mode. Ending the process must undo all of it and leave
    // the other player, the devices and the default output as they were.
    const auto player = addPlayer(0.25f, 0.25f);
    const auto self = server.selfProcessObject();
    // This process is excluded from the tap, so its own engine stays audible while the player is
    // muted.
    auto description = ProcessTapDescription::stereoGlobalTapButExcludeProcesses({self});
    description.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    const auto tap = addTap(description);
    const auto aggregate = addAggregate({"mic"}, {tap});
    InputRecorder capture;
    startProc(aggregate, &InputRecorder::proc, &capture);
    ConstantProc engine; // this process's own output on the speakers
    const auto engineProc = startProc(speakers, &ConstantProc::proc, &engine);
    const auto pid = std::int32_t(getpid());
    ASSERT_EQ(
        server.setProperty(speakers, globalAddress(kPropertyHogMode), PropertyValue::i32(pid)),
        kStatusOK);

    PropertyValue streams;
    server.getProperty(aggregate, {kPropertyStreams, kScopeInput, kElementMain}, streams);
    TapListenerProbe processes, onVanished;
    server.addPropertyListener(kSystemObject, globalAddress(kPropertyProcessObjectList),
                               processes.queue, processes.block);
    // Registers on four objects that are about to vanish: the tap, the aggregate, the process
    // object and the aggregate's first input stream. With the one on the process list that makes
    // five registrations, of which one must be left at the end.
    for (const auto object : {tap, aggregate, self, streams.asIDList()->at(0)})
        ASSERT_EQ(server.addPropertyListener(object, globalAddress(kPropertyClass),
                                             onVanished.queue, onVanished.block),
                  kStatusOK);

    // The first run brings the tap's reader up to speed; its frames are thrown away. The next two
    // cycles must hold 0.5 from the engine alone, as an audible player would make it 0.75.
    run({aggregate});
    server.takeMonitoredFrames(speakers);
    run({aggregate}, 2);
    EXPECT_EQ(server.takeMonitoredFrames(speakers), repeated(0.5f, 0.5f, 2 * kFrames))
        << "the player is muted while its tap is read; only this process is heard";

    ASSERT_TRUE(server.endProcess(self));
    EXPECT_EQ(server.processTapCount(), 0u);
    EXPECT_EQ(server.aggregateDeviceCount(), 0u);
    EXPECT_EQ(server.tick(aggregate), kStatusBadObject);
    // The device still exists, so the refusal concerns the proc: it went with the process and
    // can't be destroyed again.
    EXPECT_EQ(server.destroyIOProc(speakers, engineProc), kStatusIllegalOperation)
        << "its procs are gone";
    // Both counts are taken before the next ticks. If a proc of the ended process ran again, its
    // count would move.
    const int engineCalls = engine.calls;
    const int captureCalls = capture.calls;
    server.tick(speakers, 2);
    // 0.25 is the player alone. Still muted it would read 0, and with the engine running as well
    // 0.75.
    EXPECT_EQ(server.takeMonitoredFrames(speakers), repeated(0.25f, 0.25f, 2 * kFrames))
        << "the player is heard again at once, and this process's proc never runs again";
    EXPECT_EQ(engine.calls, engineCalls);
    EXPECT_EQ(capture.calls, captureCalls);

    PropertyValue v;
    server.getProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice), v);
    EXPECT_EQ(v.asU32(), speakers) << "the default output is untouched";
    server.getProperty(speakers, globalAddress(kPropertyHogMode), v);
    EXPECT_EQ(v.asI32(), -1) << "hog mode of the dead process is released";
    EXPECT_EQ(server.deviceIDs(), (std::vector<AudioObjectID>{speakers, mic}));
    // Read before selfProcessObject is called again, because that call brings a new object for
    // this process into the list.
    EXPECT_EQ(processList(), (std::vector<AudioObjectID>{player}));
    // Delivers the queued notices, so that the count is complete when it is read.
    server.drainListeners();
    EXPECT_GE(processes.count(), 1);
    EXPECT_EQ(server.listenerCount(), 1u) << "listeners on the vanished objects are dropped";

    // A process that asks again gets a fresh object ID. The old one stays dead, so ending it a
    // second time is refused.
    const auto relaunched = server.selfProcessObject();
    EXPECT_NE(relaunched, self);
    EXPECT_EQ(processList(), (std::vector<AudioObjectID>{relaunched, player}));
    EXPECT_FALSE(server.endProcess(self));
}

// The counterpart of the test above: another process ends, and this process's tap stays even
// though the one process it mixed down is gone.
TEST_F(SimulatedAudioServerTapsTest, AClientDyingIsRemovedAndLeavesThisProcesssTapsAlone) {
    const auto player = addPlayer(0.25f, 0.25f);
    const auto other = addPlayer(0.1f, 0.1f);
    const auto tap = addTap(ProcessTapDescription::stereoMixdownOfProcesses({player}));
    // Asked for before the listener is added, so that a process object brought into being by this
    // call isn't among the notices counted below.
    const auto self = server.selfProcessObject();
    TapListenerProbe processes;
    server.addPropertyListener(kSystemObject, globalAddress(kPropertyProcessObjectList),
                               processes.queue, processes.block);
    // A second registration, on the player itself, using the same counter. It must go with the
    // player without a notice of its own, which leaves one registration and exactly one notice,
    // for the process list.
    ASSERT_TRUE(server.addPropertyListener(player, globalAddress(kPropertyProcessIsRunningOutput),
                                           processes.queue, processes.block) == kStatusOK);

    ASSERT_TRUE(server.endProcess(player));
    EXPECT_EQ(server.clientIDs(), (std::vector<AudioObjectID>{other}));
    EXPECT_EQ(processList(), (std::vector<AudioObjectID>{self, other}));
    EXPECT_EQ(server.processTapCount(), 1u);
    EXPECT_EQ(server.listenerCount(), 1u);
    server.drainListeners();
    EXPECT_EQ(processes.count(), 1);
    server.tick(speakers);
    // Only the surviving player's 0.1 is left on the speakers; with the ended one still playing it
    // would be about 0.35.
    EXPECT_EQ(server.takeMonitoredFrames(speakers), repeated(0.1f, 0.1f, kFrames));

    // Objects that aren't living processes: the one just ended, a device, a tap, the system object
    // and an ID that isn't in use. The attempts must be refused and must leave the tap in place.
    for (const auto notAProcess : {player, speakers, tap, kSystemObject, AudioObjectID(9999)})
        EXPECT_FALSE(server.endProcess(notAProcess)) << notAProcess;
    EXPECT_EQ(server.processTapCount(), 1u);
}

// --- Aggregate input layout ---------------------------------------------------------

TEST_F(SimulatedAudioServerTapsTest, SubdeviceStreamsComeFirstThenOneStereoBufferPerTap) {
    // One player feeds the microphone and the other plays to the speakers. With four different
    // levels, a swapped buffer or channel can't go unnoticed.
    addPlayer(0.5f, -0.25f, "mic");
    const auto player = addPlayer(0.125f, 0.375f);
    const auto tap = addTap(ProcessTapDescription::stereoMixdownOfProcesses({player}));
    const auto aggregate = addAggregate({"mic"}, {tap});
    InputRecorder capture;
    startProc(aggregate, &InputRecorder::proc, &capture);
    PropertyValue v;
    server.getProperty(aggregate, {kPropertyStreamConfiguration, kScopeInput, kElementMain}, v);
    // The layout can be read from the stream configuration before the first cycle, and the
    // recorder must then see the same one: two buffers of two channels.
    EXPECT_EQ(v.asStreamConfiguration()->bufferChannels, (std::vector<std::uint32_t>{2, 2}));

    run({aggregate});
    ASSERT_EQ(capture.channels, (std::vector<std::uint32_t>{2, 2}))
        << "the planar microphone is one interleaved stream of the aggregate";
    // Compares the microphone's whole history of 48 cycles, while the tap is judged by its last 8:
    // the tap's reader starts behind a cushion, the sub-device doesn't.
    EXPECT_EQ(capture.buffers[0], repeated(0.5f, -0.25f, 48 * kFrames))
        << "the microphone from the first cycle on";
    EXPECT_EQ(capture.tail(1, 8 * kFrames * 2), repeated(0.125f, 0.375f, 8 * kFrames))
        << "the tapped player";
    server.takeMonitoredFrames(speakers);
    server.tick(speakers);
    EXPECT_EQ(server.takeMonitoredFrames(speakers), repeated(0.125f, 0.375f, kFrames))
        << "an unmuted tap leaves the player audible";

    // Removing a member does not shift the layout. Its buffer stays in first place, filled with
    // zeros, and the tap keeps its own position and goes on delivering.
    ASSERT_TRUE(server.removeDevice("mic"));
    run({aggregate}, 2);
    EXPECT_EQ(capture.tail(0, 2 * kFrames * 2), std::vector<float>(2 * kFrames * 2, 0.0f))
        << "an unplugged sub-device is silence";
    EXPECT_EQ(capture.tail(1, 2 * kFrames * 2), repeated(0.125f, 0.375f, 2 * kFrames));
}

TEST_F(SimulatedAudioServerTapsTest, TwoTapsGiveTwoStereoBuffersInTapOrder) {
    const auto a = addPlayer(0.1f, 0.2f);
    const auto b = addPlayer(0.3f, 0.4f);
    const auto tapA = addTap(ProcessTapDescription::stereoMixdownOfProcesses({a}));
    const auto tapB = addTap(ProcessTapDescription::stereoMixdownOfProcesses({b}));
    // Listed in the reverse of the order in which the taps were created, so a layout that followed
    // creation or object IDs would fail.
    const auto aggregate = addAggregate({}, {tapB, tapA});
    InputRecorder capture;
    startProc(aggregate, &InputRecorder::proc, &capture);
    run({aggregate});
    ASSERT_EQ(capture.channels, (std::vector<std::uint32_t>{2, 2}));
    EXPECT_EQ(capture.tail(0, 8 * kFrames * 2), repeated(0.3f, 0.4f, 8 * kFrames));
    EXPECT_EQ(capture.tail(1, 8 * kFrames * 2), repeated(0.1f, 0.2f, 8 * kFrames));
}

// Changes a tap's list of processes while the aggregate's proc keeps running, with neither the
// aggregate nor the proc made anew.
TEST_F(SimulatedAudioServerTapsTest, ATapTakesTheProcessesItIsGivenWhileItsReaderReads) {
    const auto first = addPlayer(0.125f, 0.125f);
    const auto joining = addPlayer(0.25f, 0.25f);
    auto description = ProcessTapDescription::stereoMixdownOfProcesses({first});
    description.muteBehavior = ProcessTapDescription::MuteBehavior::mutedWhenTapped;
    const auto tap = addTap(description);
    const auto aggregate = addAggregate({}, {tap});
    InputRecorder capture;
    startProc(aggregate, &InputRecorder::proc, &capture);
    run({aggregate});
    EXPECT_EQ(capture.tail(0, 8 * kFrames * 2), repeated(0.125f, 0.125f, 8 * kFrames));

    // The new list contains the first process as well, so the tap then carries the sum: 0.125 +
    // 0.25 = 0.375, exact in a float.
    description.processes = {first, joining};
    ASSERT_EQ(server.setProcessTapDescription(tap, description), kStatusOK);
    run({aggregate});
    EXPECT_EQ(capture.tail(0, 8 * kFrames * 2), repeated(0.375f, 0.375f, 8 * kFrames))
        << "the process that joined, in the reader that was reading";
    server.takeMonitoredFrames(speakers);
    server.tick(speakers);
    EXPECT_EQ(server.takeMonitoredFrames(speakers), repeated(0.0f, 0.0f, kFrames))
        << "and muted as the tap mutes";

    // Anything but the processes stays as the tap was made.
    auto global = description;
    // Each refused copy differs from the current description in a single field, so the refusal can
    // be traced to that field.
    global.global = true;
    auto unmuted = description;
    unmuted.muteBehavior = ProcessTapDescription::MuteBehavior::unmuted;
    for (const auto& refused : {global, unmuted})
        EXPECT_EQ(server.setProcessTapDescription(tap, refused), kStatusIllegalOperation);
    EXPECT_EQ(server.setProcessTapDescription(AudioObjectID(9999), description), kStatusBadObject);
}

// A device that plays back its own output as input can be a sub-device too. What a client plays
// into it must reach the aggregate's proc unchanged.
TEST_F(SimulatedAudioServerTapsTest, ALoopbackSubdeviceCarriesWhatWasPlayedIntoIt) {
    server.installPlugin();
    const auto virtualDevice = server.deviceID(kPluginDeviceUID);
    ASSERT_EQ(server.setProperty(virtualDevice, globalAddress(kPropertyBufferFrameSize),
                                 PropertyValue::u32(kFrames)),
              kStatusOK);
    ClientDescription c;
    c.signal = ClientDescription::Signal::buffer;
    c.frames = {0.3f, 0.6f};
    c.deviceUID = kPluginDeviceUID;
    server.addClient(c);
    const auto aggregate = addAggregate({kPluginDeviceUID}, {});
    InputRecorder capture;
    startProc(aggregate, &InputRecorder::proc, &capture);
    // The loopback device cycles before the aggregate in each round, so its frames are ready when
    // the aggregate reads. All four cycles are compared, so even the first one may not be silence.
    for (int i = 0; i < 4; ++i) {
        server.tick(virtualDevice);
        server.tick(aggregate);
    }
    EXPECT_EQ(capture.buffers.at(0), repeated(0.3f, 0.6f, 4 * kFrames));
}

// --- Sub-devices and the device's own input -----------------------------------------

namespace {

struct LockstepCase {
    const char* name;
    // Which of the two devices cycles first within a round. It decides whether the aggregate reads
    // frames that the microphone's own procs have heard already or will hear later.
    bool aggregateFirst;
    // Cycles of the aggregate per cycle of the microphone; more than 1 makes the aggregate's clock
    // the faster one.
    int aggregateTicksPerMicTick;
};

// googletest finds this function by its name and argument type and prints the case's name with it,
// instead of the object's raw bytes.
void PrintTo(const LockstepCase& c, std::ostream* os) {
    *os << c.name;
}

class SubdeviceLockstepTest : public SimulatedAudioServerTapsTest,
                              public ::testing::WithParamInterface<LockstepCase> {};

} // namespace

// Steps two microphones with the same noise in parallel, one of them aggregated. Their own procs
// must hear identical frames, and the aggregate must carry an unbroken stretch of the same
// sequence.
TEST_P(SubdeviceLockstepTest, ReadingThroughAnAggregateLeavesTheMicrophoneUntouched) {
    const auto& param = GetParam();
    ReferenceMicrophone reference;
    server.addClient(voice());
    InputRecorder heard, throughAggregate;
    startProc(mic, &InputRecorder::proc, &heard);
    server.tick(mic, 3); // the microphone ran before anyone aggregated it
    // The reference makes the same three cycles. From here on both go forward once per round and
    // end at 23 cycles, or 1472 frames per channel.
    reference.server.tick(reference.mic, 3);
    const auto aggregate = addAggregate({"mic"}, {});
    startProc(aggregate, &InputRecorder::proc, &throughAggregate);

    for (int round = 0; round < 20; ++round) {
        if (param.aggregateFirst)
            server.tick(aggregate, std::uint32_t(param.aggregateTicksPerMicTick));
        server.tick(mic);
        if (!param.aggregateFirst)
            server.tick(aggregate, std::uint32_t(param.aggregateTicksPerMicTick));
        reference.server.tick(reference.mic);
    }
    EXPECT_EQ(heard.buffers, reference.heard.buffers) << "the microphone's own procs hear the same";

    const auto& viaAggregate = throughAggregate.buffers.at(0);
    // 20 rounds of 64 stereo frames are 2560 samples, or 5120 when the aggregate cycles twice per
    // round. Cycles are thus delivered in full even when the aggregate runs ahead.
    ASSERT_EQ(viaAggregate.size(), 20u * param.aggregateTicksPerMicTick * kFrames * 2);
    // The aggregate joins the microphone's time line and carries its frames in order,
    // without gaps, both channels; when ahead, the frames the microphone hears later.
    const auto left = channelOf(viaAggregate, 2, 0);
    const auto right = channelOf(viaAggregate, 2, 1);
    const auto& micLeft = reference.heard.buffers[0];
    const auto& micRight = reference.heard.buffers[1];
    // Finds where the aggregate joined by looking for its first 64 left samples in the reference
    // recording. Noise makes a chance match of that length practically impossible.
    const auto at = std::search(micLeft.begin(), micLeft.end(), left.begin(), left.begin() + 64);
    ASSERT_NE(at, micLeft.end()) << "the aggregate carries the microphone's frames";
    const auto offset = std::size_t(at - micLeft.begin());
    // Compares only the stretch both have. At double speed the aggregate holds 2560 frames against
    // the reference's 1472, and the rest is the lead.
    const auto compared = std::min(left.size(), micLeft.size() - offset);
    EXPECT_TRUE(std::equal(left.begin(), left.begin() + std::ptrdiff_t(compared), at));
    // The right channel is compared at the offset found for the left, which also shows that the
    // two channels did not slip against each other.
    EXPECT_TRUE(std::equal(right.begin(), right.begin() + std::ptrdiff_t(compared),
                           micRight.begin() + std::ptrdiff_t(offset)));
    if (param.aggregateTicksPerMicTick == 1) {
        // In step: it carries the microphone's latest cycle, or (when it cycles first
        // and joins a microphone that already ran) the one before.
        const auto inStep = micLeft.size() - left.size();
        EXPECT_LE(offset, inStep);
        EXPECT_GE(offset, inStep - (param.aggregateFirst ? kFrames : 0));
    }
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Orders, SubdeviceLockstepTest,
                         ::testing::Values(LockstepCase{"microphoneFirst", false, 1},
                                           LockstepCase{"aggregateFirst", true, 1},
                                           LockstepCase{"aggregateTwiceAsFast", true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedAudioServerTapsTest, AnAggregateFarAheadOfACyclingMicrophoneRejoinsIt) {
    // The aggregate's clock runs twice as fast as the microphone's, long enough for its
    // lead to outgrow what a feed keeps: it must give way, not the microphone.
    ReferenceMicrophone reference;
    server.addClient(voice());
    InputRecorder heard, throughAggregate;
    startProc(mic, &InputRecorder::proc, &heard);
    const auto aggregate = addAggregate({"mic"}, {});
    startProc(aggregate, &InputRecorder::proc, &throughAggregate);
    // The aggregate delivers 700 * 2 * 64 = 89600 frames and the microphone 44800. Left alone, the
    // lead would grow by 64 frames per round.
    constexpr int kRounds = 700;
    for (int round = 0; round < kRounds; ++round) {
        server.tick(aggregate, 2);
        server.tick(mic);
        reference.server.tick(reference.mic);
    }
    EXPECT_EQ(heard.buffers, reference.heard.buffers)
        << "the microphone's own procs hear every frame, in order";

    // Whatever the aggregate carried is the microphone's, cycle by cycle.
    const auto& micLeft = reference.heard.buffers[0];
    const auto left = channelOf(throughAggregate.buffers.at(0), 2, 0);
    // Maps a sample value to the positions in the reference where a full cycle could begin. A
    // multimap keeps all positions of a repeated value, so a block isn't missed because another
    // frame has the same first sample.
    std::multimap<float, std::size_t> where; // noise values do repeat now and then
    for (std::size_t i = 0; i + kFrames <= micLeft.size(); ++i)
        where.emplace(micLeft[i], i);
    std::size_t unheard = 0; // the lead the microphone has not reached yet
    // Looks up each aggregate cycle separately by its first sample and then compares all 64. One
    // continuous comparison wouldn't do, since the aggregate may jump when it rejoins the
    // microphone.
    for (std::size_t block = 0; block < left.size(); block += kFrames) {
        const auto [first, last] = where.equal_range(left[block]);
        const bool found = std::any_of(first, last, [&](const auto& entry) {
            return std::equal(left.begin() + std::ptrdiff_t(block),
                              left.begin() + std::ptrdiff_t(block + kFrames),
                              micLeft.begin() + std::ptrdiff_t(entry.second));
        });
        if (!found)
            ++unheard;
    }
    // Allows 8192 + 64 = 8256 frames, or 129 cycles of 64, that the reference did not contain. Out
    // of 1400 aggregate cycles, the others must match the microphone exactly.
    EXPECT_LE(unheard * kFrames, 8192u + kFrames) << "the aggregate stays near the microphone";
}

// --- Refusals and streams -----------------------------------------------------------

TEST_F(SimulatedAudioServerTapsTest, RefusesUnknownOrUnsuitableMembersAndMakesNothing) {
    // Each case has one member that can't be accepted, in some next to good ones. The creation
    // must fail with the status for that member and leave no device behind.
    const auto player = addPlayer(0.1f, 0.1f);
    const auto tap = addTap(ProcessTapDescription::stereoMixdownOfProcesses({player}));
    // A valid aggregate that is there from the start. It is the "aggregate.1" that one case tries
    // to nest, and it must still be the only one afterwards.
    const auto existing = addAggregate({"mic"}, {tap});
    const struct {
        const char* name;
        std::vector<std::string> subdevices;
        std::vector<std::string> taps;
        OSStatus status;
    } cases[] = {
        {"no such device", {"mic", "nowhere"}, {uidOf(tap)}, kStatusBadDevice},
        {"no input channels", {"speakers"}, {}, kStatusIllegalOperation},
        {"an aggregate", {"aggregate.1"}, {}, kStatusIllegalOperation},
        {"no such tap", {"mic"}, {uidOf(tap), "F00D"}, kStatusBadObject},
    };
    for (const auto& c : cases) {
        AggregateDeviceDescription d;
        // A uid of its own per case, so the lookup after the refusal can't find a device from
        // another one.
        d.uid = std::string("refused.") + c.name;
        for (const auto& uid : c.subdevices)
            d.subdevices.push_back({uid, true});
        for (const auto& uid : c.taps)
            d.taps.push_back({uid, true});
        AudioObjectID device = 0;
        EXPECT_EQ(server.createAggregateDevice(d, device), c.status) << c.name;
        EXPECT_EQ(server.deviceID(d.uid), kUnknownObject) << c.name;
    }
    EXPECT_EQ(server.aggregateDeviceCount(), 1u);
    EXPECT_EQ(server.deviceIDs(), (std::vector<AudioObjectID>{speakers, mic, existing}));
}

// A device has one stream per scope in which it has channels, however many those are. An aggregate
// has one input stream per member.
TEST_F(SimulatedAudioServerTapsTest, StreamsListOneStreamPerScopeAndPerAggregateMember) {
    server.installPlugin();
    const auto player = addPlayer(0.1f, 0.1f);
    const auto tap1 = addTap(ProcessTapDescription::stereoMixdownOfProcesses({player}));
    const auto tap2 = addTap(ProcessTapDescription::stereoGlobalTapButExcludeProcesses({}));
    const auto aggregate = addAggregate({"mic", kPluginDeviceUID}, {tap1, tap2});
    // The microphone counts one input stream despite its two planar channels. The aggregate's four
    // are the microphone, the plugin's device and the two taps.
    const struct {
        AudioObjectID device;
        std::size_t inputs;
        std::size_t outputs;
    } cases[] = {{speakers, 0, 1},
                 {mic, 1, 0},
                 {server.deviceID(kPluginDeviceUID), 1, 1},
                 {aggregate, 4, 0}};
    // Collects stream IDs over all devices and scopes. A repeat would mean that an aggregate
    // handed out its sub-device's stream object instead of one of its own.
    std::vector<AudioObjectID> seen;
    for (const auto& c : cases) {
        for (const auto& [scope, count] :
             {std::pair{kScopeInput, c.inputs}, std::pair{kScopeOutput, c.outputs}}) {
            PropertyValue v;
            // A scope without streams must also answer with success and an empty list, not with an
            // error.
            ASSERT_EQ(server.getProperty(c.device, {kPropertyStreams, scope, kElementMain}, v),
                      kStatusOK);
            const auto ids = v.asIDList().value_or(std::vector<AudioObjectID>{});
            EXPECT_EQ(ids.size(), count) << c.device << " " << fourCharCodeText(scope);
            for (const auto id : ids) {
                PropertyValue cls;
                ASSERT_EQ(server.getProperty(id, globalAddress(kPropertyClass), cls), kStatusOK);
                EXPECT_EQ(cls.asU32(), kClassStream);
                EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << "one object per stream";
                seen.push_back(id);
            }
        }
    }
    PropertyValue v;
    server.getProperty(mic, {kPropertyStreams, kScopeInput, kElementMain}, v);
    // The stream's ID is noted while the microphone still exists. After the removal the same ID
    // must be answered as an unknown object.
    const auto micStream = v.asIDList()->at(0);
    ASSERT_TRUE(server.removeDevice("mic"));
    EXPECT_EQ(server.getProperty(micStream, globalAddress(kPropertyClass), v), kStatusBadObject)
        << "a device's streams go with it";
}
