// The driver shared-memory suite's bit-exactness and mode-switch steps, with the
// reference signal, its file and the sample-by-sample comparison.
#include "audioengine/AudioEngine.h"
#include "capture/DriverSharedMemoryCaptureSource.h"
#include "devices/AudioProperties.h"
#include "engine/realtime/FrameRing.h"
#include "platform/paths/Paths.h"
#include "selfcheck/DriverSharedMemorySelfTest.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/SelfTestTonePlayer.h"
#include "selfcheck/detail/EngineSelfTestSupport.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <stdexcept>

namespace tavrin::selfcheck {

namespace audio = platform::audio;
using Link = DriverSharedMemoryLink;
using detail::RingPtr;

namespace {
constexpr std::uint32_t kDrainFrames = 8192;
// This counts interleaved samples, not frames: 400 samples are 200 stereo frames on each side of
// the marker.
constexpr std::int64_t kSearchSamples = 400;
// With a stride of 4 samples, 1024 products reach from offset 0 to offset 4092, so one window
// covers 4093 samples.
constexpr std::int64_t kCorrelationTaps = 1024;

// Only a failed engine has a message to add, so running and stopped return early and the rest is
// built after the switch.
std::string statusText(const AudioEngine::Status& status) {
    switch (status.kind) {
    case AudioEngine::Status::Kind::running:
        return "running";
    case AudioEngine::Status::Kind::stopped:
        return "stopped";
    case AudioEngine::Status::Kind::failed:
        break;
    }
    return "failed(\"" + status.message() + "\")";
}

// A rate the file's 32-bit field and a whole-number print can carry.
std::optional<std::uint32_t> wholeRate(std::optional<double> rate) {
    // The range is tested before the cast because converting an out-of-range or non-finite double
    // to an integer is undefined. 44100.5 gives 44100; 0.5, NaN and a missing rate give nothing.
    if (!rate || !std::isfinite(*rate) || *rate < 1 || *rate > 4294967295.0)
        return std::nullopt;
    return std::uint32_t(*rate);
}

// `previousDefault` 0: nothing was remembered.
void restoreOutput(AudioEngine& engine, audio::AudioObjectID previousDefault) {
    // The engine is disabled first, so the comparison below sees the default output as the engine
    // leaves it. The device is set only if that still differs from the remembered one.
    engine.disable();
    if (previousDefault == 0)
        return;
    const auto current = defaultDevice(audio::kPropertyDefaultOutputDevice);
    if (current && *current == previousDefault)
        return;
    setDefaultDevice(previousDefault, audio::kPropertyDefaultOutputDevice,
                     "setDefaultOutputDevice");
}

// enable() and the restart answer from the main queue when a leg has to wait.
void waitForEnable(const AudioEngine& engine) {
    // The wait may also end by its 15-second limit and reports neither outcome, so callers look at
    // the engine's status afterwards.
    platform::dispatch::waitUntil([&engine] { return !engine.isEnabling(); },
                                  platform::dispatch::Seconds(15));
}
} // namespace

// --- Pieces --------------------------------------------------------------------------

DriverSharedMemorySelfTest::Drained DriverSharedMemorySelfTest::drainRing(FrameRing* ring) {
    // A null ring gives no samples and a peak of 0. Otherwise the ring is emptied in chunks, and
    // the peak is the largest absolute value over all channels.
    Drained drained;
    if (ring == nullptr)
        return drained;
    const std::uint32_t channels = ringBufferChannelCount(ring);
    std::vector<float> scratch(std::size_t(kDrainFrames) * channels);
    while (ringBufferAvailableFrames(ring) > 0) {
        // The fill level is read again on each pass, so frames that arrive during the drain are
        // taken too. A steady 20000 frames leave in reads of 8192, 8192 and 3616.
        const std::uint32_t want = std::min(ringBufferAvailableFrames(ring), kDrainFrames);
        const std::uint32_t got = ringBufferRead(ring, scratch.data(), want);
        // Without this exit, a ring that reports frames but hands none over would keep the loop
        // going forever.
        if (got == 0)
            break;
        // The ring counts frames and the vector holds samples: a full read of 8192 stereo frames
        // ends at element 16384. Anything beyond that is left from an earlier read.
        const auto end = scratch.begin() + std::ptrdiff_t(std::size_t(got) * channels);
        for (auto it = scratch.begin(); it != end; ++it)
            drained.peak = std::max(drained.peak, std::fabs(*it));
        drained.samples.insert(drained.samples.end(), scratch.begin(), end);
    }
    return drained;
}

std::vector<float> DriverSharedMemorySelfTest::makeReference(double sampleRate) {
    // At 48000 Hz this is 96000 frames. With the 64 marker frames the reference has 96064 frames,
    // or 192128 interleaved samples.
    const auto noiseFrames = std::int64_t(2 * std::trunc(sampleRate));
    std::vector<float> samples;
    // The clamp keeps a negative frame count from turning into a huge size when it is cast to
    // unsigned.
    samples.reserve(std::size_t(2 * (2 * kMarkerFrames + std::max<std::int64_t>(0, noiseFrames))));
    for (std::int64_t f = 0; f < 2 * kMarkerFrames; ++f) {
        // The marker is 0.5 in both channels, while the noise below stays within a third of full
        // scale. That gap is what lets findMarker tell them apart with a threshold of 0.4.
        const float v = f < kMarkerFrames ? 0.5f : -0.5f;
        samples.push_back(v);
        samples.push_back(v);
    }
    // The loop runs once per sample, so left and right get different noise. The fixed seed makes
    // the signal the same for every run at a given rate.
    std::uint32_t state = kNoiseSeed;
    for (std::int64_t i = 0; i < 2 * noiseFrames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which this generator relies on; a signed state
        // would overflow with undefined behaviour.
        state = 1664525u * state + 1013904223u;
        // The low bits of a generator with a power-of-two modulus repeat quickly, so the lowest
        // nine are dropped. The result runs from -10000 to 9999, which becomes about -0.3333 to
        // 0.3333.
        const std::int32_t n = std::int32_t((state >> 9) % 20000u) - 10000;
        samples.push_back(float(n) / 30000.0f);
    }
    return samples;
}

std::vector<unsigned char>
DriverSharedMemorySelfTest::referenceWAVBytes(const std::vector<float>& samples,
                                              double sampleRate) {
    const auto rate = wholeRate(sampleRate);
    const std::uint64_t dataBytes = std::uint64_t(samples.size()) * 4;
    // The format's size and byte-rate fields are 32 bits wide, so everything is tested before the
    // first byte is written. The byte-rate limit admits rates up to 536870911.
    if (!rate || dataBytes + 36 > 0xFFFFFFFFull || std::uint64_t(*rate) * 8 > 0xFFFFFFFFull)
        throw std::runtime_error("the reference does not fit a WAVE file at this rate");
    std::vector<unsigned char> bytes;
    // The header is 44 bytes long. The size in the RIFF field leaves out the first 8 of them,
    // hence the 36: 192128 samples give 768512 data bytes and a field value of 768548.
    bytes.reserve(44 + std::size_t(dataBytes));
    putTag(bytes, "RIFF");
    put32(bytes, std::uint32_t(dataBytes + 36));
    putTag(bytes, "WAVE");
    putTag(bytes, "fmt ");
    put32(bytes, 16);
    put16(bytes, 3); // IEEE float
    put16(bytes, 2);
    put32(bytes, *rate);
    // A frame is two channels of four bytes, so the byte rate is 8 times the sample rate and the
    // block size below is 8.
    put32(bytes, *rate * 8);
    put16(bytes, 8);
    put16(bytes, 32);
    putTag(bytes, "data");
    put32(bytes, std::uint32_t(dataBytes));
    for (const float s : samples) {
        std::uint32_t bits = 0;
        // Copying the bits avoids both a numeric conversion and an aliasing violation. The file
        // has to hold the exact floats that compare() later tests for equality.
        std::memcpy(&bits, &s, sizeof bits);
        put32(bytes, bits);
    }
    return bytes;
}

void DriverSharedMemorySelfTest::writeReferenceWAV(const std::vector<float>& samples,
                                                   const QString& path, double sampleRate) {
    const auto bytes = referenceWAVBytes(samples, sampleRate);
    // The helper reports trouble through its return value. It is turned into an exception here,
    // which checkBitExactness catches and logs.
    const auto error = platform::paths::writeFileAtomically(
        path, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
        0600);
    if (error)
        throw std::runtime_error(error->toStdString());
}

void DriverSharedMemorySelfTest::removeTemporaryItem(const QString& path) {
    QFile::remove(path);
}

// Only the positive half of the marker can match, since the noise peaks near 0.333 and the second
// half is negative. The marker has to arrive at 0.8 of its level or more to reach the threshold.
std::optional<std::int64_t>
DriverSharedMemorySelfTest::findMarker(const std::vector<float>& captured) {
    // Clearing the lowest bit moves a hit on the right channel back to the left sample of its
    // frame: index 7 gives 6. Every later offset relies on this even start.
    for (std::size_t i = 0; i < captured.size(); ++i)
        if (captured[i] >= 0.4f)
            return std::int64_t(i & ~std::size_t(1));
    return std::nullopt;
}

// The marker's position is only a first estimate. Each candidate start near it is scored by
// correlating the reference with the capture, and the highest score wins.
std::int64_t DriverSharedMemorySelfTest::refineAlignment(const std::vector<float>& reference,
                                                         const std::vector<float>& captured,
                                                         std::int64_t marker) {
    const auto capturedCount = std::int64_t(captured.size());
    const auto referenceCount = std::int64_t(reference.size());
    // A start must leave at least an eighth of the reference plus 4096 samples after it. For a
    // reference of 192128 samples that is 28112, so a capture of 300000 allows starts up to
    // 271888.
    const std::int64_t limit = std::max<std::int64_t>(0, capturedCount - referenceCount / 8 - 4096);
    const std::int64_t lo = std::max<std::int64_t>(0, marker - kSearchSamples);
    const std::int64_t hi = std::min(marker + kSearchSamples, limit);
    // The marker itself is returned when no candidate can be scored, for example with a very short
    // capture.
    std::int64_t best = marker;
    double bestScore = -std::numeric_limits<double>::infinity();
    // The marker, the search width and the step are all even, so each start stays on a left sample
    // and the channels cannot be swapped.
    for (std::int64_t start = lo; start <= hi; start += 2) {
        // A window that would run past the capture (or the reference) is no candidate.
        if (start + 4 * (kCorrelationTaps - 1) >= capturedCount ||
            4 * (kCorrelationTaps - 1) >= referenceCount)
            break;
        double score = 0;
        // A stride of 4 picks the left sample of every second frame. The first 32 products cover
        // the marker and the other 992 the noise, which is what separates neighbouring starts.
        for (std::int64_t k = 0; k < kCorrelationTaps; ++k)
            score += double(reference[std::size_t(4 * k)]) *
                     double(captured[std::size_t(start + 4 * k)]);
        // The strict comparison keeps the earliest of equal scores, and a NaN score never wins.
        if (score > bestScore) {
            bestScore = score;
            best = start;
        }
    }
    return best;
}

DriverSharedMemorySelfTest::Comparison
DriverSharedMemorySelfTest::compare(const std::vector<float>& reference,
                                    const std::vector<float>& captured, std::int64_t start,
                                    double sampleRate) {
    // The fraction is cut before doubling, so the skip is a whole number of frames. 48000 Hz gives
    // 12000 frames or 24000 samples, and 44100 Hz gives 22050 samples.
    const std::int64_t skip = 2 * std::int64_t(0.25 * std::trunc(sampleRate));
    Comparison c;
    // The shorter remainder sets the count. A capture of 216000 samples aligned at 10000 leaves
    // 182000 and a reference of 192128 leaves 168128, so 168128 are compared.
    c.count = std::min(std::int64_t(captured.size()) - (start + skip),
                       std::int64_t(reference.size()) - skip);
    // A zero or negative count is handed back as it is, with the other numbers at zero, so the
    // caller can show how much was missing.
    if (c.count <= 0)
        return c;
    double rc = 0, rr = 0;
    for (std::int64_t i = 0; i < c.count; ++i) {
        const float r = reference[std::size_t(skip + i)];
        const float x = captured[std::size_t(start + skip + i)];
        // Equality is exact, with no tolerance, because the claim under test is that the samples
        // are not altered at all.
        if (r == x)
            ++c.exact;
        c.maxDelta = std::max(c.maxDelta, std::fabs(r - x));
        rc += double(r) * double(x);
        rr += double(r) * double(r);
    }
    // This is the least-squares gain that best maps the reference onto the capture. The residual
    // needs it, so the samples are walked a second time.
    c.gain = rr > 0 ? rc / rr : 0;
    double residual = 0;
    for (std::int64_t i = 0; i < c.count; ++i) {
        const double d = double(captured[std::size_t(start + skip + i)]) -
                         c.gain * double(reference[std::size_t(skip + i)]);
        residual += d * d;
    }
    // The floor keeps log10 away from zero. A capture at exactly half level has gain 0.5 and no
    // residual, which prints as -300 dB; a residual ratio of 1e-10 is -100 dB.
    c.residualDB = rr > 0 ? 10 * std::log10(std::max(1e-30, residual / rr)) : 0;
    return c;
}

std::string DriverSharedMemorySelfTest::comparisonLine(const Comparison& c) {
    return fmt::format("  compared {} samples · exact {:.4f}% · max|Δ| {:.3e} · best-fit gain "
                       "{:.6f} · residual after gain {:.1f} dB",
                       c.count, 100 * c.exactFraction(), c.maxDelta, c.gain, c.residualDB);
}

std::pair<bool, std::string> DriverSharedMemorySelfTest::comparisonVerdict(const Comparison& c) {
    // This test has to come first, because an exact copy also has a very low residual and would
    // otherwise be described as a constant gain. With 168128 samples, up to 16 may differ before
    // the fraction drops below the limit.
    if (c.count > 0 && c.exactFraction() > 0.9999)
        return {true, "the export delivers the producer's samples BIT-EXACTLY — this leg carries "
                      "the bit-perfect claim"};
    if (c.residualDB < -100)
        return {false, fmt::format("not bit-exact, but a pure constant gain ({:.6f}): a volume "
                                   "stage sits before the export, so the claim would only hold "
                                   "at unity",
                                   c.gain)};
    return {false, fmt::format("not bit-exact and not a constant gain (residual {:.1f} dB): "
                               "something converts the mix before the export sees it — "
                               "`AudioEngine.transparency` must stop granting the claim on this "
                               "leg",
                               c.residualDB)};
}

// --- Step 6 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkBitExactness(SelfCheckReport& report,
                                                   audio::AudioObjectID device) {
    report.stepHeader("6. BIT-EXACTNESS — is the export a copy of the producer's samples?");
    const auto output = defaultDevice(audio::kPropertyDefaultOutputDevice);
    const auto outputUID = output && *output != 0 ? deviceUID(*output) : std::nullopt;
    // Another default output skips the step with a note and not a failure, since it says nothing
    // about the driver. A UID that cannot be read does not skip it.
    if (!output || *output == 0 || (outputUID && *outputUID != audio::kPluginDeviceUID)) {
        report.note("SKIPPED: Tavrin is not the default output device, so a reference player's "
                    "audio would never reach the export. Select Tavrin in Sound settings and "
                    "re-run.");
        return;
    }
    // The reference is made at the device's own rate so that no rate conversion is needed on the
    // way, which would change every sample.
    const auto rate = wholeRate(nominalSampleRate(device));
    if (!rate) {
        report.fail("  FAIL — could not read the Tavrin device's sample rate");
        return;
    }
    report.log(fmt::format("  reference generated at the Tavrin device's own rate: {} Hz", *rate));
    // The ring holds about 5.5 seconds at 48000 Hz. It is declared before the source, so it is
    // destroyed after the source that writes into it.
    RingPtr ring{ringBufferCreate(262144, 2)};
    if (!ring) {
        report.fail("  FAIL — ring create failed");
        return;
    }
    DriverSharedMemoryCaptureSource source(AudioEngine::findProductDeviceID(),
                                           Link::standardDefaults());
    if (!startSource(source, ring.get())) {
        report.fail("  FAIL — the shm source failed to start: " +
                    optionalFailureText(source.lastFailure()));
        return;
    }
    // The first drain throws away whatever arrived while the source was starting. Only the 0.2
    // seconds after it decide whether the line is quiet.
    pause(0.35);
    drainRing(ring.get());
    pause(0.2);
    const float idlePeak = drainRing(ring.get()).peak;
    if (idlePeak > 0.0001f) {
        report.note(fmt::format("SKIPPED: the line is not quiet (peak {:.5f}). Something is "
                                "playing into Tavrin; a sample-exact comparison is meaningless "
                                "against it.",
                                idlePeak));
        source.stop();
        return;
    }
    report.log(
        fmt::format("  line is quiet (idle peak {:.2e}) — the comparison is meaningful", idlePeak));

    const std::vector<float> reference = makeReference(*rate);
    // Folder and name are joined with nothing between them, so the folder has to end in its own
    // separator.
    const QString path =
        SelfCheckSandbox::suiteTemporaryFolder() + QString::fromLatin1(kReferenceFileName);
    try {
        writeReferenceWAV(reference, path, *rate);
    } catch (const std::exception& error) {
        report.fail(std::string("  FAIL — could not write the reference file: ") + error.what());
        source.stop();
        return;
    }
    SelfTestTonePlayer player;
    // From here on the temporary file exists and the source is running, so each early return has
    // to remove the one and stop the other.
    if (!player.playFile(path)) {
        report.fail("  FAIL — could not spawn the reference player: the file could not be "
                    "decoded or no machine can play it");
        removeTemporaryItem(path);
        source.stop();
        return;
    }
    std::vector<float> captured;
    captured.reserve(2 * reference.size());
    QElapsedTimer clock;
    clock.start();
    // The reference lasts just over 2 seconds, which leaves about 1.5 seconds for the player to
    // start before its end would be cut off.
    while (clock.elapsed() < 3500) {
        const auto drained = drainRing(ring.get());
        captured.insert(captured.end(), drained.samples.begin(), drained.samples.end());
        // Draining about every 50 ms takes some 2400 frames at 48000 Hz, far below the ring's
        // capacity. The pause also runs the event loop, so main-thread timers go on during the
        // capture.
        pause(0.05);
    }
    player.stop();

    // A short capture is recorded as a failed check but does not end the step; the marker search
    // and the sample count below decide whether a comparison is possible.
    report.check(captured.size() > reference.size() / 2,
                 fmt::format("captured enough audio to compare ({} samples)", captured.size()));
    const auto resyncs = source.stats().resyncs;
    report.check(resyncs == 0,
                 fmt::format("no resynchronization during the measurement (got {})", resyncs));
    const auto marker = findMarker(captured);
    if (!marker) {
        report.fail("  FAIL — reference marker never appeared in the capture (nothing captured?)");
        removeTemporaryItem(path);
        source.stop();
        return;
    }
    const std::int64_t best = refineAlignment(reference, captured, *marker);
    if (best != *marker)
        report.log(fmt::format("  alignment refined by {} samples (marker gave {})", best - *marker,
                               *marker));
    const Comparison comparison = compare(reference, captured, best, *rate);
    // The count is in interleaved samples, so more than 48000 of them at 48000 Hz means more than
    // half a second of stereo sound.
    if (comparison.count <= std::int64_t(*rate)) {
        report.fail(
            fmt::format("  FAIL — not enough aligned samples to judge ({})", comparison.count));
        removeTemporaryItem(path);
        source.stop();
        return;
    }
    report.log(comparisonLine(comparison));
    const auto [exact, verdict] = comparisonVerdict(comparison);
    report.check(exact, verdict);
    removeTemporaryItem(path);
    source.stop();
}

