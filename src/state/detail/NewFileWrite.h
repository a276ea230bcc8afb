#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::detail {

struct NewFileWrite {
    /// Set when a file (or anything else) already has the name; nothing was written.
    bool nameTaken = false;
    /// Why the write failed, as a sentence; empty on success and when the name is taken.
    QString error;

    bool ok() const { return !nameTaken && error.isEmpty(); }
};

/// Creates `path` with `data` and mode `permissions`, atomically and exclusively: the
/// bytes go to a temporary file in the same folder (fsync'd) that is then moved to the
/// name only if nothing has it, so an existing file is never replaced and no reader sees
/// a partial file. The folder is not created. Any thread.
NewFileWrite writeNewFile(const QString& path, const QByteArray& data, int permissions = 0600);

} // namespace tavrin::detail
