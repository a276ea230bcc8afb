/*
 * Ties a file on disk to an object's lifetime, with an empty path_ meaning there is nothing to
 * remove.
 */
#include "features/pluginhost/detail/MarkFile.h"

#include <QFile>

namespace tavrin::detail {

MarkFile::MarkFile(QString path)
    : path_(std::move(path)) {}

MarkFile::~MarkFile() {
    if (!path_.isEmpty())
        QFile::remove(path_);
}

MarkFile MarkFile::set(const QString& path, const QByteArray& content) {
    if (path.isEmpty())
        return MarkFile({});
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) < 0)
        return MarkFile({});
    file.close();
    // Built directly in the caller's object, so the destructor removes the file only once.
    return MarkFile(path);
}

} // namespace tavrin::detail
