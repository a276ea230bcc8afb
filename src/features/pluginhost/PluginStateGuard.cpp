/*
 * Keeps one unit's id in a small file: mark() sets it for the life of a scope, and
 * takeInterrupted() reads it back and deletes it.
 */
#include "features/pluginhost/PluginStateGuard.h"

#include "platform/paths/Paths.h"

#include <QFile>

namespace tavrin {

PluginStateGuard::PluginStateGuard(QString path)
    : path_(std::move(path)) {}

PluginStateGuard::Scope PluginStateGuard::mark(const QUuid& unit) const {
    return Scope::set(path_, unit.toString(QUuid::WithoutBraces).toLatin1());
}

void PluginStateGuard::clear() const {
    if (!path_.isEmpty())
        QFile::remove(path_);
}

std::optional<QUuid> PluginStateGuard::takeInterrupted() const {
    if (path_.isEmpty())
        return std::nullopt;
    const auto read = platform::paths::readFileBounded(path_, 64);
    // Only a missing file means nothing was interrupted; any other read failure still removes the
    // mark and returns an id.
    if (read.failure == platform::paths::ReadFailure::missing)
        return std::nullopt;
    QFile::remove(path_);
    // Text that is no UUID parses to a null id.
    return QUuid::fromString(QString::fromLatin1(read.bytes.trimmed()));
}

} // namespace tavrin
