// The engine on the private session: what its inputs (the microphone, an audio file, the
// measurement sweep) bring to the speakers, what a recording of its output holds, and a
// room measurement through a loop from the speakers back into the microphone.
#include "audioengine/AudioEngine.h"
#include "devices/FilePlayerSource.h"
#include "devices/InputDeviceCaptureSource.h"
#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/FrameRing.h"
#include "features/measurement/RoomMeasurement.h"
#include "features/measurement/SweepBreak.h"
#include "features/measurement/SweepPlaybackSource.h"
#include "features/recording/RecordingEngine.h"
#include "platform/audio/pipewire/PipeWireAudioServer.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/pipewire/PipeWirePlayers.h"
#include "platform/pipewire/PipeWireServerTest.h"
#include "platform/pipewire/PipeWireTestSession.h"
#include "platform/pipewire/ReferencePath.h"
#include "support/WaitFor.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using namespace platform::audio;
using platform::audio::pipewire::PipeWireAudioServer;
using platform::dispatch::waitUntil;
namespace rm = RoomMeasurement;

constexpr double kRate = test::kSessionRate;

std::vector<float> twoTones(double left, double right, float amplitude, double seconds) {
    std::vector<float> frames;
    const auto n = std::size_t(seconds * kRate);
    for (std::size_t f = 0; f < n; ++f) {
        frames.push_back(amplitude * float(std::sin(2 * M_PI * left * double(f) / kRate)));
        frames.push_back(amplitude * float(std::sin(2 * M_PI * right * double(f) / kRate)));
    }
    return frames;
}

/// The level of the tone at exactly `frequency`: a file through the engine plays at its own
/// pitch (half a second of 1 kHz played 0.2 % fast reads near nothing here).
double toneAt(const std::vector<float>& heard, std::uint32_t channel, double frequency) {
    return test::exactToneAmplitude(heard, 2, channel, frequency, kRate);
}

/// The level of a tone near `frequency` (within 0.5 %), for what runs on a clock of its own
/// (the microphone, another client's playback), which the graph follows with a small trim.
double toneNear(const std::vector<float>& heard, std::uint32_t channel, double frequency) {
    double best = 0;
    for (double f = frequency * 0.995; f <= frequency * 1.005; f += frequency * 0.0002)
        best = std::max(best, toneAt(heard, channel, f));
    return best;
}

double dB(double amplitude) {
    return 20 * std::log10(std::max(amplitude, 1e-9));
}

/// Links another program's left channel into the (mono) microphone by hand: the session
/// manager links no player to a source, as no desktop links an application into a
/// microphone.
bool linkIntoMicrophone(const std::string& playerNode) {
    const std::string command = "pw-link " + playerNode + ":output_FL " + test::kMicrophoneNode +
                                ":input_MONO >/dev/null 2>&1";
    return test::waitFor([&] { return std::system(command.c_str()) == 0; });
}

class PipeWireEngineTest : public test::PipeWireServerTest {
protected:
    void SetUp() override {
        PipeWireServerTest::SetUp();
        if (notReady())
            return;
        installServer();
        ASSERT_TRUE(folder_.isValid());
    }
    void TearDown() override {
        engine_.reset();
        PipeWireServerTest::TearDown();
    }

    MachineControl& machine() { return server_->machineControl(); }
    std::string path(const char* name) const { return (folder_.path() + "/" + name).toStdString(); }

    /// Starts the engine's bridge from `input` to the speakers; `unprocessed` empties the
    /// chain (as a measurement does through the compare switch).
    void startEngine(AudioEngine::InputFactory input, bool unprocessed) {
        engine_ = std::make_unique<AudioEngine>();
        if (unprocessed) {
            for (std::uint8_t slot = 0; slot < 11; ++slot)
                engine_->chain().setSlot(nullptr, slot);
            engine_->chain().rebuildRealtimeNodes();
        }
        std::optional<bool> started;
        engine_->startDirectBridge(speakers_, std::move(input), 2, false, kRate,
                                   [&](bool ok) { started = ok; });
        ASSERT_TRUE(
            waitUntil([&] { return started.has_value(); }, platform::dispatch::Seconds(30)));
        ASSERT_TRUE(*started) << "the engine did not start on the speakers";
    }

    std::unique_ptr<AudioEngine> engine_;
    QTemporaryDir folder_;
};

