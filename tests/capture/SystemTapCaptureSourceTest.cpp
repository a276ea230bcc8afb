/*
 * These tests run the system tap in its two roles against a simulated audio server: one captures
 * what other processes play and mutes them, the other only mutes. Tapped audio arrives through an
 * aggregate device, and the capture role writes it to a FrameRing. Nothing moves until a test
 * ticks the speakers and then the aggregate, so each result depends on the number of cycles run.
 * Recording permission is global simulated state, set before a source starts. The wrapper that
 * puts a muter behind another input leg is tested here too.
 */
#include "capture/SystemTapCaptureSource.h"

#include "capture/ProcessObjects.h"
#include "capture/SystemMutedInputSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"
#include "support/StubInputSource.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;

namespace {

using StubSource = tavrin::test::StubInputSource;

// Sets up granted permission, stereo speakers with 512 frames per cycle and a ring for the
// captured frames. Permission state outlives a single test, so it is reset on both sides. Sources
// are locals of the test bodies and are therefore gone before the ring is destroyed in TearDown.
class SystemTapCaptureSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        DeviceDescription d;
        d.uid = "speakers";
        d.outputChannels = 2;
        d.bufferFrames = 512;
        speakers = server->addDevice(d);
        ring = ringBufferCreate(32768, 2);
    }
    void TearDown() override {
        ringBufferDestroy(ring);
        permissions::resetSimulated();
    }

    // The tone comes from a pid other than this process's, since the tap leaves its own process
    // out. No device is named, and the tests hear the tone on the speakers.
    AudioObjectID addTone(float amplitude) {
        ClientDescription c;
        c.pid = test::simulatedPID(777);
        c.bundleID = "org.example.tone";
        c.amplitude = amplitude;
        c.frequency = 1000;
        return server->addClient(c);
    }

    /// Runs the speakers and the aggregate in turn, as their clocks would.
    void run(AudioObjectID aggregate, int cycles) {
        for (int i = 0; i < cycles; ++i) {
            server->tick(speakers);
            // Zero means that there is no aggregate, which lets the same helper measure the
            // speakers after a source has stopped.
            if (aggregate != 0)
                server->tick(aggregate);
        }
    }

    float speakersPeak(int cycles, AudioObjectID aggregate) {
        // Frames monitored earlier are thrown away first, so the peak covers only the cycles run
        // here. Otherwise sound from before the muting would hide its effect.
        server->takeMonitoredFrames(speakers);
        run(aggregate, cycles);
        float peak = 0;
        for (const float s : server->takeMonitoredFrames(speakers))
            peak = std::max(peak, std::abs(s));
        return peak;
    }

    test::ScopedAudioServer server;
    AudioObjectID speakers = 0;
    FrameRing* ring = nullptr;
};

} // namespace

