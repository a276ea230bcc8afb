// What the equalizer suites build their verdicts on: measures that never read a broken
// output as a match, the choice of the output a live step plays to, and the pause of
// the machine's other players while the speakers are listened to.
#include "selfcheck/detail/EQSelfCheckSupport.h"

#include "audioengine/AudioEngine.h"
#include "platform/audio/MachineDescription.h"
#include "support/ScopedAudioServer.h"
#include "support/TestValues.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tavrin::selfcheck::eqcheck {
namespace {

namespace audio = platform::audio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A NaN sample or a buffer of the wrong length is as far from a match as it gets, so a
// null check (== 0) or a limit check (< threshold) on it fails.
TEST(EQSelfCheckMeasures, BrokenOutputsNeverMatch) {
    const std::vector<float> in{0.5f, -0.5f, 0.25f, -0.25f};
    struct Case {
        const char* what;
        std::vector<float> out;
        float difference;
    };
    const Case cases[] = {
        {"identical", in, 0.0f},
        {"one sample off", {0.5f, -0.5f, 0.25f, -0.125f}, 0.125f},
        {"a NaN after a match", {0.5f, -0.5f, kNaN, -0.25f}, kInf},
        {"shorter", {0.5f, -0.5f}, kInf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maxAbsDifference(in, c.out), c.difference) << c.what;

    EXPECT_EQ(peakAbs(std::vector<float>{0.1f, -1.5f, 0.2f, 0.0f}), 1.5f);
    EXPECT_EQ(peakAbs(std::vector<float>{0.1f, kNaN, 0.2f, 0.0f}), kInf);
    EXPECT_EQ(peakAbs(std::vector<float>{}), 0.0f);
}

// The zipper measure walks one channel only, across every pair of neighbours.
TEST(EQSelfCheckMeasures, ChannelStepSeesOnlyItsOwnChannel) {
    // Left 0, 1, 0.5; right jumps by 10 between its neighbours.
    const std::vector<float> stereo{0.0f, 0.0f, 1.0f, 10.0f, 0.5f, 0.0f};
    EXPECT_EQ(maxChannelStep(stereo, 0), 1.0f);
    EXPECT_EQ(maxChannelStep(stereo, 1), 10.0f);
    const std::vector<float> broken{0.0f, 0.0f, kNaN, 0.0f};
    EXPECT_EQ(maxChannelStep(broken, 0), kInf);
    EXPECT_EQ(channelRMS(std::vector<float>{1.0f, 0.0f, -1.0f, 0.0f, 3.0f, 4.0f}, 1, 2), 4.0);
}

// A late cycle leaves both channels exactly silent at once in the middle of a tone; that
// stretch is listened again. A quiet or silent signal, a hole on one side alone and a
// hole shorter than asked are no such cycle.
TEST(EQSelfCheckMeasures, AHoleIsBothChannelsSilentTogetherInsideSound) {
    const auto stretch = [](std::int64_t frames, auto sample) {
        std::vector<float> s;
        for (std::int64_t i = 0; i < frames; ++i) {
            s.push_back(sample(i, 0));
            s.push_back(sample(i, 1));
        }
        return s;
    };
    const auto tone = [](std::int64_t i, int) {
        return 0.1f * float(std::sin(0.0576 * double(i)));
    };
    const auto gap = [&](std::int64_t from, std::int64_t to, int side) {
        return [=](std::int64_t i, int c) {
            return i >= from && i < to && (side < 0 || side == c) ? 0.0f : tone(i, c);
        };
    };
    struct Case {
        const char* what;
        std::vector<float> heard;
        bool hole;
    };
    const Case cases[] = {
        {"a whole tone", stretch(4800, tone), false},
        {"silence throughout", stretch(4800, [](std::int64_t, int) { return 0.0f; }), false},
        {"a quantum missed on both sides", stretch(4800, gap(2000, 3024, -1)), true},
        {"the stretch starting in the hole", stretch(4800, gap(0, 48, -1)), true},
        {"one frame short of a hole", stretch(4800, gap(2000, 2047, -1)), false},
        {"a hole on the left alone", stretch(4800, gap(2000, 3024, 0)), false},
        {"a tone on the right alone", stretch(4800, gap(0, 4800, 0)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hasSharedHole(c.heard, 48), c.hole) << c.what;
}

audio::DeviceDescription output(const char* uid, const char* name, double rate) {
    audio::DeviceDescription d;
    d.uid = uid;
    d.name = name;
    d.outputChannels = 2;
    d.sampleRate = rate;
    d.sampleRateRanges = {{rate, rate}};
    return d;
}

// The default output wins, at its own rate and a budget of a fifth of a second of it;
// when the default cannot be read, the first output that is not the product's own
// device.
TEST(EQSelfCheckLiveOutput, DefaultOutputFirstThenFirstOtherOutput) {
    {
        audio::MachineDescription m;
        m.devices = {output("a", "Interface", 48000), output("b", "Desk DAC", 96000)};
        m.defaultOutputUID = "b";
        test::ScopedAudioServer server(std::make_shared<audio::SimulatedAudioServer>(m));
        const auto picked = pickLiveOutput();
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->device, server->deviceID("b"));
        EXPECT_EQ(picked->name, "Desk DAC");
        EXPECT_EQ(picked->rate, 96000.0);
        EXPECT_EQ(picked->glitchBudget, 19200u);
    }
    {
        audio::MachineDescription m;
        m.devices = {output("TavrinDevice_UID", "Tavrin", 48000), output("c", "Headphones", 44100)};
        m.defaultOutputUID = "TavrinDevice_UID";
        test::ScopedAudioServer server(std::make_shared<audio::SimulatedAudioServer>(m));
        server->failPropertyReads(audio::kSystemObject, audio::kPropertyDefaultOutputDevice,
                                  audio::kScopeGlobal);
        const auto picked = pickLiveOutput();
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->name, "Headphones");
        EXPECT_EQ(picked->glitchBudget, 8820u);
        // A rate that cannot be read: the bridge runs at 48 kHz with its budget.
        server->failPropertyReads(server->deviceID("c"), audio::kPropertyNominalSampleRate,
                                  audio::kScopeGlobal);
        const auto unread = pickLiveOutput();
        ASSERT_TRUE(unread);
        EXPECT_EQ(unread->rate, 48000.0);
        EXPECT_EQ(unread->glitchBudget, 9600u);
    }
    {
        test::ScopedAudioServer server; // no device at all
        EXPECT_FALSE(pickLiveOutput());
    }
}

// Speakers that cannot be heard on both channels are said to be so, never measured as a
// level (the suites then fail the step): a loopback device has no speakers, a mono
// output only one channel.
TEST(EQSelfCheckListen, SpeakersThatCannotBeHeardOnBothChannelsAreNoMonitor) {
    audio::DeviceDescription loop = output("loop", "Loop", 48000);
    loop.loopback = true;
    loop.inputChannels = 2;
    audio::DeviceDescription mono = output("mono", "Mono", 48000);
    mono.outputChannels = 1;
    audio::MachineDescription m;
    m.devices = {loop, mono};
    test::ScopedAudioServer server(std::make_shared<audio::SimulatedAudioServer>(m));
    AudioEngine engine;
    for (const char* uid : {"loop", "mono"}) {
        LiveOutput speakers;
        speakers.device = server->deviceID(uid);
        EXPECT_EQ(listen(engine, speakers, 1.0).outcome, HeardLevel::Outcome::noMonitor) << uid;
    }
}

bool isPlaying(audio::SimulatedAudioServer& machine, audio::AudioObjectID client) {
    audio::PropertyValue value;
    return machine.getProperty(client, audio::globalAddress(audio::kPropertyProcessIsRunningOutput),
                               value) == audio::kStatusOK &&
           value.asU32().value_or(0) != 0;
}

// Players that were playing pause for the listening and play again after it; a player
// that was already paused stays paused.
TEST(EQSelfCheckQuietPlayers, PausesPlayersAndRestoresOnlyThose) {
    audio::MachineDescription m;
    m.devices = {output("spk", "Speakers", 48000)};
    m.defaultOutputUID = "spk";
    audio::ClientDescription music;
    music.pid = test::simulatedPID(100);
    music.name = "Music";
    audio::ClientDescription idle;
    idle.pid = test::simulatedPID(101);
    idle.name = "Idle";
    idle.playing = false;
    m.clients = {music, idle};
    test::ScopedAudioServer server(std::make_shared<audio::SimulatedAudioServer>(m));
    const auto ids = server->clientIDs();
    ASSERT_EQ(ids.size(), 2u);
    ASSERT_TRUE(isPlaying(*server, ids[0]));
    ASSERT_FALSE(isPlaying(*server, ids[1]));
    {
        const QuietPlayers quiet;
        EXPECT_FALSE(isPlaying(*server, ids[0]));
        EXPECT_FALSE(isPlaying(*server, ids[1]));
    }
    EXPECT_TRUE(isPlaying(*server, ids[0]));
    EXPECT_FALSE(isPlaying(*server, ids[1]));
}

} // namespace
} // namespace tavrin::selfcheck::eqcheck
