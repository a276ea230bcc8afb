/*
 * Keeps a small record of the running take and, after an interrupted run, turns the temporary
 * files in its folder into playable recordings. Each candidate is identified by its first bytes,
 * has its WAV or AIFF sizes rewritten in place, and is then opened by a reader to see how long it
 * plays. Files that play nothing are deleted; the rest are renamed without replacing anything.
 * Every matching temporary file in the folder is handled, so none of them may still be in use by a
 * writer.
 */
#include "features/recording/RecordingRecovery.h"

#include "features/recording/RecordingFileNames.h"
#include "features/recording/RecordingFormat.h"
#include "platform/log/Log.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/OutputFile.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {

namespace {

const platform::log::Logger& recoveryLog() {
    static const auto logger = platform::log::makeLogger("recording-recovery");
    return logger;
}

constexpr qint64 kMaxRecordBytes = 64 * 1024;
// The leading slash is needed because fileURL() appends this directly to the folder's path.
constexpr const char* kRecordName = "/recording-take.json";

/// The file, open for reading and writing, never through a symlink.
class RawFile {
public:
    // O_NOFOLLOW makes the open fail when the last path component is a symlink, and O_CLOEXEC
    // keeps the descriptor out of programs started later. A failed open leaves -1, which isOpen()
    // reports.
    explicit RawFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC)) {}
    ~RawFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Anything but a regular file gives -1, which fails the caller's minimum size check.
    std::int64_t size() const {
        struct stat info{};
        return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : -1;
    }
    // A short read counts as a failure, so callers never parse a partly filled buffer. pread()
    // takes its own offset and leaves the file position alone.
    bool read(std::int64_t offset, void* into, std::size_t bytes) const {
        return ::pread(fd_, into, bytes, offset) == ssize_t(bytes);
    }
    bool write(std::int64_t offset, const void* from, std::size_t bytes) const {
        return ::pwrite(fd_, from, bytes, offset) == ssize_t(bytes);
    }
    bool truncate(std::int64_t length) const { return ::ftruncate(fd_, length) == 0; }
    bool sync() const { return ::fsync(fd_) == 0; }

private:
    int fd_;
};