// Each of the engine's inputs brings its sound to the speakers, unchanged, on both
// channels: the microphone (a mono source another client plays into) and a file.
TEST_F(PipeWireEngineTest, TheMicrophoneAndAFileReachTheSpeakersThroughTheEngine) {
    struct Case {
        const char* input;
        double left, right; // the tones each channel must carry
        double level;
    };
    const std::string file = path("tones.wav");
    test::writeStereoWav(file, twoTones(200, 1000, 0.25f, 2.0), std::uint32_t(kRate));

    for (const Case& c : {Case{"microphone", 440, 440, 0.2}, Case{"file", 200, 1000, 0.25}}) {
        SCOPED_TRACE(c.input);
        std::shared_ptr<FilePlayerSource> player;
        AudioEngine::InputFactory input;
        TestClientID talker = 0;
        if (std::string(c.input) == "microphone") {
            // Someone talks into the microphone: a test client played into it.
            TestClientDescription voice;
            voice.name = "Talker";
            voice.loops = true;
            voice.deviceUID = test::kMicrophoneNode;
            voice.frames = twoTones(440, 440, 0.2f, 1.0);
            talker = machine().playTestClient(voice);
            ASSERT_NE(talker, 0u);
            input = [this] {
                return std::make_shared<InputDeviceCaptureSource>(microphone_,
                                                                  InputChannelMode::stereo);
            };
        } else {
            player = std::make_shared<FilePlayerSource>(file, true);
            input = [player] {
                return player;
            };
        }
        ASSERT_TRUE(machine().monitorOutput(speakers_));
        startEngine(input, true);
        // A file starts paused, as the sources page shows it.
        if (player)
            player->playPause();
        const auto heard = test::hearOnceSounding(machine(), speakers_, 24000);
        const auto level = player ? toneAt : toneNear;
        EXPECT_NEAR(dB(level(heard, 0, c.left)), dB(c.level), 0.5);
        EXPECT_NEAR(dB(level(heard, 1, c.right)), dB(c.level), 0.5);
        engine_->stop();
        engine_.reset();
        if (talker != 0)
            machine().stopTestClient(talker);
    }
}

// The recording holds the processed output: played back on its own, it sounds as the
// speakers did while it was made, on both channels.
TEST_F(PipeWireEngineTest, ARecordingOfTheOutputPlaysBackWithTheSameSpectrum) {
    const std::string tones = path("tones.wav");
    test::writeStereoWav(tones, twoTones(150, 2500, 0.3f, 2.0), std::uint32_t(kRate));
    ASSERT_TRUE(machine().monitorOutput(speakers_));
    ASSERT_TRUE(machine().monitorOutput(headset_));
    auto player = std::make_shared<FilePlayerSource>(tones, true);
    startEngine([player] { return player; }, false);
    player->playPause();
    // Processing that shows: the output stage turns it down by about 6 dB.
    engine_->outputVolume()->setVolume(0.5f);

    RecordingEngine recording;
    const std::string recorded = path("recorded.wav");
    ASSERT_NO_THROW(
        recording.start(engine_->outputVolume(), kRate, recorded, RecordingFormat::wav));
    const auto live = test::hearOnceSounding(machine(), speakers_, 48000);
    // Long enough that the replay can be heard again for a second when the machine broke
    // the first hearing of it.
    waitUntil([&] { return recording.elapsedSeconds() >= 5; }, platform::dispatch::Seconds(30));
    recording.stop();
    ASSERT_TRUE(waitUntil([&] { return recording.lastResult().has_value(); },
                          platform::dispatch::Seconds(10)));
    ASSERT_TRUE(recording.lastResult()->isUsable())
        << recording.lastResult()->errorDescription.value_or("");
    engine_->stop();
    engine_.reset();

    // Played as any other file would be, to the headset.
    test::ChildProcess replay({"pw-cat", "--playback", "--target", test::kHeadsetNode, recorded});
    ASSERT_TRUE(replay.started());
    const auto replayed = test::hearOnceSounding(machine(), headset_, 48000);
    for (const auto& [channel, frequency] : {std::pair{0u, 150.0}, std::pair{1u, 2500.0}}) {
        SCOPED_TRACE(frequency);
        const double heardLive = dB(toneNear(live, channel, frequency));
        EXPECT_GT(heardLive, dB(0.3) - 12) << "the speakers did not carry the tone";
        EXPECT_NEAR(dB(toneNear(replayed, channel, frequency)), heardLive, 0.5);
        // The other channel's tone stays out of this one.
        const double other = channel == 0 ? 2500.0 : 150.0;
        EXPECT_LT(toneNear(replayed, channel, other), 0.01);
    }
}

