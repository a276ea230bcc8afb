/*
 * Exercises a simulated audio server from the outside: properties and their listeners, IO procs,
 * signal-playing clients, the plug-in with its shared memory region, and machine descriptions read
 * from JSON. Most tests build their own server, add a device or install the plug-in, and step it
 * with tick, whose cycles pull client signals and proc output into buffers the test then reads.
 * Results are read straight after tick, so its proc calls must be finished when it returns.
 * Listener blocks run on their own queues instead, so a test drains them before it reads a count.
 * Shared memory names and the permission store live outside the server object, so tests that touch
 * them use separate tokens or reset the store.
 */
#include "platform/audio/SimulatedAudioServer.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/RegionTokens.h"

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin::platform::audio;
using tavrin::platform::dispatch::SerialQueue;

namespace {

using ::tavrin::platform::audio::globalAddress;

// Builds the stereo base device. Its 64-frame buffer gives 64 * 2 = 128 samples a cycle, and the
// sizes expected in several tests are worked out from that, so changing a value here moves those
// numbers too. The uid doubles as the name, which is why it is copied and not moved.
DeviceDescription outputDevice(std::string uid, std::uint32_t transport = kTransportBuiltIn) {
    DeviceDescription d;
    d.uid = uid;
    d.name = uid;
    d.manufacturer = "Maker";
    d.transport = transport;
    d.outputChannels = 2;
    d.bufferFrames = 64;
    // Ranges with equal ends stand for single rates: 44100 and 48000 are on offer and nothing
    // between them. The rate test relies on 96000 falling outside both.
    d.sampleRateRanges = {{44100, 44100}, {48000, 48000}};
    return d;
}

// Widens the base device with two input channels that return what its outputs played. With
// interleaved false the two channels arrive as two one-channel buffers, which the null-buffer test
// counts.
DeviceDescription loopbackDevice(std::string uid, bool interleaved = true) {
    DeviceDescription d = outputDevice(std::move(uid), kTransportVirtual);
    d.inputChannels = 2;
    d.loopback = true;
    d.interleaved = interleaved;
    return d;
}

/// Counts notices of one address on its own queue.
struct ListenerProbe {
    // A queue of the probe's own, passed again on removal because a registration is matched by
    // queue and block together.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.listener");
    // Shared with the block, not reached through the probe: the server keeps a
    // registration the test leaves behind, and its queue may run it after the probe is gone.
    std::shared_ptr<std::atomic<int>> notices = std::make_shared<std::atomic<int>>(0);
    // The capture copies the shared pointer, so the block holds the counter and not `this`. It
    // reads notices while the probe is being built, so notices must stay declared above it. The
    // count grows by the number of addresses in a call: one call that carries two addresses adds
    // 2.
    PropertyListenerBlock block = std::make_shared<const PropertyListenerFunction>(
        [notices = notices](std::uint32_t n, const PropertyAddress*) { *notices += int(n); });
    int count() const { return notices->load(); }
};

/// Adds `value` to every output sample; counts its calls.
struct AddingProc {
    // 0.25 has an exact binary form, so sums such as 0.25 + 0.25 and loopback copies can be
    // compared without rounding trouble.
    float value = 0.25f;
    std::atomic<int> calls{0};
    // Frames per channel of the last output buffer. Like the other plain fields it is written
    // inside the proc and read by the test once tick has returned; it has no lock of its own.
    std::uint32_t lastFrames = 0;
    AudioTimeStamp lastInputTime;
    // Samples of the last cycle's input buffers, joined end to end. Interleaved input reads left,
    // right, left, right; planar input reads the whole left channel first, so with 64 frames the
    // right channel starts at index 64.
    std::vector<float> lastInput;
    std::uint32_t lastInputBuffers = 0;
    bool sawNullInput = false;

    // A static function with the callback's plain signature, which finds its object through the
    // data pointer given to createIOProc. That object must therefore outlive the registration. It
    // records the input first and then adds to the output; the buffer lists and the input time are
    // dereferenced unchecked, so the server has to supply them even when it withholds the sample
    // data.
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* in,
                         const AudioTimeStamp* inTime, AudioBufferList* out, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<AddingProc*>(data);
        ++self->calls;
        self->lastInputTime = *inTime;
        self->lastInputBuffers = in->numberBuffers;
        // The record covers one cycle, so the samples and the null flag of the cycle before are
        // dropped before the buffers are read.
        self->lastInput.clear();
        self->sawNullInput = false;
        for (std::uint32_t b = 0; b < in->numberBuffers; ++b) {
            // A buffer can be listed and still have no data. It stays in lastInputBuffers but adds
            // nothing to lastInput, so a test can tell a null buffer from a missing one.
            if ((*in)[b].data == nullptr) {
                self->sawNullInput = true;
                continue;
            }
            const auto* s = static_cast<const float*>((*in)[b].data);
            // Sizes are in bytes and a float takes four: a stereo buffer of 64 frames is 512
            // bytes, hence 128 samples.
            self->lastInput.insert(self->lastInput.end(), s, s + (*in)[b].dataByteSize / 4);
        }
        for (std::uint32_t b = 0; b < out->numberBuffers; ++b) {
            auto* s = static_cast<float*>((*out)[b].data);
            const auto n = (*out)[b].dataByteSize / 4;
            // The sample count covers the buffer's channels, so it is divided by them: 128 / 2
            // interleaved and 64 / 1 planar both give 64 frames.
            self->lastFrames = n / (*out)[b].numberChannels;
            for (std::uint32_t i = 0; i < n; ++i)
                s[i] += self->value;
        }
        return 0;
    }
};

} // namespace

// Walks through the status for each way a property call can go wrong, then reads a few values that
// must succeed. An unknown object, an unknown selector, a value of the wrong size and a read-only
// property each have a status of their own.
TEST(SimulatedAudioServerTest, PropertyStatusesFollowTheServerConventions) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    PropertyValue v;
    EXPECT_EQ(server.getProperty(999, globalAddress(kPropertyName), v), kStatusBadObject);
    EXPECT_EQ(server.getProperty(dev, globalAddress(fourCharCode("zzzz")), v),
              kStatusUnknownProperty);
    // The rate is a 64-bit float and a 32-bit integer is written. The expected status speaks of
    // size although 1 is no offered rate either, so the value's type has to be checked before its
    // content.
    EXPECT_EQ(
        server.setProperty(dev, globalAddress(kPropertyNominalSampleRate), PropertyValue::u32(1)),
        kStatusBadPropertySize);
    EXPECT_EQ(server.setProperty(dev, globalAddress(kPropertyName), PropertyValue::string("x")),
              kStatusIllegalOperation);
    // Starts as the opposite of the expected answer, so the check below passes only if the call
    // really wrote it.
    bool settable = false;
    ASSERT_EQ(server.isPropertySettable(dev, globalAddress(kPropertyNominalSampleRate), settable),
              kStatusOK);
    EXPECT_TRUE(settable);
    // The same selector exists in one scope and not in the other: the device has outputs alone, so
    // its volume belongs to the output scope.
    EXPECT_TRUE(server.hasProperty(dev, {kPropertyVolumeScalar, kScopeOutput, 0}));
    EXPECT_FALSE(server.hasProperty(dev, {kPropertyVolumeScalar, kScopeInput, 0}));
    ASSERT_EQ(server.getProperty(dev, globalAddress(kPropertyDeviceUID), v), kStatusOK);
    EXPECT_EQ(v.asString(), "A");
    ASSERT_EQ(server.getProperty(dev, {kPropertyStreamConfiguration, kScopeOutput, 0}, v),
              kStatusOK);
    EXPECT_EQ(v.asStreamConfiguration()->totalChannels(), 2u);
    EXPECT_EQ(fourCharCodeText(std::uint32_t(kStatusPermissions)), "'!hog'");

    // The value travels both ways here. It goes in holding the uid to look up and comes back
    // holding the device id, so the string is gone after the call.
    PropertyValue uid = PropertyValue::string("A");
    ASSERT_EQ(server.getProperty(kSystemObject, globalAddress(kPropertyTranslateUIDToDevice), uid),
              kStatusOK);
    EXPECT_EQ(uid.asU32(), dev);
}

