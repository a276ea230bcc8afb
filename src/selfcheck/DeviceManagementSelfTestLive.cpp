#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/DeviceManagementSelfTest.h"
#include "selfcheck/ToneInputSource.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QObject>
#include <random>
#include <vector>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;

namespace {

// Generous: a reroute on a busy two-core machine may take a while; the checks below
// judge what the engine reached, never how fast.
constexpr dispatch::Seconds kSettleLimit{10.0};

/// The outputs the engine may play to, in the device list's order: the plug-in's own
/// devices (its virtual device and its mix devices) are left out, as the engine's own
/// fallback leaves them out.
std::vector<DeviceListEntry> physicalOutputs() {
    return physicalOutputDevices({audio::kPluginDeviceUID});
}

std::string label(AudioObjectID device) {
    if (const auto name = deviceName(device))
        return *name;
    return deviceUID(device).value_or("?");
}

std::string currentOutputUID(const AudioEngine& engine) {
    if (!engine.outputDeviceID())
        return {};
    return deviceUID(*engine.outputDeviceID()).value_or("");
}

/// Waits until a reroute under way has finished and the output has read more than
/// `baseline` frames since (a rebuilt bridge counts from 0 on its new ring).
void settleAfterReroute(const AudioEngine& engine, std::uint64_t baseline) {
    dispatch::waitUntil(
        [&engine, baseline] {
            return !engine.isReconfiguring() && engine.isRunning() && framesRead(engine) > baseline;
        },
        kSettleLimit);
}

eqcheck::LiveOutput liveOutput(AudioObjectID device) {
    eqcheck::LiveOutput output;
    output.device = device;
    output.name = label(device);
    const auto nominal = nominalSampleRate(device);
    output.rate = nominal && *nominal > 0 ? *nominal : 48000.0;
    return output;
}

// The step's tone, as the speakers must hear it: its own level on both channels.
constexpr float kToneAmplitude = 0.08f;
constexpr double kLevelToleranceDB = 0.5;

} // namespace

void DeviceManagementSelfTest::stepLiveSwitch(SelfCheckReport& report) {
    report.stepHeader("5. LIVE SWITCH & HOT-SWAP — re-route output on real hardware (FR-DEV-5)");
    const std::vector<DeviceListEntry> outputs = physicalOutputs();
    if (outputs.empty()) {
        report.log("   (no physical output device — skipping)");
        return;
    }
    const AudioObjectID a = outputs.front().id;
    const std::string uidA = deviceUID(a).value_or("?");

    // The speakers are listened to: the machine's other players wait meanwhile.
    const eqcheck::QuietPlayers quiet;
    AudioEngine engine;
    std::vector<std::string> notified;
    QObject::connect(&engine, &AudioEngine::outputDeviceChanged,
                     [&notified](const QString& uid) { notified.push_back(uid.toStdString()); });

    const eqcheck::LiveOutput output = liveOutput(a);
    const double reference = eqcheck::toneReferenceRMS(kToneAmplitude);
    const bool started = eqcheck::startToneBridge(engine, output, 440.0, kToneAmplitude);
    report.check(started && engine.isRunning(), "engine routing a tone to " + output.name);
    if (!started)
        return;
    eqcheck::waitForFlow(engine, 0);
    const std::uint64_t startCounter = framesRead(engine);

    if (outputs.size() == 1) {
        report.log("   only one physical output present — exercising the disappearance/fallback "
                   "path instead");
        engine.setPreferredOutputUID(uidA);
        report.check(currentOutputUID(engine) == uidA && uidA != "?" &&
                         engine.outputDeviceID().has_value(),
                     "re-selecting the active device is a no-op (no needless click)");
        const std::uint64_t fallbackCounter = framesRead(engine);
        std::random_device seed;
        const int missing = std::uniform_int_distribution<int>(1, 9999)(seed);
        engine.setPreferredOutputUID("Tavrin-nonexistent-device-" + std::to_string(missing));
        settleAfterReroute(engine, fallbackCounter);
        report.check(engine.isRunning(),
                     "engine still running after the preferred device 'disappeared'");
        report.check(engine.outputDeviceID() && currentOutputUID(engine) == uidA,
                     "fell back to the real output device (" + uidA + ")");
        eqcheck::checkHeard(report, engine, output, reference, 0.0, kLevelToleranceDB,
                            "audio resumed on the fallback device (no permanent silence)");
        report.check(!notified.empty() && notified.back() == uidA,
                     "onOutputDeviceChanged fired for the recovery route");
    } else {
        const AudioObjectID b = outputs[1].id;
        const std::string uidB = deviceUID(b).value_or("?");
        engine.setPreferredOutputUID(uidB);
        settleAfterReroute(engine, startCounter);
        report.check(engine.isRunning() && currentOutputUID(engine) == uidB,
                     "switched output live → " + label(b) + " (still running)");
        // The engine's own word for where it plays is not enough: the new device's
        // speakers must hear the tone.
        eqcheck::checkHeard(report, engine, liveOutput(b), reference, 0.0, kLevelToleranceDB,
                            "audio kept flowing across the device switch (no silence): " +
                                label(b) + " hears the tone");
        const std::string last = notified.empty() ? std::string("nil") : notified.back();
        report.check(!notified.empty() && notified.back() == uidB,
                     "onOutputDeviceChanged fired for the switch (" + last + ")");
        engine.setPreferredOutputUID(uidA);
        settleAfterReroute(engine, 0);
        report.check(engine.outputDeviceID() && currentOutputUID(engine) == uidA,
                     "switched back to the original device");
        eqcheck::checkHeard(report, engine, output, reference, 0.0, kLevelToleranceDB,
                            "the original device hears the tone again");
    }
    eqcheck::stopBridge(engine);
    report.check(!engine.isRunning(), "clean teardown");
}

} // namespace tavrin::selfcheck
