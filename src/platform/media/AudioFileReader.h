#pragma once

#include "platform/UserFacingError.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::platform::media {

/// What a file holds, as its container and codec describe it.
struct AudioFileFormat {
    std::string codec;              ///< FFmpeg's short codec name: "pcm_s16le", "flac", "mp3" …
    double sampleRate = 0;          ///< Hz, > 0
    int channels = 0;               ///< 1 … AudioFileReader::kMaxChannels
    int bitsPerSample = 0;          ///< stored resolution; the decoded one for lossy codecs
    bool isFloat = false;           ///< samples are stored (or decoded) as floating point
    std::int64_t lengthFrames = -1; ///< frames the file announces; -1 when unknown

    bool operator==(const AudioFileFormat&) const = default;
};

/// A file that cannot be opened or decoded. what() is one sentence carrying FFmpeg's
/// own message.
class AudioFileError : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

/// Reads an audio file of any format FFmpeg can demux and decode, as 32-bit float
/// non-interleaved channels at the file's own rate, a bounded number of frames at a
/// time. Integer samples are scaled to [−1, 1) (full scale 2^(bits−1)).
///
/// Files are outside input: a damaged packet is skipped, a file that yields nothing
/// decodable is an error, and no call holds more than the frames it was asked for
/// plus one decoded packet.
///
/// Threading: not real-time safe (file I/O, allocation). One thread at a time per
/// reader; different readers are independent.
class AudioFileReader {
public:
    /// Files with more channels than this are refused rather than decoded.
    static constexpr int kMaxChannels = 64;

    /// Opens the file and reads its format. Throws AudioFileError.
    explicit AudioFileReader(const std::filesystem::path& path);

    /// Opens a file that comes from outside the program (one the user chose): a local
    /// regular file only (no symlink, FIFO, device or folder, never a URL), read through
    /// our own read-only I/O context, by a whitelisted audio demuxer only, with bounded
    /// probing, so a hostile file can neither make FFmpeg open other files or network
    /// streams nor hang the caller. Its size is measured once, before anything is read: a
    /// file larger than `maxBytes` (when not negative) is refused unread, and no read
    /// goes past the size measured. Throws AudioFileError with one sentence.
    static std::unique_ptr<AudioFileReader> openUntrusted(const std::filesystem::path& path,
                                                          std::int64_t maxBytes = -1);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioFileFormat& format() const;

    /// Decodes up to `maxFrames` further frames into `channels` (resized to the file's
    /// channel count, each array holding the frames read). Returns the number of frames
    /// read; 0 at the end of the file. Throws AudioFileError when the file cannot be
    /// decoded.
    std::int64_t read(std::vector<std::vector<float>>& channels, std::int64_t maxFrames);

    /// True once read() has returned every frame of the file.
    bool atEnd() const;

    /// Moves so that the next read() starts at `frame` exactly (clamped to 0 … the
    /// announced length). Throws AudioFileError when the file cannot be repositioned.
    void seek(std::int64_t frame);
    /// The frame the next read() starts at.
    std::int64_t position() const;

private:
    AudioFileReader();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::platform::media
