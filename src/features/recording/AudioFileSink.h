#pragma once

#include "features/recording/RecordingFormat.h"
#include "features/recording/RecordingSink.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/OutputFile.h"
#include "platform/media/SampleRateConverter.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace tavrin {

/// Writes AAC, Apple Lossless, FLAC, WAV and AIFF recordings through the platform's
/// audio-file writer (RecordingFormat::fileSettings), converting the sample rate where
/// the format caps it (only AAC above 48 kHz).
///
/// The file is written under a hidden temporary name in the destination folder and
/// named only when finish() succeeds (see RecordingSink for failures and release).
/// Buffers are made in the constructor: the input is cut into chunks of at most
/// kChunkFrames and, with a converter, converted into a buffer reserved for
/// kFileBufferFrames (a chunk at most halves, so it never grows).
///
/// Threading: one thread at a time (the recording worker's).
class AudioFileSink final : public RecordingSink {
public:
    static constexpr std::int64_t kChunkFrames = 8192;
    static constexpr std::int64_t kFileBufferFrames = 16384;

    /// Opens the file for `format` (not MP3) at the chain rate `sampleRate`. Throws
    /// RecordingError 1 (the chain rate is not a usable rate) or 2 (no rate converter),
    /// or the file writer's AudioFileError (folder not writable, encoder refusal);
    /// nothing is left on disk then.
    AudioFileSink(const std::filesystem::path& url, RecordingFormat format, double sampleRate,
                  platform::media::WriteFaultHook fault = {});
    ~AudioFileSink() override;

    void write(const float* interleaved, std::int64_t frameCount) override;
    void finish() override;
    std::filesystem::path finishedPath() const override { return finishedPath_; }

    /// The file's sample rate (the chain rate, or the capped one).
    double fileRate() const { return fileRate_; }
    bool hasConverter() const { return converter_ != nullptr; }

private:
    void writeFileFrames(const float* interleaved, std::int64_t frames);

    std::filesystem::path url_;
    double fileRate_ = 0;
    std::unique_ptr<platform::media::OutputFile> file_;
    std::unique_ptr<platform::media::AudioFileWriter> writer_;
    std::unique_ptr<platform::media::SampleRateConverter> converter_;
    std::vector<float> fileBuffer_;
    std::filesystem::path finishedPath_;
    bool failed_ = false;
};

} // namespace tavrin
