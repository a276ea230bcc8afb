#pragma once

#include "state/RecentRecording.h"
#include "state/RecordingFormat.h"

#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavrin {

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
