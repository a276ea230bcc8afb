#include "audioengine/AudioEngine.h"
#include "devices/AudioProperties.h"
#include "engine/effects/VolumeEffect.h"
#include "platform/audio/AudioServerConstants.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/DeviceManagementSelfTest.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/ToneInputSource.h"
#include "selfcheck/detail/EQSelfCheckSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"
#include "selfcheck/detail/SessionTools.h"

#include <QObject>
#include <cmath>
#include <fmt/format.h>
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

/// What the output's speakers play, each channel's level against `reference`, as the
/// machine itself hears them: on PipeWire recorded by the session's own recorder from
/// the sink's monitor, channels asked for by position, so Tavrin's own stream code (which
/// also places its monitor's channels) decides nothing of it; elsewhere the machine's
/// monitor. Nothing, with the reason, where no such recorder is installed.
std::optional<eqcheck::HeardLevel> hearAsTheMachine(const AudioEngine& engine,
                                                    const eqcheck::LiveOutput& output,
                                                    double reference, std::string& whyNot) {
    if (!sessiontools::onPipeWire())
        return eqcheck::listen(engine, output, reference);
    if (sessiontools::find("pw-record").isEmpty()) {
        whyNot = "the PipeWire session's own recorder (pw-record) is not installed here";
        return std::nullopt;
    }
    eqcheck::HeardLevel level;
    const std::string node = deviceUID(output.device).value_or("");
    if (!engine.bridge() || node.empty())
        return level;
    // What the engine queued before now, and the glides behind it, have played.
    const std::uint64_t queued = engine.bridge().capacityFrames();
    if (!eqcheck::waitForFlow(engine, framesRead(engine),
                              queued + std::uint64_t(output.rate * 0.05)))
        return level;
    const QString file =
        SelfCheckSandbox::suiteTemporaryFolder() + QStringLiteral("tavrin-device-heard.wav");
    // A stretch with a gap in the engine's output says nothing of the level: again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint64_t starved = underrunFrames(engine);
        const auto heard = sessiontools::recordSinkMonitor(node, output.rate, 0.6, file);
        if (!heard) {
            whyNot = "the session's own recorder (pw-record) recorded nothing of " + node;
            return std::nullopt;
        }
        if (underrunFrames(engine) != starved)
            continue;
        // The recorder's first tenth of a second may still be starting.
        const auto from = std::int64_t(output.rate * 0.1);
        level.outcome = eqcheck::HeardLevel::Outcome::heard;
        level.leftDB = eqcheck::levelDB(eqcheck::channelRMS(*heard, 0, from), reference);
        level.rightDB = eqcheck::levelDB(eqcheck::channelRMS(*heard, 1, from), reference);
        return level;
    }
    return level;
}

/// Each channel the engine plays is heard on that channel of the speakers alone: the
/// tone panned fully to one side by the engine's last stage, against the tone centred.
void checkChannelsApart(SelfCheckReport& report, AudioEngine& engine,
                        const eqcheck::LiveOutput& output, double reference) {
    std::string whyNot;
    const auto centred = hearAsTheMachine(engine, output, reference, whyNot);
    if (!centred) {
        report.log("   SKIP — left and right heard on their own channels: " + whyNot);
        return;
    }
    for (const auto& [balance, side] : {std::pair{-1.0f, "left"}, std::pair{1.0f, "right"}}) {
        const std::string text =
            std::string("the speakers hear the ") + side + " channel on their " + side + " alone";
        if (centred->outcome == eqcheck::HeardLevel::Outcome::noMonitor) {
            report.check(false, text + " — " + eqcheck::kCannotListenLine);
            continue;
        }
        engine.outputVolume()->setBalance(balance);
        const auto heard = hearAsTheMachine(engine, output, reference, whyNot);
        if (!heard) {
            report.check(false, text + " — " + whyNot);
            continue;
        }
        const bool left = balance < 0;
        const double own =
            (left ? heard->leftDB : heard->rightDB) - (left ? centred->leftDB : centred->rightDB);
        const double other =
            (left ? heard->rightDB : heard->leftDB) - (left ? centred->rightDB : centred->leftDB);
        report.check(centred->heard() && heard->outcome == eqcheck::HeardLevel::Outcome::heard &&
                         std::fabs(own) <= kLevelToleranceDB && other < eqcheck::kSilenceDB,
                     text + fmt::format(" ({} {:+.2f} dB, the other side {:+.2f} dB, against "
                                        "the tone on both)",
                                        side, own, other));
    }
    engine.outputVolume()->setBalance(0.0f);
}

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
    checkChannelsApart(report, engine, output, reference);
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