// A measurement's round trip on the real server: the sweep plays through the engine on
// the speakers, a loop carries the speakers back into the microphone, the microphone is
// recorded as a measurement records it, and the response is as flat as the simulated
// round trip's. The render writes the sweep itself: Tavrin's main thread held up 300 ms
// in the middle of it leaves no hole.
TEST_F(PipeWireEngineTest, ASweepFromTheSpeakersBackThroughTheMicrophoneDeconvolvesFlat) {
    // What a room with a flat speaker and microphone would be: the speakers' monitor played
    // into the microphone.
    test::ChildProcess loop(
        {"pw-loopback", "--capture-props",
         std::string("stream.capture.sink=true target.object=") + test::kSpeakersNode +
             " node.name=tavrin-test-room",
         "--playback-props",
         std::string("target.object=") + test::kHeadsetNode + " node.name=tavrin-test-room-out"});
    ASSERT_TRUE(loop.started());
    ASSERT_TRUE(linkIntoMicrophone("tavrin-test-room-out"))
        << "the loop into the microphone did not link";

    const auto sweep = rm::makeSweep(kRate, 2.0, 20, 20000, -12);
    // Half a second of silence first: the graph settles once the engine's stream has
    // linked, which would otherwise cut into the sweep's low end.
    auto played = sweep;
    played.samples.insert(played.samples.begin(), std::size_t(kRate / 2), 0.0f);
    const std::size_t wanted = played.samples.size() + 2 * std::size_t(kRate);

    // One take as a measurement makes it: the microphone recorded while the engine
    // plays the sweep to the speakers. Interleaved stereo, as the microphone's leg gives it.
    std::uint64_t reprimes = 0;
    const auto take = [&]() -> std::vector<float> {
        FrameRing* ring = ringBufferCreate(std::uint32_t(kRate) * 8, 2);
        EXPECT_NE(ring, nullptr);
        InputDeviceCaptureSource microphone(microphone_, InputChannelMode::stereo);
        std::optional<bool> recording;
        microphone.startAsync(ring, kRate, 2, [&](bool ok) { recording = ok; });
        EXPECT_TRUE(
            waitUntil([&] { return recording.has_value(); }, platform::dispatch::Seconds(30)));
        std::vector<float> captured;
        if (recording.value_or(false)) {
            auto source = std::make_shared<SweepPlaybackSource>(played);
            startEngine([source] { return source; }, true);
            std::vector<float> block(8192);
            bool stalled = false;
            EXPECT_TRUE(waitUntil(
                [&] {
                    std::uint32_t n = 0;
                    while ((n = ringBufferRead(ring, block.data(), 4096)) > 0)
                        captured.insert(captured.end(), block.begin(), block.begin() + 2 * n);
                    // Tavrin's main thread held up 300 ms in the middle of the sweep, as a
                    // busy desktop holds it: nothing of the sweep waits on it.
                    if (!stalled && captured.size() / 2 >= std::size_t(1.2 * kRate)) {
                        stalled = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    }
                    return captured.size() / 2 >= wanted;
                },
                platform::dispatch::Seconds(20)))
                << "the microphone stopped";
            reprimes = engine_ && engine_->bridge() ? engine_->bridge().stats().reprimeCount : 0;
            engine_.reset();
        }
        microphone.stop();
        ringBufferDestroy(ring);
        return captured;
    };
    // A take is heard together with the reference path. A dropout in the sweep, or the
    // engine's ring running dry, where the reference broke too is the machine's, and the
    // take is measured again as a user would; where it did not, the path broke by itself.
    // That path holds another program (the loop into the microphone) besides Tavrin: a
    // take it broke alone is taken again too, twice at most.
    auto& reference = test::sharedReference();
    std::vector<float> captured;
    test::ReferenceJudgment judgment;
    judgment.path = "the sweep through the engine, the speakers and the microphone";
    judgment.needsWholeStretch = true;
    judgment.ownRetakes = 2;
    const auto verdict = test::judgeAgainstReference(
        [&] {
            reference.restart();
            captured = take();
            const auto frames = captured.size() / 2;
            EXPECT_TRUE(test::waitFor(
                "the reference path to hear as long as the take",
                [&] { return reference.available() >= frames; }, std::chrono::seconds(30)));
            test::PairedStretch stretch;
            stretch.reference = reference.brokenBlocks(reference.take(frames));
            stretch.tested.assign(stretch.reference.size(), std::string());
            const auto first = std::find_if(captured.begin(), captured.end(),
                                            [](float s) { return std::abs(s) > 1e-3f; });
            if (first != captured.end()) {
                const auto at = std::size_t(first - captured.begin()) / 2 * 2;
                // The sweep's fade-out ends in silence of its own.
                const auto span = std::min(captured.size() - at,
                                           (sweep.samples.size() - std::size_t(0.05 * kRate)) * 2);
                const std::vector<float> swept(captured.begin() + std::ptrdiff_t(at),
                                               captured.begin() + std::ptrdiff_t(at + span));
                const auto broken = test::dropoutBlocks(swept, 2, 1e-4f);
                const std::size_t offset = at / 2 / test::kJudgedBlock;
                for (std::size_t b = 0; b < broken.size() && b + offset < stretch.tested.size();
                     ++b)
                    if (!broken[b].empty())
                        stretch.tested[b + offset] = "a dropout in the sweep";
            }
            if (const auto move = findSweepBreak(captured, 2, 0, played.samples)) {
                const auto block =
                    std::min(move->frame / test::kJudgedBlock, stretch.tested.size() - 1);
                if (!stretch.tested.empty() && stretch.tested[block].empty())
                    stretch.tested[block] =
                        move->framesEarly == 0
                            ? std::string("from here the sweep is not heard as it was played")
                            : "from here the sweep is heard " +
                                  std::to_string(std::labs(move->framesEarly)) +
                                  (move->framesEarly > 0 ? " frames early (frames lost)"
                                                         : " frames late (frames repeated)");
            }
            // A hold is not placed in time: it is the machine's when the reference broke
            // anywhere in the take (it is put there), the engine's own when it did not.
            if (reprimes > 0 && !stretch.tested.empty()) {
                const auto machine =
                    std::find(stretch.reference.begin(), stretch.reference.end(), true);
                const auto block = machine == stretch.reference.end()
                                       ? 0
                                       : std::size_t(machine - stretch.reference.begin());
                stretch.tested[block] =
                    "the engine's ring ran dry (" + std::to_string(reprimes) + " holds)";
            }
            return stretch;
        },
        judgment);
    ASSERT_TRUE(verdict);
    ASSERT_FALSE(captured.empty());

    // Both channels of the microphone's capture carry the sweep.
    for (std::size_t channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        std::vector<float> heard;
        for (std::size_t i = channel; i < captured.size(); i += 2)
            heard.push_back(captured[i]);
        const auto ir =
            rm::fadeOut(rm::impulseResponse(heard, sweep.inverse, kRate, 0.5, 0.005), 0.25);
        ASSERT_FALSE(ir.empty());
        double total = 0, near = 0;
        std::size_t peak = 0;
        for (std::size_t i = 0; i < ir.size(); ++i)
            if (std::abs(ir[i]) > std::abs(ir[peak]))
                peak = i;
        ASSERT_GT(std::abs(ir[peak]), 1e-4f) << "the microphone heard no sweep";
        for (std::size_t i = 0; i < ir.size(); ++i) {
            total += double(ir[i]) * ir[i];
            if (i + 96 >= peak && i <= peak + 96)
                near += double(ir[i]) * ir[i];
        }
        EXPECT_GT(near / total, 0.9);
        const auto response =
            rm::normalized(rm::withoutSweepResponse(rm::magnitudeDB(ir, kRate),
                                                    rm::sweepResponseDB(sweep, 0.5, 0.005, 0.25),
                                                    sweep.startHz, sweep.endHz),
                           200, 2000);
        const auto& f = rm::frequencies();
        for (std::size_t j = 0; j < f.size(); ++j)
            if (f[j] >= 30 && f[j] <= 16000) {
                EXPECT_NEAR(response[j], 0.0, 0.5) << f[j] << " Hz";
            }
    }
}

} // namespace
} // namespace tavrin
