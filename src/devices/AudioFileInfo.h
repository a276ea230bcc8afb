#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

/// A summary of an audio file's format for the sources page.
struct AudioFileInfo {
    std::string formatLabel; ///< "WAV", "FLAC", "MP3", "AAC", "Opus", "ALAC", …
    double sampleRate = 0;
    int bitDepth = 0; ///< 0 for compressed formats
    bool isFloat = false;
    int channels = 0;
    double durationSeconds = 0;
    bool isLossless = false;

    bool operator==(const AudioFileInfo&) const = default;

    /// Opens the file as outside input; nothing when it cannot be opened. Any thread
    /// but a real-time one (file I/O).
    static std::optional<AudioFileInfo> probe(const std::filesystem::path& path);
};

} // namespace tavrin
