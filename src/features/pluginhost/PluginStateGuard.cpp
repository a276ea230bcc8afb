#include "features/pluginhost/PluginStateGuard.h"

#include "platform/paths/Paths.h"

#include <QFile>

namespace tavrin {

PluginStateGuard::PluginStateGuard(QString path)
    : path_(std::move(path)) {}

PluginStateGuard::Scope::Scope(QString path)
    : path_(std::move(path)) {}

PluginStateGuard::Scope::~Scope() {
    if (!path_.isEmpty())
        QFile::remove(path_);
}

PluginStateGuard::Scope PluginStateGuard::mark(const QUuid& unit) const {
    if (path_.isEmpty())
        return Scope({});
    // No sync: the mark has to outlive the process, not the machine.
    QFile file(path_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(unit.toString(QUuid::WithoutBraces).toLatin1()) < 0)
        return Scope({});
    file.close();
    return Scope(path_);
}

void PluginStateGuard::clear() const {
    if (!path_.isEmpty())
        QFile::remove(path_);
}

std::optional<QUuid> PluginStateGuard::takeInterrupted() const {
    if (path_.isEmpty())
        return std::nullopt;
    const auto read = platform::paths::readFileBounded(path_, 64);
    if (read.failure == platform::paths::ReadFailure::missing)
        return std::nullopt;
    QFile::remove(path_);
    return QUuid::fromString(QString::fromLatin1(read.bytes.trimmed()));
}

} // namespace tavrin
