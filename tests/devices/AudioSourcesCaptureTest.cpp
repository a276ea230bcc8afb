/*
 * Checks how the chosen audio source (system audio, a file or an input device) becomes an input
 * source that overrides the engine's own capture, and what the user is told about it. A null
 * result means no override. Otherwise a test can start the source into the ring, call
 * refreshObservedState to pick up what happened, and then read the outcome or the status line. The
 * fixture simulates devices, permissions and main-queue time, so results do not depend on the
 * machine.
 */
#include "devices/AudioSourcesCapture.h"

#include "platform/audio/SimulatedAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/permissions/Permissions.h"
#include "support/AudioFileFixtures.h"
#include "support/ScopedAudioServer.h"
#include "support/StartLeg.h"
#include "support/StubInputSource.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using Outcome = FallbackInputSource::Outcome;
using permissions::PermissionKind;
using permissions::PermissionState;

namespace {

class AudioSourcesCaptureTest : public ::testing::Test {
protected:
    AudioSourcesCaptureTest() {
        // The main queue is shared by the whole process; on virtual time its work waits until a
        // test runs it. Permission states are global as well and are reset on both sides, so no
        // answer carries over between tests.
        platform::dispatch::mainQueue().setScheduler(&time);
        permissions::resetSimulated();
    }
    ~AudioSourcesCaptureTest() override {
        // This body runs before the members are destroyed, so the ring is freed while sources
        // still exists. A test that starts a source therefore stops it before returning.
        ringBufferDestroy(ring);
        permissions::resetSimulated();
        // Detaches the queue from time before that member is destroyed.
        platform::dispatch::mainQueue().setScheduler(nullptr);
    }

    AudioObjectID addDevice(const std::string& uid, std::uint32_t inputs, std::uint32_t outputs) {
        DeviceDescription d;
        d.uid = uid;
        d.inputChannels = inputs;
        d.outputChannels = outputs;
        d.sampleRate = 48000;
        d.sampleRateRanges = {{48000, 48000}};
        return server->addDevice(d);
    }
    static AudioSourcesState fileState(const QString& path, bool loops = true) {
        AudioSourcesState s;
        s.kind = AudioSourceKind::file;
        s.filePath = path;
        s.fileLoops = loops;
        return s;
    }
    static AudioSourcesState inputState(const QString& uid) {
        AudioSourcesState s;
        s.kind = AudioSourceKind::inputDevice;
        s.inputDeviceUID = uid;
        return s;
    }

    platform::dispatch::VirtualTimeScheduler time;
    test::ScopedAudioServer server;
    FrameRing* ring = ringBufferCreate(4096, 2);
    std::vector<CapturePosture> fallbackPostures;
    // Builds the fallback capture and records the posture it was asked for. fallbackPostures is
    // declared above so that it exists before this callback can run and outlives it.
    AudioSourcesCapture sources{[this](CapturePosture posture) {
        fallbackPostures.push_back(posture);
        return std::make_shared<tavrin::test::StubInputSource>(true);
    }};
};

} // namespace

TEST_F(AudioSourcesCaptureTest, SystemAudioNeedsNoOverrideAndDropsEverySource) {
    // The path is not checked at this point: a source and a player come back, and a file that will
    // not open shows up at the start.
    ASSERT_TRUE(sources.inputSource(fileState("/music/a.flac"), CapturePosture::systemTap));
    EXPECT_TRUE(sources.filePlayer());

    // A default state means system audio. Choosing it drops the player made above.
    AudioSourcesState system;
    EXPECT_EQ(sources.inputSource(system, CapturePosture::systemTap), nullptr);
    EXPECT_FALSE(sources.filePlayer());
    EXPECT_FALSE(sources.inputCapture());
    EXPECT_FALSE(sources.current());
    EXPECT_EQ(sources.statusMessage(system, true), std::nullopt);
}

TEST_F(AudioSourcesCaptureTest, TheSameFileKeepsItsPlayerAcrossRebuilds) {
    auto first = sources.inputSource(fileState("/music/a.flac"), CapturePosture::driverLoopback);
    const auto player = sources.filePlayer();
    // Looping is now passed as false, so the transport check below proves that a reused player
    // still takes on the new setting.
    auto second =
        sources.inputSource(fileState("/music/a.flac", false), CapturePosture::driverLoopback);
    EXPECT_NE(first, second) << "each rebuild gets its own fallback wrapper";
    EXPECT_EQ(sources.filePlayer(), player) << "the playback position survives a reroute";
    EXPECT_FALSE(player->transport().loops) << "the loop flag follows the section";

    sources.inputSource(fileState("/music/b.flac"), CapturePosture::driverLoopback);
    EXPECT_NE(sources.filePlayer(), player);

    AudioSourcesState noPath = fileState("");
    // Makes the path absent, not just empty. With no file to play there is no override, and the
    // previous player is let go.
    noPath.filePath.reset();
    EXPECT_EQ(sources.inputSource(noPath, CapturePosture::driverLoopback), nullptr);
    EXPECT_FALSE(sources.filePlayer());
    EXPECT_FALSE(sources.current());
}

