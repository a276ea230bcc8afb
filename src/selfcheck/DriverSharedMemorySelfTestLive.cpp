// The driver shared-memory suite's live steps: the capture source into a ring of its
// own, and the engine riding it.
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/dispatch/Dispatch.h"
#include "selfcheck/DriverSharedMemorySelfTest.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <cmath>
#include <fmt/format.h>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
namespace dispatch = platform::dispatch;
using Link = DriverSharedMemoryLink;
using detail::RingPtr;

namespace {
constexpr double kToneFrequency = 440;

std::string wholeHz(double rate) {
    return std::isfinite(rate) ? fmt::format("{}", std::int64_t(rate)) : std::string("?");
}

// Waits while the producer runs, in 0.05 s pauses, at most `limit` seconds.
void waitForIdleProducer(const DriverSharedMemoryCaptureSource& source, double limit) {
    double waited = 0;
    while (source.stats().producerIsRunning && waited + 0.05 < limit + 1e-9) {
        DriverSharedMemorySelfTest::pause(0.05);
        waited += 0.05;
    }
}

std::optional<audio::AudioObjectID> renderDevice() {
    const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (output && *output != 0 && channelCount(*output, audio::kScopeOutput) >= 1 &&
        !isVirtualDevice(*output)) {
        const auto uid = deviceUID(*output);
        if (!uid || *uid != audio::kPluginDeviceUID)
            return output;
    }
    const auto physical = physicalOutputDevices({audio::kPluginDeviceUID});
    if (physical.empty())
        return std::nullopt;
    return physical.front().id;
}
} // namespace

// --- Step 3 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkSource(SelfCheckReport& report) {
    report.stepHeader("3. SOURCE — the real capture producer into a standalone ring");
    RingPtr ring{ringBufferCreate(65536, 2)};
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    auto source = std::make_unique<DriverSharedMemoryCaptureSource>(
        AudioEngine::findProductDeviceID(), Link::standardDefaults());
    report.check(!source->mayIdleWhenSilent(),
                 "an unlinked source claims no dormancy (the watchdog contract)");
    const bool sourceStarted = startSource(*source, ring.get());
    report.check(sourceStarted, sourceStarted ? "source started (linked to the driver's export)"
                                              : "the source failed to start: " +
                                                    optionalFailureText(source->lastFailure()));
    if (!sourceStarted)
        return;
    SelfTestTonePlayer first;
    const bool firstLaunched = first.start(4, kToneFrequency);
    pause(2);

    const auto snapshot = source->stats();
    const std::uint64_t written = ringBufferWritePosition(ring.get());
    report.log(fmt::format("  frames written to the ring: {} · delivered {} · zero-filled {} · "
                           "resyncs {}",
                           written, snapshot.framesDelivered, snapshot.zeroFilledFrames,
                           snapshot.resyncs));
    report.log(fmt::format("  producer: {} @ {} Hz",
                           snapshot.producerIsRunning ? "running" : "idle",
                           wholeHz(snapshot.sampleRate)));
    const bool claimsDormancy = snapshot.isLinked && !snapshot.producerIsRunning;
    if (snapshot.producerIsRunning) {
        report.check(written > 0, "a running producer delivers frames into the engine's ring");
        report.check(snapshot.framesDelivered > 0,
                     "the delivered frames carry REAL published audio");
        report.check(!claimsDormancy,
                     "a running producer claims no dormancy, so starvation stays a fault");
    } else {
        report.note("the Tavrin device reported idle (nothing is playing into it), so no frames "
                    "were expected");
        if (!firstLaunched)
            report.note("the self-test tone producer could not start either");
        report.check(claimsDormancy,
                     "an idle driver means expected dormancy, not a fault to reroute out of");
    }
    report.check(
        snapshot.resyncs == 0,
        fmt::format("a steady producer needs no resynchronization (got {})", snapshot.resyncs));
    report.check(snapshot.zeroFilledFrames == 0,
                 fmt::format("no frame was zero-filled (got {})", snapshot.zeroFilledFrames));

    if (!snapshot.producerIsRunning) {
        report.note("resume-continuity check SKIPPED: the producer never ran, so there is no "
                    "timeline to re-anchor");
    } else {
        first.stop();
        waitForIdleProducer(*source, 4.0);
        if (source->stats().producerIsRunning) {
            report.note("resume-continuity check SKIPPED: the device never went idle (something "
                        "else is holding it open)");
        } else {
            SelfTestTonePlayer second;
            second.start(0.3, kToneFrequency);
            waitForIdleProducer(*source, 3.0);
            const auto before = source->stats();
            SelfTestTonePlayer third;
            third.start(3, kToneFrequency);
            pause(1);
            const auto after = source->stats();
            report.log(fmt::format("  resume after a 0.3 s session: delivered {} frames · resyncs "
                                   "{} (was {})",
                                   std::int64_t(after.framesDelivered - before.framesDelivered),
                                   after.resyncs, before.resyncs));
            report.check(after.framesDelivered > before.framesDelivered,
                         "audio resumes promptly after an idle gap");
        }
    }

    source->stop();
    source->stop();
    report.check(!source->stats().isLinked, "stop unlinks and is idempotent");
    DriverSharedMemoryCaptureSource fresh(AudioEngine::findProductDeviceID(),
                                          Link::standardDefaults());
    report.check(startSource(fresh, ring.get()),
                 "a fresh source re-links after a previous one detached");
    fresh.stop();
    first.stop();
}

