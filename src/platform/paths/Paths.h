#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

/// Where Tavrin keeps its files, and how it writes and reads them.
namespace tavrin::platform::paths {

/// ${TAVRIN_HOME} when set and non-empty, else ${XDG_DATA_HOME:-~/.local/share}/Tavrin
/// (a relative XDG_DATA_HOME is ignored; without $HOME the password database names the
/// home folder). Absolute and cleaned, no trailing slash. Created on demand like
/// mkdir -p, every folder it creates 0700 whatever the umask; an existing folder keeps
/// its mode. Never a shared /tmp path. Throws UserFacingError when it cannot be
/// created. Reads the environment on every call. Any thread.
QString applicationSupportDirectory();

/// Writes `data` to `path` atomically: a temporary file in the same folder (created
/// exclusively, never through a symlink), fsync, rename over the target (a symlink at
/// the target is replaced, its pointee untouched), fsync of the folder (best effort:
/// a failure there is logged, the file being already in place). `permissions` are the
/// new file's exact mode bits whatever the umask: private to the user unless the caller
/// asks for more (a desktop entry others read).
/// Returns an error sentence naming the file on failure; the old file is then
/// untouched and no temporary file is left behind. Any thread; concurrent writers of
/// one path each leave a complete file, the last rename wins.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           int permissions = 0600);

/// Removes from `folder` the temporary files writeFileAtomically() leaves when the
/// process is killed before its rename (hidden ".<name>.tmp-<hex>"). Only regular files
/// and links (never followed) are removed; folders and other names stay. Returns the
/// paths removed. Any thread; meant for a start, before anything writes there.
QStringList removeInterruptedWrites(const QString& folder);

/// Why readFileBounded() gave no bytes.
enum class ReadFailure {
    none,
    /// Nothing at the path (or a folder on the way is missing).
    missing,
    /// A symlink, FIFO, device, socket or folder: never followed or read.
    notRegularFile,
    /// Larger than the caller's cap.
    tooLarge,
    /// Any other error of open, fstat or read.
    unreadable,
};

/// The bytes of a file read by readFileBounded(), or why there are none.
struct BoundedRead {
    QByteArray bytes;
    ReadFailure failure = ReadFailure::none;
    /// Names the file and the failure; empty on success. For logs.
    QString message;

    bool ok() const noexcept { return failure == ReadFailure::none; }
};

/// Reads a whole file that comes from outside the program (state, markers, presets,
/// imports) without trusting it: opened with O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC so a
/// symlink is refused and a FIFO cannot hang the caller, only a regular file is read,
/// and at most maxBytes + 1 bytes are read, so a file that grows while it is read is
/// still refused instead of exhausting memory. Any thread.
BoundedRead readFileBounded(const QString& path, qint64 maxBytes);

/// Copies the regular file `source` to `destination`, which this call creates
/// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0644): an existing file or symlink there is never
/// replaced or written through. The copy is flushed to disk; on failure whatever was
/// created is removed. Returns the system's reason on failure. With `maxBytes` at 0 or
/// more, a source of more bytes (however sparse, and however it grows meanwhile) fails
/// with "File too large" once that many were copied. Any thread.
std::optional<QString> copyFileExclusively(const QString& source, const QString& destination,
                                           qint64 maxBytes = -1);

} // namespace tavrin::platform::paths
