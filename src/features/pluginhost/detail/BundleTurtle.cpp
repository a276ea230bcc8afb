/*
 * Lists a bundle's .ttl files by walking its folders, then derives from that list either a cheap
 * measure or a content hash. Both measure() and digest() go through descriptionFiles(), which
 * opens the root, lets collect() recurse through open descriptors, and sorts by relative path
 * because the digest depends on file order. measure() uses only the stat data gathered in the
 * walk, while digest() opens each file again to read it. A folder that cannot be opened gives an
 * empty list, hence a zero measure and the hash of no data.
 */
#include "features/pluginhost/detail/BundleTurtle.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tavrin::detail {

namespace {

struct Found {
    std::string relative;
    struct stat info;
};

/// The description files under `folder` (a descriptor), their paths relative to the
/// bundle, sorted; folders and files reached by a link are left alone.
void collect(int folder, const std::string& prefix, int depth, std::vector<Found>& out) {
    // fdopendir() takes over the descriptor, so closedir() closes it at the end; only when it
    // fails must it be closed by hand.
    DIR* dir = ::fdopendir(folder);
    if (dir == nullptr) {
        ::close(folder);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (int(out.size()) >= BundleTurtle::kMaxFiles)
            break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info{};
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The bundle folder is depth 0, so files up to four folders down are found, and a folder
        // met at depth 4 is not entered.
        if (S_ISDIR(info.st_mode) && depth < BundleTurtle::kMaxDepth) {
            const int sub = ::openat(::dirfd(dir), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                collect(sub, prefix + name + '/', depth + 1, out);
        } else if (S_ISREG(info.st_mode) && name.size() > 4 &&
                   name.compare(name.size() - 4, 4, ".ttl") == 0) {
            out.push_back({prefix + name, info});
        }
    }
    ::closedir(dir);
}

std::vector<Found> descriptionFiles(const QString& bundle) {
    std::vector<Found> found;
    const int root =
        ::open(QFile::encodeName(bundle).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return found;
    collect(root, {}, 0, found);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.relative < b.relative; });
    return found;
}

} // namespace

BundleTurtle BundleTurtle::measure(const QString& bundle) {
    BundleTurtle measured;
    for (const Found& file : descriptionFiles(bundle)) {
        measured.bytes += std::int64_t(file.info.st_size);
        measured.latestModifiedNs = std::max(measured.latestModifiedNs,
                                             std::int64_t(file.info.st_mtim.tv_sec) * 1000000000 +
                                                 file.info.st_mtim.tv_nsec);
        ++measured.files;
    }
    return measured;
}

QByteArray BundleTurtle::digest(const QString& bundle) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QByteArray root = QFile::encodeName(bundle);
    std::vector<char> chunk(65536);
    for (const Found& file : descriptionFiles(bundle)) {
        // The extra byte is the string's terminating NUL, which keeps a path apart from the bytes
        // hashed after it.
        hash.addData(QByteArrayView(file.relative.data(), qsizetype(file.relative.size() + 1)));
        // The file may have been replaced since the walk: O_NONBLOCK keeps the open from waiting
        // on a FIFO, and fstat() below then rejects whatever is not a regular file.
        const int fd = ::open((root + '/' + file.relative.c_str()).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info{};
        std::int64_t left = kMaxFileBytes;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            while (left > 0) {
                const ssize_t n =
                    ::read(fd, chunk.data(), std::size_t(std::min<std::int64_t>(left, 65536)));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                hash.addData(QByteArrayView(chunk.data(), n));
                left -= n;
            }
        }
        ::close(fd);
        // Where one file ends: the same bytes split otherwise are another bundle.
        const std::string length = std::to_string(kMaxFileBytes - left);
        hash.addData(QByteArrayView(length.data(), qsizetype(length.size() + 1)));
    }
    return hash.result();
}

} // namespace tavrin::detail
