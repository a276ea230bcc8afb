/*
 * Checks what the engine reports about its running bridge: the capture leg, the stages that change
 * the sound, the rate conversion and the latency. The fixture supplies speakers with known
 * figures, and a test either enables the engine to let it choose a leg or starts a direct bridge
 * from a stub source. Reports are empty optionals while nothing runs, and the static description
 * functions turn the values into text. Those are also tested with hand-made values, without a
 * bridge.
 */
#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "engine/effects/SpatialEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/permissions/Permissions.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tavrin;
using namespace tavrin::platform::audio;
namespace permissions = tavrin::platform::permissions;
using Leg = AudioEngine::CaptureLeg;

namespace {

using ::tavrin::platform::audio::globalAddress;

// Latency, safety offset and buffer add up to 24 + 40 + 512 = 576 frames, or 12 ms at 48 kHz; the
// latency test counts on these figures.
DeviceDescription diagnosticsSpeakers(double rate = 48000) {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Speakers";
    d.outputChannels = 2;
    d.sampleRate = rate;
    d.sampleRateRanges = {{8000, 192000}};
    d.bufferFrames = 512;
    d.latencyFrames = 24;
    d.safetyOffsetFrames = 40;
    return d;
}

class AudioEngineDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        permissions::resetSimulated();
        // With system audio recording denied, enable() takes the driver's loopback leg, which the
        // capture leg test expects.
        permissions::setState(permissions::PermissionKind::systemAudioRecording,
                              permissions::PermissionState::denied);
        output = server->addDevice(diagnosticsSpeakers());
    }
    void TearDown() override { permissions::resetSimulated(); }

    // Bypasses the engine's own choice of leg and feeds the chain from a stub. A chain rate other
    // than the speakers' 48000 makes the bridge convert.
    void startDirect(AudioEngine& engine, double chainRate = 48000) {
        engine.startDirectBridge(
            output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
            chainRate);
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
    }

    test::ScopedAudioServer server;
    AudioObjectID output = 0;
};

} // namespace

TEST_F(AudioEngineDiagnosticsTest, AStoppedEngineExplainsNothing) {
    AudioEngine engine;
    EXPECT_FALSE(engine.activeCaptureLeg());
    EXPECT_FALSE(engine.bridgeDiagnostics());
    EXPECT_FALSE(engine.conversionInfo());
    EXPECT_FALSE(engine.activeStageNames());
    EXPECT_FALSE(engine.latencyBreakdown());
}

TEST_F(AudioEngineDiagnosticsTest, CaptureLegFollowsTheInputSource) {
    {
        // The plug-in's device must exist and the speakers must be the default output before
        // enable(), which routes between the two. The block's end destroys this engine before the
        // next one starts.
        server->installPlugin();
        server->forcePropertyValue(kSystemObject, globalAddress(kPropertyDefaultOutputDevice),
                                   PropertyValue::u32(output));
        AudioEngine engine;
        engine.enable();
        ASSERT_TRUE(engine.status().isRunning()) << engine.status().message();
        EXPECT_EQ(engine.activeCaptureLeg(), Leg::driverLoopback);
        EXPECT_TRUE(engine.isCapturingDriverLoopback());
        EXPECT_FALSE(engine.isReadingDriverSharedMemory());
        engine.disable();
    }
    AudioEngine engine;
    startDirect(engine);
    EXPECT_EQ(engine.activeCaptureLeg(), Leg::otherSource) << "an audio source feeds the chain";
    // Pins the number itself, so reordering the enumerators fails here.
    EXPECT_EQ(int(Leg::otherSource), 3);
    EXPECT_EQ(AudioEngine::captureLegExplanation(Leg::driverLoopback),
              "Automatic: capturing the driver's loopback input, which is why the system asked for "
              "microphone access.");
    engine.stop();
}

// Where Tavrin's own device has no input (PipeWire: a sink read through its monitor) the
// loopback leg records nothing from an input and no microphone permission is asked: the
// explanation must not say otherwise.
TEST_F(AudioEngineDiagnosticsTest, TheLoopbackLegMentionsTheMicrophoneOnlyWhereItIsAnInput) {
    // Same UID as the plug-in's device, but only output channels are set. The explanation follows
    // the device present on the server, so no engine is needed to ask for it.
    DeviceDescription sink;
    sink.uid = kPluginDeviceUID;
    sink.name = "Tavrin";
    sink.outputChannels = 2;
    sink.transport = kTransportVirtual;
    server->addDevice(sink);
    EXPECT_EQ(AudioEngine::captureLegExplanation(Leg::driverLoopback),
              "Automatic: capturing what apps play into Tavrin's own output device. No microphone "
              "is involved.");
}

