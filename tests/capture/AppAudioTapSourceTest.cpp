/*
 * Drives an AppAudioTapSource against a simulated audio server, with the main queue on virtual
 * time, and compares what reaches the ring with sums worked out beforehand. A test stages a plan
 * of lanes, starts the leg on the ring, lets cycles pass and then reads the ring back. Cycles come
 * in two ways: the server ticks its devices while clients play known buffers, or the test calls
 * the source's ioProc itself with hand-filled streams. The second way fixes which aggregate runs
 * when and what it hears, which the handover and waiting tests need. Main-queue work, such as
 * ending an older aggregate, waits until a test advances the virtual clock.
 */
#include "capture/AppAudioTapSource.h"

#include "engine/realtime/FrameRing.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "platform/permissions/Permissions.h"
#include "support/RealtimeGuard.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"
#include "support/StubInputSource.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
namespace tlog = tavrin::platform::log;

namespace {

using Posture = CapturePosture;
// A plan entry with this key and an empty process list stands for the programs that no other lane
// names.
constexpr const char* kSystemOther = LanePlan::systemOtherKey;

/// A repeating pattern no two clients share, with no zero in it.
std::vector<float> pattern(float base, std::size_t frames = 4800) {
    // Samples are interleaved stereo, so 4800 frames make 9600 samples, and tests index the
    // pattern modulo that size, not modulo frames.
    std::vector<float> samples(frames * 2);
    // The ramp repeats after 97 samples, an odd number, and odd samples sit 0.05 higher, so a
    // slipped sample or swapped channels change the values. With base 0.1, sample 0 is 0.1 and
    // sample 1 is 0.151.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = base + 0.001f * float(i % 97) + (i % 2 == 0 ? 0.0f : 0.05f);
    return samples;
}

// Holds one source, one server and one ring per test. Members are destroyed in reverse order of
// declaration, so the source goes before the server it uses, and both go before the virtual clock.
class AppAudioTapSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual clock is installed before anything else, so that main-queue work runs when a
        // test advances time and not by itself.
        platform::dispatch::mainQueue().setScheduler(&time);
        permissions::resetSimulated();
        // Consent is given by default; tests of a refusal take it away again before they start the
        // leg or apply a plan.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::authorized);
        DeviceDescription d;
        d.uid = "speakers";
        d.outputChannels = 2;
        d.bufferFrames = 512;
        speakers = server->addDevice(d);
        ring = ringBufferCreate(32768, 2);
        // The factory reads fallbackLeg when it is called, so a test can put another leg there
        // after SetUp. It also records the posture it was asked for.
        source.setFallbackFactory(
            [this](CapturePosture posture) -> std::shared_ptr<EngineInputSource> {
                askedPosture = posture;
                return fallbackLeg;
            });
    }
    void TearDown() override {
        // The source writes to the ring, so it is stopped before the ring is destroyed. The
        // scheduler is taken off the main queue last, because it is a member that dies with the
        // fixture.
        source.stop();
        ringBufferDestroy(ring);
        permissions::resetSimulated();
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }

    AudioObjectID addClient(std::int32_t pid, const std::string& bundle,
                            std::vector<float> frames) {
        // The returned object ID, not the pid, is what a plan lists as a lane's process. Two
        // clients may share a bundle ID, as two processes of one application do.
        ClientDescription c;
        c.pid = pid;
        c.name = bundle;
        c.bundleID = bundle;
        c.signal = ClientDescription::Signal::buffer;
        c.frames = std::move(frames);
        return server->addClient(c);
    }

    /// The speakers and the aggregates cycle in turn, as their clocks would.
    void run(int cycles) {
        for (int i = 0; i < cycles; ++i) {
            // The speakers tick first, then the older aggregate, then the newest. An ID of 0 means
            // there is none, and the IDs are read anew in each cycle because a handover changes
            // them.
            server->tick(speakers);
            if (source.olderAggregateID() != 0)
                server->tick(source.olderAggregateID());
            if (source.aggregateID() != 0)
                server->tick(source.aggregateID());
        }
    }

    /// Cycles until a new plan writes the ring, then lets the main queue end the older.
    void handOver() {
        // The 100 cycles bound the wait, so a plan that never takes over fails the assertion below
        // instead of looping for ever.
        for (int i = 0; i < 100 && !source.newestWrites(); ++i)
            run(1);
        ASSERT_TRUE(source.newestWrites());
        // The older aggregate is ended by main-queue work, so newestWrites() can already be true
        // while handoverPending() still is too; time has to move on before the second check holds.
        time.advance(platform::dispatch::Seconds(0.05));
        ASSERT_FALSE(source.handoverPending());
    }

    /// Everything in the ring from its first non-silent frame on.
    std::vector<float> heard() {
        // Reading drains the ring, so a later read continues exactly where this one ended. The
        // tests use the size of the returned vector as their offset into the patterns.
        std::vector<float> all(std::size_t(ringBufferAvailableFrames(ring)) * 2);
        ringBufferRead(ring, all.data(), std::uint32_t(all.size() / 2));
        std::size_t first = 0;
        while (first < all.size() && all[first] == 0.0f)
            ++first;
        // The start is rounded down to a whole frame so that left and right keep their places: a
        // first non-zero sample at 1025 gives a start at 1024. A silent ring gives an empty
        // vector.
        return {all.begin() + std::ptrdiff_t(first - first % 2), all.end()};
    }

    platform::dispatch::VirtualTimeScheduler time;
    test::ScopedAudioServer server;
    AudioObjectID speakers = 0;
    FrameRing* ring = nullptr;
    AppAudioTapSource source;
    // The flag tells the stub whether its start succeeds.
    std::shared_ptr<EngineInputSource> fallbackLeg =
        std::make_shared<tavrin::test::StubInputSource>(true);
    // Stays empty until the factory is called, which lets a test tell that no fallback leg was
    // asked for.
    std::optional<CapturePosture> askedPosture;
};

} // namespace

