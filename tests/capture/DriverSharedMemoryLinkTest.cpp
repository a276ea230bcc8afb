/*
 * These tests drive the link between the program and its audio plug-in against a simulated audio
 * server. A handshake writes a fresh token to a device property, opens the shared region named
 * after it and then removes the name, while the settings hold the pending token so that a later
 * sweep can clean up. The capture source builds on that handshake and runs a feeder that copies
 * frames from the region into a FrameRing owned by the test. Tests with a feeder wait in real time
 * and tick the device themselves, whereas the handshake timing tests run the main queue on virtual
 * time.
 */
#include "capture/DriverSharedMemoryLink.h"

#include "capture/DriverSharedMemoryCaptureSource.h"
#include "engine/realtime/FrameRing.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
using State = DriverSharedMemoryLink::State;
using Failure = DriverSharedMemoryLink::Failure;

namespace {

// Gives each test a server with the plug-in installed and settings without a pending token. The
// plug-in has to be installed before its UID is looked up, and a leftover token would upset the
// later checks that the key is absent.
class DriverSharedMemoryLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        server->installPlugin();
        device = server->deviceID(kPluginDeviceUID);
        defaults = DriverSharedMemoryLink::standardDefaults();
        defaults->remove(DriverSharedMemoryLink::kPendingTokenKey);
    }

    State reported() const { return DriverSharedMemoryLink::state(device).value(); }

    // A handshake whose answers are all there: it finishes within begin().
    DriverSharedMemoryLink::Result linkNow(std::optional<AudioObjectID> target) {
        std::optional<DriverSharedMemoryLink::Result> result;
        DriverSharedMemoryLink::Handshake handshake(
            target, defaults, [&](DriverSharedMemoryLink::Result r) { result = std::move(r); });
        handshake.begin();
        EXPECT_TRUE(result) << "the handshake is still waiting";
        return result.value_or(Failure{});
    }

    test::ScopedAudioServer server;
    AudioObjectID device = 0;
    std::shared_ptr<QSettings> defaults;
};

} // namespace

// A valid token is exactly 16 lowercase hex digits. The bad ones each break one rule: the path and
// the run of z have the right length but wrong characters, two others have 15 and 17 digits, one
// ends in a capital F and one is empty. Rejecting the path matters because the token becomes part
// of a region name.
TEST(DriverSharedMemoryLinkNames, TokensAreFreshLowercaseHexAndOnlyThoseNameARegion) {
    const auto a = DriverSharedMemoryLink::makeToken();
    const auto b = DriverSharedMemoryLink::makeToken();
    EXPECT_NE(a, b);
    EXPECT_EQ(DriverSharedMemoryLink::regionName(a), "/tavrin." + a);
    for (const char* bad : {"../../etc/passwd", "zzzzzzzzzzzzzzzz", "0123456789abcde",
                            "0123456789abcdef0", "0123456789abcdeF", ""})
        EXPECT_FALSE(DriverSharedMemoryLink::regionName(bad)) << bad;
}

// The words are case sensitive, so "On" is unknown and keeps its text for reporting. Anything
// starting with "error:" stays an error even when its number cannot be read, and the code is then
// 0. One leading plus is accepted, but a plus followed by a minus is not a number.
TEST(DriverSharedMemoryLinkNames, PropertyTextParsesExactly) {
    const struct {
        const char* text;
        State state;
    } cases[] = {
        {"off", {State::Kind::off, 0, {}}},         {"linked", {State::Kind::linked, 0, {}}},
        {"on", {State::Kind::on, 0, {}}},           {"error:7", {State::Kind::error, 7, {}}},
        {"error:-3", {State::Kind::error, -3, {}}}, {"error:", {State::Kind::error, 0, {}}},
        {"error:x", {State::Kind::error, 0, {}}},   {"On", {State::Kind::unknown, 0, "On"}},
        {"error:+7", {State::Kind::error, 7, {}}},  {"error:+-7", {State::Kind::error, 0, {}}},
        {"error:+", {State::Kind::error, 0, {}}}};
    for (const auto& c : cases)
        EXPECT_EQ(State::parse(c.text), c.state) << c.text;
}

