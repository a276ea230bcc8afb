#pragma once

#include "platform/media/AudioFileReader.h"
#include "platform/media/OutputFile.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace tavrin::platform::media {

/// A four-character code as one big-endian 32-bit number: fourCharCode("aac ").
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

inline constexpr std::uint32_t kFormatAAC = fourCharCode("aac ");
inline constexpr std::uint32_t kFormatAppleLossless = fourCharCode("alac");
inline constexpr std::uint32_t kFormatFLAC = fourCharCode("flac");
inline constexpr std::uint32_t kFormatLinearPCM = fourCharCode("lpcm");

/// What a file should hold: the stream's codec and parameters, each entry present only
/// when it applies (a bit rate for a lossy codec, a bit depth for lossless and PCM).
struct AudioFileSettings {
    std::uint32_t formatID = 0; ///< kFormatAAC, kFormatAppleLossless, kFormatFLAC, kFormatLinearPCM
    double sampleRate = 0;      ///< Hz
    int numberOfChannels = 0;
    std::optional<int> encoderBitRate;      ///< bit/s
    std::optional<int> encoderBitDepthHint; ///< bits of the source, lossless codecs
    std::optional<int> linearPCMBitDepth;   ///< bits per stored sample
    std::optional<bool> linearPCMIsFloat;
    std::optional<bool> linearPCMIsBigEndian;
    std::optional<bool> linearPCMIsNonInterleaved;

    /// How many entries are present (the three always-present ones included).
    int entryCount() const;
    bool operator==(const AudioFileSettings&) const = default;
};

/// The container around the stream.
enum class AudioFileType { m4a, flac, wav, aiff };

/// Encodes interleaved 32-bit float frames into a file through FFmpeg: AAC and Apple
/// Lossless in an MPEG-4 audio file (.m4a), FLAC, and 24-bit integer PCM in WAV (little
/// endian) or AIFF (big endian). The container and codec pairs accepted are exactly
/// those: anything else is refused at construction.
///
/// The file is the caller's OutputFile, written through our own I/O context (FFmpeg
/// never opens a path), so its creation rules and write faults apply. Samples are
/// expected at the settings' rate and channel count; integer formats store
/// round(x · 2^(bits−1)) clamped to full scale. Lossy encoders' priming and padding are
/// recorded in the container (edit list), so readers that honour it return the frames
/// written.
///
/// finish() flushes the encoder and writes the trailer (sizes, index, FLAC's stream
/// info); a writer destroyed without finish() tries to do the same and stays silent
/// about a failure. After a failure the writer refuses further work.
///
/// Threading: one thread at a time; not real-time safe (allocation, file I/O).
class AudioFileWriter {
public:
    /// Opens the encoder and writes the header into `file`, which must outlive the
    /// writer. Throws AudioFileError when the settings cannot be encoded (the encoder
    /// refuses them) or the file cannot be written.
    AudioFileWriter(OutputFile& file, AudioFileType type, const AudioFileSettings& settings);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    /// Encodes `frames` interleaved frames. Throws AudioFileError; frames before the
    /// failing one may already be in the file.
    void write(const float* interleaved, std::int64_t frames);
    /// Flushes the encoder and writes the trailer. Throws AudioFileError. A second call
    /// does nothing.
    void finish();

    /// Frames handed to write() so far.
    std::int64_t framesWritten() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::media
