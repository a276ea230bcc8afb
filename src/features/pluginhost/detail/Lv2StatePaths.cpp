#include "features/pluginhost/detail/Lv2StatePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace tavrin::detail {

namespace {

/// `path` with every link followed; none when some part of it does not exist (or cannot
/// be read).
std::optional<QString> resolved(const QString& path) {
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (real == nullptr)
        return std::nullopt;
    QString out = QFile::decodeName(real);
    std::free(real);
    return out;
}

bool inside(const QString& path, const QStringList& folders) {
    for (const QString& folder : folders) {
        const std::optional<QString> root = resolved(folder);
        // A root of "/" would let everything in.
        if (!root || *root == QLatin1String("/"))
            continue;
        if (path == *root || path.startsWith(*root + '/'))
            return true;
    }
    return false;
}

} // namespace

QString absoluteStatePath(std::string_view path, const QString& base) {
    const QString text = QString::fromUtf8(path.data(), qsizetype(path.size()));
    return QDir::cleanPath(QDir::isAbsolutePath(text) ? text : base + '/' + text);
}

std::optional<QString> unsafeStatePath(std::string_view path, const QString& base,
                                       const QStringList& folders) {
    const QString shown = QString::fromUtf8(path.data(), qsizetype(path.size()));
    const auto refuse = [&](const char* why) {
        return QStringLiteral("it names “%1”, %2").arg(shown, QLatin1String(why));
    };
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return refuse("which is no path");
    const QString absolute = absoluteStatePath(path, base);
    if (const std::optional<QString> real = resolved(absolute)) {
        struct stat st{};
        if (::stat(QFile::encodeName(*real).constData(), &st) != 0)
            return refuse("which cannot be looked at");
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return refuse("which is no plain file (a device, a FIFO or a socket)");
        if (!inside(*real, folders))
            return refuse("which is outside the user’s folders");
        return std::nullopt;
    }
    // Nothing there: a link that leads nowhere is refused (it can be made to lead
    // anywhere), a missing file is taken when its folder is inside.
    struct stat st{};
    const auto there = [&](const QString& p) {
        return ::lstat(QFile::encodeName(p).constData(), &st) == 0;
    };
    if (there(absolute))
        return refuse(S_ISLNK(st.st_mode) ? "a link that leads nowhere"
                                          : "which cannot be looked at");
    // Its nearest folder that is there (a sample moved with its folder is still named
    // where it was) decides.
    QString folder = QFileInfo(absolute).path();
    std::optional<QString> real = resolved(folder);
    while (!real && folder != QLatin1String("/")) {
        if (there(folder))
            return refuse(S_ISLNK(st.st_mode) ? "a link that leads nowhere"
                                              : "which cannot be looked at");
        folder = QFileInfo(folder).path();
        real = resolved(folder);
    }
    if (!real || !inside(*real, folders))
        return refuse("which is outside the user’s folders");
    return std::nullopt;
}

} // namespace tavrin::detail
