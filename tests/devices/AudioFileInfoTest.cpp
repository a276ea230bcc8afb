/*
 * Writes one-second WAV files into a fresh folder and compares what probing reports with the
 * values they were made from, then checks that paths holding no audio file give nullopt.
 */
#include "devices/AudioFileInfo.h"

#include "support/AudioFileFixtures.h"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(AudioFileInfoTest, LabelsDepthsAndDurations) {
    const auto folder = test::freshFolder("info");
    const auto signal = test::testSignal(2, 44100, 44100);
    test::writeWav(folder / "a.wav", signal, 44100, test::WavEncoding::pcm24);
    test::writeWav(folder / "noextension", signal, 44100, test::WavEncoding::pcm16);
    test::writeWav(folder / "f.wav", signal, 44100, test::WavEncoding::float32);
    EXPECT_EQ(AudioFileInfo::probe(folder / "a.wav"),
              (AudioFileInfo{"WAV", 44100, 24, false, 2, 1.0, true}));
    // Same kind of content without an extension: the label becomes "PCM" instead of "WAV", and the
    // other values are still read from the data.
    EXPECT_EQ(AudioFileInfo::probe(folder / "noextension"),
              (AudioFileInfo{"PCM", 44100, 16, false, 2, 1.0, true}));
    EXPECT_EQ(AudioFileInfo::probe(folder / "f.wav"),
              (AudioFileInfo{"WAV", 44100, 32, true, 2, 1.0, true}));
    std::string whyNot;
    // Runs where the encoder is available. A lossy format has no bit depth, so 0 is expected.
    if (test::encodeWithFFmpeg(folder / "m.mp3", "libmp3lame", signal, 44100, &whyNot)) {
        const auto mp3 = AudioFileInfo::probe(folder / "m.mp3");
        ASSERT_TRUE(mp3);
        EXPECT_EQ(mp3->formatLabel, "MP3");
        EXPECT_EQ(mp3->bitDepth, 0);
        EXPECT_FALSE(mp3->isLossless);
    }
    EXPECT_EQ(AudioFileInfo::probe(folder / "missing.wav"), std::nullopt);
    EXPECT_EQ(AudioFileInfo::probe(folder), std::nullopt);
}