TEST(SimulatedAudioServerTest, OwnWritesNotifyAndUnchangedWritesDoNot) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    ListenerProbe probe;
    const PropertyAddress volume{kPropertyVolumeScalar, kScopeOutput, 0};
    ASSERT_EQ(server.addPropertyListener(dev, volume, probe.queue, probe.block), kStatusOK);

    ASSERT_EQ(server.setProperty(dev, volume, PropertyValue::f32(0.5f)), kStatusOK);
    // Notices run on the probe's queue, not inside setProperty. Without this wait the count could
    // be read before the block has run.
    server.drainListeners();
    EXPECT_EQ(probe.count(), 1);
    ASSERT_EQ(server.setProperty(dev, volume, PropertyValue::f32(0.5f)), kStatusOK);
    server.drainListeners();
    EXPECT_EQ(probe.count(), 1) << "a write that leaves the value unchanged notifies nobody";
    // The write counter and the notices differ on purpose: two writes reached the property, one of
    // them changed it.
    EXPECT_EQ(server.propertyWriteCount(dev, kPropertyVolumeScalar, kScopeOutput), 2u);

    // Removal needs the same queue and block.
    auto otherBlock = std::make_shared<const PropertyListenerFunction>(
        [](std::uint32_t, const PropertyAddress*) {});
    // A block is known by its pointer, not by what it does. The refused removal must also leave
    // the registration in place, since the matching removal after it still succeeds.
    EXPECT_NE(server.removePropertyListener(dev, volume, probe.queue, otherBlock), kStatusOK);
    ASSERT_EQ(server.removePropertyListener(dev, volume, probe.queue, probe.block), kStatusOK);
    // Going from 0.5 to 0.25 is a real change, so a count that stays at 1 proves the removal
    // worked and not that an unchanged write was skipped.
    server.setProperty(dev, volume, PropertyValue::f32(0.25f));
    server.drainListeners();
    EXPECT_EQ(probe.count(), 1);
}

TEST(SimulatedAudioServerTest, ListenerOnARemovedObjectStopsAndRegistrationCanFail) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    ListenerProbe probe;
    ASSERT_EQ(server.addPropertyListener(dev, globalAddress(kPropertyNominalSampleRate),
                                         probe.queue, probe.block),
              kStatusOK);
    // The registration goes with its object: the listener count falls to zero without a call to
    // removePropertyListener.
    server.removeDevice("A");
    EXPECT_EQ(server.listenerCount(), 0u);
    // The id kept from before the removal no longer names an object, so registering on it fails as
    // it would for an id that was never handed out.
    EXPECT_EQ(server.addPropertyListener(dev, globalAddress(kPropertyNominalSampleRate),
                                         probe.queue, probe.block),
              kStatusBadObject);
    // The injected failure is tried on the system object, which exists and has the property, so
    // the status can come from nothing but the fault.
    server.failListenerRegistration(kStatusUnspecified);
    EXPECT_EQ(server.addPropertyListener(kSystemObject, globalAddress(kPropertyDevices),
                                         probe.queue, probe.block),
              kStatusUnspecified);
}

TEST(SimulatedAudioServerTest, HotPlugGivesANewIdAndMovesTheDefaultWithNotice) {
    SimulatedAudioServer server;
    const auto a = server.addDevice(outputDevice("A"));
    const auto b = server.addDevice(outputDevice("B", kTransportUSB));
    // B is made the default so that unplugging it forces the server to choose another one.
    ASSERT_EQ(server.setProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                 PropertyValue::u32(b)),
              kStatusOK);
    ListenerProbe devices, defaultOut;
    server.addPropertyListener(kSystemObject, globalAddress(kPropertyDevices), devices.queue,
                               devices.block);
    server.addPropertyListener(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                               defaultOut.queue, defaultOut.block);

    // One unplugging changes two system properties, the device list and the default output. Each
    // has its own listener, and each listener is told once.
    ASSERT_TRUE(server.removeDevice("B"));
    server.drainListeners();
    EXPECT_EQ(devices.count(), 1);
    EXPECT_EQ(defaultOut.count(), 1);
    PropertyValue v;
    server.getProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice), v);
    EXPECT_EQ(v.asU32(), a);

    // Replugging finds the device by its uid but gives it a fresh id. Code that kept the old id
    // has to look the device up again.
    const auto again = server.replugDevice("B");
    EXPECT_NE(again, kUnknownObject);
    EXPECT_NE(again, b);
    server.drainListeners();
    EXPECT_EQ(devices.count(), 2);
    server.getProperty(kSystemObject, globalAddress(kPropertyDevices), v);
    // The returning device takes its place after A in the list.
    EXPECT_EQ(v.asIDList(), (std::vector<AudioObjectID>{a, again}));
}

// Exclusive use is stored as the owner's process id, with -1 for nobody. This process may take it
// and give it back while no other process owns it.
TEST(SimulatedAudioServerTest, HogModeIsRefusedWhileAnotherProcessHoldsIt) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    const auto self = std::int32_t(getpid());
    EXPECT_EQ(server.setProperty(dev, globalAddress(kPropertyHogMode), PropertyValue::i32(self)),
              kStatusOK);
    EXPECT_EQ(server.setProperty(dev, globalAddress(kPropertyHogMode), PropertyValue::i32(-1)),
              kStatusOK);
    // The offset makes an owner that differs from this process; the number need not belong to a
    // running one.
    server.setHogOwner(dev, self + 100000);
    EXPECT_EQ(server.setProperty(dev, globalAddress(kPropertyHogMode), PropertyValue::i32(self)),
              kStatusPermissions);
    // Releasing is refused as well: writing -1 must not take the device away from an owner in
    // another process.
    EXPECT_EQ(server.setProperty(dev, globalAddress(kPropertyHogMode), PropertyValue::i32(-1)),
              kStatusPermissions);
}

