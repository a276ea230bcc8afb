#pragma once

#include <QString>

namespace tavrin {

/// Longest file name the file systems take, in bytes.
inline constexpr int kMaxFileNameBytes = 255;

/// A file name made from a preset name that came from anywhere: "/", ":" and "\"
/// become "-", NUL and other control characters are removed, leading "." and "-" are
/// removed (no hidden files, no option-like names, never "." or ".."), and the result
/// with `suffix` (e.g. " 2.tavrinpreset") appended fits kMaxFileNameBytes in UTF-8,
/// cut at a character boundary. An empty result takes `fallback`. The name can only
/// ever name a file inside the folder it is joined to.
QString safeFileName(const QString& name, const QString& suffix, const QString& fallback);

} // namespace tavrin