TEST_F(DriverSharedMemoryLinkTest, LinksUnlinksTheNameAndClosesBackToOff) {
    auto result = linkNow(device);
    ASSERT_TRUE(std::holds_alternative<DriverSharedMemoryLink::Session>(result));
    const auto session = std::get<DriverSharedMemoryLink::Session>(result);
    EXPECT_EQ(reported().kind, State::Kind::on);
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
    // Removing a shared memory name does not end existing mappings, so the reader still works
    // below while nobody new can open the region. It also means that a crash from here on leaves
    // no name behind.
    EXPECT_FALSE(driverRegionExists(("/tavrin." + session.token).c_str()))
        << "nobody can open the region by name any more";
    EXPECT_EQ(driverRegionChannelCount(session.reader), 2u);
    DriverSharedMemoryLink::close(session.reader, device, *defaults);
    EXPECT_EQ(reported().kind, State::Kind::off);
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
}

// The two refusals are kept apart: no device at all, and a device that lacks the link property.
// Both come before a token is stored, so there is nothing for a later sweep to clean up.
TEST_F(DriverSharedMemoryLinkTest, MissingDeviceOrPropertyWritesNothing) {
    auto none = linkNow(std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Failure>(none));
    EXPECT_EQ(std::get<Failure>(none).kind, Failure::Kind::driverMissing);
    const auto speakers = server->addDevice([] {
        DeviceDescription d;
        d.uid = "speakers";
        d.outputChannels = 2;
        return d;
    }());
    auto unsupported = linkNow(speakers);
    ASSERT_TRUE(std::holds_alternative<Failure>(unsupported));
    EXPECT_EQ(std::get<Failure>(unsupported).kind, Failure::Kind::propertyUnsupported);
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
}

TEST_F(DriverSharedMemoryLinkTest, SweepRemovesAStaleNameAndOnlyTheKeyForAMalformedToken) {
    // A standing export whose name a crash left behind.
    const std::string token = DriverSharedMemoryLink::makeToken();
    // Writing the token straight to the property makes the plug-in export a region without a
    // handshake on this side, so nothing removes the name. Together with the stored key this is
    // the state a crash in mid-link leaves.
    ASSERT_EQ(server->setProperty(device, {kPropertySharedMemoryLink, kScopeGlobal, kElementMain},
                                  PropertyValue::string(token)),
              kStatusOK);
    const std::string name = "/tavrin." + token;
    ASSERT_TRUE(driverRegionExists(name.c_str()));
    defaults->setValue(DriverSharedMemoryLink::kPendingTokenKey, QString::fromStdString(token));
    DriverSharedMemoryLink::clearStandingExport(device, *defaults);
    EXPECT_EQ(reported().kind, State::Kind::off);
    EXPECT_FALSE(driverRegionExists(name.c_str()));
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));

    // A malformed token yields no region name, so there is nothing to unlink. The key must go all
    // the same, or every later sweep would meet it again.
    defaults->setValue(DriverSharedMemoryLink::kPendingTokenKey, "../../etc/passwd");
    DriverSharedMemoryLink::clearStandingExport(device, *defaults);
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
}

// Stop is called both before any start and after a refused one, and must cope with having neither
// a feeder nor a session. A leg without a link must not claim that it may idle, since its silence
// says nothing about whether audio is playing.
TEST_F(DriverSharedMemoryLinkTest, CaptureSourceWithoutDeviceRefusesAndStopsHarmlessly) {
    FrameRing* ring = ringBufferCreate(4096, 2);
    DriverSharedMemoryCaptureSource source(std::nullopt, defaults);
    source.stop(); // never started
    EXPECT_FALSE(tavrin::test::startLeg(source, ring));
    ASSERT_TRUE(source.lastFailure());
    EXPECT_EQ(source.lastFailure()->kind, Failure::Kind::driverMissing);
    EXPECT_FALSE(source.hasFeeder());
    EXPECT_FALSE(source.mayIdleWhenSilent());
    source.stop();
    ringBufferDestroy(ring);
}