TEST_F(SystemTapCaptureSourceTest, CapturesOtherProcessesWhileMutingThemAndUnmutesOnStop) {
    addTone(0.25f);
    SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_TRUE(source.mayIdleWhenSilent());
    EXPECT_EQ(source.scratchFrames(), 32768);
    // A UUID in its usual text form has 36 characters: 32 hex digits and 4 hyphens.
    EXPECT_EQ(tapUID(source.tapID()).value_or("").size(), 36u);
    EXPECT_LT(speakersPeak(10, source.aggregateID()), 1e-6f) << "the tapped client is muted";
    EXPECT_GT(ringBufferAvailableFrames(ring), 2048u);
    std::vector<float> captured(2048 * 2);
    ringBufferRead(ring, captured.data(), 2048);
    // The second read overwrites the first, so the peak is taken from later audio and not from the
    // start of the capture.
    ringBufferRead(ring, captured.data(), 2048);
    float peak = 0;
    for (const float s : captured)
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25f, 0.01f);
    EXPECT_GT(source.meterSamples(), 0);

    source.stop();
    EXPECT_EQ(source.tapID(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    // Muting lasts only as long as the tap, so the tone must return at its full 0.25. A stop that
    // left the tap behind would keep other programs silent.
    EXPECT_NEAR(speakersPeak(4, 0), 0.25f, 0.01f) << "heard again once the tap is gone";
    source.stop();
}

// Two taps exist at once, and the muting one is built first. Muting must affect only what reaches
// the speakers, not what a second tap hears, so the capture still has to find the client's 0.25.
TEST_F(SystemTapCaptureSourceTest, NeverCapturesThisProcessAndTwoTapsBothHearTheClient) {
    addTone(0.25f);
    SystemTapCaptureSource muter(SystemTapCaptureSource::Role::muteOnly);
    std::optional<bool> mutes;
    // The answer is checked straight after the call, which works because the process object is
    // available and the tap is built before startMuting returns.
    muter.startMuting(48000, [&](bool built) { mutes = built; });
    ASSERT_EQ(mutes, true);
    SystemTapCaptureSource capture(SystemTapCaptureSource::Role::capture);
    ASSERT_TRUE(tavrin::test::startLeg(capture, ring));
    // This process plays a loud constant on the speakers; the tap must not hear it.
    struct Loud {
        // Fills the first output buffer with 0.9. The byte size divided by the size of a float
        // counts samples across all channels. The level is far above the tone's 0.25, so any leak
        // of this process into the tap would show in the peak.
        static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
                             const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                             void*) {
            auto* data = static_cast<float*>(out->buffers[0].data);
            for (std::uint32_t i = 0; i < out->buffers[0].dataByteSize / sizeof(float); ++i)
                data[i] = 0.9f;
            return 0;
        }
    };
    IOProcID proc = 0;
    ASSERT_EQ(server->createIOProc(speakers, &Loud::proc, nullptr, proc), kStatusOK);
    ASSERT_EQ(server->startIOProc(speakers, proc), kStatusOK);
    // The speakers tick first in each round, followed by the two aggregates that carry what the
    // taps heard. Each device has to be advanced separately.
    for (int i = 0; i < 12; ++i) {
        server->tick(speakers);
        server->tick(muter.aggregateID());
        server->tick(capture.aggregateID());
    }
    std::vector<float> captured(4096 * 2);
    ringBufferRead(ring, captured.data(), 4096);
    float peak = 0;
    for (const float s : captured)
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "the client, without the engine's own 0.9";
    // The callback is removed while both taps still exist, so the loud constant is not left
    // playing after them.
    server->destroyIOProc(speakers, proc);
    capture.stop();
    muter.stop();
}

// A sent application plays on an output of its own: the leg leaves its processes out, and
// neither hears nor mutes them, while it hears every other application.
TEST_F(SystemTapCaptureSourceTest, LeavesOutTheApplicationsItIsGiven) {
    addTone(0.25f);
    ClientDescription sent;
    sent.pid = test::simulatedPID(778);
    sent.bundleID = "org.example.sent";
    sent.amplitude = 0.125f;
    sent.frequency = 1000;
    server->addClient(sent);
    // The second identifier matches no client, so it adds nothing to the list of processes left
    // out, which is why one entry is expected below.
    SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture,
                                  {"org.example.sent", "org.example.absent"});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    ASSERT_EQ(source.processesLeftOut().size(), 1u);
    EXPECT_EQ(processBundleID(source.processesLeftOut()[0]), "org.example.sent");
    // The two amplitudes differ so that the peaks tell the clients apart. On the speakers only
    // 0.125 may remain, since the 0.25 tone is muted. In the ring it is the other way round: 0.25
    // alone, where both together could reach 0.375.
    EXPECT_NEAR(speakersPeak(10, source.aggregateID()), 0.125f, 0.01f)
        << "the sent application is muted by what sends it, not here";
    std::vector<float> captured(2048 * 2);
    ringBufferRead(ring, captured.data(), 2048);
    ringBufferRead(ring, captured.data(), 2048);
    float peak = 0;
    for (const float s : captured)
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "only the application that was not sent";
    source.stop();
}