TEST(SimulatedAudioServerTest, RatesOutsideTheOfferRefusedOnesAndSettleDelays) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    const auto rate = globalAddress(kPropertyNominalSampleRate);
    // 96000 lies in neither of the device's two ranges.
    EXPECT_EQ(server.setProperty(dev, rate, PropertyValue::f64(96000)), kStatusUnsupportedFormat);
    // 44100 is on offer, so this refusal comes from the injected fault. It carries the same status
    // as an unoffered rate, and a caller cannot tell the two apart.
    server.refuseSampleRate(dev, 44100);
    EXPECT_EQ(server.setProperty(dev, rate, PropertyValue::f64(44100)), kStatusUnsupportedFormat);
    // Lifts the refusal, without which the 44100 write below would fail before the delay could be
    // seen.
    server.clearFaults();

    server.setSampleRateSettleDelay(dev, 0.05);
    ListenerProbe probe;
    server.addPropertyListener(dev, rate, probe.queue, probe.block);
    // The write reports success as soon as the request is accepted, before the rate has changed. A
    // caller must wait for the notice or read the rate again.
    ASSERT_EQ(server.setProperty(dev, rate, PropertyValue::f64(44100)), kStatusOK);
    PropertyValue v;
    server.getProperty(dev, rate, v);
    EXPECT_EQ(v.asF64(), 48000.0) << "the new rate is not in force before it settles";
    // Polls every 10 ms for at most 200 rounds, about two seconds, and stops once the rate
    // arrives. With a 50 ms delay that is some five rounds; the wide limit is there for a slow
    // machine.
    for (int i = 0; i < 200 && v.asF64() != 44100.0; ++i) {
        usleep(10000);
        server.getProperty(dev, rate, v);
    }
    EXPECT_EQ(v.asF64(), 44100.0);
    server.drainListeners();
    // Request and settling together give one notice, not one for each step.
    EXPECT_EQ(probe.count(), 1);
}

TEST(SimulatedAudioServerTest, VolumeIsClampedAndNotANumberRefused) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    const PropertyAddress volume{kPropertyVolumeScalar, kScopeOutput, 0};
    // A volume above 1 is brought down to 1 and is not treated as an error, unlike a rate outside
    // the offer.
    server.setProperty(dev, volume, PropertyValue::f32(1.5f));
    PropertyValue v;
    server.getProperty(dev, volume, v);
    EXPECT_EQ(v.asF32(), 1.0f);
    // Not-a-number compares false with both ends of a range, so limiting alone would not catch it.
    // It has to be refused outright.
    EXPECT_EQ(server.setProperty(dev, volume, PropertyValue::f32(std::nanf(""))),
              kStatusUnsupportedFormat);
}

// The parameter is the device's interleaved flag. Sums, frame counts and monitored size must be
// the same in both layouts.
class SimulatedAudioServerLayoutTest : public ::testing::TestWithParam<bool> {};

TEST_P(SimulatedAudioServerLayoutTest, ProcOutputsAreSummedFromZeroedBuffersAndFollowBufferSize) {
    SimulatedAudioServer server;
    auto description = outputDevice("A");
    description.interleaved = GetParam();
    const auto dev = server.addDevice(description);
    AddingProc first, second;
    IOProcID p1 = 0, p2 = 0;
    ASSERT_EQ(server.createIOProc(dev, &AddingProc::proc, &first, p1), kStatusOK);
    ASSERT_EQ(server.createIOProc(dev, &AddingProc::proc, &second, p2), kStatusOK);
    server.startIOProc(dev, p1);
    server.startIOProc(dev, p2);
    // Full volume, so the monitored samples are the plain sum of the procs.
    server.setProperty(dev, {kPropertyVolumeScalar, kScopeOutput, 0}, PropertyValue::f32(1.0f));
    server.tick(dev, 2);
    auto frames = server.takeMonitoredFrames(dev);
    // Two cycles of 64 frames with two channels: 256 samples, in either layout.
    ASSERT_EQ(frames.size(), 2u * 64u * 2u);
    // Each proc adds 0.25, which makes 0.5 in both cycles. If the second cycle began with the
    // first one's samples still in the buffer, its sum would come out higher.
    for (float s : frames)
        ASSERT_FLOAT_EQ(s, 0.5f);
    EXPECT_EQ(first.lastFrames, 64u);

    // The procs keep running through the change, and the next cycle must already hand them 128
    // frames.
    ASSERT_EQ(
        server.setProperty(dev, globalAddress(kPropertyBufferFrameSize), PropertyValue::u32(128)),
        kStatusOK);
    server.tick(dev, 1);
    EXPECT_EQ(first.lastFrames, 128u);
    // The stamp is valid and no later than now, because the input was captured before the proc saw
    // it.
    EXPECT_TRUE(first.lastInputTime.hostTimeValid());
    EXPECT_LE(first.lastInputTime.hostTime, hostTimeNow());

    server.stopIOProc(dev, p1);
    server.destroyIOProc(dev, p1);
    // Taken after the proc is gone. Both procs have run 2 + 1 = 3 times by now, so after three
    // more cycles the first must still show 3 and the second 6.
    const int calls = first.calls;
    server.tick(dev, 3);
    EXPECT_EQ(first.calls, calls);
    EXPECT_EQ(second.calls, calls + 3);
}

// Runs the suite once with false and once with true.
INSTANTIATE_TEST_SUITE_P(Layouts, SimulatedAudioServerLayoutTest, ::testing::Bool());

namespace {
// Calls back into the server from inside its own cycle to stop and destroy the proc that is
// running. A server that held a non-recursive lock across proc calls, or walked a list it could
// not change meanwhile, would fail here.
struct SelfStoppingProc {
    SimulatedAudioServer* server = nullptr;
    AudioObjectID device = 0;
    IOProcID id = 0;
    int calls = 0;
    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                         const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*,
                         void* data) {
        auto* self = static_cast<SelfStoppingProc*>(data);
        ++self->calls;
        self->server->stopIOProc(self->device, self->id);
        self->server->destroyIOProc(self->device, self->id);
        return 0;
    }
};
} // namespace

TEST(SimulatedAudioServerTest, AProcMayStopAndDestroyItselfAndNeverRunsAgain) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    SelfStoppingProc p{&server, dev};
    // The id is written into the same object the proc receives, and before the start. The first
    // call can therefore already name itself when it stops.
    ASSERT_EQ(server.createIOProc(dev, &SelfStoppingProc::proc, &p, p.id), kStatusOK);
    server.startIOProc(dev, p.id);
    // Five cycles are asked for, but the proc removes itself during the first, so one call is
    // expected.
    server.tick(dev, 5);
    EXPECT_EQ(p.calls, 1);
}

