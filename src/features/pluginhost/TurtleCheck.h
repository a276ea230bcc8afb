#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

/// A pre-scan of Turtle text from outside (a bundle someone else wrote) before the
/// Turtle library reads it: the library parses nested blank nodes and collections by
/// recursion, so a small file nested thousands deep overflows the stack. Counts the
/// nesting of "[" and "(" outside strings, IRIs and comments.
///
/// Threading: pure functions; any thread.
namespace TurtleCheck {

/// Larger files are no plug-in description.
inline constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
/// Deeper nesting is refused; real descriptions nest a few levels.
inline constexpr int kMaxDepth = 64;

/// Why `text` must not reach the Turtle library, or nothing when it may.
std::optional<QString> problemIn(const QByteArray& text);
/// The same for the file at `path`, read bounded (a regular file, no symlink, never
/// blocking on a FIFO, at most kMaxFileBytes).
std::optional<QString> problemInFile(const QString& path);

} // namespace TurtleCheck
} // namespace tavrin
