/*
 * Builds a recording's identity from its path and finishing moment, so one path can appear twice.
 */
#include "state/RecentRecording.h"

#include <charconv>

namespace tavrin {

QString RecentRecording::id() const {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, finishedAt);
    return path + QChar(0x1F) + QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace tavrin
