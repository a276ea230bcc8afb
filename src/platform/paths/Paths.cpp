/*
 * Finds the program's data folder and writes, reads and copies whole files with POSIX calls.
 * applicationSupportDirectory() chooses the folder and creates it, throwing UserFacingError on
 * failure. writeFileAtomically() fills a temporary beside the target and renames it into place,
 * and removeInterruptedWrites() deletes such temporaries when a crash has left them behind. The
 * read and copy functions check the opened descriptor, not the path, and enforce the size limit
 * again while reading, since a file can grow after the check.
 */
#include "platform/paths/Paths.h"

#include "platform/UserFacingError.h"
#include "platform/log/Log.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavrin::platform::paths {

namespace {

const log::Logger& pathsLog() {
    static const log::Logger instance = log::makeLogger("paths");
    return instance;
}

QString errorText(int error) {
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

QString environmentPath(const char* name) {
    return QFile::decodeName(qgetenv(name));
}

/// The user's home folder: $HOME, else the password database. Empty when neither knows.
QString homeFolder() {
    QString home = environmentPath("HOME");
    if (!home.isEmpty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() returns -1 when it has no value to give, hence the fallback size. The strings in
    // `entry` point into this buffer, so pw_dir is decoded while the buffer is still alive.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        home = QFile::decodeName(found->pw_dir);
    return home;
}

/// mkdir -p where every folder we create is 0700 whatever the umask. Returns 0 or
/// the errno of the failure.
int makeFolders(const QString& path) {
    const QByteArray full = QFile::encodeName(path);
    // Each prefix ending before a '/' (and the whole path) is one folder to ensure.
    for (qsizetype end = 1; end <= full.size(); ++end) {
        // For "/home/u" (7 bytes) the loop acts at end 5, on "/home", and at end 7, on the whole
        // path. Starting at 1 passes over the empty prefix before the leading slash.
        if (end < full.size() && full[end] != '/')
            continue;
        const QByteArray folder = full.left(end);
        if (mkdir(folder.constData(), 0700) == 0) {
            // mkdir() masks its mode with the umask, and chmod() restores the full 0700. Folders
            // that already existed keep their mode.
            if (chmod(folder.constData(), 0700) != 0)
                return errno;
            continue;
        }
        const int error = errno;
        struct stat info{};
        // stat() follows links, so a symlink to a folder counts as a folder. The errno returned is
        // mkdir's, saved before stat() could overwrite it.
        if (error != EEXIST || stat(folder.constData(), &info) != 0)
            return error;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
    }
    return 0;
}

QString saveError(const QString& path, const QString& reason) {
    return QStringLiteral("Tavrin could not save the file \"%1\" (%2).").arg(path, reason);
}

/// A name for the temporary file beside `name`, short enough for any file system.
QByteArray temporaryName(const QByteArray& folder, const QByteArray& name) {
    // The file name takes at most 1 + 200 + 5 + 16 = 222 bytes, under the usual limit of 255. The
    // number is not padded, so it has 1 to 16 hex digits. removeInterruptedWrites() recognises
    // this form, so the two must change together.
    const QByteArray suffix =
        ".tmp-" + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    return folder + "/." + name.left(200) + suffix;
}

bool writeAll(int fd, const QByteArray& data) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // A short write is not an error: the loop goes on with the rest. On failure errno is left
        // for the caller to read.
        const ssize_t written = ::write(fd, next, static_cast<std::size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

QString applicationSupportDirectory() {
    QString folder = environmentPath("TAVRIN_HOME");
    if (folder.isEmpty()) {
        // Relative XDG paths are invalid and must be ignored.
        QString dataHome = environmentPath("XDG_DATA_HOME");
        // An unset variable gives an empty string, which is not absolute either, so both cases
        // fall back to the home folder.
        if (!QDir::isAbsolutePath(dataHome)) {
            const QString home = homeFolder();
            if (home.isEmpty())
                throw UserFacingError("Tavrin has nowhere to keep its data: HOME is not set, "
                                      "XDG_DATA_HOME is not an absolute folder and the password "
                                      "database names no home folder.");
            dataHome = home + "/.local/share";
        }
        folder = dataHome + "/Tavrin";
    }
    // A relative TAVRIN_HOME is resolved against the current folder at the time of the call, so a
    // later change of that folder changes the result.
    folder = QDir::cleanPath(QDir::current().absoluteFilePath(folder));

    if (const int error = makeFolders(folder); error != 0)
        throw UserFacingError(QStringLiteral("Tavrin could not create its data folder \"%1\" (%2).")
                                  .arg(folder, errorText(error))
                                  .toStdString());
    return folder;
}

// An abandoned temporary looks the same as one still being written, so this must not run while
// writeFileAtomically() works in the same folder: its rename() would find the temporary gone.
QStringList removeInterruptedWrites(const QString& folder) {
    QStringList removed;
    const QDir dir(folder);
    const auto names =
        dir.entryList({QStringLiteral(".*.tmp-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // Exactly what temporaryName() makes: a hex number after the last ".tmp-".
        const QString number = name.mid(name.lastIndexOf(QLatin1String(".tmp-")) + 5);
        bool hex = false;
        number.toULongLong(&hex, 16);
        if (!hex || number.size() > 16)
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat entry{};
        // lstat() looks at the entry itself, so a symlink is removed and its target is not.
        // Folders and other kinds of entry stay.
        if (::lstat(path.constData(), &entry) != 0 ||
            !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)))
            continue;
        if (::unlink(path.constData()) == 0)
            removed << dir.filePath(name);
    }
    return removed;
}

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           int permissions) {
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    // "a/b" splits into "a" and "b", "b" into "." and "b", and "/b" into "/" and "b". "a/" leaves
    // an empty name, which is refused below.
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.left(slash));
    const QByteArray name = slash < 0 ? target : target.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return saveError(path, QStringLiteral("not a file name"));
    const auto mode = static_cast<mode_t>(permissions & 07777);

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryName(folder == "/" ? QByteArray() : folder, name);
        fd =
            open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return saveError(path, errorText(errno));
    }
    if (fd < 0)
        return saveError(path, errorText(EEXIST));

    const auto failed = [&](int error) {
        if (fd >= 0)
            close(fd);
        unlink(temporary.constData());
        return saveError(path, errorText(error));
    };
    // The umask must not narrow or widen what the caller asked for.
    if (fchmod(fd, mode) != 0 || !writeAll(fd, data) || fsync(fd) != 0)
        return failed(errno);
    const int closed = close(fd);
    // Marks the descriptor as gone so that failed() does not close it again; by then the number
    // could belong to another file.
    fd = -1;
    if (closed != 0)
        return failed(errno);
    // rename() replaces a symlink at the target itself; it never writes through it.
    if (rename(temporary.constData(), target.constData()) != 0)
        return failed(errno);

    // The new file is in place from here on: making the rename durable is best effort,
    // since reporting failure now would claim the old contents survived.
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // EINVAL means that the file system cannot sync a folder, so it is not logged.
    if (folderFd < 0 || (fsync(folderFd) != 0 && errno != EINVAL))
        pathsLog().error("Could not flush the folder of {}: {}", path.toStdString(),
                         errorText(errno).toStdString());
    if (folderFd >= 0)
        close(folderFd);
    return std::nullopt;
}

BoundedRead readFileBounded(const QString& path, qint64 maxBytes) {
    const auto failed = [&](ReadFailure failure, const QString& why) {
        return BoundedRead{{}, failure, QStringLiteral("%1: %2").arg(path, why)};
    };
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW makes a
        // symlink as the last path component fail with ELOOP.
        fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return failed(ReadFailure::missing, QStringLiteral("no such file"));
        if (error == ELOOP)
            return failed(ReadFailure::notRegularFile, QStringLiteral("a symbolic link"));
        return failed(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(error)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return failed(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(info.st_mode))
        return failed(ReadFailure::notRegularFile, QStringLiteral("not a regular file"));
    if (maxBytes < 0 || info.st_size > maxBytes)
        return failed(ReadFailure::tooLarge,
                      QStringLiteral("larger than %1 bytes").arg(std::max<qint64>(maxBytes, 0)));
    QByteArray bytes;
    // The extra byte leaves room for the last read() to meet the end of the file without growing
    // the buffer.
    bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
    qint64 total = 0;
    // One byte past the limit is enough to prove the file too large: with maxBytes 10, reading
    // stops at 11 bytes at the latest, and 11 > 10 is refused.
    const qint64 limit = maxBytes + 1;
    while (total < limit) {
        // This happens when the file holds more than fstat() reported: a size of 0 starts with 1
        // byte of buffer, which grows to 1 · 2 + 4096 = 4098 or to the limit, if that is smaller.
        if (total == bytes.size())
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(limit, total * 2 + 4096)));
        const ssize_t n =
            ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(ReadFailure::unreadable, QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxBytes)
        return failed(ReadFailure::tooLarge, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    bytes.resize(static_cast<qsizetype>(total));
    return {bytes, ReadFailure::none, {}};
}

// A negative maxBytes means no limit. A symlink as the source is followed, while the destination
// must not exist yet in any form.
std::optional<QString> copyFileExclusively(const QString& source, const QString& destination,
                                           qint64 maxBytes) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    int in = -1;
    do {
        in = ::open(from.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0)
        return errorText(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } inCloser{in};
    struct stat info{};
    if (::fstat(in, &info) != 0)
        return errorText(errno);
    if (!S_ISREG(info.st_mode))
        return errorText(EINVAL);
    if (maxBytes >= 0 && info.st_size > maxBytes)
        return errorText(EFBIG);

    const int out =
        ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return errorText(errno);
    // This deletes the destination, so it may only be used once the exclusive open has created
    // that file; earlier errors return directly.
    const auto failed = [&](int error) {
        ::close(out);
        ::unlink(to.constData());
        return errorText(error);
    };
    std::vector<char> buffer(1 << 16);
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        if (got == 0)
            break;
        copied += got;
        // Checked before the write, so bytes beyond the limit never reach the destination.
        if (maxBytes >= 0 && copied > maxBytes)
            return failed(EFBIG);
        if (!writeAll(out, QByteArray::fromRawData(buffer.data(), static_cast<qsizetype>(got))))
            return failed(errno);
    }
    if (::fsync(out) != 0)
        return failed(errno);
    // Linux releases the descriptor even when close() reports an error, so failed(), which would
    // close it again, is not used here.
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(to.constData());
        return errorText(error);
    }
    return std::nullopt;
}

} // namespace tavrin::platform::paths
