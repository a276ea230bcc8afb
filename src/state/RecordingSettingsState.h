#pragma once

#include "state/RecordingFormat.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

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

/// The recording section: the format of new recordings, the chosen folder and the
/// recent recordings, newest first (at most ten). A plain value; any thread.
struct RecordingSettingsState {
    static constexpr int currentSchemaVersion = 1;
    static constexpr std::size_t maxRecentRecordings = 10;

    int schemaVersion = currentSchemaVersion;
    RecordingFormat format = RecordingFormat::aac;
    std::optional<QString> destinationPath;
    std::vector<RecentRecording> recentRecordings;

    bool operator==(const RecordingSettingsState&) const = default;

    /// Puts `recording` in front, dropping entries with the same id, keeping ten.
    void pushRecentRecording(const RecentRecording& recording);
};

} // namespace tavrin
