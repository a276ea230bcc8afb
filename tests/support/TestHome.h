#pragma once

#include <QDir>
#include <QFile>
#include <QString>

namespace tavrin::test {

/// Points HOME, TAVRIN_HOME and the XDG folders into `root` (created, owner-only), so
/// that a test run never touches the user's files.
inline void pointHomeAt(const QString& root) {
    const auto set = [&](const char* name, const QString& sub) {
        const QString path = sub.isEmpty() ? root : root + "/" + sub;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        qputenv(name, path.toUtf8());
    };
    set("HOME", "home");
    set("TAVRIN_HOME", "tavrin");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_CACHE_HOME", "home/.cache");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_RUNTIME_DIR", "run");
}

} // namespace tavrin::test