TEST_F(DriverSharedMemoryLinkTest, CaptureSourceFeedsTheRingAndLinksAgainAfterStop) {
    ClientDescription c;
    c.deviceUID = kPluginDeviceUID;
    c.amplitude = 0.5f;
    server->addClient(c);
    FrameRing* ring = ringBufferCreate(32768, 2);
    // The second round uses a new source on the same device, so it passes only if stopping the
    // first returned the plug-in to a state in which it can be linked again.
    for (int round = 0; round < 2; ++round) {
        DriverSharedMemoryCaptureSource source(device, defaults);
        ASSERT_TRUE(tavrin::test::startLeg(source, ring));
        EXPECT_TRUE(source.stats().isLinked);
        // The feeder starts at the writer's position: keep the device playing meanwhile.
        ASSERT_TRUE(platform::dispatch::waitUntil(
            [&] {
                // The predicate does the device's work: each time it is polled, one cycle runs,
                // until 5120 frames are in the ring. With no ticks the writer would stand still
                // and the wait would run into its limit.
                server->tick(device, 1);
                return ringBufferAvailableFrames(ring) >= 512 * 10;
            },
            std::chrono::seconds(30)));
        source.stop();
        // The second stop finds nothing left to close and must change nothing.
        source.stop();
        EXPECT_EQ(reported().kind, State::Kind::off);
        EXPECT_FALSE(source.stats().isLinked);
        EXPECT_FALSE(source.stats().producerIsRunning);
        EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
        // Frames left from this round would satisfy the next round's wait before its feeder had
        // delivered anything. The reset comes after stop, when the feeder no longer writes to the
        // ring.
        ringBufferReset(ring);
    }
    ringBufferDestroy(ring);
}

// A linked source with no producer may idle, because its silence is genuine. Once the export is
// withdrawn the silence only means a dead link, so the permission has to lapse. An empty string
// written to the property is what ends the export here.
TEST_F(DriverSharedMemoryLinkTest, IdleSourceKeepsItsDormancyUntilTheExportGoesAway) {
    FrameRing* ring = ringBufferCreate(32768, 2);
    DriverSharedMemoryCaptureSource source(device, defaults);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_TRUE(source.mayIdleWhenSilent()) << "nothing plays into the plug-in";
    // The plug-in stops exporting behind the source's back.
    ASSERT_EQ(server->setProperty(device, {kPropertySharedMemoryLink, kScopeGlobal, kElementMain},
                                  PropertyValue::string("")),
              kStatusOK);
    // The source finds out by itself some time after the write, so the change is waited for rather
    // than checked at once.
    EXPECT_TRUE(platform::dispatch::waitUntil([&] { return !source.mayIdleWhenSilent(); },
                                              std::chrono::seconds(30)));
    EXPECT_FALSE(source.stats().isLinked);
    source.stop();
    ringBufferDestroy(ring);
}