TEST(SimulatedAudioServerTest, IOProcFaultsTimestampsAndNullBuffers) {
    SimulatedAudioServer server;
    // Planar on purpose: two input channels become two buffers, the number checked further down.
    const auto dev = server.addDevice(loopbackDevice("L", false));
    IOProcID id = 0;
    AddingProc proc;
    server.failIOProcCreate(dev, kStatusUnspecified);
    EXPECT_EQ(server.createIOProc(dev, &AddingProc::proc, &proc, id), kStatusUnspecified);
    // Setting the status to OK takes the fault off again; the start fault below is cleared the
    // same way.
    server.failIOProcCreate(dev, kStatusOK);
    ASSERT_EQ(server.createIOProc(dev, &AddingProc::proc, &proc, id), kStatusOK);
    server.failIOProcStart(dev, kStatusNotRunning);
    EXPECT_EQ(server.startIOProc(dev, id), kStatusNotRunning);
    server.failIOProcStart(dev, kStatusOK);
    ASSERT_EQ(server.startIOProc(dev, id), kStatusOK);

    // These two faults hit the proc's arguments and not its schedule. The proc still runs, with a
    // time stamp marked invalid whose host time is 0, and with both input buffers listed but
    // holding no data.
    server.setInvalidTimestamps(dev, true);
    server.setNullInputBuffer(dev, true);
    server.tick(dev);
    EXPECT_FALSE(proc.lastInputTime.hostTimeValid());
    EXPECT_EQ(proc.lastInputTime.hostTime, 0u);
    EXPECT_TRUE(proc.sawNullInput);
    EXPECT_EQ(proc.lastInputBuffers, 2u);

    server.setDeviceStalled(dev, true);
    const int calls = proc.calls;
    server.tick(dev, 4);
    EXPECT_EQ(proc.calls, calls) << "a stalled device calls no procs";
}

TEST(SimulatedAudioServerTest, LoopbackIsHeardExactlyOneCycleLater) {
    SimulatedAudioServer server;
    server.installPlugin();
    const auto dev = server.deviceID(kPluginDeviceUID);
    ASSERT_NE(dev, kUnknownObject);
    // With 256 stereo frames a cycle is 512 samples, and the offsets into the client's buffer
    // below are counted in that unit.
    server.setProperty(dev, globalAddress(kPropertyBufferFrameSize), PropertyValue::u32(256));
    ClientDescription client;
    client.signal = ClientDescription::Signal::buffer;
    client.loops = false;
    // 256 frames * 2 channels * 2 cycles = 1024 samples of silence, into which two single samples
    // are set.
    client.frames.assign(256 * 2 * 2, 0.0f);
    client.frames[0] = 1.0f;           // impulse, left, frame 0 of cycle 0
    client.frames[256 * 2 + 1] = 0.5f; // right, frame 0 of cycle 1
    client.deviceUID = kPluginDeviceUID;
    server.addClient(client);
    AddingProc capture;
    // The capture proc is also an output proc. Its usual 0.25 would be played, come back through
    // the loopback and bury the impulses.
    capture.value = 0;
    IOProcID id = 0;
    server.createIOProc(dev, &AddingProc::proc, &capture, id);
    server.startIOProc(dev, id);

    // Cycle 0 plays the left impulse while the input still holds what came before it, silence.
    server.tick(dev);
    for (float s : capture.lastInput)
        ASSERT_EQ(s, 0.0f);
    // Cycle 1 hears cycle 0: 1.0 at index 0, the left sample of the first frame. Meanwhile it
    // plays the right impulse, which the third tick hears at index 1.
    server.tick(dev);
    ASSERT_EQ(capture.lastInput.size(), 512u);
    EXPECT_EQ(capture.lastInput[0], 1.0f);
    EXPECT_EQ(capture.lastInput[1], 0.0f);
    server.tick(dev);
    EXPECT_EQ(capture.lastInput[0], 0.0f);
    EXPECT_EQ(capture.lastInput[1], 0.5f);
}

TEST(SimulatedAudioServerTest, SteppedRunsAreDeterministic) {
    // Each run builds its own server and clients, so nothing carries over from one to the next.
    // What could differ between runs, such as a clock or an unseeded generator, would break the
    // equality below.
    const auto run = [] {
        SimulatedAudioServer server;
        const auto dev = server.addDevice(outputDevice("A"));
        server.setProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                           PropertyValue::u32(dev));
        ClientDescription noise;
        noise.signal = ClientDescription::Signal::noise;
        // A fixed seed makes the noise repeatable.
        noise.seed = 7;
        server.addClient(noise);
        ClientDescription music;
        music.signal = ClientDescription::Signal::music;
        server.addClient(music);
        server.tick(dev, 10);
        return server.takeMonitoredFrames(dev);
    };
    const auto a = run();
    EXPECT_EQ(a.size(), 10u * 64u * 2u);
    // Compared sample for sample without a tolerance: 10 cycles of 64 stereo frames, 1280 floats.
    EXPECT_EQ(a, run());
}

TEST(SimulatedAudioServerTest, ClientsFollowTheDefaultOutputOrStayOnTheirDevice) {
    SimulatedAudioServer server;
    const auto a = server.addDevice(outputDevice("A"));
    const auto b = server.addDevice(outputDevice("B"));
    server.setProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                       PropertyValue::u32(a));
    ClientDescription follower;
    follower.signal = ClientDescription::Signal::tone;
    const auto followerID = server.addClient(follower);
    // A copy of the follower that differs in its device uid alone, so any difference in where it
    // plays comes from that field.
    ClientDescription pinned = follower;
    pinned.deviceUID = "B";
    const auto pinnedID = server.addClient(pinned);
    PropertyValue v;
    server.getProperty(kSystemObject, globalAddress(kPropertyProcessObjectList), v);
    // Both clients are listed in the order they were added, whichever device they play on.
    EXPECT_EQ(v.asIDList(), (std::vector<AudioObjectID>{followerID, pinnedID}));

    // The pinned client is silenced so that sound on B can come from the follower alone.
    server.setClientPlaying(pinnedID, false);
    server.tick(a, 4);
    server.tick(b, 4);
    EXPECT_GT(server.monitoredPeak(a), 0.2f);
    // An exact zero: with the pinned client paused and the follower on A, nothing may leak into B.
    EXPECT_EQ(server.monitoredPeak(b), 0.0f);
    server.setProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                       PropertyValue::u32(b));
    server.tick(b, 4);
    EXPECT_GT(server.monitoredPeak(b), 0.2f) << "the client followed the new default";
}

TEST(SimulatedAudioServerTest, MuteAndVolumeShapeWhatReachesTheSpeakers) {
    SimulatedAudioServer server;
    const auto a = server.addDevice(outputDevice("A"));
    ClientDescription buffer;
    buffer.signal = ClientDescription::Signal::buffer;
    // 64 frames * 2 channels of 0.8 fill one cycle.
    buffer.frames.assign(64 * 2, 0.8f);
    buffer.deviceUID = "A";
    server.addClient(buffer);
    server.setProperty(a, {kPropertyVolumeScalar, kScopeOutput, 0}, PropertyValue::f32(0.5f));
    server.tick(a);
    // 0.8 at a volume of 0.5 gives 0.4, so monitoring sits after the volume control.
    EXPECT_FLOAT_EQ(server.takeMonitoredFrames(a).at(0), 0.4f);
    // The volume stays at 0.5 while mute is set, so the zero that follows is the work of mute.
    server.setProperty(a, {kPropertyMute, kScopeOutput, 0}, PropertyValue::u32(1));
    server.tick(a);
    EXPECT_EQ(server.takeMonitoredFrames(a).at(0), 0.0f);
}

