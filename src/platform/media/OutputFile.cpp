/*
 * Writes a file under a random hidden name and gives it its real name only on commit. The
 * constructor opens the temporary, write() and seek() work on a position kept in the object, and
 * commitAs() syncs, renames and closes, in that order. Once the descriptor is -1, after a commit
 * or a discard, write() and commitAs() throw. The destructor relies on discard(), which spares a
 * committed file.
 */
#include "platform/media/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform::media {

namespace {

/// Attempts at a free temporary name before the folder counts as unusable.
constexpr int kNameAttempts = 64;

std::filesystem::path temporaryName(const std::filesystem::path& folder, std::mt19937_64& rng) {
    return folder / fmt::format(".tavrin-{:016x}.partial", rng());
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

// Filesystems without the no-replace flag get a hard link (which refuses an existing
// name too) and an unlink.
int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL and ENOSYS mean that the flag or the call is unsupported; any other errno, EEXIST
    // included, is the final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

bool isOutputFileTemporaryName(const std::string& name) {
    constexpr std::string_view prefix = ".tavrin-";
    constexpr std::string_view suffix = ".partial";
    // The length must be 8 + 16 + 8. The first non-hex character after the prefix must sit at
    // index 24, where the suffix begins, which proves that the 16 before it are lowercase hex
    // digits.
    return name.size() == prefix.size() + 16 + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16;
}

OutputFile::OutputFile(const std::filesystem::path& target, WriteFaultHook fault)
    : displayName_(target.filename().string())
    , fault_(std::move(fault)) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::mt19937_64 rng{std::random_device{}()};
    // Starting at EEXIST lets the loop run the first time; afterwards only a taken name leads to
    // another attempt.
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
        path_ = temporaryName(folder, rng);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd_ >= 0 ? 0 : errno;
    }
    if (fd_ < 0) {
        path_.clear();
        fail("created", error);
    }
}

OutputFile::~OutputFile() {
    discard();
}

void OutputFile::fail(const char* what, int error) const {
    throw AudioFileError(
        fmt::format("“{}” could not be {}: {}.", displayName_, what, std::strerror(error)));
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (fd_ < 0)
        fail("written", EBADF);
    const auto* from = static_cast<const char*>(data);
    while (bytes > 0) {
        if (fault_) {
            if (const int injected = fault_(position_, bytes); injected != 0)
                fail("written", injected);
        }
        // pwrite() takes the offset explicitly, so seek() needs no system call. It may store less
        // than asked: if 60 of 100 bytes go out at offset 0, the next round sends 40 at offset 60.
        const ssize_t n = ::pwrite(fd_, from, bytes, position_);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("written", errno);
        }
        if (n == 0)
            fail("written", ENOSPC);
        from += n;
        bytes -= std::size_t(n);
        position_ += n;
        // Rewriting earlier bytes after a seek back must not shrink the size.
        size_ = std::max(size_, position_);
    }
}

void OutputFile::seek(std::int64_t offset) {
    position_ = std::max<std::int64_t>(offset, 0);
}

bool OutputFile::commitAs(const std::filesystem::path& target) {
    if (fd_ < 0)
        fail("saved", EBADF);
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd_) != 0)
        fail("saved", errno);
    const std::filesystem::path folder = path_.parent_path();
    const std::filesystem::path destination = folder / target.filename();
    const int error = renameWithoutReplacing(path_, destination);
    // The descriptor is still open here, so the caller can try again with another name.
    if (error == EEXIST)
        return false;
    if (error != 0)
        fail("saved", error);
    closeDescriptor();
    path_ = destination;
    displayName_ = destination.filename().string();
    committed_ = true;
    syncFolder(folder);
    return true;
}

void OutputFile::closeDescriptor() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void OutputFile::discard() noexcept {
    closeDescriptor();
    if (!committed_ && !path_.empty())
        ::unlink(path_.c_str());
    if (!committed_)
        path_.clear();
}

} // namespace tavrin::platform::media