// The feeder remembers the rate it first sees, here 48000 Hz, and compares later rates with it.
// Offsets of 0.5 Hz either way pass, 2 Hz is reported, and the larger jumps that follow add no
// further report in the same run.
TEST_F(DriverSharedMemoryLinkTest, ARetunedProducerIsReportedOnceAndOnlyPastOneHertz) {
    ClientDescription c;
    c.deviceUID = kPluginDeviceUID;
    server->addClient(c);
    FrameRing* ring = ringBufferCreate(32768, 2);
    platform::log::CapturingSink log;
    DriverSharedMemoryCaptureSource source(device, defaults);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    // The producer runs from its first cycle; the feeder takes its rate as the anchor.
    ASSERT_EQ(server->tick(device, 1), kStatusOK);
    ASSERT_TRUE(platform::dispatch::waitUntil([&] { return source.stats().producerIsRunning; },
                                              std::chrono::seconds(30)));
    // Sets the region's rate and waits until the source shows that very value, so that the feeder
    // has examined one rate before the next replaces it. A failed assertion in here leaves only
    // the lambda, not the test.
    const auto seen = [&](double rate) {
        ASSERT_TRUE(server->setRegionSampleRate(rate));
        // The rate is published after the pass that checked it.
        ASSERT_TRUE(platform::dispatch::waitUntil([&] { return source.stats().sampleRate == rate; },
                                                  std::chrono::seconds(30)));
    };
    // Counts entries by level and category, so any other fault from this category would also upset
    // the expected totals.
    const auto faults = [&] {
        std::size_t n = 0;
        for (const auto& e : log.entries())
            n += e.level == platform::log::Level::fault && e.category == "driver-shm";
        return n;
    };
    seen(48000.5);
    seen(47999.5);
    EXPECT_EQ(faults(), 0u) << "half a hertz is no divergence";
    seen(48002);
    // The feeder only notes it; the main-queue monitor logs it.
    ASSERT_TRUE(
        platform::dispatch::waitUntil([&] { return faults() == 1; }, std::chrono::seconds(30)));
    // A difference of 2 Hz in 48000 is about 0.004 percent, which one decimal place prints as 0.0.
    EXPECT_TRUE(log.contains(
        "driver-shm",
        "driver-shm: capture rate diverged — producer now 48002.000000 Hz vs the bridge's "
        "48000.000000 Hz. The ρ_base = 1 bridge starves ~0.0% of every callback (continuous "
        "clicks). A source app retuned the Tavrin device to its content rate."));
    seen(44100);
    seen(48000);
    seen(96000);
    EXPECT_EQ(faults(), 1u) << "reported once per feeder run";
    EXPECT_TRUE(source.stats().isLinked) << "capture goes on";
    source.stop();
    ringBufferDestroy(ring);
}

namespace {

// The main queue on virtual time: nothing waits for real time, and a handshake that
// sleeps instead of waiting on the queue would show.
class DriverSharedMemoryHandshakeTest : public DriverSharedMemoryLinkTest {
protected:
    // The queue gets the scheduler before a test body runs and loses it in the destructor body,
    // which executes before the member is destroyed. The queue is therefore never left pointing at
    // a dead scheduler.
    DriverSharedMemoryHandshakeTest() { platform::dispatch::mainQueue().setScheduler(&time); }
    ~DriverSharedMemoryHandshakeTest() override {
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }
    platform::dispatch::VirtualTimeScheduler time;
};

} // namespace

TEST_F(DriverSharedMemoryHandshakeTest, ASlowPluginIsAwaitedOnTheMainQueueWithoutBlocking) {
    server->holdSharedMemoryAnswers(true);
    std::optional<DriverSharedMemoryLink::Result> result;
    DriverSharedMemoryLink::Handshake handshake(
        device, defaults, [&](DriverSharedMemoryLink::Result r) { result = std::move(r); });
    handshake.begin();
    EXPECT_FALSE(result) << "begin() returns while the plug-in has not answered";
    // This is still inside the two seconds that a handshake waits, so neither success nor failure
    // may be reported yet.
    time.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(result);
    server->holdSharedMemoryAnswers(false); // "linked"; "on" is held by nobody now
    // Ten milliseconds are enough for the waiting handshake to look again and finish, which bounds
    // how late it notices an answer.
    time.advance(std::chrono::milliseconds(10));
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<DriverSharedMemoryLink::Session>(*result));
    EXPECT_EQ(reported().kind, State::Kind::on);
    const auto session = std::get<DriverSharedMemoryLink::Session>(*result);
    // A finished handshake hands the session over, so the test has to close it to bring the
    // plug-in back to off.
    DriverSharedMemoryLink::close(session.reader, device, *defaults);
}

