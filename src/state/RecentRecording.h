#pragma once

#include <QString>

namespace tavrin {

/// A finished recording in the recent list. A plain value; any thread.
struct RecentRecording {
    QString path;
    /// Seconds since 1970.
    double finishedAt = 0.0;
    double seconds = 0.0;
    /// Raw value of the format, kept as any text.
    QString formatRaw;

    bool operator==(const RecentRecording&) const = default;

    /// Identity: the path, U+001F, then the finishing moment as the shortest text that
    /// reads back to the same number.
    QString id() const;
};

} // namespace tavrin
