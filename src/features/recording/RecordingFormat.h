#pragma once

#include "platform/media/AudioFileWriter.h"
#include "state/RecordingFormat.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// RecordingFormat itself is the settings' type (one enum for the whole program, so the
// application state can hold a setting and start a recording in one place); here are
// the per-format decisions recording relies on: the stable text identifier (stored in
// the settings and in each recent recording), the file writer's settings, the
// sample-rate cap and the extension of a new file.

/// Every recording is stereo, whatever the chain's channel count.
inline constexpr int kRecordingChannels = 2;

/// Capped formats (AAC, MP3) are written at the lower of this and the chain rate.
inline constexpr double kRecordingRateCap = 48000.0;

/// Every format, in declaration order.
inline constexpr std::array<RecordingFormat, 6> kAllRecordingFormats = {
    RecordingFormat::aac,  RecordingFormat::mp3, RecordingFormat::alac,
    RecordingFormat::flac, RecordingFormat::wav, RecordingFormat::aiff};

/// "aac", "mp3", "alac", "flac", "wav", "aiff".
std::string_view rawValue(RecordingFormat format);
/// Exact, case-sensitive match of a raw value; anything else gives nothing.
std::optional<RecordingFormat> recordingFormatFromRaw(std::string_view raw);
/// "m4a" for AAC and Apple Lossless, the raw value otherwise.
std::string_view fileExtension(RecordingFormat format);
/// `fileName` without the recording extensions it ends with, in any case and however many
/// ("Take.m4a.flac" gives "Take"), so the chosen format's extension replaces them rather
/// than following them. Other extensions stay ("Notes.txt" is kept whole).
std::string withoutRecordingExtensions(std::string_view fileName);
/// Whether the format's file rate is capped at kRecordingRateCap.
bool isRateCapped(RecordingFormat format);
/// The file's sample rate for a chain running at `chainRate`.
double fileSampleRate(RecordingFormat format, double chainRate);
/// The container the file writer puts the stream in (not for MP3).
platform::media::AudioFileType fileType(RecordingFormat format);

/// The file writer's settings at `sampleRate` (already capped). MP3 never goes to the
/// file writer: asking for its settings is a programming error that stops the program
/// with "MP3 is written by LameMP3Sink, not AVAudioFile".
platform::media::AudioFileSettings fileSettings(RecordingFormat format, double sampleRate);

} // namespace tavrin
