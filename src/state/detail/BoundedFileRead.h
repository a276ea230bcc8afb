#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin::detail {

/// Largest filter-text file that is read at all (presets have their own, larger limit).
inline constexpr std::int64_t kSmallFileCap = 1024 * 1024;

/// The outcome of reading a file that came from outside.
struct BoundedFileRead {
    enum class Failure { none, unreadable, notRegularFile, tooLarge, containsNul };

    QByteArray bytes;
    Failure failure = Failure::none;
    /// What went wrong, as a sentence ending with a full stop; empty on success.
    QString error;

    bool ok() const { return failure == Failure::none; }
};

/// Reads a whole file that someone else may have placed: a regular file only (a FIFO,
/// device or folder is refused without blocking), a symlink as the last component is not
/// followed, at most `cap` bytes (a larger file is refused, also when it grows while it
/// is read), and with `refuseNul` a file holding a NUL byte is refused.
/// Any thread.
BoundedFileRead readBoundedFile(const QString& path, std::int64_t cap, bool refuseNul = true);

} // namespace tavrin::detail
