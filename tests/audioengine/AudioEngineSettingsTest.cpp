/*
 * Drives AudioEngine's settings against a simulated audio server, so hog ownership, property
 * writes, log text and Qt signals can be checked exactly. Tests that need a running engine add a
 * speaker device, start a direct bridge to it from a stub input source, change a setting and
 * compare the engine's answer with what the server or a capturing log sink recorded. There the
 * scoped server is declared before the engine, so destruction in reverse order removes the engine
 * while the server still exists. The stage controls are tested on an engine that is never started.
 */
#include "audioengine/AudioEngine.h"
#include "audioengine/AudioEngineAccess.h"
#include "engine/effects/ConvolutionEffect.h"
#include "engine/effects/StereoToolsEffect.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/audio/SimulatedAudioServer.h"
#include "platform/log/Log.h"
#include "support/ScopedAudioServer.h"
#include "support/StubInputSource.h"

#include <QMetaProperty>
#include <cmath>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::platform::audio;
using tavrin::platform::log::CapturingSink;

namespace {

using ::tavrin::platform::audio::globalAddress;

DeviceDescription settingsSpeakers() {
    DeviceDescription d;
    d.uid = "BuiltInSpeakers_UID";
    d.name = "Speakers";
    d.outputChannels = 2;
    return d;
}

// Asks the server rather than the engine, so the two can be checked against each other. A free
// device reads -1 and a held one the owner's process id; the fallback 0 for an unreadable value
// matches neither expectation.
std::int32_t hogOwner(SimulatedAudioServer& server, AudioObjectID device) {
    PropertyValue owner;
    server.getProperty(device, globalAddress(kPropertyHogMode), owner);
    return owner.asI32().value_or(0);
}

} // namespace

TEST(AudioEngineSettingsTest, ExclusiveAccessActsAtOnceWhileADeviceIsHeld) {
    test::ScopedAudioServer server;
    const auto output = server->addDevice(settingsSpeakers());
    AudioEngine engine;
    // Counting writes exposes a redundant request that would leave the owner unchanged and so be
    // invisible in hogOwner().
    const auto writes = [&] {
        return server->propertyWriteCount(output, kPropertyHogMode, kScopeGlobal);
    };

    engine.setExclusiveAccess(true); // stopped: only remembered
    EXPECT_FALSE(engine.exclusiveAccessActive());
    EXPECT_EQ(writes(), 0u);
    // Clears the remembered request, so the bridge below starts shared and the later switch is
    // what takes the device.
    engine.setExclusiveAccess(false);

    engine.startDirectBridge(
        output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        48000);
    ASSERT_TRUE(engine.status().isRunning());
    engine.setExclusiveAccess(true);
    EXPECT_TRUE(engine.exclusiveAccessActive());
    EXPECT_EQ(engine.hoggedDeviceID(), output);
    EXPECT_EQ(hogOwner(*server, output), std::int32_t(getpid()));
    // A snapshot, not a fixed number: how many writes taking the device needs is not part of the
    // contract.
    const auto afterTaking = writes();
    engine.setExclusiveAccess(true); // unchanged: nothing at all
    EXPECT_EQ(writes(), afterTaking);
    engine.setExclusiveAccess(false);
    EXPECT_FALSE(engine.exclusiveAccessActive());
    EXPECT_EQ(hogOwner(*server, output), -1);

    // Held by another process: refused once, logged, and switching off makes no hog call.
    engine.setExclusiveAccess(false);
    // Any id other than this process's own will do, as the simulated server just stores it as the
    // owner.
    server->setHogOwner(output, getpid() + 1);
    // Created after the earlier switching, so the exact one-message comparison covers the refused
    // request alone.
    CapturingSink sink;
    engine.setExclusiveAccess(true);
    EXPECT_FALSE(engine.exclusiveAccessActive());
    EXPECT_FALSE(engine.hoggedDeviceID());
    EXPECT_EQ(sink.messages("audio-engine"),
              std::vector<std::string>{"Exclusive access denied on device " +
                                       std::to_string(output) + " (another process holds it)."});
    const auto afterRefusal = writes();
    engine.setExclusiveAccess(false);
    EXPECT_EQ(writes(), afterRefusal);
    engine.stop();
}

