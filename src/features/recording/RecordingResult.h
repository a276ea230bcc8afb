#pragma once

#include "features/recording/RecordingFormat.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

/// The outcome of one recording.
struct RecordingResult {
    std::filesystem::path url;       ///< the recording's file (where it was meant to be on failure)
    std::uint64_t framesWritten = 0; ///< stereo frames in the file
    double seconds = 0;              ///< framesWritten / max(1, chain rate)
    std::uint64_t droppedFrames = 0; ///< frames the ring dropped: the writer fell behind
    std::uint64_t clippedSamples = 0;            ///< samples whose magnitude exceeded 1.0
    std::optional<std::string> errorDescription; ///< the first failure; none on success
    /// The format the recording was started in (what a recent-recordings entry stores,
    /// whatever the settings say by the time it finishes).
    RecordingFormat format = RecordingFormat::aac;

    /// A finished file with audio in it: the only kind that counts as a recording.
    bool isUsable() const { return !errorDescription && framesWritten > 0; }
    bool operator==(const RecordingResult&) const = default;
};

} // namespace tavrin
