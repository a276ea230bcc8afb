#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

/// Where Tavrin keeps its files, and how it writes them.
namespace tavrin::platform::paths {

/// ${TAVRIN_HOME} when set, else ${XDG_DATA_HOME:-~/.local/share}/Tavrin. Created
/// 0700 on demand; never a shared /tmp path. Throws UserFacingError when it cannot
/// be created.
QString applicationSupportDirectory();

/// Writes `data` to `path` atomically: a temporary file in the same folder, fsync,
/// rename over the target (never following a symlink at the target), fsync of the
/// folder. `permissions` are the new file's mode bits (e.g. 0600).
/// Returns an error sentence on failure; the old file is then untouched.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           int permissions = 0644);

} // namespace tavrin::platform::paths
