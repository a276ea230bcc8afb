#pragma once

#include "platform/media/AudioFileReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrin::platform::media {

/// A test's stand-in for a failing disk: called before every write with the file offset
/// and the byte count; a non-zero errno value (ENOSPC, EIO …) makes that write fail with
/// it, as the kernel would.
using WriteFaultHook = std::function<int(std::int64_t offset, std::size_t bytes)>;

/// Renames `from` to `to` without ever replacing a file called `to`: 0, EEXIST when
/// that name is taken, or the system's errno.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

/// Whether `name` is one of the hidden temporaries an OutputFile writes (".tavrin-….partial").
bool isOutputFileTemporaryName(const std::string& name);

/// A file being written that only appears under its name once it is complete.
///
/// The data goes to a new hidden file in the target's folder, created by us
/// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), so nothing that already exists is ever
/// followed, truncated or replaced. commitAs() flushes it to disk and renames it to its
/// final name without replacing a file of that name; until then, and whenever it is
/// dropped without a commit, the temporary is deleted, so an unfinished file (encoder
/// failure, full disk, a take abandoned) never shows up as a recording. A crash leaves
/// at most the hidden temporary behind.
///
/// Errors are AudioFileError sentences naming the target's file name and the system's
/// reason ("“Take.wav” could not be written: No space left on device.").
///
/// Threading: one thread at a time; not real-time safe (system calls).
class OutputFile {
public:
    /// Creates the temporary beside `target`. Throws AudioFileError when the folder
    /// cannot be written.
    explicit OutputFile(const std::filesystem::path& target, WriteFaultHook fault = {});
    /// Closes the file and deletes the temporary unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /// Writes all bytes at the current position, which then moves past them. Throws.
    void write(const void* data, std::size_t bytes);
    /// Moves the position; past the end leaves a hole that later writes fill.
    void seek(std::int64_t offset);
    std::int64_t position() const { return position_; }
    /// The file's length: the furthest byte written.
    std::int64_t size() const { return size_; }

    /// Flushes the data to disk and gives the file the name `target` (in the same
    /// folder). Returns false, leaving the file temporary, when a file of that name
    /// exists; throws on any other failure.
    bool commitAs(const std::filesystem::path& target);
    /// Closes and deletes the temporary. Harmless after a commit (the file stays).
    void discard() noexcept;

    bool isCommitted() const { return committed_; }
    /// The file's current path: the temporary, or the final name once committed.
    const std::filesystem::path& path() const { return path_; }
    /// The name the file is meant to have, for sentences.
    const std::string& displayName() const { return displayName_; }

private:
    [[noreturn]] void fail(const char* what, int error) const;
    void closeDescriptor() noexcept;

    std::filesystem::path path_;
    std::string displayName_;
    WriteFaultHook fault_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    std::int64_t size_ = 0;
    bool committed_ = false;
};

} // namespace tavrin::platform::media
