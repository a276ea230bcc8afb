#pragma once

#include "state/RecordingFormat.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin::pages::recording {

// The recording page's words and numbers, as pure functions so they can be checked
// against the figures a user would read.

/// "AAC", "MP3", "Apple Lossless", "FLAC", "WAV", "AIFF".
QString formatDisplayName(RecordingFormat format);
/// "Compressed, 256 kbps", "Lossless", "Uncompressed 24-bit", …
QString formatDescription(RecordingFormat format);
/// Whole seconds (the fraction dropped): "m:ss" below an hour, "h:mm:ss" from there.
QString formatDuration(double seconds);
/// 0 at −60 dBFS and below, 1 at 0 dBFS and above, linear in dB between.
double levelFraction(float peak);
/// "Silent" at 0.001 or below, else the whole dB toward zero and " decibels".
QString levelAccessibleValue(float peak);
/// The file-style byte count (powers of 1000): "512 bytes", "12 KB", "12.3 MB".
QString byteCountText(std::int64_t bytes);
/// The size of the file at `path`, or empty when it cannot be read.
QString fileSizeText(const std::optional<QString>& path);
/// `when` relative to `now`, in words: "now", "2 hours ago", "yesterday", "in 3 days".
QString relativeDateText(const QDateTime& when, const QDateTime& now);
/// The caption under "Format": what the next file will be and at which rate.
QString formatCaption(bool recording, bool running, RecordingFormat format, double chainRate);
/// The recent row's second line: duration · format · size · when, empty parts left out.
QString recentDetail(double seconds, const QString& formatRaw, const QString& sizeText,
                     const QString& when);
/// Whether a recent entry may be handed to the default application: a regular file
/// whose extension is one recordings are written with.
bool isOpenableRecording(const QString& path);

} // namespace tavrin::pages::recording