TEST(SimulatedAudioServerTest, DriftLengthensOrShortensTheCyclePeriod) {
    SimulatedAudioServer server;
    auto description = outputDevice("A");
    description.bufferFrames = 480;
    description.driftPPM = 1000;
    const auto dev = server.addDevice(description);
    // 480 frames at 48000 take 0.01 s. A drift of +1000 parts per million stretches that by 1.001
    // to 0.01001 s, so a positive drift means a slower device.
    EXPECT_NEAR(server.cyclePeriodSeconds(dev), 0.01 * 1.001, 1e-12);
}

TEST(SimulatedAudioServerTest, PluginInstalledAtRunTimeAppearsWithNotice) {
    SimulatedAudioServer server;
    server.addDevice(outputDevice("A"));
    ListenerProbe devices;
    server.addPropertyListener(kSystemObject, globalAddress(kPropertyDevices), devices.queue,
                               devices.block);
    // The second flag leaves out the system-sounds property and the third keeps the shared memory
    // one; the test for a plug-in without export sets them the other way round.
    server.installPlugin(PluginDescription{true, false, true, 48000});
    server.drainListeners();
    // The plug-in brings its main device and the mix devices, so the list may be announced more
    // than once. The test asks for at least one notice and does not fix the number.
    EXPECT_GE(devices.count(), 1);
    const auto dev = server.deviceID(kPluginDeviceUID);
    ASSERT_NE(dev, kUnknownObject);
    for (const char* uid : kPluginMixDeviceUIDs)
        EXPECT_NE(server.deviceID(uid), kUnknownObject) << uid;
    PropertyValue v;
    server.getProperty(dev, globalAddress(kPropertyTransportType), v);
    EXPECT_EQ(v.asU32(), kTransportVirtual);
    server.getProperty(dev, globalAddress(kPropertyManufacturer), v);
    EXPECT_NE(v.asString()->find("Quarrowhill"), std::string::npos);
    EXPECT_FALSE(server.hasProperty(dev, {kPropertyCanBeDefaultSystemDevice, kScopeOutput, 0}))
        << "an older plug-in has no system-sounds property";
    EXPECT_TRUE(server.hasProperty(dev, {kPropertyMute, kScopeOutput, 0}));
}

// Follows the shared memory property through its states. Writing a token creates the region and
// reads back as linked, writing unlink removes the name and reads back as on, and the last write
// returns it to off. Reading gives the state, not the text that was written.
TEST(SimulatedAudioServerTest, SharedMemoryHandshake) {
    SimulatedAudioServer server;
    server.installPlugin();
    const auto dev = server.deviceID(kPluginDeviceUID);
    const auto tshm = globalAddress(kPropertySharedMemoryLink);
    PropertyValue v;
    ASSERT_EQ(server.getProperty(dev, tshm, v), kStatusOK);
    EXPECT_EQ(v.asString(), "off");

    // The token becomes part of a shared memory name, so its form is strict. Refused here are
    // upper-case digits, 15 characters instead of 16, path characters, and 17 characters ending in
    // a letter that is no hexadecimal digit. None of them may change the state.
    for (const char* bad :
         {"0123456789ABCDEF", "0123456789abcde", "../../etc/passwd", "0123456789abcdefg"})
        EXPECT_NE(server.setProperty(dev, tshm, PropertyValue::string(bad)), kStatusOK) << bad;
    server.getProperty(dev, tshm, v);
    EXPECT_EQ(v.asString(), "off");

    const std::string token = tavrin::test::processRegionToken(2);
    ListenerProbe probe;
    // Registered after the refused writes, so the count at the end covers the accepted ones.
    server.addPropertyListener(dev, tshm, probe.queue, probe.block);
    ASSERT_EQ(server.setProperty(dev, tshm, PropertyValue::string(token)), kStatusOK);
    server.getProperty(dev, tshm, v);
    EXPECT_EQ(v.asString(), "linked");
    // The name is the fixed prefix followed by the token, so a reader that knows the token can
    // open the region.
    const std::string name = kDriverRegionNamePrefix + token;
    EXPECT_EQ(server.sharedMemoryRegionName(), name);
    int fd = shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st{};
    fstat(fd, &st);
    EXPECT_EQ(st.st_size, off_t(kDriverRegionBytes));
    // No permission bits for group or others: the region is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    void* map = mmap(nullptr, kDriverRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
    // A mapping stays valid after its descriptor is closed, so the descriptor is not needed past
    // this point.
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    const auto* header = static_cast<const DriverRegionHeader*>(map);
    EXPECT_EQ(header->magic, kDriverRegionMagic);
    // Checks the bytes as they lie in memory, besides the comparison with the integer constant
    // above.
    EXPECT_EQ(std::memcmp(map, "HSVT", 4), 0);
    EXPECT_EQ(header->sampleRate, 48000.0);
    EXPECT_NE(driverRegionLoad(&header->generation), 0u);

    ClientDescription tone;
    tone.deviceUID = kPluginDeviceUID;
    server.addClient(tone);
    server.tick(dev, 3);
    // The position counts frames, not samples, and adds up over cycles: three cycles of 512 frames
    // make 1536.
    EXPECT_EQ(driverRegionLoad(&header->writePosition), 3u * 512u);
    EXPECT_EQ(driverRegionLoad(&header->producerState), 1u);

    // Removing the name does not end the mappings that already exist. New readers can no longer
    // open the region, while this one keeps receiving: a fourth cycle moves the position to 2048.
    ASSERT_EQ(server.setProperty(dev, tshm, PropertyValue::string("unlink")), kStatusOK);
    server.getProperty(dev, tshm, v);
    EXPECT_EQ(v.asString(), "on");
    EXPECT_LT(shm_open(name.c_str(), O_RDONLY, 0), 0) << "the name is gone";
    server.tick(dev);
    EXPECT_EQ(driverRegionLoad(&header->writePosition), 4u * 512u)
        << "the mapping is still written";

    ASSERT_EQ(server.setProperty(dev, tshm, PropertyValue::string("")), kStatusOK);
    server.getProperty(dev, tshm, v);
    EXPECT_EQ(v.asString(), "off");
    server.drainListeners();
    // One notice for each change of state: linked, on, off.
    EXPECT_EQ(probe.count(), 3);
    munmap(map, kDriverRegionBytes);
}