std::uint32_t littleEndian32(const std::uint8_t* b) {
    // Each byte is widened before the shift, because a promoted int could overflow at 24 bits. The
    // bytes 10 02 00 00 (hex) give 0x210, or 528.
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
}
std::uint32_t bigEndian32(const std::uint8_t* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}
std::array<std::uint8_t, 4> asLittleEndian(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
std::array<std::uint8_t, 4> asBigEndian(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// Chunk sizes are 32-bit: a take beyond that keeps what the header can describe.
constexpr std::int64_t kMaxChunkBytes = 0xFFFFFFF0LL;

/// RIFF/WAVE: the data chunk's size and the RIFF size from the bytes on disk.
bool repairWave(const RawFile& file, std::int64_t size) {
    // Chunks start after "RIFF", the 4-byte size and "WAVE". The walk relies on the sizes of the
    // chunks before the data, but not on the data chunk's own size, which an interrupted writer
    // may not have filled in.
    std::int64_t position = 12;
    // Zero means that no format chunk has been seen; data before it cannot be cut to whole frames
    // and is refused.
    std::uint32_t blockAlign = 0;
    while (position + 8 <= size) {
        std::uint8_t header[8];
        if (!file.read(position, header, sizeof header))
            return false;
        const std::uint32_t chunkBytes = littleEndian32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            std::uint8_t format[16];
            if (chunkBytes < sizeof format || !file.read(position + 8, format, sizeof format))
                return false;
            // Bytes 12 and 13 of the format chunk hold the bytes per frame across all channels: 6
            // for 24-bit stereo.
            blockAlign = std::uint32_t(format[12]) | std::uint32_t(format[13]) << 8;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (blockAlign == 0)
                return false;
            const std::int64_t start = position + 8;
            // All bytes to the end of the file count as audio, less an incomplete last frame. In a
            // 1000-byte file with data from 44 and 6-byte frames, 956 bytes become 954, the end is
            // 998 and the RIFF size is 990. Subtracting start from the limit keeps the RIFF size
            // within 32 bits as well.
            std::int64_t dataBytes = std::min(size - start, kMaxChunkBytes - start);
            dataBytes -= dataBytes % blockAlign;
            if (dataBytes <= 0)
                return false;
            std::int64_t end = start + dataBytes;
            // RIFF chunks are padded to an even length. The pad byte is left out of the data size
            // but counted in the RIFF size; it overwrites a leftover byte or extends the file by
            // one.
            const bool padded = (dataBytes & 1) != 0;
            if (!file.write(position + 4, asLittleEndian(std::uint32_t(dataBytes)).data(), 4))
                return false;
            if (padded) {
                const std::uint8_t zero = 0;
                if (!file.write(end, &zero, 1))
                    return false;
                ++end;
            }
            // The RIFF size leaves out the first 8 bytes of the file. Truncating comes last, so
            // the leftover of a partial frame is cut only once both sizes are written.
            return file.write(4, asLittleEndian(std::uint32_t(end - 8)).data(), 4) &&
                   file.truncate(end);
        }
        // An odd chunk is followed by a pad byte: 15 bytes of content advance the position by 24.
        // The 64-bit sum cannot wrap on a huge size.
        position += 8 + std::int64_t(chunkBytes) + (chunkBytes & 1);
    }
    return false;
}

/// FORM/AIFF: the sound data chunk's size, the frame count and the FORM size.
bool repairAiff(const RawFile& file, std::int64_t size) {
    // The layout matches RIFF, a 12-byte header and then chunks, but the numbers are big-endian.
    // Chunks other than COMM and SSND are stepped over.
    std::int64_t position = 12;
    std::int64_t frameCountAt = -1;
    std::uint32_t frameBytes = 0;
    while (position + 8 <= size) {
        std::uint8_t header[8];
        if (!file.read(position, header, sizeof header))
            return false;
        const std::uint32_t chunkBytes = bigEndian32(header + 4);
        if (std::memcmp(header, "COMM", 4) == 0) {
            std::uint8_t common[8];
            // The common chunk holds at least 18 bytes, of which the first 8 are enough here:
            // channels in 0 and 1, the frame count in 2 to 5 and the sample size in 6 and 7.
            if (chunkBytes < 18 || !file.read(position + 8, common, sizeof common))
                return false;
            const std::uint32_t channels = std::uint32_t(common[0]) << 8 | common[1];
            const std::uint32_t bits = std::uint32_t(common[6]) << 8 | common[7];
            // Samples occupy whole bytes, so 20 bits take 3 bytes like 24, and a stereo frame of
            // either takes 6.
            frameBytes = channels * ((bits + 7) / 8);
            // The frame count follows the 8-byte chunk header and the 2-byte channel count. Its
            // place is remembered because the count is known only once the sound data has been
            // measured.
            frameCountAt = position + 10;
        } else if (std::memcmp(header, "SSND", 4) == 0) {
            std::uint8_t offset[4];
            if (frameBytes == 0 || !file.read(position + 8, offset, sizeof offset))
                return false;
            // Two 4-byte fields, offset and block size, follow the chunk header, and the samples
            // begin offset bytes after them.
            const std::int64_t start = position + 16 + bigEndian32(offset);
            std::int64_t dataBytes = std::min(size - start, kMaxChunkBytes - start);
            dataBytes -= dataBytes % frameBytes;
            if (dataBytes <= 0)
                return false;
            std::int64_t end = start + dataBytes;
            // Chunks start at even positions, so an odd end means an odd chunk that needs its pad
            // byte.
            if ((end & 1) != 0) {
                const std::uint8_t zero = 0;
                if (!file.write(end, &zero, 1))
                    return false;
                ++end;
            }
            const auto frames = std::uint32_t(dataBytes / frameBytes);
            // The chunk size includes the two fields and the offset but not the pad: 954 bytes of
            // samples at offset 0 give 962, and with 6-byte frames the count is 159. The chain
            // stops at the first failed write, so the file is not truncated then.
            return file.write(position + 4,
                              asBigEndian(std::uint32_t(start + dataBytes - position - 8)).data(),
                              4) &&
                   file.write(frameCountAt, asBigEndian(frames).data(), 4) &&
                   file.write(4, asBigEndian(std::uint32_t(end - 8)).data(), 4) &&
                   file.truncate(end);
        }
        position += 8 + std::int64_t(chunkBytes) + (chunkBytes & 1);
    }
    return false;
}

/// Seconds of audio a reader gets out of the file; nothing when it plays nothing.
std::optional<double> playableSeconds(const std::filesystem::path& path) {
    // A reader that cannot open or decode the file throws, which here means the same as a file
    // with nothing to play.
    try {
        platform::media::AudioFileReader reader(path);
        const auto& format = reader.format();
        if (format.lengthFrames > 0)
            return double(format.lengthFrames) / format.sampleRate;
        // A stream whose header never learnt its length (FLAC, MP3): count.
        std::vector<std::vector<float>> channels;
        std::int64_t frames = 0;
        // Decodes up to 65536 frames at a time until the reader returns 0; the samples are dropped
        // and only the count is kept.
        while (const std::int64_t n = reader.read(channels, 1 << 16))
            frames += n;
        if (frames == 0)
            return std::nullopt;
        return double(frames) / format.sampleRate;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The extension of the file the bytes begin like, for the recovered file's name.
std::optional<std::string_view> sniffedExtension(const std::uint8_t* b, std::size_t n) {
    // Each test checks the length before it touches the bytes. repairInterruptedFile() uses the
    // answer to choose the header repair, and gives up on a file that matches nothing.
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0)
        return "wav";
    if (n >= 12 && std::memcmp(b, "FORM", 4) == 0 &&
        (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0))
        return "aiff";
    if (n >= 4 && std::memcmp(b, "fLaC", 4) == 0)
        return "flac";
    // An MPEG-4 file starts with a 4-byte box size, so its "ftyp" mark sits at byte 4.
    if (n >= 8 && std::memcmp(b + 4, "ftyp", 4) == 0)
        return "m4a";
    // An MP3 starts with an ID3 tag or directly with a frame, whose first 11 bits are all set:
    // 0xFF and then the top three bits of the next byte.
    if ((n >= 3 && std::memcmp(b, "ID3", 3) == 0) ||
        (n >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0))
        return "mp3";
    return std::nullopt;
}

} // namespace

// --- The record -------------------------------------------------------------------------------

QString InterruptedRecording::fileURL() {
    // An empty string stands for a missing support folder; write(), remove() and read() each check
    // for it.
    try {
        return platform::paths::applicationSupportDirectory() + kRecordName;
    } catch (const std::exception&) {
        return {};
    }
}

std::string InterruptedRecording::encoded() const {
    nlohmann::ordered_json j;
    j["url"] = url.string();
    j["format"] = std::string(rawValue(format));
    // The replace handler substitutes bytes that are not valid UTF-8, which a Linux path may
    // contain, where the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<InterruptedRecording> InterruptedRecording::decoded(const std::string& json) {
    // With exceptions turned off, malformed text gives a discarded value, so a damaged record
    // reads as no record.
    const auto j = nlohmann::json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto url = j.find("url");
    const auto format = j.find("format");
    // The types are checked first because get() throws on a value that is not a string.
    if (url == j.end() || !url->is_string() || format == j.end() || !format->is_string())
        return std::nullopt;
    const auto parsed = recordingFormatFromRaw(format->get<std::string>());
    const std::filesystem::path path(url->get<std::string>());
    // Only an absolute path names a folder of the user's; anything else is not ours.
    if (!parsed || !path.is_absolute() || !path.has_filename())
        return std::nullopt;
    return InterruptedRecording{path, *parsed};
}

// A failure is logged and not reported to the caller. Mode 0600 lets only the owner read or write
// the record.
void InterruptedRecording::write() const {
    const QString path = fileURL();
    if (path.isEmpty()) {
        recoveryLog().notice("The take cannot be recovered after a crash: no support folder");
        return;
    }
    if (const auto error =
            platform::paths::writeFileAtomically(path, QByteArray::fromStdString(encoded()), 0600))
        recoveryLog().notice("The take cannot be recovered after a crash: {}",
                             error->toStdString());
}

void InterruptedRecording::remove() {
    if (const QString path = fileURL(); !path.isEmpty())
        QFile::remove(path);
}

// A missing folder, a failed read and a record that does not decode all give the same empty
// answer.
std::optional<InterruptedRecording> InterruptedRecording::read() {
    const QString path = fileURL();
    if (path.isEmpty())
        return std::nullopt;
    const auto file = platform::paths::readFileBounded(path, kMaxRecordBytes);
    if (!file.ok())
        return std::nullopt;
    return decoded(file.bytes.toStdString());
}

// --- Repair -----------------------------------------------------------------------------------

std::optional<double> repairInterruptedFile(const std::filesystem::path& path) {
    {
        // The inner scope closes the descriptor before the reader opens the same path.
        const RawFile file(path);
        const std::int64_t size = file.isOpen() ? file.size() : -1;
        std::uint8_t head[12] = {};
        if (size < std::int64_t(sizeof head) || !file.read(0, head, sizeof head))
            return std::nullopt;
        // Only WAV and AIFF headers are rewritten. FLAC, M4A and MP3 files go to the reader as
        // they are, and its answer decides whether they are kept.
        const auto kind = sniffedExtension(head, sizeof head);
        if (!kind)
            return std::nullopt;
        if (*kind == "wav" && !repairWave(file, size))
            return std::nullopt;
        if (*kind == "aiff" && !repairAiff(file, size))
            return std::nullopt;
        file.sync();
    }
    return playableSeconds(path);
}

RecordingRecovery recoverInterruptedRecording(const InterruptedRecording& take) {
    RecordingRecovery outcome;
    const std::filesystem::path folder = take.url.parent_path();
    std::error_code error;
    std::vector<std::filesystem::path> partials;
    // A folder that cannot be opened gives an empty loop and so an empty outcome. Names are
    // collected first because the second loop removes and renames entries of this same folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (platform::media::isOutputFileTemporaryName(entry.path().filename().string()) &&
            entry.is_regular_file(error) && !entry.is_symlink(error))
            partials.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting fixes which of several files is offered the take's
    // own name first.
    std::sort(partials.begin(), partials.end());
    for (const auto& partial : partials) {
        const auto seconds = repairInterruptedFile(partial);
        if (!seconds) {
            recoveryLog().notice("An interrupted recording held nothing playable: {}",
                                 partial.filename().string());
            std::filesystem::remove(partial, error);
            ++outcome.lost;
            continue;
        }
        // The take's own name, unless another file took it meanwhile.
        std::filesystem::path target = take.url;
        // Starting from EEXIST lets the first attempt run. It tries the take's own name, then up
        // to three free names, each looked up afresh in case another file took the last one; any
        // other error ends the loop at once.
        int renamed = EEXIST;
        for (int attempt = 0; attempt < 4 && renamed == EEXIST; ++attempt) {
            if (attempt > 0)
                target = recording_names::freeRecordingPath(folder, take.url.stem().string(),
                                                            fileExtension(take.format));
            renamed = platform::media::renameWithoutReplacing(partial, target);
        }
        if (renamed != 0) {
            recoveryLog().notice("An interrupted recording could not be named: {}",
                                 std::strerror(renamed));
            continue; // left hidden for the next launch
        }
        recoveryLog().info("Recovered an interrupted recording: {} ({:.1f} s)",
                           target.filename().string(), *seconds);
        outcome.recovered.push_back({target, *seconds});
    }
    return outcome;
}

} // namespace tavrin
