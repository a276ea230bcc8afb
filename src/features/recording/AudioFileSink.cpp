/*
 * Turns interleaved float frames into a finished audio file, resampling on the way when the file's
 * rate differs from the incoming one. write() cuts the input into chunks and hands each to the
 * writer, directly or through converter_ and fileBuffer_. finish() drains the converter, completes
 * the writer and gives the file its final name. A failed write, conversion or commit sets failed_,
 * which turns later write() and finish() calls into no-ops.
 */
#include "features/recording/AudioFileSink.h"

#include "features/recording/RecordingError.h"
#include "features/recording/RecordingFileNames.h"

#include <cmath>

namespace tavrin {

namespace media = platform::media;

namespace {

// 44100.5 is refused because its floor is 44100; NaN and infinity are refused too.
bool isUsableRate(double rate) {
    // The file writer takes whole hertz up to what a 32-bit rate field holds.
    return std::isfinite(rate) && rate >= 1 && rate <= 2147483647.0 && rate == std::floor(rate);
}

} // namespace

AudioFileSink::AudioFileSink(const std::filesystem::path& url, RecordingFormat format,
                             double sampleRate, media::WriteFaultHook fault)
    : url_(url) {
    if (!isUsableRate(sampleRate))
        throw RecordingError(RecordingError::chainFormat, "Could not describe the chain format");
    fileRate_ = fileSampleRate(format, sampleRate);
    file_ = std::make_unique<media::OutputFile>(url, std::move(fault));
    writer_ = std::make_unique<media::AudioFileWriter>(*file_, fileType(format),
                                                       fileSettings(format, fileRate_));
    // Equal rates leave converter_ null, which write() and finish() take as the sign to bypass
    // conversion.
    if (fileRate_ != sampleRate) {
        try {
            converter_ = std::make_unique<media::SampleRateConverter>(kRecordingChannels,
                                                                      sampleRate, fileRate_);
        } catch (const media::AudioFileError&) {
            throw RecordingError(RecordingError::rateConverter,
                                 "Could not build the rate converter");
        }
        fileBuffer_.assign(std::size_t(kFileBufferFrames * kRecordingChannels), 0.0f);
    }
}

AudioFileSink::~AudioFileSink() {
    if (writer_ == nullptr || failed_)
        return; // finished already, or the temporary goes with file_
    try {
        finish();
    } catch (const std::exception&) {
        // Released mid-take and the file could not be completed: it is not kept.
    }
}

void AudioFileSink::writeFileFrames(const float* interleaved, std::int64_t frames) {
    try {
        writer_->write(interleaved, frames);
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void AudioFileSink::write(const float* interleaved, std::int64_t frameCount) {
    if (writer_ == nullptr || failed_ || frameCount <= 0)
        return;
    // 20000 frames go out as 8192, 8192 and 3616. The chunk pointer counts samples, so the frame
    // offset is multiplied by the channel count.
    for (std::int64_t done = 0; done < frameCount; done += kChunkFrames) {
        const std::int64_t n = std::min(kChunkFrames, frameCount - done);
        const float* chunk = interleaved + done * kRecordingChannels;
        if (converter_ == nullptr) {
            writeFileFrames(chunk, n);
            continue;
        }
        try {
            converter_->process(chunk, n, fileBuffer_);
        } catch (const UserFacingError&) {
            failed_ = true;
            throw RecordingError(RecordingError::conversion);
        }
        // The buffer's size, not n, tells how many frames came out; a chunk that yields none
        // writes nothing.
        const auto converted = std::int64_t(fileBuffer_.size() / kRecordingChannels);
        if (converted > 0)
            writeFileFrames(fileBuffer_.data(), converted);
    }
}

void AudioFileSink::finish() {
    if (writer_ == nullptr || failed_)
        return;
    try {
        if (converter_ != nullptr) {
            try {
                converter_->flush(fileBuffer_);
            } catch (const UserFacingError&) {
                // Emptying the buffer makes tail zero, so samples left from an earlier write() are
                // not written twice.
                fileBuffer_.clear(); // the converter's last frames are lost, the file is still good
            }
            const auto tail = std::int64_t(fileBuffer_.size() / kRecordingChannels);
            if (tail > 0)
                writer_->write(fileBuffer_.data(), tail);
        }
        writer_->finish();
        // A null writer_ marks the sink as finished, so a second finish() or a late write()
        // returns at once.
        writer_.reset();
        finishedPath_ = recording_names::commitWithoutOverwrite(*file_, url_);
    } catch (...) {
        failed_ = true;
        throw;
    }
    converter_.reset();
    file_.reset();
}

} // namespace tavrin
