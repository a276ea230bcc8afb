/*
 * Creates a new file by filling a temporary one beside the target and then giving it the final
 * name. writeNewFile runs the steps in order: create, set the mode, write, flush, close, move,
 * flush the folder. A failure before or during the move unlinks the temporary file and is reported
 * through failed(), except that a taken name sets nameTaken instead.
 */
#include "state/detail/NewFileWrite.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::detail {
namespace {

NewFileWrite failed(const QString& path, int error) {
    NewFileWrite result;
    // The two-argument arg() fills both markers in one pass, so a "%2" inside the path stays as it
    // is.
    result.error = QStringLiteral("“%1” couldn’t be written: %2.")
                       .arg(path, QString::fromLocal8Bit(std::strerror(error)));
    return result;
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype written = 0;
    while (written < data.size()) {
        // write() may take fewer bytes than asked, so each round continues at the count reached;
        // empty data skips the loop.
        const ssize_t n =
            ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += n;
    }
    return true;
}

/// Moves `from` to `to` unless `to` exists. Returns 0 or an errno value.
int moveExclusively(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    // Other errors, EEXIST among them, are final; only these two lead to the link fallback.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace rename still refuse a link over a name.
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

} // namespace

NewFileWrite writeNewFile(const QString& path, const QByteArray& data, int permissions) {
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
    const QByteArray folder =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : target.left(slash));
    QByteArray temporary = folder + "/.tavrin-new-XXXXXX";
    // mkostemp creates the file exclusively, 0600, never through a symlink.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return failed(path, errno);
    // Takes the errno value as an argument because close and unlink may overwrite errno.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failed(path, error);
    };
    if (::fchmod(fd, static_cast<mode_t>(permissions & 0777)) != 0 || !writeAll(fd, data) ||
        ::fsync(fd) != 0)
        return fail(errno);
    // The descriptor must not be closed again after this call, so this branch does not use fail().
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(path, error);
    }
    if (const int error = moveExclusively(temporary.constData(), target.constData())) {
        ::unlink(temporary.constData());
        if (error == EEXIST) {
            NewFileWrite taken;
            taken.nameTaken = true;
            return taken;
        }
        return failed(path, error);
    }
    // The file is in place; flushing the folder only makes that durable.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

} // namespace tavrin::detail