TEST(SimulatedAudioServerTest, ARetunedProducerChangesTheRegionsRateButNotTheDevices) {
    SimulatedAudioServer server;
    // The call reports false both without a plug-in and with a plug-in that has no region yet. The
    // region comes into being when a token is written.
    EXPECT_FALSE(server.setRegionSampleRate(44100)) << "no plug-in";
    server.installPlugin();
    const auto dev = server.deviceID(kPluginDeviceUID);
    EXPECT_FALSE(server.setRegionSampleRate(44100)) << "no region";
    ASSERT_EQ(server.setProperty(dev, globalAddress(kPropertySharedMemoryLink),
                                 PropertyValue::string(tavrin::test::processRegionToken(1))),
              kStatusOK);
    const int fd = shm_open(server.sharedMemoryRegionName().c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, kDriverRegionBytes, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(map, MAP_FAILED);
    const auto* header = static_cast<const DriverRegionHeader*>(map);

    // The region's header and the device hold separate rates. A reader of the region has to go by
    // the header, because the device still reports 48000 after the change.
    ASSERT_TRUE(server.setRegionSampleRate(44100));
    EXPECT_EQ(header->sampleRate, 44100.0);
    PropertyValue v;
    server.getProperty(dev, globalAddress(kPropertyNominalSampleRate), v);
    EXPECT_EQ(v.asF64(), 48000.0);
    munmap(map, kDriverRegionBytes);
    server.setProperty(dev, globalAddress(kPropertySharedMemoryLink), PropertyValue::string(""));
}

TEST(SimulatedAudioServerTest, OlderPluginWithoutExportHasNoHandshakeProperty) {
    SimulatedAudioServer server;
    // The third flag is the shared memory export. Switched off, the property is absent altogether,
    // so callers should ask for it before using it.
    server.installPlugin(PluginDescription{true, true, false, 48000});
    EXPECT_FALSE(server.hasProperty(server.deviceID(kPluginDeviceUID),
                                    globalAddress(kPropertySharedMemoryLink)));
}

TEST(SimulatedAudioServerTest, PropertyFaultsApplyPerObjectSelectorAndScope) {
    SimulatedAudioServer server;
    const auto dev = server.addDevice(outputDevice("A"));
    // No status is given here, and the read is expected to fail with the illegal-operation status
    // by default. The write fault below names its own.
    server.failPropertyReads(dev, kPropertyName, kScopeGlobal);
    server.failPropertyWrites(dev, kPropertyVolumeScalar, kScopeOutput, kStatusUnspecified);
    PropertyValue v;
    EXPECT_EQ(server.getProperty(dev, globalAddress(kPropertyName), v), kStatusIllegalOperation);
    // Same object, other selector: the uid still reads while the name fails.
    EXPECT_EQ(server.getProperty(dev, globalAddress(kPropertyDeviceUID), v), kStatusOK);
    EXPECT_EQ(
        server.setProperty(dev, {kPropertyVolumeScalar, kScopeOutput, 0}, PropertyValue::f32(0.1f)),
        kStatusUnspecified);
    server.setPropertySettable(dev, {kPropertyMute, kScopeOutput, 0}, false);
    // Starts as true, so that false has to come from the call.
    bool settable = true;
    server.isPropertySettable(dev, {kPropertyMute, kScopeOutput, 0}, settable);
    EXPECT_FALSE(settable);
}

TEST(SimulatedAudioServerTest, BuiltInDefaultMachineAndJsonDescriptions) {
    // The built-in machine comes with speakers as its default output, a microphone, a display
    // without a volume control, the plug-in and one playing client.
    SimulatedAudioServer server(MachineDescription::builtInDefault());
    PropertyValue v;
    server.getProperty(kSystemObject, globalAddress(kPropertyDefaultOutputDevice), v);
    EXPECT_EQ(v.asU32(), server.deviceID("BuiltInSpeakerDevice"));
    EXPECT_TRUE(server.pluginInstalled());
    EXPECT_EQ(server.clientIDs().size(), 1u);
    EXPECT_FALSE(server.hasProperty(server.deviceID("HDMIDisplayAudio-0001"),
                                    {kPropertyVolumeScalar, kScopeOutput, 0}));
    // The demo machine's microphone is in the room of its speakers: a room measurement
    // there hears its sweep.
    const auto room =
        server.machineControl().acousticPath(server.deviceID("BuiltInMicrophoneDevice"));
    ASSERT_TRUE(room);
    EXPECT_EQ(room->outputUID, "BuiltInSpeakerDevice");
    EXPECT_FALSE(room->arrivals.empty());

    // Leaves out many fields on purpose, so the checks below cover defaults as well as values that
    // were read.
    const auto machine = MachineDescription::fromJson(R"({
        "devices": [{"uid": "amp", "name": "Amp", "transport": "usb", "outputChannels": 2,
                     "sampleRateRanges": [[8000, 96000]], "driftPPM": -50},
                    {"uid": "multi", "transport": "multiOutput", "outputChannels": 2}],
        "defaultOutput": "amp",
        "plugin": {"installed": true, "systemSounds": false},
        "clients": [{"pid": 10, "name": "Player", "signal": "noise", "device": "amp"},
                    {"pid": 11, "parentPID": 10, "name": "Player Helper", "icon": "player.svg",
                     "activationPolicy": "prohibited", "isApplication": false}]})");
    ASSERT_TRUE(machine);
    ASSERT_EQ(machine->devices.size(), 2u);
    EXPECT_EQ(machine->devices[0].transport, kTransportUSB);
    EXPECT_EQ(machine->devices[0].driftPPM, -50);
    // The file gives just the transport, and the composition follows from it: a multi-output
    // device is marked as stacked.
    EXPECT_EQ(machine->devices[1].composition, (Dictionary{{"stacked", std::int64_t(1)}}));
    EXPECT_FALSE(machine->plugin.systemSoundsProperty);
    EXPECT_EQ(machine->clients.at(0).signal, ClientDescription::Signal::noise);
    // The first client does not say whether it is an application and is taken for one. The helper
    // has to say false itself.
    EXPECT_TRUE(machine->clients.at(0).isApplication);
    EXPECT_EQ(machine->clients.at(1).parentPID, 10);
    EXPECT_EQ(machine->clients.at(1).iconName, "player.svg");
    EXPECT_EQ(machine->clients.at(1).activationPolicy,
              ClientDescription::ActivationPolicy::prohibited);
    EXPECT_FALSE(machine->clients.at(1).isApplication);

    std::string error;
    // Valid JSON, but a list at the top where an object is needed.
    EXPECT_FALSE(MachineDescription::fromJson("[1]", &error));
    EXPECT_FALSE(error.empty());
    // A device without a uid is refused, and the name does not stand in for it.
    EXPECT_FALSE(MachineDescription::fromJson(R"({"devices": [{"name": "no uid"}]})", &error));
    // An unknown policy word is an error and does not fall back to a default.
    EXPECT_FALSE(MachineDescription::fromJson(
        R"({"clients": [{"pid": 1, "name": "X", "activationPolicy": "sometimes"}]})", &error));
}

