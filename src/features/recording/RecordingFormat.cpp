/*
 * Derives what a recording needs from its format: identifier, extension, file rate, container and
 * writer settings. Parsing and most extensions go through rawValue(), so the names are spelled in
 * one place. fileSettings() copies the rate it is given, so the cap from fileSampleRate() has to
 * be applied before the call.
 */
#include "features/recording/RecordingFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace tavrin {

namespace media = platform::media;

std::string_view rawValue(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::aac:
        return "aac";
    case RecordingFormat::mp3:
        return "mp3";
    case RecordingFormat::alac:
        return "alac";
    case RecordingFormat::flac:
        return "flac";
    case RecordingFormat::wav:
        return "wav";
    case RecordingFormat::aiff:
        return "aiff";
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return "aac";
}

std::optional<RecordingFormat> recordingFormatFromRaw(std::string_view raw) {
    // Searching through rawValue() keeps both directions in step. A new format is recognised only
    // once it is in kAllRecordingFormats.
    for (const RecordingFormat format : kAllRecordingFormats) {
        if (rawValue(format) == raw)
            return format;
    }
    return std::nullopt;
}

std::string_view fileExtension(RecordingFormat format) {
    if (format == RecordingFormat::aac || format == RecordingFormat::alac)
        return "m4a";
    return rawValue(format);
}

std::string withoutRecordingExtensions(std::string_view fileName) {
    const auto endsWithExtension = [&](std::string_view extension) {
        // At least one character must stand before the dot, so ".wav" stays whole. The check also
        // keeps the index of the dot below in range.
        if (fileName.size() <= extension.size() + 1)
            return false;
        const std::string_view tail = fileName.substr(fileName.size() - extension.size());
        if (fileName[fileName.size() - extension.size() - 1] != '.')
            return false;
        // Only the file name's side is lowered, so the extensions in the list have to be lower
        // case.
        return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    };
    // Passes repeat until one strips nothing. "Take.m4a.flac" loses ".flac" in the first pass and
    // ".m4a" in the second, because m4a had already been tested when flac matched.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view extension : {"m4a", "mp3", "flac", "wav", "aiff", "aif"}) {
            if (endsWithExtension(extension)) {
                fileName.remove_suffix(extension.size() + 1);
                stripped = true;
            }
        }
    }
    return std::string(fileName);
}

bool isRateCapped(RecordingFormat format) {
    return format == RecordingFormat::aac || format == RecordingFormat::mp3;
}

double fileSampleRate(RecordingFormat format, double chainRate) {
    // A 96000 Hz chain gives 48000 for AAC but 96000 for FLAC; a 44100 Hz chain stays at 44100 for
    // both.
    return isRateCapped(format) ? std::min(kRecordingRateCap, chainRate) : chainRate;
}

media::AudioFileType fileType(RecordingFormat format) {
    switch (format) {
    case RecordingFormat::flac:
        return media::AudioFileType::flac;
    case RecordingFormat::wav:
        return media::AudioFileType::wav;
    case RecordingFormat::aiff:
        return media::AudioFileType::aiff;
    // AAC and Apple Lossless share this container. MP3 lands here too, although it has no
    // container in the file writer.
    default:
        return media::AudioFileType::m4a;
    }
}

media::AudioFileSettings fileSettings(RecordingFormat format, double sampleRate) {
    media::AudioFileSettings s;
    s.sampleRate = sampleRate;
    s.numberOfChannels = kRecordingChannels;
    switch (format) {
    case RecordingFormat::aac:
        s.formatID = media::kFormatAAC;
        s.encoderBitRate = 256000;
        break;
    case RecordingFormat::alac:
        s.formatID = media::kFormatAppleLossless;
        s.encoderBitDepthHint = 24;
        break;
    case RecordingFormat::flac:
        s.formatID = media::kFormatFLAC;
        s.encoderBitDepthHint = 24;
        break;
    case RecordingFormat::wav:
    case RecordingFormat::aiff:
        s.formatID = media::kFormatLinearPCM;
        s.linearPCMBitDepth = 24;
        s.linearPCMIsFloat = false;
        // AIFF stores PCM samples big-endian and WAV little-endian; this is the only setting in
        // which the two differ.
        s.linearPCMIsBigEndian = format == RecordingFormat::aiff;
        s.linearPCMIsNonInterleaved = false;
        break;
    case RecordingFormat::mp3:
        // The message goes out before abort(), which ends the program without unwinding.
        std::fputs("MP3 is written by LameMP3Sink, not AVAudioFile\n", stderr);
        std::abort();
    }
    return s;
}

} // namespace tavrin