TEST_F(AudioEngineDiagnosticsTest,
       StagesAreListedWhileTheyChangeTheSoundAndASwitchedOffRoomSettles) {
    AudioEngine engine;
    startDirect(engine);
    auto stages = engine.activeStageNames();
    ASSERT_TRUE(stages);
    // A running bridge that alters nothing gives an empty list, whereas a stopped engine gives no
    // value at all.
    EXPECT_TRUE(stages->names.empty());
    EXPECT_FALSE(stages->bitPerfect) << "another source and an unlocked clock";

    // The volume is set first yet listed last: the names do not follow the order of these calls.
    engine.outputVolume()->setVolume(0.5f);
    engine.setStereoTools(false, false, true, 1.0, 0.0);
    auto& room = *engine.spatial();
    room.isEnabled = true;
    room.updateTargets();
    stages = engine.activeStageNames();
    EXPECT_EQ(stages->names, (std::vector<std::string>{"Stereo Tools", "Spatial", "Volume"}));

    // Switched off, the room glides to neutral: listed until it has settled, then never.
    room.isEnabled = false;
    room.updateTargets();
    // Interleaved stereo, 512 frames a block. Twenty blocks are 10240 frames, about 0.2 s at 48
    // kHz, and the glide may or may not be over by then, so two or three names are both accepted.
    std::vector<float> block(512 * 2, 0.25f);
    for (int i = 0; i < 20; ++i)
        room.process(block.data(), 512, 2);
    EXPECT_TRUE(engine.activeStageNames()->names.size() == 3u ||
                engine.activeStageNames()->names.size() == 2u);
    // The limit of 2000 blocks, about 21 s of sound, turns a glide that never ends into a failure
    // instead of a hang.
    for (int i = 0; i < 2000 && !room.isSettled(); ++i)
        room.process(block.data(), 512, 2);
    ASSERT_TRUE(room.isSettled()) << "the room's glide reaches its targets";
    EXPECT_EQ(engine.activeStageNames()->names,
              (std::vector<std::string>{"Stereo Tools", "Volume"}));
    engine.stop();
}

TEST_F(AudioEngineDiagnosticsTest, ConversionAndLatencyReadAsSentences) {
    AudioEngine engine;
    server->forcePropertyValue(output, globalAddress(kPropertyNominalSampleRate),
                               PropertyValue::f64(48000));
    // The chain runs at 44100 while the device stays at 48000, so the bridge has to resample and
    // the two rates can be told apart in the figures below.
    startDirect(engine, 44100);
    const auto conversion = engine.conversionInfo();
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->chainRate, 44100);
    EXPECT_DOUBLE_EQ(conversion->outputRate, 48000);
    EXPECT_TRUE(conversion->isConverting);
    EXPECT_EQ(AudioEngine::conversionDescription(*conversion), "Converting 44.1 kHz → 48 kHz");

    const auto latency = engine.latencyBreakdown();
    ASSERT_TRUE(latency);
    EXPECT_DOUBLE_EQ(latency->device, (24 + 40 + 512) / 48000.0) << "at the device's own rate";
    // What the ring holds, plus the resampler's look-ahead and the frame it interpolates from.
    const auto bridge = engine.bridge();
    // Buffering is counted in chain frames and so divided by 44100, unlike the device's share.
    // Nothing steps the machine between the two readings, so exact equality can be asked for.
    EXPECT_DOUBLE_EQ(latency->buffering,
                     (bridge.stats().fillAvg + bridge.resamplerHalf() + 1) / 44100);
    EXPECT_EQ(latency->capture, 0);
    EXPECT_EQ(latency->truePeak, 0);
    // The fallback equals the size the speakers were given, so the sum is again 576 frames, or 12
    // ms.
    server->failPropertyReads(output, kPropertyBufferFrameSize, kScopeGlobal);
    EXPECT_DOUBLE_EQ(engine.latencyBreakdown()->device, (24 + 40 + 512) / 48000.0)
        << "an unreadable buffer size counts as 512 frames";
    server->clearFaults();
    engine.stop();

    const struct {
        // The first two values are the rates and the third says whether they are converted. With
        // no conversion, the fourth picks the bit-exact text; otherwise the last is shown as
        // signed whole ppm, so 3.2 reads +3 and -12.6 reads -13.
        AudioEngine::ConversionInfo info;
        const char* text;
    } conversions[] = {
        {{48000, 48000, false, true, 0}, "48 kHz (bit-exact)"},
        {{48000, 48000, false, false, 3.2}, "48 kHz (drift-correcting +3 ppm)"},
        {{96000, 96000, false, false, -12.6}, "96 kHz (drift-correcting -13 ppm)"},
    };
    for (const auto& c : conversions)
        EXPECT_EQ(AudioEngine::conversionDescription(c.info), c.text);

    const struct {
        // Values are in seconds and start with buffering, then capture, then device, while the
        // text puts capture first. Parts that are zero are left out: 10.7 + 12.7 gives 23.4 ms. In
        // the second case 2 + 10 + 12 + 21.3 + 1 + 0.5 gives 46.8 ms.
        AudioEngine::LatencyBreakdown latency;
        const char* text;
    } latencies[] = {
        {{0.0107, 0, 0.0127, 0, 0, 0, 0}, "≈ 23.4 ms total: buffering 10.7 ms · device 12.7 ms"},
        {{0.010, 0.002, 0.012, 0, 0.0213, 0.001, 0.0005},
         "≈ 46.8 ms total: capture 2.0 ms · buffering 10.0 ms · device 12.0 ms · linear-phase EQ "
         "21.3 ms · plugins 1.0 ms · true-peak 0.5 ms"},
    };
    for (const auto& c : latencies)
        EXPECT_EQ(AudioEngine::latencyDescription(c.latency), c.text);
}

// The decimal appears only when it is needed: 44100 / 1000 reads 44.1, 48000 / 1000 reads 48, and
// zero still gives a number with its unit.
TEST(FormatKilohertzTest, WholeKilohertzHaveNoDecimals) {
    const struct {
        double hz;
        const char* text;
    } cases[] = {{48000, "48 kHz"},
                 {96000, "96 kHz"},
                 {44100, "44.1 kHz"},
                 {88200, "88.2 kHz"},
                 {0, "0 kHz"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatKilohertz(c.hz), c.text) << c.hz;
}