TEST_F(AppAudioTapSourceTest, FlatUnityLanesReachTheRingBitForBitAndAGainChangesOnlyItsLane) {
    const auto a = pattern(0.1f), b = pattern(-0.3f);
    const auto appA = addClient(501, "org.example.a", a);
    const auto appB = addClient(502, "org.example.b", b);
    source.stagePlan({{"org.example.a", {appA}}, {"org.example.b", {appB}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_EQ(source.mode(), AppMixerCaptureMode::capturing);
    // There is one tap for each lane, including the one for everything else, and a single
    // aggregate that carries them.
    EXPECT_EQ(server->processTapCount(), 3u);
    EXPECT_EQ(server->aggregateDeviceCount(), 1u);

    run(12);
    auto ringFrames = heard();
    // Twelve cycles of 512 frames give at most 6144 frames; asking for 2048 leaves room for
    // silence at the start, which heard() cuts off.
    ASSERT_GE(ringFrames.size(), 2048u * 2);
    // The comparison is exact, so the expected sum is formed in lane order, starting from zero.
    // Float addition depends on its order, and another grouping could differ in the last bit.
    for (std::size_t i = 0; i < ringFrames.size(); ++i)
        ASSERT_EQ(ringFrames[i], (0.0f + a[i % a.size()]) + b[i % b.size()]) << i;
    // The clients play on without a break, so sample i of the next read is sample played + i of
    // each pattern.
    const std::size_t played = ringFrames.size();

    // -12 dB on one lane: once the glide has settled every sample is exactly a x g + b.
    const float g = std::pow(10.0f, -12.0f / 20.0f);
    source.setLaneGain(g, "org.example.a");
    run(8);
    std::vector<float> rest(std::size_t(ringBufferAvailableFrames(ring)) * 2);
    ringBufferRead(ring, rest.data(), std::uint32_t(rest.size() / 2));
    // The glide must land on the target itself and not merely come near it, or the exact
    // comparison below could not hold.
    ASSERT_EQ(source.mixer().current(0), g);
    // The first five blocks, 2560 frames, are skipped because the gain may still be moving there.
    // Of eight cycles that leaves about three blocks to compare.
    for (std::size_t i = 5 * 512 * 2; i < rest.size(); ++i) {
        const std::size_t k = played + i;
        ASSERT_EQ(rest[i], (0.0f + a[k % a.size()] * g) + b[k % b.size()]) << i;
    }
}

TEST_F(AppAudioTapSourceTest, ALaneOfSeveralProcessesCarriesThemAllAndSilencesThemAll) {
    const auto one = pattern(0.1f), two = pattern(-0.3f), other = pattern(0.02f);
    const auto first = addClient(501, "org.example.a", one);
    const auto second = addClient(502, "org.example.a", two);
    // This client is named by no lane, so its sound belongs to the lane for everything else.
    addClient(503, "org.example.other", other);
    // Everything else starts muted, so the ring carries the application's lane alone.
    source.setStagedLevel([](const std::string& key) {
        AppAudioTapSource::LaneLevel level;
        level.gain = key == kSystemOther ? 0.0f : 1.0f;
        return level;
    });
    source.stagePlan({{"org.example.a", {first, second}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    // Two processes in one lane share one tap, so the plan's two lanes make two taps for three
    // clients.
    EXPECT_EQ(server->processTapCount(), 2u);
    run(12);
    const auto both = heard();
    ASSERT_GE(both.size(), 2048u * 2);
    // A tolerance is used here because the two processes are summed inside the tap, in an order
    // the test does not set.
    for (std::size_t i = 0; i < both.size(); ++i)
        ASSERT_NEAR(both[i], one[i % one.size()] + two[i % two.size()], 1e-6) << i;

    // Muted, neither process is heard, and neither comes back through everything else.
    source.setLaneGain(0.0f, "org.example.a");
    // Opening the other lane is what proves the exclusion: if the tap for everything else still
    // carried the two muted processes, their patterns would now be added to the third client's.
    source.setLaneGain(1.0f, kSystemOther);
    run(8);
    std::vector<float> rest(std::size_t(ringBufferAvailableFrames(ring)) * 2);
    ringBufferRead(ring, rest.data(), std::uint32_t(rest.size() / 2));
    ASSERT_GE(rest.size(), 2u * 512 * 2);
    const std::size_t played = both.size();
    // The third client has been playing all along behind its muted lane, so its pattern is met at
    // played + i and not at its start.
    for (std::size_t i = 5 * 512 * 2; i < rest.size(); ++i)
        ASSERT_NEAR(rest[i], other[(played + i) % other.size()], 1e-6) << i;
}

TEST_F(AppAudioTapSourceTest, TapsMuteWhatTheyCaptureOnlyInTheSystemTapPosture) {
    const struct {
        Posture posture;
        bool speakersHearTheApp;
    } cases[] = {{Posture::driverLoopback, true},
                 {Posture::systemTap, false},
                 {Posture::driverSharedMemory, true}};
    const auto app = addClient(501, "org.example.a", pattern(0.2f));
    for (const auto& c : cases) {
        source.capturePosture = c.posture;
        source.stagePlan({{"org.example.a", {app}}, {kSystemOther, {}}});
        ASSERT_TRUE(tavrin::test::startLeg(source, ring));
        // Throws away what the speakers have collected so far, so that the peak below comes from
        // this posture's four cycles alone.
        server->takeMonitoredFrames(speakers);
        run(4);
        float peak = 0;
        for (const float s : server->takeMonitoredFrames(speakers))
            peak = std::max(peak, std::abs(s));
        // The pattern's lowest value is 0.2, so a peak above 0.1 means the application was heard
        // and one below it means its tap muted it.
        EXPECT_EQ(peak > 0.1f, c.speakersHearTheApp) << int(c.posture);
        source.stop();
        // Frames left over from this posture would otherwise still lie in the ring when the next
        // one starts.
        ringBufferReset(ring);
    }
}

TEST_F(AppAudioTapSourceTest, FallsBackToTheOrdinaryLegWhenTapsCannotBeMade) {
    // The sink lives across the cases, so the check after the loop finds a message logged in any
    // of them.
    tlog::CapturingSink sink;
    const auto app = addClient(501, "org.example.a", pattern(0.2f));
    const struct {
        const char* why;
        bool permitted;
        bool planned;
        bool fallbackStarts;
        AppMixerCaptureMode mode;
        bool started;
    } cases[] = {
        {"consent refused", false, true, true, AppMixerCaptureMode::needsPermission, true},
        {"nothing staged", true, false, true, AppMixerCaptureMode::fallbackError, true},
        {"fallback refuses too", false, true, false, AppMixerCaptureMode::needsPermission, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              c.permitted ? permissions::PermissionState::authorized
                                          : permissions::PermissionState::denied);
        // Replacing the member is enough, since the factory looks it up when called. In the last
        // case the leg refuses to start, so the whole start fails.
        fallbackLeg = std::make_shared<tavrin::test::StubInputSource>(c.fallbackStarts);
        source.capturePosture = Posture::systemTap;
        // An empty plan makes the tap leg fail although consent is given, and the mode then says
        // error and not missing permission.
        source.stagePlan(c.planned
                             ? std::vector<LanePlan>{{"org.example.a", {app}}, {kSystemOther, {}}}
                             : std::vector<LanePlan>{});
        EXPECT_EQ(tavrin::test::startLeg(source, ring), c.started);
        EXPECT_EQ(source.mode(), c.mode);
        EXPECT_EQ(askedPosture, Posture::systemTap);
        EXPECT_EQ(server->processTapCount(), 0u) << "no tap is left behind";
        EXPECT_EQ(server->aggregateDeviceCount(), 0u);
        // The source keeps a fallback leg only if that leg started; the refused one in the last
        // case is not held.
        EXPECT_EQ(source.fallback() == fallbackLeg, c.fallbackStarts);
        source.stop();
        EXPECT_EQ(source.fallback(), nullptr);
    }
    EXPECT_TRUE(sink.contains("app-mixer-capture",
                              "Process tap create failed ('nope') for key org.example.a"));
}

// The mixer asks for the permission only when the permission is what is missing: taps
// refused for another reason (here the aggregate's callback) say capture is unavailable.
TEST_F(AppAudioTapSourceTest, AFailureWithThePermissionGivenIsNotAskedAsThePermission) {
    const auto app = addClient(501, "org.example.a", pattern(0.2f));
    // Ids are handed out in order: a probe tap shows which one the aggregate will get
    // after the plan's two taps.
    AudioObjectID probe = 0;
    ASSERT_EQ(
        server->createProcessTap(ProcessTapDescription::stereoMixdownOfProcesses({app}), probe),
        kStatusOK);
    // The probe's ID is not handed out again. If the probe was 10, the plan's taps become 11 and
    // 12 and the aggregate 13, which is probe + 3. A change in the number of lanes below moves
    // that offset.
    server->destroyProcessTap(probe);
    // The failure is set up before the aggregate exists, so both taps are made first and must be
    // taken down again when the callback is refused.
    server->failIOProcCreate(probe + 3, kStatusNotRunning);
    source.capturePosture = Posture::systemTap;
    source.stagePlan({{"org.example.a", {app}}, {kSystemOther, {}}});
    EXPECT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_EQ(source.fallback(), fallbackLeg) << "the ordinary leg plays meanwhile";
    EXPECT_EQ(source.mode(), AppMixerCaptureMode::fallbackError);
    EXPECT_EQ(server->processTapCount(), 0u) << "no tap is left behind";
}

TEST_F(AppAudioTapSourceTest, TheLoopbackFallbackNeedsThePluginDevice) {
    tlog::CapturingSink sink;
    // No plan is staged, so the start goes straight to the fallback, and the fixture's server has
    // only the speakers to offer.
    source.capturePosture = Posture::driverLoopback;
    EXPECT_FALSE(tavrin::test::startLeg(source, ring));
    EXPECT_EQ(source.mode(), AppMixerCaptureMode::fallbackError);
    EXPECT_FALSE(askedPosture) << "no leg is made for a device that is not there";
    EXPECT_TRUE(sink.contains("app-mixer-capture", "App Mixer fallback: Tavrin device not found."));
    EXPECT_FALSE(source.mayIdleWhenSilent());
}

TEST_F(AppAudioTapSourceTest, ReportsEachModeChangeOnceAndIdlesOnlyWhileCapturing) {
    std::vector<AppMixerCaptureMode> reported;
    // The callback refers to a local vector. The body leaves the source inactive, so the stop in
    // TearDown changes no mode and makes no call after the vector is gone.
    source.setOnModeChanged([&](AppMixerCaptureMode mode) { reported.push_back(mode); });
    const auto app = addClient(501, "org.example.a", pattern(0.2f));
    source.stagePlan({{"org.example.a", {app}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_TRUE(source.mayIdleWhenSilent());
    source.stop();
    // The second stop finds the source already inactive and must report nothing, so the list below
    // holds inactive once.
    source.stop();
    EXPECT_EQ(reported,
              (std::vector{AppMixerCaptureMode::capturing, AppMixerCaptureMode::inactive}));
    EXPECT_FALSE(source.mayIdleWhenSilent());
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
}

TEST_F(AppAudioTapSourceTest, ANewPlanRebuildsAtItsStagedLevelsWithoutAGlide) {
    const auto appA = addClient(501, "org.example.a", pattern(0.1f));
    const auto appB = addClient(502, "org.example.b", pattern(0.2f));
    source.setStagedLevel([](const std::string& key) {
        AppAudioTapSource::LaneLevel level;
        // Levels are asked for by key while a plan is built. Lane a gets the defaults, and b has
        // to come up at half gain with one raised band from its first sample.
        if (key == "org.example.b") {
            level.gain = 0.5f;
            level.eq.gainsDB = {6.0};
        }
        return level;
    });
    const std::vector<LanePlan> first{{"org.example.a", {appA}}, {kSystemOther, {}}};
    source.stagePlan(first);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    const auto aggregate = source.aggregateID();
    // An equal plan must not rebuild: the aggregate ID stays the same, so playing sound is not
    // disturbed by a repeated update.
    source.applyPlan(first);
    EXPECT_EQ(source.aggregateID(), aggregate) << "the same plan changes nothing";

    const std::vector<LanePlan> second{
        {"org.example.a", {appA}}, {"org.example.b", {appB}}, {kSystemOther, {}}};
    source.applyPlan(second);
    EXPECT_NE(source.aggregateID(), aggregate);
    EXPECT_EQ(source.mode(), AppMixerCaptureMode::capturing);
    EXPECT_EQ(source.currentPlan(), second);
    handOver();
    // After the handover the three taps of the second plan remain; the two of the first are gone
    // with their aggregate.
    EXPECT_EQ(server->processTapCount(), 3u);
    // Lanes are numbered by their place in the plan, so 1 is b here. Current equal to target means
    // the lane was set to its level at once.
    EXPECT_EQ(source.mixer().current(1), 0.5f);
    EXPECT_EQ(source.mixer().target(1), 0.5f);
    EXPECT_EQ(source.mixer().current(0), 1.0f);
    EXPECT_EQ(source.laneEQ(1).gainsDB()[0], 6.0);
    EXPECT_EQ(source.laneEQ(1).band(0).active(), source.laneEQ(1).band(0).target()) << "no glide";
    EXPECT_TRUE(source.laneEQ(0).isNeutral());
}

TEST_F(AppAudioTapSourceTest, SoloAndMuteMoveOnlyTheLaneTargets) {
    // The process IDs are made up and no client plays; the test looks at gain targets, which need
    // no sound and no cycles.
    source.stagePlan({{"a", {1001}}, {"b", {1002}}, {"c", {1003}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    const auto targets = [&] {
        std::vector<float> t;
        for (int i = 0; i < 4; ++i)
            t.push_back(source.mixer().target(i));
        return t;
    };
    source.setLaneGain(0.5f, "b");
    // A negative gain is held at 0, and a key that the plan does not contain leaves the four
    // targets as they are.
    source.setLaneGain(-0.5f, "c");
    source.setLaneGain(0.25f, "unknown");
    EXPECT_EQ(targets(), (std::vector<float>{1.0f, 0.5f, 0.0f, 1.0f}));
    // A solo sends the other lanes to 0 but leaves b at its own 0.5, not at full gain. Several
    // lanes may be soloed together.
    source.setLaneSolo("b", true);
    EXPECT_EQ(targets(), (std::vector<float>{0.0f, 0.5f, 0.0f, 0.0f}));
    source.setLaneSolo("a", true);
    // A soloed lane follows its gain at once, while a lane silenced by the solos just stores it
    // until they end.
    source.setLaneGain(0.75f, "a");
    EXPECT_EQ(targets(), (std::vector<float>{0.75f, 0.5f, 0.0f, 0.0f}));
    source.setLaneGain(0.3f, kSystemOther); // remembered, not heard while others solo
    source.setLaneSolo("a", false);
    source.setLaneSolo("b", false);
    // Ending the last solo brings back each lane's own gain, including the 0.3 set while it was
    // silenced.
    EXPECT_EQ(targets(), (std::vector<float>{0.75f, 0.5f, 0.0f, 0.3f}));
    source.setLaneSolo("gone", true);
    EXPECT_EQ(targets(), (std::vector<float>{0.75f, 0.5f, 0.0f, 0.3f}))
        << "a solo outside the running plan silences nobody";
}

TEST_F(AppAudioTapSourceTest, OnlyTheFirstThirtyTwoLanesAreEqualisedAndMixed) {
    std::vector<LanePlan> plan;
    for (int i = 0; i < 34; ++i)
        plan.push_back({"app." + std::to_string(i), {AudioObjectID(2000 + i)}});
    plan.push_back({kSystemOther, {}});
    source.stagePlan(plan);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    // Lanes past the limit still get their taps: 34 applications and the lane for everything else
    // make 35, of which 32 are mixed.
    EXPECT_EQ(source.tapIDs().size(), 35u);
    EXPECT_EQ(source.mixer().activeLaneCount(), 32);
    // Index 33 lies outside the mixer and must be ignored without touching a neighbour; app.31 has
    // index 31 and is the last lane that still obeys.
    source.setLaneGain(0.0f, "app.33");
    source.setLaneEQ({12.0}, "app.33", 0.0);
    source.setLaneGain(0.0f, "app.31");
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(source.mixer().target(i), 1.0f);
    EXPECT_EQ(source.mixer().target(31), 0.0f);
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(source.laneEQ(i).isNeutral());
}

TEST_F(AppAudioTapSourceTest,
       TheCallbackAllocatesNothingZeroesNonFiniteSamplesAndReadsNoPastAShortStream) {
    source.stagePlan({{"a", {1001}}, {"b", {1002}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    ringBufferReset(ring);
    // Three stereo streams of 64 frames; the second carries poison, the third is short.
    AudioBufferListStorage input(std::vector<std::uint32_t>{2, 2, 2}, 64);
    for (std::uint32_t f = 0; f < 64 * 2; ++f) {
        input.channelData(0)[f] = 0.25f;
        // Both kinds of non-finite value appear: samples 0, 3, 6 and so on are NaN, the others
        // infinity. One of them reaching the sum would spoil the output sample.
        input.channelData(1)[f] = f % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                             : std::numeric_limits<float>::infinity();
        input.channelData(2)[f] = 0.5f;
    }
    // 16 frames of 2 channels at 4 bytes are 128 bytes of the 512 in memory. The rest still holds
    // 0.5, so a read past the stated size would show in the output.
    input.list()[2].dataByteSize = 16 * 2 * 4;
    for (const auto& plan :
         {std::vector<LanePlan>{{"a", {1001}}, {"b", {1002}}, {kSystemOther, {}}},
          std::vector<LanePlan>{{"b", {1002}}, {kSystemOther, {}}}}) {
        // The first plan is the one already running and changes nothing; the second replaces it
        // and needs a handover.
        source.applyPlan(plan);
        if (source.handoverPending())
            handOver();
        // Drops what the handover's own cycles wrote, so the read below returns just the 64 frames
        // of the one direct call.
        ringBufferReset(ring);
        {
            // The guard's scope is kept to the callback and its two checks, because the vector for
            // reading the ring is allocated right after it.
            tavrin::test::RealtimeGuard guard;
            AppAudioTapSource::ioProc(source.aggregateID(), nullptr, &input.list(), nullptr,
                                      nullptr, nullptr, &source);
            EXPECT_EQ(guard.allocations(), 0u);
            EXPECT_EQ(guard.deallocations(), 0u);
        }
        std::vector<float> out(64 * 2);
        ASSERT_EQ(ringBufferRead(ring, out.data(), 64), 64u);
        const bool threeLanes = plan.size() == 3;
        // Lane i hears stream i: the poisoned one adds silence, the short one is heard
        // for its 16 frames, and a two-lane plan never reads the third stream.
        for (std::size_t i = 0; i < out.size(); ++i) {
            // With three lanes the first 32 samples are 0.25 + 0.5 = 0.75 and the rest 0.25; with
            // two lanes each sample is 0.25.
            const float shortStream = threeLanes && i < 16 * 2 ? 0.5f : 0.0f;
            ASSERT_EQ(out[i], (0.0f + 0.25f) + 0.0f + shortStream) << i;
        }
    }
}

TEST_F(AppAudioTapSourceTest, AnApplicationThatExitsLeavesTheOtherLaneUntouched) {
    const auto a = pattern(0.1f), b = pattern(-0.3f);
    const auto appA = addClient(501, "org.example.a", a);
    const auto appB = addClient(502, "org.example.b", b);
    source.stagePlan({{"org.example.a", {appA}}, {"org.example.b", {appB}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    run(8);
    server->removeClient(appA);
    run(8);
    const auto ringFrames = heard();
    // Sixteen cycles have run; at least twelve blocks must be there, so that the part after the
    // exit is long enough to be judged.
    ASSERT_GE(ringFrames.size(), 12u * 512 * 2);
    // Every sample is b's, with a's on top until a's last block and never after it.
    bool aGone = false;
    for (std::size_t i = 0; i < ringFrames.size(); ++i) {
        const float withA = (0.0f + a[i % a.size()]) + b[i % b.size()];
        const float withoutA = 0.0f + b[i % b.size()];
        // The pattern of a has no zero, so the two sums differ at every sample and the first
        // mismatch marks its end. The flag never goes back, so a returning a would fail the next
        // comparison.
        if (!aGone && ringFrames[i] != withA)
            aGone = true;
        ASSERT_EQ(ringFrames[i], aGone ? withoutA : withA) << i;
    }
    EXPECT_TRUE(aGone);
}

namespace {

/// One cycle of PipeWire's: every aggregate of the source is called with that cycle's
/// streams and the same time stamp, in the order given; the callback allocates nothing.
struct Cycle {
    // Index times frames gives the sample time: cycle 5 of 128 frames is stamped 640. Two
    // aggregates called with the same Cycle therefore see the same stamp.
    std::uint64_t index;
    std::uint32_t frames;
};

void callAggregate(AppAudioTapSource& source, AudioObjectID device, const Cycle& cycle,
                   const std::vector<float>& laneLevels) {
    // The list holds one stereo stream per lane level and each stream has one constant value, so a
    // block can be recognised in the ring. It is built before the guard exists because it
    // allocates.
    AudioBufferListStorage input(std::vector<std::uint32_t>(laneLevels.size(), 2), cycle.frames);
    for (std::size_t lane = 0; lane < laneLevels.size(); ++lane)
        for (std::uint32_t s = 0; s < cycle.frames * 2; ++s)
            input.channelData(std::uint32_t(lane))[s] = laneLevels[lane];
    AudioTimeStamp stamp;
    stamp.sampleTime = double(cycle.index * cycle.frames);
    stamp.flags = kTimeStampSampleTimeValid;
    tavrin::test::RealtimeGuard guard;
    AppAudioTapSource::ioProc(device, &stamp, &input.list(), &stamp, nullptr, nullptr, &source);
    EXPECT_EQ(guard.allocations() + guard.deallocations(), 0u) << "the callback allocated";
}

} // namespace

// b starts playing: it leaves the lane of everything else for one of its own. The new
// aggregate's links to a and b come a few cycles late (deaf meanwhile); the old one
// writes until the new one hears, and the ring gets every cycle once, whichever of the
// two PipeWire runs first in a cycle.
TEST_F(AppAudioTapSourceTest, ANewPlanTakesTheRingOverInOneCycleOnceItHearsWhatTheOldOneHears) {
    const struct {
        const char* why;
        bool newerFirst;
        std::uint64_t deafCycles;
    } cases[] = {
        {"the older runs first in a cycle", false, 6},
        {"the newer runs first in a cycle", true, 6},
        {"the newer hears from its first cycle", false, 0},
        {"the newer hears from its first cycle and runs first", true, 0},
    };
    constexpr std::uint32_t kFrames = 128;
    // The level differs from cycle to cycle, 0.001 in cycle 0 and 0.04 in cycle 39, so a lost or
    // repeated cycle shows up as a wrong value in the ring.
    const auto a = [](std::uint64_t cycle) {
        return 0.001f * float(cycle + 1);
    };
    constexpr float b = 0.25f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<LanePlan> first{{"a", {1001}}, {kSystemOther, {}}};
        const std::vector<LanePlan> second{{"a", {1001}}, {"b", {1002}}, {kSystemOther, {}}};
        source.stagePlan(first);
        ASSERT_TRUE(tavrin::test::startLeg(source, ring));
        // Clears the ring so that cycle 0 lies at its first frame, which the sample arithmetic at
        // the end relies on.
        ringBufferReset(ring);
        const auto older = source.aggregateID();
        std::uint64_t cycle = 0;
        // During these cycles b is part of the lane for everything else, the second stream. After
        // the change it has a stream of its own and that lane is silent, so the sum is the same
        // for both plans.
        for (; cycle < 4; ++cycle)
            callAggregate(source, older, {cycle, kFrames}, {a(cycle), b});
        source.applyPlan(second);
        const auto newer = source.aggregateID();
        ASSERT_NE(newer, older);
        ASSERT_EQ(source.olderAggregateID(), older);
        std::optional<std::uint64_t> tookOver;
        for (; cycle < 40; ++cycle) {
            const bool deaf = cycle < 4 + c.deafCycles;
            const auto callOlder = [&] {
                // Once the older aggregate has been ended its ID no longer matches, and its
                // callback must not be called any more.
                if (source.olderAggregateID() == older)
                    callAggregate(source, older, {cycle, kFrames}, {a(cycle), b});
            };
            const auto callNewer = [&] {
                callAggregate(source, newer, {cycle, kFrames},
                              {deaf ? 0.0f : a(cycle), deaf ? 0.0f : b, 0.0f});
            };
            if (c.newerFirst) {
                callNewer();
                callOlder();
            } else {
                callOlder();
                callNewer();
            }
            // A new aggregate that hears silence where the old one hears sound must not take the
            // ring, whichever of them runs first.
            if (deaf) {
                EXPECT_FALSE(source.newestWrites()) << "cycle " << cycle;
            }
            if (source.newestWrites() && !tookOver)
                tookOver = cycle;
            // Gives the main queue a turn after each cycle, which is where the older aggregate is
            // taken down.
            time.advance(platform::dispatch::Seconds(0.02));
            EXPECT_EQ(source.handoverPending(), !source.newestWrites())
                << "the older goes once the newer writes, not before; cycle " << cycle;
        }
        ASSERT_TRUE(tookOver);
        // With six deaf cycles the newer one hears from cycle 10 and must write by cycle 14; with
        // none the limit is cycle 8.
        EXPECT_LE(*tookOver, 4 + c.deafCycles + 4) << "within the settling time of its hearing";
        EXPECT_EQ(server->aggregateDeviceCount(), 1u);
        EXPECT_EQ(server->processTapCount(), 3u);

        std::vector<float> out(std::size_t(ringBufferAvailableFrames(ring)) * 2);
        ringBufferRead(ring, out.data(), std::uint32_t(out.size() / 2));
        // The 40 cycles are 5120 frames, which fit in the ring, so nothing has to be read while
        // the handover runs.
        ASSERT_EQ(out.size(), std::size_t(40) * kFrames * 2) << "no cycle twice, none missing";
        for (std::size_t s = 0; s < out.size(); ++s)
            ASSERT_EQ(out[s], (0.0f + a(s / 2 / kFrames)) + b) << "sample " << s;
        source.stop();
    }
}

// The kept lane keeps its gain across the handover: it glides on from where it was.
TEST_F(AppAudioTapSourceTest, AKeptLaneGlidesOnAcrossTheHandoverWithoutAJump) {
    source.stagePlan({{"a", {1001}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    const auto older = source.aggregateID();
    callAggregate(source, older, {0, 64}, {0.5f, 0.0f});
    source.setLaneGain(0.0f, "a"); // a glide to silence, a few ms along at the handover
    callAggregate(source, older, {1, 64}, {0.5f, 0.0f});
    const float along = source.mixer().current(0);
    // The lane must be caught in the middle of its glide; a finished one could not show whether
    // the position is carried over.
    ASSERT_GT(along, 0.5f);
    ASSERT_LT(along, 1.0f);
    // The new plan puts b first, so a moves from index 0 to 1. Its gain has to follow the key and
    // not the index.
    source.applyPlan({{"b", {1002}}, {"a", {1001}}, {kSystemOther, {}}});
    EXPECT_EQ(source.mixer().current(1), along);
    EXPECT_EQ(source.mixer().target(1), 0.0f);
}

// A new plan that cannot be built ends the running one and falls back, as a failed
// start does; one whose aggregate never runs takes over unheard after the give-up time.
TEST_F(AppAudioTapSourceTest, AFailedOrSilentNewPlanLeavesNoOlderAggregateBehind) {
    source.capturePosture = Posture::systemTap;
    source.stagePlan({{"a", {1001}}, {kSystemOther, {}}});
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    source.applyPlan({{"a", {1001}}, {"b", {1002}}, {kSystemOther, {}}});
    ASSERT_TRUE(source.handoverPending());
    // No callback ever runs here, so time alone decides: after exactly the give-up time the older
    // aggregate is still there, and by three times that it is gone.
    time.advance(platform::dispatch::Seconds(AppAudioTapSource::kHandoverGiveUpSeconds));
    EXPECT_TRUE(source.handoverPending()) << "a new aggregate gets time to run";
    time.advance(platform::dispatch::Seconds(2 * AppAudioTapSource::kHandoverGiveUpSeconds));
    EXPECT_FALSE(source.handoverPending());
    EXPECT_TRUE(source.newestWrites());
    EXPECT_EQ(server->processTapCount(), 3u);

    permissions::setState(permissions::PermissionKind::systemAudioRecording,
                          permissions::PermissionState::denied);
    // With consent withdrawn the new taps fail, and the running plan must go as well, so neither
    // taps nor aggregates remain beside the fallback leg.
    source.applyPlan({{"b", {1002}}, {kSystemOther, {}}});
    EXPECT_EQ(source.mode(), AppMixerCaptureMode::needsPermission);
    EXPECT_EQ(server->processTapCount(), 0u);
    EXPECT_EQ(server->aggregateDeviceCount(), 0u);
    EXPECT_EQ(source.fallback(), fallbackLeg);
    EXPECT_EQ(askedPosture, Posture::systemTap);
}

// Started beside a running capture (per-app volume switched on), the leg writes nothing
// until every lane whose program plays has been heard: the engine's render takes the new
// ring once it holds sound, and a mix of the first lanes alone left the others out. A
// paused program's lane is not waited for; a playing one that stays silent is, for half a
// second. The next start is an ordinary one again.
TEST_F(AppAudioTapSourceTest, ALegStartedBesideAnotherWritesOnceEveryPlayingLaneWasHeard) {
    constexpr std::uint32_t kFrames = 128;
    // Nothing reads the ring during the loop, so the cycles must fit in it: 240 times 128 is 30720
    // of its 32768 frames. As a value of bFrom it also means never.
    constexpr std::uint64_t kCycles = 240;
    // Half a second at 48000 Hz is 187.5 cycles of 128 frames, rounded up to 188. Counted from
    // zero, the last of them has index 187.
    const auto halfSecond = std::uint64_t(std::ceil(0.5 * 48000 / kFrames)) - 1;
    const struct {
        const char* why;
        bool beside;
        std::uint64_t bFrom;
        std::uint64_t firstWritten;
    } cases[] = {
        {"beside: from the cycle b is first heard", true, 6, 6},
        {"beside: b never heard, after half a second", true, kCycles, halfSecond},
        {"an ordinary start: from its first cycle", false, 6, 0},
    };
    constexpr float a = 0.125f, b = 0.25f;
    const auto appA = addClient(501, "a", pattern(0.1f));
    const auto appB = addClient(502, "b", pattern(0.2f));
    const auto appC = addClient(503, "c", pattern(0.3f));
    // The stream of c stays silent throughout; were its lane waited for, the first case could not
    // start writing at cycle 6.
    ASSERT_TRUE(server->setClientPlaying(appC, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        source.stagePlan({{"a", {appA}}, {"b", {appB}}, {"c", {appC}}, {kSystemOther, {}}});
        if (c.beside)
            source.startBesideRunningLeg();
        ASSERT_TRUE(tavrin::test::startLeg(source, ring));
        ringBufferReset(ring);
        const auto aggregate = source.aggregateID();
        std::uint64_t firstWritten = kCycles;
        for (std::uint64_t cycle = 0; cycle < kCycles; ++cycle) {
            callAggregate(source, aggregate, {cycle, kFrames},
                          {a, cycle >= c.bFrom ? b : 0.0f, 0.0f, 0.0f});
            // kCycles stands for not yet written, so the first cycle that leaves frames in the
            // ring is the one recorded.
            if (firstWritten == kCycles && ringBufferAvailableFrames(ring) > 0)
                firstWritten = cycle;
        }
        EXPECT_EQ(firstWritten, c.firstWritten);
        std::vector<float> out(std::size_t(ringBufferAvailableFrames(ring)) * 2);
        ringBufferRead(ring, out.data(), std::uint32_t(out.size() / 2));
        ASSERT_EQ(out.size(), std::size_t(kCycles - c.firstWritten) * kFrames * 2);
        for (std::size_t s = 0; s < out.size(); ++s) {
            const auto cycle = c.firstWritten + s / 2 / kFrames;
            // 0.125 and 0.25 have exact float sums, so plain equality holds. In the ordinary start
            // a is heard alone for six cycles before b joins it.
            ASSERT_EQ(out[s], cycle >= c.bFrom ? a + b : a) << "sample " << s;
        }
        source.stop();
    }
}

// A program that starts while the leg still waits for its lanes: the new plan is built in
// the waiting one's place (no older aggregate left running beside it) and waits likewise.
TEST_F(AppAudioTapSourceTest, ANewPlanWhileTheLegWaitsForItsLanesWaitsInItsPlace) {
    constexpr std::uint32_t kFrames = 128;
    const auto appA = addClient(501, "a", pattern(0.1f));
    const auto appB = addClient(502, "b", pattern(0.2f));
    source.stagePlan({{"a", {appA}}, {kSystemOther, {}}});
    source.startBesideRunningLeg();
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    ringBufferReset(ring);
    std::uint64_t cycle = 0;
    // Silence on both lanes keeps the leg waiting, so the next plan arrives before anything was
    // written.
    for (; cycle < 3; ++cycle)
        callAggregate(source, source.aggregateID(), {cycle, kFrames}, {0.0f, 0.0f});
    const auto waiting = source.aggregateID();
    source.applyPlan({{"a", {appA}}, {"b", {appB}}, {kSystemOther, {}}});
    EXPECT_NE(source.aggregateID(), waiting);
    // The waiting aggregate has written nothing that must be carried on, so it is replaced at once
    // and no handover begins.
    EXPECT_FALSE(source.handoverPending());
    EXPECT_EQ(server->aggregateDeviceCount(), 1u);
    EXPECT_EQ(server->processTapCount(), 3u);
    // Now a is heard and b is not. Just three cycles pass, far fewer than the 188 of the half
    // second, so the ring must stay empty.
    for (; cycle < 6; ++cycle)
        callAggregate(source, source.aggregateID(), {cycle, kFrames}, {0.125f, 0.0f, 0.0f});
    EXPECT_EQ(ringBufferAvailableFrames(ring), 0u) << "written before b was heard";
    for (; cycle < 10; ++cycle)
        callAggregate(source, source.aggregateID(), {cycle, kFrames}, {0.125f, 0.25f, 0.0f});
    // Cycles 6 to 9 are written and the held-back ones are not added later: 4 times 128 is 512
    // frames.
    EXPECT_EQ(ringBufferAvailableFrames(ring), 4u * kFrames);
    EXPECT_TRUE(source.newestWrites());
}
