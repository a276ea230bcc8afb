#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin::detail {

/// A mark on disk while a scope lives: a file that says what is under way, removed when
/// the scope ends, so that a run that ends inside the scope (a crash) leaves it behind
/// for the next start to read. What PluginStateGuard hands out.
///
/// Threading: one owner; any thread.
class MarkFile {
public:
    /// Writes `content` at `path` until the scope ends; an empty path, or a file that
    /// cannot be written, marks nothing. No sync: the mark has to outlive the process,
    /// not the machine.
    static MarkFile set(const QString& path, const QByteArray& content);
    ~MarkFile();
    MarkFile(const MarkFile&) = delete;
    MarkFile& operator=(const MarkFile&) = delete;

private:
    explicit MarkFile(QString path);
    QString path_;
};

} // namespace tavrin::detail
