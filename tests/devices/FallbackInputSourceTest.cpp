#include "devices/FallbackInputSource.h"

#include "devices/InputDeviceCaptureSource.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"
#include "support/StubInputSource.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
using Outcome = FallbackInputSource::Outcome;

namespace {

using StubSource = tavrin::test::StubInputSource;

} // namespace

TEST(FallbackInputSourceTest, PrefersThePrimaryAndSaysWhyItFellBack) {
    const char* reason = "The input device couldn’t start. Capturing system audio instead.";
    const struct {
        bool primaryStarts;
        bool fallbackStarts;
        bool started;
        Outcome outcome;
        int factoryCalls;
    } cases[] = {
        {true, true, true, {Outcome::Kind::primary, {}}, 0},
        {false, true, true, {Outcome::Kind::fallback, reason}, 1},
        {false, false, false, {Outcome::Kind::idle, {}}, 1},
    };
    for (const auto& c : cases) {
        auto primary = std::make_shared<StubSource>(c.primaryStarts);
        std::shared_ptr<StubSource> fallback;
        int calls = 0;
        FallbackInputSource source(primary, reason, [&] {
            ++calls;
            fallback = std::make_shared<StubSource>(c.fallbackStarts);
            return fallback;
        });
        EXPECT_EQ(tavrin::test::startLeg(source, nullptr), c.started);
        EXPECT_EQ(source.outcome(), c.outcome);
        EXPECT_EQ(calls, c.factoryCalls);
        source.stop();
        EXPECT_EQ(source.outcome().kind, Outcome::Kind::idle);
        if (c.started) {
            EXPECT_EQ((c.primaryStarts ? primary : fallback)->stops, 1);
        }
    }
}

// The bridge asks before the start whether the leg runs ahead of it (a file player does):
// a leg that does keeps what it writes first. Before the start the primary answers, as it
// is tried first; once a fallback took over, the fallback.
TEST(FallbackInputSourceTest, SaysBeforeItStartsWhetherTheLegRunsAhead) {
    const struct {
        const char* what;
        bool primaryAhead;
        bool primaryStarts;
        bool before;
        bool after;
    } cases[] = {
        {"a file player that starts", true, true, true, true},
        {"a file player that fails, capture instead", true, false, true, false},
        {"a capture leg", false, true, false, false},
    };
    for (const auto& c : cases) {
        auto primary = std::make_shared<StubSource>(c.primaryStarts);
        primary->ahead = c.primaryAhead;
        FallbackInputSource source(primary, "", [] { return std::make_shared<StubSource>(true); });
        EXPECT_EQ(source.runsAhead(), c.before) << c.what;
        EXPECT_TRUE(tavrin::test::startLeg(source, nullptr)) << c.what;
        EXPECT_EQ(source.runsAhead(), c.after) << c.what;
        source.stop();
    }
}

namespace {

class InputDeviceCaptureSourceTest : public ::testing::Test {
protected:
    AudioObjectID addInput(double rate, std::uint32_t channels = 2) {
        DeviceDescription d;
        d.uid = "mic" + std::to_string(++count);
        d.inputChannels = channels;
        d.outputChannels = channels == 0 ? 2 : 0;
        d.sampleRate = rate;
        d.sampleRateRanges = {{44100, 44100}, {48000, 48000}};
        return server->addDevice(d);
    }
    InputDeviceCaptureSourceTest() { platform::dispatch::mainQueue().setScheduler(&time); }
    ~InputDeviceCaptureSourceTest() override {
        ringBufferDestroy(ring);
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }
    platform::dispatch::VirtualTimeScheduler time;
    test::ScopedAudioServer server;
    int count = 0;
    FrameRing* ring = ringBufferCreate(4096, 2);
};

} // namespace

TEST_F(InputDeviceCaptureSourceTest, RunsTheDeviceAtTheChainRate) {
    const auto near = addInput(48000.3);
    InputDeviceCaptureSource source(near, InputChannelMode::monoMix);
    ASSERT_TRUE(tavrin::test::startLeg(source, ring));
    EXPECT_EQ(server->propertyWriteCount(near, kPropertyNominalSampleRate, kScopeGlobal), 0u);
    ASSERT_TRUE(source.inner());
    EXPECT_TRUE(source.inner()->publishesLevels());
    source.stop();
    EXPECT_FALSE(source.inner());

    const auto other = addInput(44100);
    InputDeviceCaptureSource switched(other, InputChannelMode::stereo);
    ASSERT_TRUE(tavrin::test::startLeg(switched, ring));
    switched.stop();
}

TEST_F(InputDeviceCaptureSourceTest, RefusesDevicesThatCannotFeedTheChain) {
    platform::log::CapturingSink sink;
    const auto output = addInput(48000, 0);
    InputDeviceCaptureSource none(output, InputChannelMode::stereo);
    EXPECT_FALSE(tavrin::test::startLeg(none, ring));
    EXPECT_TRUE(sink.contains("sources-input", "Sources: device " + std::to_string(output) +
                                                   " has no input channels"));

    const auto stuck = addInput(44100);
    server->refuseSampleRate(stuck, 48000);
    InputDeviceCaptureSource refusing(stuck, InputChannelMode::stereo);
    std::optional<bool> answer;
    refusing.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
    EXPECT_FALSE(answer) << "the rate is awaited on the main queue, not slept for";
    time.advance(std::chrono::milliseconds(230));
    EXPECT_FALSE(answer);
    time.advance(std::chrono::milliseconds(20));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(sink.contains("sources-input",
                              "Sources: input device won't run 48000.000000 Hz; refusing "
                              "(fallback engages)"));

    const auto unreadable = addInput(44100);
    server->failPropertyReads(unreadable, kPropertyNominalSampleRate, kScopeGlobal);
    InputDeviceCaptureSource asItRuns(unreadable, InputChannelMode::stereo);
    EXPECT_TRUE(tavrin::test::startLeg(asItRuns, ring)) << "started at whatever rate it runs";
    asItRuns.stop();
}

TEST_F(InputDeviceCaptureSourceTest, ADeviceThatSettlesLateStartsOnceItRunsTheChainRate) {
    const auto slow = addInput(44100);
    server->refuseSampleRate(slow, 48000); // the write goes nowhere; the hardware moves later
    InputDeviceCaptureSource source(slow, InputChannelMode::stereo);
    std::optional<bool> answer;
    source.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
    EXPECT_FALSE(answer);
    time.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(answer);
    server->forcePropertyValue(slow, {kPropertyNominalSampleRate, kScopeGlobal, kElementMain},
                               PropertyValue::f64(48000));
    time.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(answer, true);
    EXPECT_TRUE(source.inner());
    source.stop();

    InputDeviceCaptureSource abandoned(addInput(44100), InputChannelMode::stereo);
    server->refuseSampleRate(server->deviceIDs().back(), 48000);
    answer.reset();
    abandoned.startAsync(ring, 48000, 2, [&](bool started) { answer = started; });
    abandoned.stop();
    time.advance(std::chrono::seconds(1));
    EXPECT_FALSE(answer) << "a stopped leg never answers";
}