// The machine file is the user's: numbers a device cannot have are refused with a
// sentence naming the device and the field, before anything is sized by them.
TEST(SimulatedAudioServerTest, AMachineFileWithNumbersNoDeviceHasIsRefused) {
    // The device text is a piece of JSON, not a whole document: one member that is placed after
    // the uid of device d. Each row therefore tests one field by itself.
    struct Case {
        const char* device;
        const char* expected;
    };
    // Rows cover more than plain limits. The range [96000, 8000] has both ends inside the limits
    // but in the wrong order, 4294967296 is one more than a 32-bit number holds, and 1.5 lies
    // within the limits but is not whole. A fault in a reflection says so in the sentence, since
    // gain and delayMs exist on both levels.
    const Case cases[] = {
        {R"("outputChannels": -2)",
         "Device d: \"outputChannels\" must be a whole number from 0 to 64."},
        {R"("inputChannels": 100000)",
         "Device d: \"inputChannels\" must be a whole number from 0 to 64."},
        {R"("bufferFrames": 1e9)",
         "Device d: \"bufferFrames\" must be a whole number from 1 to 65536."},
        {R"("bufferFrames": 0)",
         "Device d: \"bufferFrames\" must be a whole number from 1 to 65536."},
        {R"("sampleRate": 1e300)",
         "Device d: \"sampleRate\" must be a number from 1000 to 768000."},
        {R"("sampleRate": "fast")",
         "Device d: \"sampleRate\" must be a number from 1000 to 768000."},
        {R"("driftPPM": 1e6)", "Device d: \"driftPPM\" must be a number from -5000 to 5000."},
        {R"("sampleRates": [48000, -1])",
         "Device d: \"sampleRates\" must hold numbers from 1000 to 768000."},
        {R"("sampleRateRanges": [[96000, 8000]])",
         "Device d: \"sampleRateRanges\" must hold ranges [low, high] from 1000 to 768000."},
        {R"("bufferFrameRange": [0, 1e12])",
         "Device d: \"bufferFrameRange\" must hold ranges [low, high] from 1 to 65536."},
        {R"("latencyFrames": -1)",
         "Device d: \"latencyFrames\" must be a whole number from 0 to 1048576."},
        // Range-checked before the conversion, which is undefined outside it.
        {R"("transport": 1e300)",
         "Device d: \"transport\" must be a whole number from 0 to 4294967295."},
        {R"("transport": -1)",
         "Device d: \"transport\" must be a whole number from 0 to 4294967295."},
        {R"("transport": 4294967296)",
         "Device d: \"transport\" must be a whole number from 0 to 4294967295."},
        {R"("transport": 1.5)",
         "Device d: \"transport\" must be a whole number from 0 to 4294967295."},
        {R"("hears": {"delayMs": 3})", "Device d: \"hears\" must name the \"output\" it hears."},
        {R"("hears": {"output": "s", "gain": 1.5})",
         "Device d: \"gain\" must be a number from 0 to 1."},
        {R"("hears": {"output": "s", "delayMs": -1})",
         "Device d: \"delayMs\" must be a number from 0 to 1000."},
        {R"("hears": {"output": "s", "reflections": [{"delayMs": 2, "gain": 3}]})",
         "Device d (a reflection): \"gain\" must be a number from 0 to 1."},
    };
    for (const auto& c : cases) {
        std::string error;
        // For the row with a buffer of 0 this gives {"devices": [{"uid": "d", "bufferFrames":
        // 0}]}.
        const std::string json = std::string(R"({"devices": [{"uid": "d", )") + c.device + "}]}";
        EXPECT_FALSE(MachineDescription::fromJson(json, &error)) << json;
        EXPECT_EQ(error, c.expected) << json;
    }
    std::string error;
    EXPECT_FALSE(MachineDescription::fromJson(R"({"plugin": {"sampleRate": 0}})", &error));
    EXPECT_EQ(error, "The plug-in: \"sampleRate\" must be a number from 1000 to 768000.");
    // Values exactly on the limits are accepted: 64 channels, 65536 frames, a rate of 768000, a
    // drift of -5000 and the largest 32-bit transport. The bounds named in the messages are
    // inclusive.
    EXPECT_TRUE(MachineDescription::fromJson(
        R"({"devices": [{"uid": "d", "outputChannels": 64, "bufferFrames": 65536,
                         "sampleRate": 768000, "driftPPM": -5000, "transport": 4294967295}]})"));
}

// A reflection's delay counts from the direct sound; the path keeps absolute delays.
TEST(SimulatedAudioServerTest, AMachineFileCanPutAMicrophoneInTheRoomOfTheSpeakers) {
    // The microphone names an output that comes later in the list, so reading must not depend on
    // the order of devices.
    const auto machine = MachineDescription::fromJson(R"({
        "devices": [{"uid": "mic", "inputChannels": 1,
                     "hears": {"output": "spk", "delayMs": 4, "gain": 0.5,
                               "reflections": [{"delayMs": 3, "gain": 0.25}]}},
                    {"uid": "spk", "outputChannels": 2}]})");
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->devices.at(0).hears);
    // Milliseconds become seconds: the direct sound at 4 ms is 0.004, and the reflection 3 ms
    // after it arrives at 0.007. Its gain stays 0.25 as written and is not multiplied by the
    // direct sound's 0.5.
    EXPECT_EQ(*machine->devices.at(0).hears,
              (AcousticPath{"spk", {{0.004, 0.5f}, {0.007, 0.25f}}}));
    EXPECT_FALSE(machine->devices.at(1).hears);
}

// Told by another party (a test harness, through its audio server), the room is read as a
// machine file's "hears"; text that is no room gives none, and a sentence naming the teller.
TEST(SimulatedAudioServerTest, ARoomToldAsTextIsReadAsAMachineFileWritesIt) {
    std::string error;
    // Delay and gain are left out for the direct sound, which then counts as 0 s at full gain. The
    // reflection's 3 ms thus becomes 0.003.
    EXPECT_EQ(acousticPathFromJson(R"({"output": "spk", "reflections": [{"delayMs": 3,
                                                                        "gain": 0.5}]})",
                                   "The room told for mic", error),
              (AcousticPath{"spk", {{0.0, 1.0f}, {0.003, 0.5f}}}));
    // The sentence opens with the caller's own words, so the same reader can serve a machine file
    // and a room sent as text. Cut-off text and a list give the same message, as neither is an
    // object.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "The room told for mic: the room is not a JSON object."},
        {R"({"output": "spk", )", "The room told for mic: the room is not a JSON object."},
        {R"(["spk"])", "The room told for mic: the room is not a JSON object."},
        {R"({"gain": 1})", "The room told for mic: \"hears\" must name the \"output\" it hears."},
        {R"({"output": "spk", "reflections": [{"delayMs": "late", "gain": 0.5}]})",
         "The room told for mic (a reflection): \"delayMs\" must be a number from 0 to 1000."},
        {R"({"output": "spk", "reflections": [7]})",
         "The room told for mic: a reflection of \"hears\" is not an object."},
    };
    for (const auto& c : cases) {
        // The string is shared by the rows. Clearing it keeps one row's message from passing for
        // the next one's.
        error.clear();
        EXPECT_FALSE(acousticPathFromJson(c.text, "The room told for mic", error)) << c.text;
        EXPECT_EQ(error, c.expected) << c.text;
    }
}

