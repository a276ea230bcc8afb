#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

/// The build version a release archive carries inside its signed bytes: a small
/// "VERSION" file at its top level or in its one top folder ("Tavrin/VERSION"), among
/// the archive's first entries. The update feed's own version text is not signed, so
/// only this one can tell a genuine newer release from an older signed one offered
/// under a newer number.
///
/// Threading: pure; any thread.
namespace ArchiveVersion {

/// Entries looked at before giving up; release tooling writes VERSION first.
inline constexpr int kMaxEntriesScanned = 16;
/// Longest VERSION file read.
inline constexpr qint64 kMaxVersionBytes = 256;

/// The trimmed text of the archive's VERSION file (any archive format and compression
/// libarchive reads), or nothing when there is none or the archive is unreadable.
std::optional<QString> read(const QByteArray& archive);

} // namespace ArchiveVersion
} // namespace tavrin