// One NaN passed on could stay in any later stage that keeps state, such as a filter. The client
// plays a buffer of nothing but NaN, so not a single captured sample starts out finite.
TEST_F(SystemTapCaptureSourceTest, NonFiniteSamplesNeverReachTheRing) {
    ClientDescription c;
    c.signal = ClientDescription::Signal::buffer;
    c.frames.assign(512 * 2, std::numeric_limits<float>::quiet_NaN());
    server->addClient(c);
    SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    run(source.aggregateID(), 10);
    std::vector<float> captured(4096 * 2);
    const auto got = ringBufferRead(ring, captured.data(), 4096);
    // Without this the loop below would pass on an empty read. It covers got x 2 values because
    // the count is in frames and the ring has two channels.
    ASSERT_GT(got, 0u);
    for (std::uint32_t i = 0; i < got * 2; ++i)
        ASSERT_TRUE(std::isfinite(captured[i]));
    source.stop();
}

// Refused permission has opposite results in the two roles. The capture leg has nothing to deliver
// and fails, leaving neither a ring nor scratch space behind. The muter reports success without a
// tap, because failing would stop a source that can play perfectly well over audible system sound.
TEST_F(SystemTapCaptureSourceTest, FailuresByRole) {
    platform::log::CapturingSink sink;
    {
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
        EXPECT_FALSE(tavrin::test::startLeg(source, ring));
        EXPECT_EQ(source.ring(), nullptr);
        EXPECT_EQ(source.scratchFrames(), 0);
        EXPECT_FALSE(source.mayIdleWhenSilent());
        // Permission is granted again before muting is tried, so the false answer can only come
        // from the role and not from the missing consent.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        std::optional<bool> mutes;
        source.startMuting(48000, [&](bool built) { mutes = built; });
        EXPECT_EQ(mutes, false) << "the capture role never mutes";
        EXPECT_EQ(server->processTapCount(), 0u);
    }
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    SystemTapCaptureSource muter(SystemTapCaptureSource::Role::muteOnly);
    EXPECT_TRUE(tavrin::test::startLeg(muter, ring)) << "the muter keeps the audio playing";
    // Although the start succeeded there is no tap, so the muter has no basis for saying that the
    // system is silent.
    EXPECT_FALSE(muter.mayIdleWhenSilent());
    EXPECT_TRUE(sink.contains("system-tap-capture",
                              "System muter could not build its tap — system audio stays audible "
                              "under the active source."));
    EXPECT_TRUE(sink.contains("system-tap-capture",
                              "System tap create failed ('nope') — likely missing "
                              "audio-capture consent."))
        << "the status is logged as its code's letters";
    // Refused consent is a path the program is built to take, not an error.
    for (const auto& entry : sink.entries())
        EXPECT_LT(entry.level, platform::log::Level::error) << entry.message;
    muter.stop();
    muter.stop();
    EXPECT_EQ(server->processTapCount(), 0u);
}

// A muter without a working leg would silence the system and put nothing in its place, so a failed
// leg must leave no tap. Once the leg runs there is exactly one tap, and stopping the wrapper
// removes it and stops the leg once. The test keeps its own pointer to the leg to read that count.
TEST_F(SystemTapCaptureSourceTest, MutedInputSourceBuildsNoTapWhenItsLegFails) {
    auto failing = std::make_shared<StubSource>(false);
    SystemMutedInputSource refused(failing);
    EXPECT_FALSE(tavrin::test::startLeg(refused, ring));
    EXPECT_EQ(server->processTapCount(), 0u);

    auto leg = std::make_shared<StubSource>(true);
    SystemMutedInputSource muted(leg);
    ASSERT_TRUE(tavrin::test::startLeg(muted, ring));
    EXPECT_EQ(server->processTapCount(), 1u);
    muted.stop();
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(leg->stops, 1);

    // With permission refused the wrapper still starts, since its leg works and only the muting is
    // lost.
    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    SystemMutedInputSource unmutable(std::make_shared<StubSource>(true));
    EXPECT_TRUE(tavrin::test::startLeg(unmutable, ring)) << "a muter that cannot build still plays";
    unmutable.stop();
}

