#pragma once

#include "state/RecordingFormat.h"

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

/// The record of a take in progress: written when a recording starts and removed when
/// it ends, so one found at launch means the program ended during a take (a crash, a
/// kill, a power loss) and the take's unfinished file is still beside its target.
/// Kept as recording-take.json in the private application-support folder (0600).
///
/// Threading: [main thread].
struct InterruptedRecording {
    std::filesystem::path url; ///< the file the take was to become
    RecordingFormat format = RecordingFormat::aac;

    bool operator==(const InterruptedRecording&) const = default;

    /// Empty when the folder is unavailable.
    static QString fileURL();
    /// Replaces any earlier record; a failure is logged and otherwise ignored (the take
    /// runs regardless, it just cannot be recovered).
    void write() const;
    static void remove();
    /// The record, or nothing when there is none or it cannot be decoded.
    static std::optional<InterruptedRecording> read();

    std::string encoded() const;
    static std::optional<InterruptedRecording> decoded(const std::string& json);
};

/// Makes a take's unfinished file playable where its format allows: WAV and AIFF get
/// the sizes their header lacks, from the audio that reached the disk (cut to whole
/// frames); FLAC and MP3 play as they are. An MPEG-4 file (AAC, Apple Lossless) keeps
/// its index for the end and cannot be recovered. Returns the seconds of audio the
/// file then holds, or nothing when no audio can be played from it.
std::optional<double> repairInterruptedFile(const std::filesystem::path& file);

struct RecoveredRecording {
    std::filesystem::path url;
    double seconds = 0;
};

struct RecordingRecovery {
    std::vector<RecoveredRecording> recovered;
    /// Unfinished files that held nothing playable; they are deleted.
    int lost = 0;
};

/// Finds the take's unfinished files (the hidden ".tavrin-….partial" files in its
/// folder), repairs each and gives it the take's name, or the next free one (never
/// replacing a file); what cannot be played is deleted and counted as lost.
RecordingRecovery recoverInterruptedRecording(const InterruptedRecording& take);

} // namespace tavrin