TEST_F(DriverSharedMemoryHandshakeTest, APluginThatNeverAnswersFailsAfterTwoSecondsAndIsCleared) {
    server->holdSharedMemoryAnswers(true);
    std::optional<DriverSharedMemoryLink::Result> result;
    DriverSharedMemoryLink::Handshake handshake(
        device, defaults, [&](DriverSharedMemoryLink::Result r) { result = std::move(r); });
    handshake.begin();
    // The limit is bracketed: nothing at 1990 ms, a failure by 2010 ms.
    time.advance(std::chrono::milliseconds(1990));
    EXPECT_FALSE(result);
    time.advance(std::chrono::milliseconds(20));
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<Failure>(*result));
    EXPECT_EQ(std::get<Failure>(*result).kind, Failure::Kind::neverLinked);
    // The plug-in may answer again before its state is read, so the check sees what the failed
    // handshake left behind. The region, the property and the stored token must all have been
    // cleared.
    server->holdSharedMemoryAnswers(false);
    EXPECT_EQ(reported().kind, State::Kind::off);
    EXPECT_EQ(server->sharedMemoryRegionName(), "");
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
}

TEST_F(DriverSharedMemoryHandshakeTest, StoppingTheLegWhileItLinksUndoesTheHandshake) {
    server->holdSharedMemoryAnswers(true);
    FrameRing* ring = ringBufferCreate(32768, 2);
    DriverSharedMemoryCaptureSource source(device, defaults);
    bool answered = false;
    // The callback ignores its argument, because after a stop any answer is wrong, whether success
    // or failure.
    source.startAsync(ring, 48000, 2, [&](bool) { answered = true; });
    EXPECT_TRUE(source.isLinking());
    source.stop();
    server->holdSharedMemoryAnswers(false);
    // Three seconds go past the two-second limit, so both a late success and a late timeout would
    // have had time to show up after the plug-in was released.
    time.advance(std::chrono::seconds(3));
    EXPECT_FALSE(answered) << "an abandoned start never answers";
    EXPECT_FALSE(source.hasFeeder());
    EXPECT_EQ(reported().kind, State::Kind::off);
    EXPECT_EQ(server->sharedMemoryRegionName(), "");
    EXPECT_FALSE(defaults->contains(DriverSharedMemoryLink::kPendingTokenKey));
    ringBufferDestroy(ring);
}

// Touching a mapped page beyond the end of a shrunken object raises SIGBUS, which by default kills
// the process. The feeder has to turn that into the end of its own run, with the link reported as
// down.
TEST_F(DriverSharedMemoryLinkTest, ARegionShrunkUnderTheFeederEndsTheFeedNotTheProcess) {
    ClientDescription c;
    c.deviceUID = kPluginDeviceUID;
    server->addClient(c);
    FrameRing* ring = ringBufferCreate(32768, 2);
    platform::log::CapturingSink log;
    DriverSharedMemoryCaptureSource source(device, defaults);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    // Waiting for the first delivered frames makes sure the feeder is already reading when the
    // region shrinks under it.
    ASSERT_TRUE(platform::dispatch::waitUntil(
        [&] {
            server->tick(device, 1);
            return source.stats().framesDelivered > 0;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(server->shrinkRegion());
    // The writer keeps publishing positions, so the feeder keeps finding frames to read.
    ASSERT_TRUE(platform::dispatch::waitUntil(
        [&] {
            server->tick(device, 1);
            return !source.stats().isLinked;
        },
        std::chrono::seconds(30)));
    // The log line has its own wait, because the link going down does not prove that the message
    // has been written yet.
    EXPECT_TRUE(platform::dispatch::waitUntil(
        [&] {
            return log.contains("driver-shm", "driver-shm: the export shrank below its mapped "
                                              "size — capture stopped so the watchdog can recover");
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(source.mayIdleWhenSilent());
    source.stop();
    ringBufferDestroy(ring);
}
