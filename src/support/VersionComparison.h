#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

/// The system's one ordering of version strings (build numbers, bundle versions such
/// as 1.2.10): -1 when a is older than b, 0 when equal, 1 when a is newer.
///
/// Parts are split at '.', '-' and '_' (empty parts dropped); a missing part counts as
/// "0". Two integer parts compare by value; otherwise the parts compare as text with
/// digit runs by value and every other character by code point, case-sensitive and
/// without a locale. Any thread.
int compareVersions(const QString& a, const QString& b);

/// A signed decimal integer: optional "+" or "-", then digits only, within 64 bits.
std::optional<std::int64_t> parseSignedDecimal(QStringView text);

} // namespace tavrin
