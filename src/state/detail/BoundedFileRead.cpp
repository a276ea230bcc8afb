#include "state/detail/BoundedFileRead.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::detail {
namespace {

BoundedFileRead failure(BoundedFileRead::Failure kind, QString error) {
    BoundedFileRead result;
    result.failure = kind;
    result.error = std::move(error);
    return result;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
}

} // namespace

BoundedFileRead readBoundedFile(const QString& path, std::int64_t cap, bool refuseNul) {
    using Failure = BoundedFileRead::Failure;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return failure(Failure::notRegularFile, QStringLiteral("The file is a symbolic link."));
        return failure(Failure::unreadable, systemError(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failure(Failure::unreadable, systemError(errno));
    if (!S_ISREG(info.st_mode))
        return failure(Failure::notRegularFile, QStringLiteral("The item is not a regular file."));
    if (info.st_size > cap)
        return failure(Failure::tooLarge, QStringLiteral("The file is too large."));

    BoundedFileRead result;
    // One byte more than the size seen tells a file that grew after fstat; the buffer
    // then grows, never past one byte over the cap.
    const std::int64_t limit = cap + 1;
    result.bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(info.st_size + 1, limit)));
    std::int64_t filled = 0;
    while (filled < limit) {
        if (filled == result.bytes.size())
            result.bytes.resize(static_cast<qsizetype>(std::min<std::int64_t>(filled * 2 + 4096, limit)));
        const ssize_t n = ::read(fd, result.bytes.data() + filled,
                                 static_cast<size_t>(result.bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(Failure::unreadable, systemError(errno));
        }
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > cap)
        return failure(Failure::tooLarge, QStringLiteral("The file is too large."));
    result.bytes.resize(static_cast<qsizetype>(filled));
    if (refuseNul && result.bytes.contains('\0'))
        return failure(Failure::containsNul, QStringLiteral("The file holds binary data."));
    return result;
}

} // namespace tavrin::detail