// A server that gives no process exclusive access (PipeWire: the owner cannot be set) is
// told apart from a device another process holds, in the log and to the settings.
TEST(AudioEngineSettingsTest, ExclusiveAccessSaysWhyItWasRefused) {
    const struct {
        const char* why;
        bool offered;
        bool heldByAnother;
        const char* logged; // after "Exclusive access "
    } cases[] = {
        {"not offered", false, false,
         "is not offered on device {} by simulated machine: Tavrin shares it with other "
         "applications."},
        {"held by another process", true, true, "denied on device {} (another process holds it)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        test::ScopedAudioServer server;
        const auto output = server->addDevice(settingsSpeakers());
        // Both conditions are set before the engine exists, so even its first query sees them.
        if (!c.offered)
            server->setPropertySettable(output, globalAddress(kPropertyHogMode), false);
        if (c.heldByAnother)
            server->setHogOwner(output, getpid() + 1);
        AudioEngine engine;
        // Being offered is separate from being obtained: in the second row this stays true before
        // and after the refusal, because another owner may let go later.
        EXPECT_EQ(engine.exclusiveAccessOffered(), c.offered) << "before any bridge";
        engine.startDirectBridge(
            output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
            48000);
        ASSERT_TRUE(engine.status().isRunning());
        CapturingSink sink;
        engine.setExclusiveAccess(true);
        EXPECT_FALSE(engine.exclusiveAccessActive());
        EXPECT_EQ(engine.exclusiveAccessOffered(), c.offered);
        std::string logged = std::string("Exclusive access ") + c.logged;
        // Each row must contain "{}": without it find() returns npos and replace() throws. With
        // device id 42 the second row becomes "Exclusive access denied on device 42 (another
        // process holds it)."
        logged.replace(logged.find("{}"), 2, std::to_string(output));
        EXPECT_EQ(sink.messages("audio-engine"), std::vector<std::string>{logged});
        engine.stop();
    }
}

TEST(AudioEngineSettingsTest, ObservablePropertiesNotifyOnlyOnChange) {
    test::ScopedAudioServer server;
    const auto output = server->addDevice(settingsSpeakers());
    AudioEngine engine;
    const QMetaObject* meta = engine.metaObject();
    // Starting at propertyOffset() skips properties inherited from base classes and checks those
    // AudioEngine declares itself.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        EXPECT_TRUE(meta->property(i).hasNotifySignal()) << meta->property(i).name();
    int statusChanges = 0;
    int formatChanges = 0;
    // Connections to a lambda without a context object run directly in the emitting thread, so a
    // signal sent during an engine call is counted before that call returns.
    QObject::connect(&engine, &AudioEngine::statusChanged, [&] { ++statusChanges; });
    QObject::connect(&engine, &AudioEngine::formatChanged, [&] { ++formatChanges; });
    test::AudioEngineAccess::setStatus(engine,
                                       AudioEngine::Status::stopped()); // equal: nobody is told
    EXPECT_EQ(statusChanges, 0);
    engine.startDirectBridge(
        output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        44100);
    EXPECT_EQ(statusChanges, 1);
    EXPECT_EQ(formatChanges, 1);
    // Read by name through the meta-object, as a binding would. An unknown name gives an invalid
    // QVariant, which converts to false or 0 and fails here.
    EXPECT_TRUE(engine.property("running").toBool());
    EXPECT_EQ(engine.property("chainRate").toDouble(), 44100);
    test::AudioEngineAccess::setStatus(engine, AudioEngine::Status::running());
    EXPECT_EQ(statusChanges, 1);
    engine.stop();
    engine.startDirectBridge(
        output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        44100);
    // The total also spans the stop() in between, so neither stopping nor restarting at 44100 Hz
    // with 2 channels may announce a format.
    EXPECT_EQ(formatChanges, 1) << "the same rate and channels again";
    engine.stop();
}

TEST(AudioEngineSettingsTest, StoppingADirectBridgeTearsItDownAndReportsStopped) {
    test::ScopedAudioServer server;
    const auto output = server->addDevice(settingsSpeakers());
    AudioEngine engine;
    engine.startDirectBridge(
        output, [] { return std::make_shared<tavrin::test::StubInputSource>(true); }, 2, false,
        48000);
    ASSERT_TRUE(engine.isRunning());
    ASSERT_TRUE(engine.bridge());
    // Connected after the start, so the one expected change belongs to the stop.
    int statusChanges = 0;
    QObject::connect(&engine, &AudioEngine::statusChanged, [&] { ++statusChanges; });
    engine.stopDirectBridge();
    EXPECT_FALSE(engine.bridge());
    EXPECT_TRUE(engine.status().isStopped());
    EXPECT_EQ(statusChanges, 1);
    engine.stopDirectBridge();
    EXPECT_EQ(statusChanges, 1) << "stopping a stopped engine tells nobody";
}

TEST(AudioEngineSettingsTest, StageControlsClampAndSwitch) {
    AudioEngine engine;
    // Width is held to 0..2 and delay to -10..10, so 3 and 12 are stored as 2 and 10, while 0.5
    // and 2.5 pass unchanged. NaN needs its own handling, since every ordered comparison with it
    // is false and a plain clamp would let it through; it falls back to width 1 and delay 0.
    const struct {
        double width, delay, storedWidth, storedDelay;
    } cases[] = {{3, 12, 2, 10}, {-1, -15, 0, -10}, {0.5, 2.5, 0.5, 2.5}, {NAN, NAN, 1, 0}};
    for (const auto& c : cases) {
        engine.setStereoTools(true, false, true, c.width, c.delay);
        EXPECT_EQ(engine.stereoTools()->width, c.storedWidth);
        EXPECT_EQ(engine.stereoTools()->delayMs, c.storedDelay);
        EXPECT_TRUE(engine.stereoTools()->invertLeft);
        EXPECT_TRUE(engine.stereoTools()->swapChannels);
    }

    // The switch and the audible mix are separate state: enabling is remembered even though the
    // target mix has to stay at 0 until there is a response to convolve with.
    engine.setConvolutionEnabled(true);
    EXPECT_TRUE(engine.convolution()->isEnabled());
    EXPECT_EQ(engine.convolution()->targetMix(), 0.0f) << "no response: the audio passes dry";

    // Covers just below the range, the first index past its end and one far beyond; each must
    // yield 0 rather than reach outside the taps.
    for (const int index : {-1, VolumeEffect::kVirtualTapCount, 1000})
        EXPECT_EQ(engine.virtualTapOverrunFrames(index), 0u) << index;
    // A valid index also reads 0 here, as nothing has run that could overrun.
    EXPECT_EQ(engine.virtualTapOverrunFrames(0), 0u);

    // True means no switch is still pending, not that linear phase is in use, which is why the
    // next check can be false.
    EXPECT_TRUE(engine.settleLinearPhase()) << "stopped: the switch completes at once";
    EXPECT_FALSE(engine.isLinearPhaseActive()) << "no linear-phase filter is loaded";
}