TEST(SimulatedAudioServerTest, AMachineFileCanDescribeAStalledDevice) {
    const auto machine = MachineDescription::fromJson(R"({
        "devices": [{"uid": "stuck", "outputChannels": 2, "bufferFrames": 64, "stalled": true},
                    {"uid": "fine", "outputChannels": 2, "bufferFrames": 64}]})");
    ASSERT_TRUE(machine);
    EXPECT_TRUE(machine->devices.at(0).stalled);
    EXPECT_FALSE(machine->devices.at(1).stalled);

    SimulatedAudioServer server(*machine);
    for (const char* uid : {"stuck", "fine"}) {
        const auto dev = server.deviceID(uid);
        AddingProc proc;
        IOProcID id = 0;
        ASSERT_EQ(server.createIOProc(dev, &AddingProc::proc, &proc, id), kStatusOK);
        ASSERT_EQ(server.startIOProc(dev, id), kStatusOK);
        server.tick(dev, 3);
        // Creating and starting a proc succeed on the stalled device as well; what is missing are
        // the cycles. A caller sees the stall by the silence, not by a status.
        EXPECT_EQ(proc.calls, std::string(uid) == "stuck" ? 0 : 3) << uid;
        // The proc is a local of this loop while the server lives on, so it has to be taken off
        // before the round ends and its address becomes invalid.
        server.stopIOProc(dev, id);
        server.destroyIOProc(dev, id);
    }
}

TEST(SimulatedAudioServerTest, AMixDeviceWidenedWhileRunningGetsBuffersAsWide) {
    SimulatedAudioServer server;
    server.installPlugin();
    const auto dev = server.deviceID(kPluginMixDeviceUIDs[0]);
    ASSERT_NE(dev, kUnknownObject);
    AddingProc proc;
    IOProcID id = 0;
    ASSERT_EQ(server.createIOProc(dev, &AddingProc::proc, &proc, id), kStatusOK);
    ASSERT_EQ(server.startIOProc(dev, id), kStatusOK);
    server.tick(dev, 2);
    // This property takes its channel count as text, although it is a number.
    ASSERT_EQ(server.setProperty(dev, globalAddress(kPropertyMixSlotChannels),
                                 PropertyValue::string("4")),
              kStatusOK);
    // Loopback input lags one cycle, so the first cycle after the change may still carry sound
    // played at the old width. By the third, what is heard was played four channels wide.
    server.tick(dev, 3);
    // The loopback input is four channels wide and carries what the proc played on all four.
    ASSERT_EQ(proc.lastInputBuffers, 1u);
    ASSERT_EQ(proc.lastInput.size(), std::size_t(proc.lastFrames) * 4);
    // Checks the contents and not just the size: channels that were added but left unfilled would
    // read something other than 0.25.
    for (const float v : proc.lastInput)
        EXPECT_EQ(v, proc.value);
    server.stopIOProc(dev, id);
    server.destroyIOProc(dev, id);
}

TEST(SimulatedAudioServerTest, AMachineFileGrantsThePermissionsItNames) {
    namespace permissions = tavrin::platform::permissions;
    using permissions::PermissionKind;
    using permissions::PermissionState;
    // The store belongs to the process and not to a server, so states left by an earlier test are
    // cleared first.
    permissions::resetSimulated();
    const auto machine = MachineDescription::fromJson(
        R"({"permissions": {"microphone": "authorized", "systemAudioRecording": "denied"}})");
    ASSERT_TRUE(machine);
    {
        // Building the server is what writes the machine's permissions to the store; parsing the
        // description is a separate step before it. The states outlast this server, as the check
        // after the block shows.
        SimulatedAudioServer server(*machine);
        EXPECT_EQ(permissions::state(PermissionKind::microphone), PermissionState::authorized);
        EXPECT_EQ(permissions::state(PermissionKind::systemAudioRecording),
                  PermissionState::denied);
    }
    // A machine that names none leaves the store alone.
    const auto silent = MachineDescription::fromJson("{}");
    ASSERT_TRUE(silent);
    SimulatedAudioServer server(*silent);
    EXPECT_EQ(permissions::state(PermissionKind::microphone), PermissionState::authorized);

    std::string error;
    // An unknown state is refused with a sentence naming the permission, and is not read as
    // denied.
    EXPECT_FALSE(MachineDescription::fromJson(R"({"permissions": {"microphone": "yes"}})", &error));
    EXPECT_EQ(error, "The permission \"microphone\" is not a permission state.");
    // Leaves the store as it was found at the start, for tests that run later in the same process.
    permissions::resetSimulated();
}

TEST(SimulatedAudioServerTest, AClientCanFeedAMicrophoneInput) {
    SimulatedAudioServer server;
    DeviceDescription mic;
    mic.uid = "mic";
    mic.inputChannels = 2;
    mic.interleaved = false;
    mic.bufferFrames = 64;
    const auto dev = server.addDevice(mic);
    ClientDescription voice;
    voice.signal = ClientDescription::Signal::buffer;
    // A single stereo frame with a different value for each channel, so that swapped or merged
    // channels would be noticed.
    voice.frames = {0.5f, -0.25f};
    voice.deviceUID = "mic";
    // Sends the client's signal to the device's input side, where a capturing proc finds it,
    // instead of to an output.
    voice.feedsInput = true;
    server.addClient(voice);
    AddingProc capture;
    IOProcID id = 0;
    server.createIOProc(dev, &AddingProc::proc, &capture, id);
    server.startIOProc(dev, id);
    server.tick(dev);
    // 64 frames in each of two planar buffers, joined by the proc into 128 samples.
    ASSERT_EQ(capture.lastInput.size(), 128u);
    EXPECT_EQ(capture.lastInput[0], 0.5f);
    EXPECT_EQ(capture.lastInput[64], -0.25f) << "second planar buffer";
}

TEST(SimulatedAudioServerTest, AReturningPluginDeviceIsThePluginsDeviceAgain) {
    SimulatedAudioServer server;
    server.installPlugin();
    const auto before = server.deviceID(kPluginDeviceUID);
    ASSERT_TRUE(server.removeDevice(kPluginDeviceUID));
    // Comes back by uid under a new id. The server must recognise it as the plug-in's device and
    // not as an ordinary one, or the shared memory property would be lost.
    const auto after = server.replugDevice(kPluginDeviceUID);
    EXPECT_NE(after, before);
    EXPECT_TRUE(server.hasProperty(after, globalAddress(kPropertySharedMemoryLink)));
    const auto token = tavrin::test::processRegionToken(3);
    // Goes beyond asking whether the property exists: a token written through the new id has to
    // create the region under its usual name.
    EXPECT_EQ(server.setProperty(after, globalAddress(kPropertySharedMemoryLink),
                                 PropertyValue::string(token)),
              kStatusOK);
    EXPECT_EQ(server.sharedMemoryRegionName(), kDriverRegionNamePrefix + token);
}
