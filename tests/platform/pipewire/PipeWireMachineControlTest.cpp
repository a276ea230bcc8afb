// Machine control on PipeWire: test clients heard on the sinks' monitors.
#include "platform/audio/pipewire/PipeWireMachineControl.h"

#include "platform/pipewire/PipeWireTestSession.h"
#include "support/WaitFor.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tavrin::platform::audio::pipewire {
namespace {

using test::PipeWireTestSession;
using test::toneAmplitude;
using test::waitFor;

constexpr AudioObjectID kSpeakersDevice = 40;
constexpr AudioObjectID kHeadsetDevice = 41;
constexpr AudioObjectID kMicrophoneDevice = 42;

std::optional<MonitoredNode> lookup(AudioObjectID device) {
    switch (device) {
    case kSpeakersDevice:
        return MonitoredNode{"tavrin-test-speakers", 2, 48000, true};
    case kHeadsetDevice:
        return MonitoredNode{"tavrin-test-headset", 2, 48000, true};
    case kMicrophoneDevice:
        return MonitoredNode{"tavrin-test-microphone", 1, 48000, false};
    default:
        return std::nullopt;
    }
}

/// `seconds` of 500 Hz on the left and 1250 Hz on the right.
TestClientDescription toneClient(double seconds, bool loops, std::string deviceUID = {}) {
    TestClientDescription d;
    d.name = "Tone Player";
    d.loops = loops;
    d.deviceUID = std::move(deviceUID);
    for (std::size_t f = 0; f < std::size_t(test::kSessionRate * seconds); ++f) {
        d.frames.push_back(0.25f *
                           float(std::sin(2 * M_PI * 500 * double(f) / test::kSessionRate)));
        d.frames.push_back(0.25f *
                           float(std::sin(2 * M_PI * 1250 * double(f) / test::kSessionRate)));
    }
    return d;
}

class PipeWireMachineControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = PipeWireTestSession::unavailableReason(); !reason.empty())
            GTEST_SKIP() << "SKIP: " << reason;
        session_ = std::make_unique<PipeWireTestSession>();
        ASSERT_NE(session_->core, nullptr);
        control_ = std::make_unique<
            PipeWireMachineControl>(session_->loop, session_->core, &lookup, [] {
            return std::vector<AudioObjectID>{kSpeakersDevice, kHeadsetDevice, kMicrophoneDevice};
        });
    }
    void TearDown() override { control_.reset(); }

    /// Half a second of what reached the device, from a quarter second after now.
    /// A stretch a dropout of the busy machine broke is heard again.
    std::vector<float> listen(AudioObjectID device) {
        std::vector<float> heard;
        for (int attempt = 0; attempt < 5; ++attempt) {
            control_->takeMonitoredFrames(device);
            const auto start = control_->monitoredFrameCount(device);
            EXPECT_TRUE(waitFor([&] {
                return control_->monitoredFrameCount(device) >=
                       start + std::size_t(test::kSessionRate) * 3 / 4;
            }));
            control_->takeMonitoredFrames(device, std::size_t(test::kSessionRate) / 4);
            heard = control_->takeMonitoredFrames(device, std::size_t(test::kSessionRate) / 2);
            if (!test::brokenByDropout(heard, 2))
                break;
        }
        return heard;
    }

    std::unique_ptr<PipeWireTestSession> session_;
    std::unique_ptr<PipeWireMachineControl> control_;
};

TEST_F(PipeWireMachineControlTest, ATestClientOnTheDefaultIsHeardOnTheSpeakersOnly) {
    ASSERT_TRUE(control_->monitorOutput(kSpeakersDevice));
    ASSERT_TRUE(control_->monitorOutput(kHeadsetDevice));
    EXPECT_EQ(control_->monitoredChannels(kSpeakersDevice), 2u);
    const auto client = control_->playTestClient(toneClient(1, true));
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(control_->testClientIsPlaying(client));
    EXPECT_TRUE(waitFor([] {
        return std::system("pw-dump | grep -q '\"application.name\": \"Tone Player\"'") == 0;
    })) << "the client's node does not carry its name";

    const auto speakers = listen(kSpeakersDevice);
    EXPECT_NEAR(toneAmplitude(speakers, 2, 0, 500, test::kSessionRate), 0.25, 0.03);
    EXPECT_NEAR(toneAmplitude(speakers, 2, 1, 1250, test::kSessionRate), 0.25, 0.03);
    const auto headset = listen(kHeadsetDevice);
    EXPECT_LT(toneAmplitude(headset, 2, 0, 500, test::kSessionRate), 0.01);
    EXPECT_LT(toneAmplitude(headset, 2, 1, 1250, test::kSessionRate), 0.01);

    EXPECT_TRUE(control_->stopTestClient(client));
    EXPECT_FALSE(control_->stopTestClient(client));
    EXPECT_FALSE(control_->testClientIsPlaying(client));
    const auto after = listen(kSpeakersDevice);
    EXPECT_LT(toneAmplitude(after, 2, 0, 500, test::kSessionRate), 0.01) << "the client plays on";
}

TEST_F(PipeWireMachineControlTest, ATestClientForANamedOutputPlaysThere) {
    ASSERT_TRUE(control_->monitorOutput(kHeadsetDevice));
    const auto client = control_->playTestClient(toneClient(1, true, "tavrin-test-headset"));
    ASSERT_NE(client, 0u);
    const auto headset = listen(kHeadsetDevice);
    EXPECT_NEAR(toneAmplitude(headset, 2, 0, 500, test::kSessionRate), 0.25, 0.03);
    EXPECT_NEAR(toneAmplitude(headset, 2, 1, 1250, test::kSessionRate), 0.25, 0.03);
}

TEST_F(PipeWireMachineControlTest, AOneShotClientEndsByItself) {
    const auto client = control_->playTestClient(toneClient(0.2, false));
    ASSERT_NE(client, 0u);
    EXPECT_TRUE(waitFor([&] { return !control_->testClientIsPlaying(client); }));
}

TEST_F(PipeWireMachineControlTest, RefusesWhatItCannotHearOrPlay) {
    EXPECT_FALSE(control_->monitorOutput(kMicrophoneDevice));
    EXPECT_FALSE(control_->monitorOutput(99));
    EXPECT_EQ(control_->monitoredChannels(kMicrophoneDevice), 0u);
    EXPECT_TRUE(control_->takeMonitoredFrames(99).empty());
    EXPECT_EQ(control_->playTestClient(TestClientDescription{}), 0u) << "no frames";
    EXPECT_TRUE(control_->pausePlayingClients().empty());
    EXPECT_TRUE(control_->isLive());
    EXPECT_EQ(control_->clientVisibleDeviceIDs().size(), 3u);
}

} // namespace
} // namespace tavrin::platform::audio::pipewire