// A leg the render writes itself (the measurement's sweep) stays so behind the muter: the
// engine asks the wrapper, and a wrapper that answered for itself left the sweep unplayed.
TEST_F(SystemTapCaptureSourceTest, MutedInputSourcePassesOnALegTheRenderWrites) {
    // A leg that also implements RenderedInput and hands out itself. Both of its answers differ
    // from those of an ordinary leg, so the wrapper can give them only by asking the leg.
    struct Written final : ImmediateInputSource, RenderedInput {
        bool start(FrameRing*, double, std::int64_t) override { return true; }
        void stop() override {}
        bool runsAhead() const override { return true; }
        RenderedInput* renderedInput() override { return this; }
        void renderInto(FrameRing*, std::uint32_t) noexcept override {}
    };
    auto leg = std::make_shared<Written>();
    SystemMutedInputSource muted(leg);
    EXPECT_EQ(muted.renderedInput(), static_cast<RenderedInput*>(leg.get()));
    EXPECT_TRUE(muted.runsAhead());
    SystemMutedInputSource plain(std::make_shared<StubSource>(true));
    EXPECT_EQ(plain.renderedInput(), nullptr);
}

// The tap must leave this process out, or the engine would capture its own output, and for that it
// needs the process's audio object. While that lookup fails the source tries again through the
// main queue, every 50 ms and at most ten times. Only EXPECT checks are used, so the end of the
// test, where the queue gives up the local scheduler, is always reached.
TEST_F(SystemTapCaptureSourceTest, ALateProcessObjectIsAwaitedOnTheMainQueue) {
    platform::dispatch::VirtualTimeScheduler time;
    platform::dispatch::mainQueue().setScheduler(&time);
    const auto hidden = [&] {
        server->failPropertyReads(kSystemObject, kPropertyTranslatePIDToProcessObject,
                                  kScopeGlobal);
    };
    std::optional<bool> answer;
    {
        hidden();
        SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
        source.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
        EXPECT_FALSE(answer) << "the leg waits without blocking";
        EXPECT_TRUE(source.isBuilding());
        time.advance(std::chrono::milliseconds(120));
        EXPECT_FALSE(answer);
        server->clearFaults(); // the object appears
        // Lookups at 0, 50 and 100 ms have failed by now. The next one, at 150 ms, falls inside
        // this step and finds the object.
        time.advance(std::chrono::milliseconds(60));
        EXPECT_EQ(answer, true);
        EXPECT_EQ(server->processTapCount(), 1u);
        source.stop();
    }
    {
        hidden();
        answer.reset();
        platform::log::CapturingSink sink;
        SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
        source.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
        // The first lookup happens at once, so the tenth comes at 450 ms. At 440 ms nine have
        // failed and the answer is still open; at 460 ms the source has given up.
        time.advance(std::chrono::milliseconds(440));
        EXPECT_FALSE(answer) << "ten lookups, 50 ms apart";
        time.advance(std::chrono::milliseconds(20));
        EXPECT_EQ(answer, false);
        EXPECT_TRUE(sink.contains("system-tap-capture",
                                  "Own process object never appeared — refusing to build an "
                                  "un-excluded global mute tap (feedback risk)."));
        EXPECT_EQ(server->processTapCount(), 0u);
    }
    {
        answer.reset();
        SystemTapCaptureSource source(SystemTapCaptureSource::Role::capture);
        // The lookup failure set in the previous block is still in force, so this start has to
        // wait as well. It is cleared only after the stop, and a whole second then passes, so a
        // retry still in the queue would find the object and build a tap.
        source.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
        source.stop();
        server->clearFaults();
        time.advance(std::chrono::seconds(1));
        EXPECT_FALSE(answer) << "a stopped leg abandons its build";
        EXPECT_EQ(server->processTapCount(), 0u);
    }
    platform::dispatch::mainQueue().setScheduler(nullptr);
}
