#pragma once

#include "features/recording/RecordingSink.h"
#include "platform/media/OutputFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

struct lame_global_struct;

namespace tavrin {

/// Writes MP3 recordings with the LAME encoder: 2 channels, 320 kbit/s constant bit
/// rate, quality 2, at the lower of 48 kHz and the chain rate (LAME resamples).
///
/// The encoder reserves the stream's first frame for the LAME/Xing info frame; finish()
/// flushes the encoder and writes that frame back at offset 0, so players know the exact
/// length (encoder delay and padding). The file is written under a hidden temporary
/// name and named only once finished; released without finish() it is finished the
/// same way (flush and info frame) and kept (see RecordingSink).
///
/// Threading: one thread at a time (the recording worker's).
class LameMP3Sink final : public RecordingSink {
public:
    static constexpr std::int64_t kChunkFrames = 8192;
    /// LAME's worst case for a chunk: 1.25 × 8192 + 7200 bytes, rounded up generously.
    static constexpr std::size_t kMP3BufferBytes = 23584;

    /// Starts the encoder and opens the file. Throws RecordingError 10 (no encoder),
    /// 11 (settings refused, e.g. a chain rate MP3 cannot carry) or 12 (the file cannot
    /// be opened); no encoder stays open and nothing is left on disk then.
    LameMP3Sink(const std::filesystem::path& url, double sampleRate,
                platform::media::WriteFaultHook fault = {});
    ~LameMP3Sink() override;

    void write(const float* interleaved, std::int64_t frameCount) override;
    void finish() override;
    std::filesystem::path finishedPath() const override { return finishedPath_; }

    /// The stream's sample rate as the encoder settled it. [after construction]
    int outputSampleRate() const { return outputRate_; }

private:
    void append(int bytes);

    lame_global_struct* lame_ = nullptr;
    std::filesystem::path url_;
    std::unique_ptr<platform::media::OutputFile> file_;
    std::unique_ptr<std::array<unsigned char, kMP3BufferBytes>> mp3Buffer_;
    std::filesystem::path finishedPath_;
    int outputRate_ = 0;
    bool failed_ = false;
};

} // namespace tavrin
