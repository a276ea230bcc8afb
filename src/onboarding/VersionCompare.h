#pragma once

#include <string_view>

namespace tavrin {

/// The one ordering of version texts: 1 when `a` is newer than `b`, 0 when equal, -1
/// when older. Parts are separated by ".", "-" or "_"; numeric parts compare as numbers,
/// missing parts count as 0, other parts compare as text with numbers inside ordered
/// by value. Any thread.
int compareVersions(std::string_view a, std::string_view b);

} // namespace tavrin
