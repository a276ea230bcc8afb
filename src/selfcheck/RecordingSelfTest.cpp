/*
 * Checks recording from the sample level up to finished files: the rate policy first, then the
 * volume stage's record ring, then a threaded writer fed from that ring, then one encode and
 * decode per format. The steps share no audio state; each builds its own stage, tones and files,
 * and only the report passes from one to the next, gathering the verdict. Encoder and reader
 * failures arrive as exceptions or as the writer's outcome and are turned into failed checks, so
 * later steps still run. Files get unique temporary names and are removed before their step ends
 * or the next format starts.
 */
#include "selfcheck/RecordingSelfTest.h"

#include "engine/effects/VolumeEffect.h"
#include "engine/realtime/FrameRing.h"
#include "features/recording/AudioFileSink.h"
#include "features/recording/LameMP3Sink.h"
#include "features/recording/RecordingFormat.h"
#include "features/recording/RecordingTap.h"
#include "features/recording/RecordingWorker.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/media/AudioFileReader.h"
#include "selfcheck/SelfCheckArguments.h"
#include "selfcheck/SelfCheckSandbox.h"
#include "selfcheck/detail/SelfCheckCommon.h"

#include <QFile>
#include <QUuid>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

namespace tavrin::selfcheck {

namespace {

namespace dispatch = platform::dispatch;
using platform::media::AudioFileReader;

// The phase comes from the absolute frame index, so a tone built block by block has no jump at the
// seams as long as the caller passes a running index. The sum is done in double and narrowed only
// at the end, which keeps large indexes accurate.
float sine(double frequency, std::int64_t n) {
    return float(std::sin(2.0 * std::numbers::pi * frequency * double(n) / kRate));
}

// A fresh UUID in each name keeps runs and formats from opening each other's files. The extension
// goes in without its dot, as in "mp3".
std::filesystem::path temporaryFile(const char* extension) {
    const QString name = SelfCheckSandbox::suiteTemporaryFolder() +
                         QStringLiteral("tavrin-recording-selftest-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('.') +
                         QString::fromLatin1(extension);
    return std::filesystem::path(name.toStdString());
}

// The error_code overload does not throw when the file was never created, as after an encoder that
// failed to open, so cleanup cannot end the run.
void removeTemporaryItem(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

/// Empties the record ring from its consumer side, so that a producer could keep
/// writing meanwhile.
void drain(VolumeEffect& stage) {
    ringBufferDiscardAvailable(stage.recordRing());
}

void formatPolicyStep(SelfCheckReport& report) {
    report.stepHeader("1. FORMAT POLICY — rate caps and identities", true);
    // A 96 kHz session has to come down to 48 kHz here, while the loop below expects 192 kHz to
    // come back unchanged for the other four formats.
    report.check("MP3 caps at 48 kHz", fileSampleRate(RecordingFormat::mp3, 96000.0) == 48000.0,
                 {});
    report.check("AAC caps at 48 kHz (the encoder's ceiling)",
                 fileSampleRate(RecordingFormat::aac, 96000.0) == 48000.0, {});
    for (const RecordingFormat format : {RecordingFormat::alac, RecordingFormat::flac,
                                         RecordingFormat::wav, RecordingFormat::aiff})
        report.check(std::string(rawValue(format)) + " carries 192 kHz untouched",
                     fileSampleRate(format, 192000.0) == 192000.0, {});
    // Adding or dropping a format fails this check until the number is updated; the format matrix
    // walks the same list.
    report.check("six formats", kAllRecordingFormats.size() == 6, {});
}

void recordMirrorStep(SelfCheckReport& report) {
    report.stepHeader("2. RECORD MIRROR — bit-exact, transparent, gated", true);
    VolumeEffect stage(1.0f, 0.0f);
    // 512 stereo frames, interleaved: left at 2n, right at 2n + 1.
    std::vector<float> input(1024);
    for (std::int64_t n = 0; n < 512; ++n) {
        input[std::size_t(2 * n)] = sine(997.0, n) * 0.25f;
        // The right side is the left negated, so swapped or merged channels would show up in the
        // comparisons below.
        input[std::size_t(2 * n + 1)] = -input[std::size_t(2 * n)];
    }
    // The stage processes in place, so the input is kept aside as the reference.
    std::vector<float> working = input;
    stage.process(working.data(), 512, 2);
    FrameRing* ring = stage.recordRing();
    report.check("disarmed mirror writes nothing", ringBufferAvailableFrames(ring) == 0, {});
    // Exact float equality with no tolerance: even a rounding difference of one bit in a nonzero
    // sample fails.
    report.check("unity volume stays bit-exact", working == input, {});

    // The ring has to be empty before arming, or the count of 512 below would include older
    // frames.
    drain(stage);
    stage.setRecordTapEnabled(true);
    stage.process(working.data(), 512, 2);
    report.check("armed mirror captures every frame",
                 ring && ringBufferAvailableFrames(ring) == 512, {});
    // Starts as silence, so frames that a short read leaves out cannot match the tone.
    std::vector<float> mirrored(1024, 0.0f);
    // This read also empties the ring, which lets the mono read further down start at the mono
    // block.
    const std::uint32_t read = ring ? ringBufferRead(ring, mirrored.data(), 512) : 0;
    report.check("mirror read returns the frames", read == 512, {});
    report.check("mirrored audio is bit-exact", mirrored == working, {});
    report.check("the audio buffer is untouched by mirroring", working == input, {});

    std::vector<float> mono(512, 0.5f);
    stage.process(mono.data(), 512, 1);
    // Zeros again, so the value 0.5 can only come from the ring. With mono input, one sample of
    // 0.5 has to come out as the frame (0.5, 0.5).
    std::vector<float> duplicated(1024, 0.0f);
    if (ring)
        ringBufferRead(ring, duplicated.data(), 512);
    report.check("mono duplicates to both channels",
                 duplicated[0] == duplicated[1] && duplicated[0] == 0.5f, {});
    stage.setRecordTapEnabled(false);
}

void pipelineStep(SelfCheckReport& report) {
    report.stepHeader("3. PIPELINE — VolumeEffect → ring → writer → a valid MP3", true);
    // Held by shared pointer because the tap is built over the same stage that this step goes on
    // feeding.
    auto stage = std::make_shared<VolumeEffect>(1.0f, 0.0f);
    drain(*stage);
    // Armed before the first block is fed; frames processed earlier would be missing from the
    // final count.
    stage->setRecordTapEnabled(true);
    const std::filesystem::path file = temporaryFile("mp3");

    // The writer's thread reports here; the main thread records after the stop.
    std::mutex errorsLock;
    // The message list, the outcome and their locks live outside the worker's block because its
    // callbacks capture them by reference and they must outlive the worker.
    std::vector<std::string> errors;
    std::optional<RecordingWorker::Outcome> outcome;
    std::mutex outcomeLock;
    {
        // The worker receives a factory rather than a finished sink. The path is captured by copy,
        // so the factory does not depend on this function's variable.
        RecordingWorker worker(RecordingTap::overRecordRing(stage), kRate, [file] {
            return std::unique_ptr<RecordingSink>(std::make_unique<LameMP3Sink>(file, kRate));
        });
        worker.start([&](const std::string& message) {
            const std::lock_guard lock(errorsLock);
            errors.push_back(message);
        });
        std::vector<float> block(1024);
        std::int64_t fed = 0;
        // Whole blocks only, so the last one runs past 48000: the loop makes 94 passes, and 94 ×
        // 512 = 48128 frames.
        for (std::int64_t s = 0; s < 48000; s += 512) {
            for (std::int64_t n = 0; n < 512; ++n)
                block[std::size_t(2 * n)] = block[std::size_t(2 * n + 1)] =
                    sine(440.0, s + n) * 0.5f;
            stage->process(block.data(), 512, 2);
            // 12288 frames are 24 blocks, so the feed pauses after 12288, 24576 and 36864. The
            // condition there is never true, so each pause lasts its full 25 ms.
            fed += 512;
            // The writer's timer runs while the feed goes on.
            if (fed % 12288 == 0)
                dispatch::waitUntil([] { return false; }, dispatch::Seconds(0.025));
        }
        // Disarmed before the stop, so the total the writer has to drain no longer grows.
        stage->setRecordTapEnabled(false);
        worker.stop([&](const RecordingWorker::Outcome& o) {
            const std::lock_guard lock(outcomeLock);
            outcome = o;
        });
        dispatch::waitUntil(
            [&] {
                // The lock is taken anew at each poll and released between polls, which lets the
                // stop callback store the outcome.
                const std::lock_guard lock(outcomeLock);
                return outcome.has_value();
            },
            dispatch::Seconds(60.0));
    }
    // Adds a line only when the writer reported something; a healthy run logs nothing here.
    for (const std::string& message : errors)
        report.check("writer stayed healthy", false, message);
    const std::lock_guard lock(outcomeLock);
    // The checks below dereference the outcome, so without one the step records the failure,
    // removes the file and leaves.
    if (!outcome) {
        report.check("finalize", false, "the writer never finished");
        removeTemporaryItem(file);
        return;
    }
    if (outcome->failure)
        report.check("finalize", false, *outcome->failure);
    report.check("every produced frame was written", outcome->framesWritten == 48128,
                 std::to_string(outcome->framesWritten) + "/48128");
    report.check("no clipping on a half-scale tone", outcome->clippedSamples == 0, {});
    // A relaxed load is enough: only the number matters, and the feed that could overrun the ring
    // ran on this thread and has ended.
    report.check("dropped-frame counter stayed 0",
                 !stage->recordRing() ||
                     stage->recordRing()->overrunFrames.load(std::memory_order_relaxed) == 0,
                 {});
    try {
        AudioFileReader reader(file);
        report.check("the MP3 opens and decodes", true, {});
        const platform::media::AudioFileFormat& format = reader.format();
        report.check("declared rate is 48 kHz", format.sampleRate == 48000.0, {});
        // A rate of zero gives 0 s instead of a division by zero, and 0 s then fails the duration
        // check.
        const double seconds =
            format.sampleRate > 0 ? double(format.lengthFrames) / format.sampleRate : 0.0;
        char detail[32];
        std::snprintf(detail, sizeof detail, "%.3f s", seconds);
        // 48128 frames at 48 kHz last about 1.003 s. The margin leaves room for the delay and
        // padding an MP3 encoder adds.
        report.check("duration ≈ 1 s", std::fabs(seconds - 1.0) < 0.15, detail);
    } catch (const std::exception& error) {
        report.check("the MP3 opens and decodes", false, error.what());
    }
    // The reader went out of scope with the try block, so it no longer holds the file.
    removeTemporaryItem(file);
}

void formatMatrixStep(SelfCheckReport& report) {
    report.stepHeader("4. FORMAT MATRIX — each format encodes + decodes back", true);
    // 24000 floats are 12000 stereo frames, a quarter of a second at 48 kHz.
    std::vector<float> source(24000);
    for (std::int64_t n = 0; n < 12000; ++n)
        source[std::size_t(2 * n)] = source[std::size_t(2 * n + 1)] = sine(440.0, n) * 0.5f;
    for (const RecordingFormat format : kAllRecordingFormats) {
        const std::string name = std::string(rawValue(format)) + " round-trips";
        const std::filesystem::path file =
            temporaryFile(std::string(fileExtension(format)).c_str());
        // The try sits inside the loop, so a format that throws fails alone and the next one still
        // gets its turn.
        try {
            std::unique_ptr<RecordingSink> sink;
            if (format == RecordingFormat::mp3)
                sink = std::make_unique<LameMP3Sink>(file, kRate);
            else
                sink = std::make_unique<AudioFileSink>(file, format, kRate);
            sink->write(source.data(), 12000);
            sink->finish();
            // The sink is finished and destroyed before the reader opens the same path, so the
            // reader does not meet a file still being written.
            sink.reset();
            AudioFileReader reader(file);
            // Decoded frames, not the header's claim: a file that announces frames it
            // cannot deliver has not round-tripped.
            std::vector<std::vector<float>> channels;
            std::int64_t frames = 0;
            // Stops at the first read that returns zero or less. If each request is filled, 12000
            // frames come back as 8192, then 3808.
            for (std::int64_t got; (got = reader.read(channels, 8192)) > 0;)
                frames += got;
            // One decoded frame is enough to pass, since lossy formats may pad the length; the
            // count and rate are logged as detail.
            report.check(name, frames > 0,
                         std::to_string(frames) + " frames @ " +
                             std::to_string(std::int64_t(reader.format().sampleRate)) + " Hz");
        } catch (const std::exception& error) {
            report.check(name, false, error.what());
        }
        removeTemporaryItem(file);
    }
}

} // namespace

int RecordingSelfTest::run(const QStringList& arguments) {
    SelfCheckReport report(SelfCheckReport::Kind::standardOutput);
    runSteps(report);
    // The report is finished after the steps, so the verdict line is part of it.
    report.finish(SelfCheckArguments::reportPath(arguments, QString::fromLatin1(kReportFileName),
                                                 SelfCheckSandbox::temporaryFolder()));
    return report.exitStatus();
}

void RecordingSelfTest::runSteps(SelfCheckReport& report) {
    report.log("Tavrin — Recording self-test");
    report.log(SelfCheckReport::rule(kRuleLength));
    formatPolicyStep(report);
    recordMirrorStep(report);
    pipelineStep(report);
    formatMatrixStep(report);
    report.log("");
    report.log(report.allPassed() ? "ALL SECTIONS PASSED ✅" : "FAILURES ABOVE ❌");
}

} // namespace tavrin::selfcheck