// --- Step 4 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkEngine(SelfCheckReport& report) {
    report.stepHeader("4. ENGINE — the full chain riding the shm capture, and the transparency "
                      "claim");
    const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (!output || *output == 0) {
        report.fail("  FAIL — no default output device");
        return;
    }
    const auto device = renderDevice();
    if (!device) {
        report.fail("  FAIL — no physical output device to render to");
        return;
    }
    double rate = 48000;
    {
        const auto product = AudioEngine::findProductDeviceID();
        const auto nominal = nominalSampleRate(product ? *product : *device);
        if (nominal && *nominal > 0 && std::isfinite(*nominal))
            rate = *nominal;
    }
    report.log(fmt::format("  bridging Tavrin's export → {} @ {} Hz",
                           deviceName(*device).value_or("?"), wholeHz(rate)));

    AudioEngine engine;
    const auto source = std::make_shared<DriverSharedMemoryCaptureSource>(
        AudioEngine::findProductDeviceID(), Link::standardDefaults());
    auto answer = std::make_shared<std::optional<bool>>();
    engine.startDirectBridge(
        *device, [source]() -> std::shared_ptr<EngineInputSource> { return source; }, 2, true, rate,
        [answer](bool started) { *answer = started; });
    if (!answer->has_value())
        dispatch::waitUntil([answer] { return answer->has_value(); }, dispatch::Seconds(15));
    const bool engineStarted = answer->value_or(false);
    report.check(engineStarted, engineStarted
                                    ? "the engine runs with the shm export as its capture producer"
                                    : "the engine failed to start on the shm source");
    if (!engineStarted) {
        engine.stopDirectBridge();
        return;
    }
    SelfTestTonePlayer tone;
    tone.start(20, kToneFrequency);
    pause(8);
    report.check(engine.status().isRunning(),
                 "still running after 8 s (the watchdog found nothing to recover)");
    report.check(engine.isReadingDriverSharedMemory(),
                 "the engine reports the LIVE leg as the shared-memory capture");

    const auto conversionA = engine.conversionInfo();
    const auto healthA = engine.bridgeDiagnostics();
    const bool producerRanA = source->stats().producerIsRunning;
    pause(6);
    const auto conversionB = engine.conversionInfo();
    const bool locked = conversionB && conversionB->isLocked;
    if (const auto healthB = engine.bridgeDiagnostics(); conversionB && healthB) {
        report.log(fmt::format("  clock bridge: {}, drift trim {:.1f} → {:.1f} ppm{}",
                               locked ? "bit-exact locked" : "correcting",
                               conversionA ? conversionA->trimPPM : 0.0, conversionB->trimPPM,
                               conversionB->isConverting ? " (rate-converting)" : ""));
        const std::uint64_t underrunsA = healthA ? healthA->underrunFrames : 0;
        const std::uint64_t overrunsA = healthA ? healthA->overrunFrames : 0;
        report.log(fmt::format("  ring: underruns {} (was {}) · dropped {} (was {})",
                               healthB->underrunFrames, underrunsA, healthB->overrunFrames,
                               overrunsA));
        report.check(healthB->overrunFrames == overrunsA,
                     "the feeder does not outrun the consumer — no frames dropped over 6 s");
        if (producerRanA && source->stats().producerIsRunning)
            report.check(healthB->underrunFrames == underrunsA,
                         "and it keeps up — no frames zero-filled over 6 s");
        else
            report.note("the Tavrin device was idle across the window (it is not the default "
                        "output, so the tone never reached it) — zero-fill is expected here, so "
                        "the pacing check is SKIPPED");
    }

    if (const auto transparency = engine.activeStageNames(); !transparency) {
        report.fail("  FAIL — no transparency status while running");
    } else {
        report.log(fmt::format("  transparency: bit-perfect {}, active stages {}",
                               transparency->bitPerfect, listText(transparency->names)));
        report.check(transparency->names.empty(), "an untouched chain reports no active stage");
        report.check(transparency->bitPerfect == locked,
                     "the driver-shm leg no longer withholds the bit-perfect claim — only the "
                     "clock lock decides it (it is withheld outright on the tap)");
        if (locked)
            report.check(transparency->bitPerfect,
                         "and with the lock held, the claim is GRANTED on this leg");
        else
            report.note("this route did not enter the same-rate lock in the settle window, so the "
                        "claim is honestly withheld — that is the clock bridge's verdict, not the "
                        "capture leg's");
    }
    tone.stop();
    engine.stopDirectBridge();
}

} // namespace tavrin::selfcheck
