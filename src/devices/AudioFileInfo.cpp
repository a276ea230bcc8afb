/*
 * Opens an audio file with the media reader and condenses its format into a label and a few
 * numbers for display, with nothing when the reader throws its file error.
 */
#include "devices/AudioFileInfo.h"

#include "platform/media/AudioFileReader.h"

#include <QString>

namespace tavrin {

std::optional<AudioFileInfo> AudioFileInfo::probe(const std::filesystem::path& path) {
    std::unique_ptr<platform::media::AudioFileReader> reader;
    try {
        reader = platform::media::AudioFileReader::openUntrusted(path);
    } catch (const platform::media::AudioFileError&) {
        return std::nullopt;
    }
    const auto& format = reader->format();
    const auto extension = path.extension().string();
    // The extension includes its dot, so ".wav" gives "WAV", while an empty one or a lone "."
    // gives none.
    const std::optional<std::string> upperExtension =
        extension.size() > 1
            ? std::optional(QString::fromStdString(extension.substr(1)).toUpper().toStdString())
            : std::nullopt;
    AudioFileInfo info;
    const std::string& codec = format.codec;
    // PCM is recognised by its prefix and named after the file type: "pcm_s16le" in a .aiff file
    // is shown as "AIFF".
    const bool pcm = codec.rfind("pcm_", 0) == 0;
    if (pcm)
        info.formatLabel = upperExtension.value_or("PCM");
    else if (codec == "alac")
        info.formatLabel = "ALAC";
    else if (codec == "flac")
        info.formatLabel = "FLAC";
    else if (codec == "mp3" || codec == "mp3float")
        info.formatLabel = "MP3";
    else if (codec == "aac")
        info.formatLabel = "AAC";
    else if (codec == "opus")
        info.formatLabel = "Opus";
    else
        info.formatLabel = upperExtension.value_or("Audio");
    info.isLossless = pcm || codec == "alac" || codec == "flac";
    info.sampleRate = format.sampleRate;
    // Lossy codecs have no meaningful sample depth, so they report 0.
    info.bitDepth = info.isLossless ? format.bitsPerSample : 0;
    info.isFloat = format.isFloat && pcm;
    info.channels = format.channels;
    // 441000 frames at 44100 Hz give 10 s; an unknown rate or length gives 0 instead of a division
    // by zero.
    info.durationSeconds = format.sampleRate > 0 && format.lengthFrames > 0
                               ? double(format.lengthFrames) / format.sampleRate
                               : 0;
    return info;
}

} // namespace tavrin
