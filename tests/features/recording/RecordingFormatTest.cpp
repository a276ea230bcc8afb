/*
 * Fixes the table of recording formats: raw values, extensions, file sample rates and the settings
 * handed to the audio file writer. Raw values must survive a round trip through
 * recordingFormatFromRaw, while MP3 has a file rate but no file settings.
 */
#include "features/recording/RecordingFormat.h"

#include <gtest/gtest.h>

namespace tavrin {
// Named, not anonymous: unity builds put several test files in one unit.
namespace recording_format_test {

namespace media = platform::media;

TEST(RecordingFormatTest, CasesRawValuesAndExtensionsInDeclarationOrder) {
    struct Row {
        RecordingFormat format;
        const char* raw;
        const char* extension;
    };
    // The extension cannot stand in for the raw value, since aac and alac share "m4a".
    const Row rows[] = {
        {RecordingFormat::aac, "aac", "m4a"},   {RecordingFormat::mp3, "mp3", "mp3"},
        {RecordingFormat::alac, "alac", "m4a"}, {RecordingFormat::flac, "flac", "flac"},
        {RecordingFormat::wav, "wav", "wav"},   {RecordingFormat::aiff, "aiff", "aiff"}};
    // Fatal on a mismatch, because the loop indexes kAllRecordingFormats by the length of rows.
    ASSERT_EQ(kAllRecordingFormats.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kAllRecordingFormats[i], rows[i].format);
        EXPECT_EQ(rawValue(rows[i].format), rows[i].raw);
        EXPECT_EQ(fileExtension(rows[i].format), rows[i].extension);
        EXPECT_EQ(recordingFormatFromRaw(rows[i].raw), rows[i].format);
    }
}

// Matching is exact: case, trailing white space and an extension such as "m4a" all give nullopt.
TEST(RecordingFormatTest, OnlyTheExactRawValuesNameAFormat) {
    for (const char* text : {"AAC", "Aiff", "m4a", "", "wav ", "mp3\n"})
        EXPECT_EQ(recordingFormatFromRaw(text), std::nullopt) << text;
}

// The cap is an upper bound and not a fixed rate: 96000 comes down to 48000, but 44100 stays as it
// is.
TEST(RecordingFormatTest, OnlyAACAndMP3AreCappedAt48kHz) {
    EXPECT_EQ(fileSampleRate(RecordingFormat::aac, 96000), 48000);
    EXPECT_EQ(fileSampleRate(RecordingFormat::mp3, 96000), 48000);
    EXPECT_EQ(fileSampleRate(RecordingFormat::aac, 44100), 44100);
    EXPECT_EQ(fileSampleRate(RecordingFormat::flac, 96000), 96000);
    EXPECT_EQ(fileSampleRate(RecordingFormat::wav, 192000), 192000);
}

// Each expected value sets just the entries its format needs, and entryCount counts those set:
// seven for PCM, four for the compressed formats. An extra entry would therefore show up even if
// the listed ones were right.
TEST(RecordingFormatTest, FileSettingsHoldExactlyTheEntriesOfEachFormat) {
    media::AudioFileSettings wav;
    wav.formatID = media::fourCharCode("lpcm");
    wav.sampleRate = 192000;
    wav.numberOfChannels = 2;
    wav.linearPCMBitDepth = 24;
    wav.linearPCMIsFloat = false;
    wav.linearPCMIsBigEndian = false;
    wav.linearPCMIsNonInterleaved = false;
    media::AudioFileSettings aiff = wav;
    aiff.linearPCMIsBigEndian = true;
    media::AudioFileSettings aac;
    // fourCharCode puts the first character in the highest byte, so the trailing space ends up as
    // the low byte 0x20.
    aac.formatID = media::fourCharCode("aac ");
    aac.sampleRate = 44100;
    aac.numberOfChannels = 2;
    aac.encoderBitRate = 256000;
    media::AudioFileSettings alac;
    alac.formatID = media::fourCharCode("alac");
    alac.sampleRate = 44100;
    alac.numberOfChannels = 2;
    alac.encoderBitDepthHint = 24;
    media::AudioFileSettings flac = alac;
    flac.formatID = media::fourCharCode("flac");

    EXPECT_EQ(fileSettings(RecordingFormat::wav, 192000), wav);
    EXPECT_EQ(wav.entryCount(), 7);
    EXPECT_EQ(fileSettings(RecordingFormat::aiff, 192000), aiff);
    EXPECT_EQ(fileSettings(RecordingFormat::aac, 44100), aac);
    EXPECT_EQ(aac.entryCount(), 4);
    EXPECT_EQ(fileSettings(RecordingFormat::alac, 44100), alac);
    EXPECT_EQ(fileSettings(RecordingFormat::flac, 44100), flac);
    EXPECT_EQ(flac.entryCount(), 4);
    // The AAC code is four characters, the last a space.
    EXPECT_EQ(aac.formatID, 0x61616320u);
}

// EXPECT_DEATH runs the call in a child process and matches the text against its standard error.
// GoogleTest runs suites whose names end in DeathTest ahead of the others.
TEST(RecordingFormatDeathTest, AskingForMP3FileSettingsStopsTheProgram) {
    EXPECT_DEATH(fileSettings(RecordingFormat::mp3, 48000),
                 "MP3 is written by LameMP3Sink, not AVAudioFile");
}

} // namespace recording_format_test
} // namespace tavrin