// --- Step 7 --------------------------------------------------------------------------

void DriverSharedMemorySelfTest::checkModeSwitch(SelfCheckReport& report) {
    report.stepHeader("7. MODE SWITCH — the Settings mode drives the real enable() path");
    AudioEngine engine;
    // The default output is noted before the engine starts, since enabling it may change that
    // setting. An unreadable default becomes 0, which restoreOutput takes as nothing to restore.
    const audio::AudioObjectID previous =
        defaultDevice(audio::kPropertyDefaultOutputDevice).value_or(0);

    // The mode is set before enable(), so the first choice of a capture leg is already made under
    // it.
    engine.setAudiophileModeRequested(false);
    engine.enable();
    waitForEnable(engine);
    // waitForEnable can also return on its time limit, so the status is what decides. Each early
    // exit passes through restoreOutput to give the user's device back.
    if (!engine.status().isRunning()) {
        report.fail("  FAIL — the engine could not start in Automatic mode — " +
                    statusText(engine.status()));
        restoreOutput(engine, previous);
        return;
    }
    pause(1);
    report.check(!engine.isReadingDriverSharedMemory(),
                 "Automatic mode does NOT engage the shared-memory leg");
    // The leg is optional, and a missing one is a failure in its own right, kept apart from the
    // leg being the wrong one.
    if (const auto leg = engine.activeCaptureLeg(); !leg) {
        report.fail("  FAIL — a running engine must report a capture leg");
    } else {
        report.log(std::string("  automatic → ") + AudioEngine::captureLegName(*leg));
        report.check(*leg != AudioEngine::CaptureLeg::sharedMemory, "…and the reported leg agrees");
    }

    engine.setAudiophileModeRequested(true);
    // The engine is already running, so after the request is changed a restart is asked for
    // explicitly to have the leg chosen again. The same pair of calls is used for switching back.
    engine.restartToRechooseCaptureLeg();
    waitForEnable(engine);
    if (!engine.status().isRunning()) {
        report.fail("  FAIL — the engine did not come back up after the mode switch — " +
                    statusText(engine.status()));
        restoreOutput(engine, previous);
        return;
    }
    pause(1);
    report.check(engine.isReadingDriverSharedMemory(),
                 "switching to Audiophile mode engages the shared-memory leg on a live engine");
    if (const auto leg = engine.activeCaptureLeg(); !leg) {
        report.fail("  FAIL — a running engine must report a capture leg");
    } else {
        report.log(std::string("  audiophile → ") + AudioEngine::captureLegName(*leg));
        report.check(*leg == AudioEngine::CaptureLeg::sharedMemory, "…and the reported leg agrees");
        // The text is put in lower case so that the search for the phrase does not depend on
        // capital letters.
        std::string explanation = AudioEngine::captureLegExplanation(*leg);
        std::transform(explanation.begin(), explanation.end(), explanation.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        report.check(explanation.find("provably bit-perfect") != std::string::npos,
                     "only this leg's summary carries the measured bit-perfect claim");
    }

    engine.setAudiophileModeRequested(false);
    engine.restartToRechooseCaptureLeg();
    waitForEnable(engine);
    pause(1);
    // Both halves matter: a stopped engine would also read no shared memory, so that test alone
    // could pass with the audio gone.
    report.check(engine.status().isRunning() && !engine.isReadingDriverSharedMemory(),
                 "switching back leaves the shared-memory leg and keeps audio running");
    restoreOutput(engine, previous);
}

} // namespace tavrin::selfcheck
