#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

/// Where Tavrin keeps its files, and how it writes them.
namespace tavrin::platform::paths {

/// ${TAVRIN_HOME} when set and non-empty, else ${XDG_DATA_HOME:-~/.local/share}/Tavrin
/// (a relative XDG_DATA_HOME is ignored; without $HOME the password database names the
/// home folder). Absolute and cleaned, no trailing slash. Created on demand like
/// mkdir -p, every folder it creates 0700 whatever the umask; an existing folder keeps
/// its mode. Never a shared /tmp path. Throws UserFacingError when it cannot be
/// created. Reads the environment on every call. Any thread.
QString applicationSupportDirectory();

/// Writes `data` to `path` atomically: a temporary file in the same folder (created
/// exclusively, never through a symlink), fsync, rename over the target (a symlink at
/// the target is replaced, its pointee untouched), fsync of the folder (best effort:
/// a failure there is logged, the file being already in place). `permissions` are the
/// new file's exact mode bits whatever the umask (e.g. 0600).
/// Returns an error sentence naming the file on failure; the old file is then
/// untouched and no temporary file is left behind. Any thread; concurrent writers of
/// one path each leave a complete file, the last rename wins.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data,
                                           int permissions = 0644);

} // namespace tavrin::platform::paths