TEST_F(AudioSourcesCaptureTest, AFileThatWillNotOpenFallsBackToTheEnginesCaptureAndSaysWhy) {
    auto source =
        sources.inputSource(fileState("/nowhere/missing.wav"), CapturePosture::driverSharedMemory);
    ASSERT_TRUE(source);
    EXPECT_TRUE(fallbackPostures.empty()) << "the fallback is built only when needed";
    // Starting succeeds although the file cannot be opened, because the fallback takes over, built
    // with the posture given to inputSource.
    ASSERT_TRUE(tavrin::test::startLeg(*source, ring));
    EXPECT_EQ(fallbackPostures, std::vector{CapturePosture::driverSharedMemory});

    sources.refreshObservedState();
    ASSERT_TRUE(sources.observedOutcome());
    EXPECT_EQ(sources.observedOutcome()->kind, Outcome::Kind::fallback);
    EXPECT_EQ(sources.statusMessage(fileState("/nowhere/missing.wav"), true),
              "The audio file couldn’t be opened. Capturing system audio instead.");
    source->stop();
}

TEST_F(AudioSourcesCaptureTest, AnInputDeviceIsUsedOnlyWhenItExistsHasInputsAndMayBeHeard) {
    addDevice("mic", 2, 0);
    addDevice("speakers", 0, 2);
    // The device must exist, it must have input channels, and the permission must already be
    // granted. Denied and restricted also raise micAccessDenied; notDetermined does not, as no
    // answer has been given yet.
    const struct {
        const char* uid;
        PermissionState permission;
        bool overrides;
        bool deniedAfter;
    } cases[] = {
        {"mic", PermissionState::authorized, true, false},
        {"nothing-here", PermissionState::authorized, false, false},
        {"speakers", PermissionState::authorized, false, false},
        {"mic", PermissionState::notDetermined, false, false}, // never asks by itself
        {"mic", PermissionState::denied, false, true},
        {"mic", PermissionState::restricted, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        // A new object for each row keeps the denied flag or capture of one row out of the next.
        AudioSourcesCapture fresh([](CapturePosture) { return nullptr; });
        permissions::setState(PermissionKind::microphone, c.permission);
        auto source = fresh.inputSource(inputState(c.uid), CapturePosture::systemTap);
        EXPECT_EQ(source != nullptr, c.overrides);
        EXPECT_EQ(fresh.inputCapture() != nullptr, c.overrides);
        EXPECT_EQ(fresh.micAccessDenied(), c.deniedAfter);
        EXPECT_FALSE(fresh.filePlayer());
    }
}

TEST_F(AudioSourcesCaptureTest, AskingForTheMicrophoneRecordsTheAnswer) {
    // Denied comes first, so the second round also shows that a granted answer clears the flag.
    for (const auto answer : {PermissionState::denied, PermissionState::authorized}) {
        permissions::resetSimulated();
        permissions::setRequestAnswer(PermissionKind::microphone, answer);
        bool done = false;
        sources.ensureMicrophoneAccess([&] { done = true; });
        // Runs the work waiting on the main queue; the completion must have been called by the end
        // of it.
        time.runPending();
        ASSERT_TRUE(done);
        EXPECT_EQ(sources.micAccessDenied(), answer != PermissionState::authorized);
    }
}

TEST_F(AudioSourcesCaptureTest, TheStatusLineFollowsTheEngineAndTheOutcome) {
    addDevice("mic", 2, 0);
    permissions::setState(PermissionKind::microphone, PermissionState::authorized);
    const auto mic = inputState("mic");
    const auto file = fileState("/music/a.flac");

    // With the engine off, the kind of source makes no difference to the text.
    EXPECT_EQ(sources.statusMessage(mic, false), "Turn Tavrin on to hear this source.");
    EXPECT_EQ(sources.statusMessage(file, false), "Turn Tavrin on to hear this source.");
    // The engine is on but no source has been built or observed, so the line reports the fallback.
    EXPECT_EQ(sources.statusMessage(mic, true),
              "Source not available. Capturing system audio instead.");

    auto source = sources.inputSource(mic, CapturePosture::systemTap);
    ASSERT_TRUE(tavrin::test::startLeg(*source, ring));
    sources.refreshObservedState();
    EXPECT_EQ(sources.statusMessage(mic, true),
              "Capturing the input device. System audio is not processed while this source is "
              "active.");
    // The microphone is still what runs. The wording follows the kind in the state passed in,
    // while the outcome comes from the last refresh.
    EXPECT_EQ(sources.statusMessage(file, true),
              "Playing the file through your effects. System audio is not processed while this "
              "source is active.");
    source->stop();
}

TEST_F(AudioSourcesCaptureTest, AFileThatFailsWhilePlayingSaysWhyInTheStatusLine) {
    const auto path = test::freshFolder("sources-fail") / "song.wav";
    // 48000 frames at 48 kHz last one second, so seek(0.5) below aims at the middle.
    test::writeWav(path, test::testSignal(2, 48000, 48000), 48000, test::WavEncoding::pcm16);
    const auto file = fileState(QString::fromStdString(path.string()), false);
    auto source = sources.inputSource(file, CapturePosture::systemTap);
    ASSERT_TRUE(tavrin::test::startLeg(*source, ring));
    auto player = sources.filePlayer();
    player->playPause();
    // Arms the failure before the seek that is to hit it. In the other order the seek would go
    // through and the wait below would find no failure.
    player->failNextSeekForTest();
    player->seek(0.5);
    // Room for 1024 stereo frames, the most that one pass of the loop reads. Draining keeps the
    // 4096-frame ring from filling up while the test waits for the failure to be reported.
    std::vector<float> sink(2 * 1024);
    ASSERT_TRUE(tavrin::test::waitFor([&] {
        if (const auto n = std::min<std::uint32_t>(1024, ringBufferAvailableFrames(ring)))
            ringBufferRead(ring, sink.data(), n);
        return !player->transport().failure.empty();
    }));
    sources.refreshObservedState();
    // The failure replaces the usual text although the source is active. It names the file without
    // its folder and ends with the system's error text.
    EXPECT_EQ(sources.statusMessage(file, true),
              "“song.wav” could not be repositioned: Operation not permitted.");

    // Pressing play again clears the failure, and the usual text returns.
    player->playPause();
    sources.refreshObservedState();
    EXPECT_EQ(sources.statusMessage(file, true),
              "Playing the file through your effects. System audio is not processed while this "
              "source is active.");
    source->stop();
}

TEST_F(AudioSourcesCaptureTest, LevelsReadZeroWithoutAnInputCapture) {
    int notices = 0;
    // Counts changes of the left level. It is 0 already, so the refresh stores 0 again and emits
    // nothing.
    QObject::connect(&sources, &AudioSourcesCapture::inputLevelLeftChanged, [&] { ++notices; });
    sources.refreshObservedState();
    EXPECT_EQ(sources.inputLevelLeft(), 0.0f);
    EXPECT_EQ(sources.inputLevelRight(), 0.0f);
    EXPECT_EQ(notices, 0) << "an equal value is stored without a notice";
}

TEST(AudioSourcesCaptureFileInfoTest, TheNewestPathWinsAndNothingClears) {
    const auto folder = test::freshFolder("sources-info");
    const auto a = folder / "a.wav";
    const auto b = folder / "b.wav";
    // One channel at 16 bits against two at 24, so the values reveal which file an answer came
    // from.
    test::writeWav(a, test::testSignal(1, 4800, 48000), 48000, test::WavEncoding::pcm16);
    test::writeWav(b, test::testSignal(2, 9600, 48000), 48000, test::WavEncoding::pcm24);

    AudioSourcesCapture sources([](CapturePosture) { return nullptr; });
    sources.refreshFileInfo(QString::fromStdString(a.string()));
    sources.refreshFileInfo(QString::fromStdString(b.string()));
    // This test sets no virtual scheduler, so the wait runs in real time. It ends at the first
    // answer shown, and one from a.wav would fail the two checks that follow.
    ASSERT_TRUE(platform::dispatch::waitUntil([&] { return sources.fileInfo().has_value(); },
                                              platform::dispatch::Seconds(30)));
    EXPECT_EQ(sources.fileInfo()->channels, 2);
    EXPECT_EQ(sources.fileInfo()->bitDepth, 24);

    sources.refreshFileInfo(std::nullopt);
    EXPECT_FALSE(sources.fileInfo());

    // An answer for a path given up meanwhile is dropped.
    sources.refreshFileInfo(QString::fromStdString(a.string()));
    sources.refreshFileInfo(std::nullopt);
    // The condition is never met, so this waits the full 0.3 s and gives a late answer time to
    // arrive and be noticed.
    platform::dispatch::waitUntil([] { return false; }, platform::dispatch::Seconds(0.3));
    EXPECT_FALSE(sources.fileInfo());
}
