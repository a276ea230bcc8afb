/*
 * Writes audio files from a known test signal, decodes them with AudioFileReader and compares
 * format, length and samples. Lossless formats run through one parameterised test with a tolerance
 * of half a quantisation step, while MP3 is judged by length and level only. The rest covers
 * reading in pieces, a file shorter than its header says, files that must be refused, and a colon
 * in the name. Decoded audio is planar throughout: the outer vector is the channel, the inner one
 * the frame.
 */
#include "platform/media/AudioFileReader.h"

#include "support/AudioFileFixtures.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace tavrin::platform::media {
namespace {

using test::WavEncoding;

constexpr int kRate = 44100;
constexpr std::int64_t kFrames = 10000;

// With a null encoder the file is written by writeWav using wavEncoding; otherwise FFmpeg encodes
// it and wavEncoding is ignored.
struct LosslessCase {
    const char* label;
    const char* fileName;
    const char* encoder; ///< nullptr: WAV written by hand
    WavEncoding wavEncoding;
    int channels;
    const char* codec;
    int bits;
    bool isFloat;
    float tolerance; ///< quantisation of the stored samples
};

// The channel counts run from one to four, so an error in splitting interleaved samples cannot
// hide behind stereo.
const LosslessCase kLosslessCases[] = {
    {"wav16", "a.wav", nullptr, WavEncoding::pcm16, 2, "pcm_s16le", 16, false, 1.0f / 32768},
    {"wav24", "b.wav", nullptr, WavEncoding::pcm24, 1, "pcm_s24le", 24, false, 1.0f / 8388608},
    {"wavFloat", "c.wav", nullptr, WavEncoding::float32, 4, "pcm_f32le", 32, true, 0.0f},
    {"flac", "d.flac", "flac", WavEncoding::pcm16, 2, "flac", 16, false, 1.0f / 32768},
    {"aiff", "e.aiff", "pcm_s16be", WavEncoding::pcm16, 3, "pcm_s16be", 16, false, 1.0f / 32768},
};

class AudioFileReaderLosslessTest : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(AudioFileReaderLosslessTest, ReportsFormatAndDecodesSamples) {
    const LosslessCase& c = GetParam();
    const auto path = test::freshFolder(c.label) / c.fileName;
    const auto signal = test::testSignal(c.channels, kFrames, kRate);
    if (c.encoder == nullptr) {
        test::writeWav(path, signal, kRate, c.wavEncoding);
    } else {
        std::string whyNot;
        ASSERT_TRUE(test::encodeWithFFmpeg(path, c.encoder, signal, kRate, &whyNot)) << whyNot;
    }

    // The format is known as soon as the reader is constructed, before the first read.
    AudioFileReader reader(path);
    const AudioFileFormat& format = reader.format();
    EXPECT_EQ(format.codec, c.codec);
    EXPECT_EQ(format.sampleRate, kRate);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.bitsPerSample, c.bits);
    EXPECT_EQ(format.isFloat, c.isFloat);
    // Encoders pad the last frame; WAV and AIFF announce the exact length.
    if (c.encoder == nullptr || std::string(c.encoder) == "pcm_s16be") {
        EXPECT_EQ(format.lengthFrames, kFrames);
    }

    std::vector<std::vector<float>> decoded;
    const std::int64_t read = reader.read(decoded, kFrames);
    // Fatal, like the size checks after it, because the comparison indexes every channel and
    // frame.
    ASSERT_EQ(read, kFrames);
    ASSERT_EQ(decoded.size(), std::size_t(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(decoded[ch].size(), std::size_t(kFrames));
        float worst = 0;
        for (std::int64_t i = 0; i < kFrames; ++i)
            worst = std::max(worst, std::fabs(decoded[ch][i] - signal[ch][i]));
        // Rounding to the nearest step errs by at most half a step: for 16 bits that is 0.5 /
        // 32768, about 0.000015. The extra 1e-7 allows for float arithmetic and is all the float
        // WAV gets.
        EXPECT_LE(worst, c.tolerance * 0.5f + 1e-7f) << "channel " << ch;
    }
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, AudioFileReaderLosslessTest, ::testing::ValuesIn(kLosslessCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AudioFileReaderTest, ReadsInBoundedPiecesThatJoinToTheWhole) {
    const auto path = test::freshFolder("pieces") / "pieces.flac";
    const auto signal = test::testSignal(2, kFrames, kRate);
    std::string whyNot;
    ASSERT_TRUE(test::encodeWithFFmpeg(path, "flac", signal, kRate, &whyNot)) << whyNot;

    // The reference comes from the same decoder in a single read, so the comparison can be exact.
    AudioFileReader whole(path);
    std::vector<std::vector<float>> expected;
    whole.read(expected, kFrames);

    AudioFileReader pieces(path);
    std::vector<std::vector<float>> joined(2);
    std::vector<std::vector<float>> piece;
    std::int64_t total = 0;
    // The sizes are uneven so that reads stop inside a codec frame, and the reader has to keep the
    // rest for the next call. They add up to 4007 frames, which leaves 5993 of the 10000 to the
    // loop below.
    for (std::int64_t asked : {1, 999, 3000, 7}) {
        const std::int64_t got = pieces.read(piece, asked);
        EXPECT_EQ(got, asked);
        EXPECT_EQ(piece[0].size(), std::size_t(asked));
        for (int c = 0; c < 2; ++c)
            joined[c].insert(joined[c].end(), piece[c].begin(), piece[c].end());
        total += got;
    }
    // A result of 0 means the end; the last piece may be shorter than asked for.
    while (pieces.read(piece, 4096) > 0) {
        for (int c = 0; c < 2; ++c)
            joined[c].insert(joined[c].end(), piece[c].begin(), piece[c].end());
    }
    EXPECT_TRUE(pieces.atEnd());
    // Reading past the end stays harmless and goes on returning 0.
    EXPECT_EQ(pieces.read(piece, 100), 0);
    for (int c = 0; c < 2; ++c) {
        // The whole read stopped at kFrames while the pieces ran to the end of the file, so any
        // padding is cut off before comparing.
        ASSERT_GE(joined[c].size(), expected[c].size());
        joined[c].resize(expected[c].size());
        EXPECT_EQ(joined[c], expected[c]);
    }
}

TEST(AudioFileReaderTest, DecodesMp3) {
    const auto path = test::freshFolder("mp3") / "tone.mp3";
    const int rate = 48000;
    const std::int64_t frames = 48000;
    const auto signal = test::testSignal(2, frames, rate);
    std::string whyNot;
    // An FFmpeg build may lack this encoder, which is no fault of the reader, so the test is
    // skipped instead of failed.
    if (!test::encodeWithFFmpeg(path, "libmp3lame", signal, rate, &whyNot))
        GTEST_SKIP() << whyNot;

    AudioFileReader reader(path);
    EXPECT_EQ(reader.format().codec, "mp3");
    EXPECT_EQ(reader.format().sampleRate, rate);
    EXPECT_EQ(reader.format().channels, 2);
    EXPECT_TRUE(reader.format().isFloat);
    std::vector<std::vector<float>> decoded;
    // Asks for far more than the file holds, so that the file and not the request sets the length.
    const std::int64_t read = reader.read(decoded, 4 * frames);
    // Lossy, with encoder delay and padding: the length is close, the level is kept.
    EXPECT_NEAR(double(read), double(frames), 4000.0);
    for (int c = 0; c < 2; ++c) {
        double energy = 0;
        for (float x : decoded[c])
            energy += double(x) * x;
        const double rms = std::sqrt(energy / double(read));
        // A sine of amplitude 0.5 has a mean square of 0.125. With the small term for the channel,
        // channel 0 expects the root of 0.1251, about 0.354, and the check allows 10 % either way.
        const double expected = std::sqrt(0.125 + 0.0001 * (c + 1) * (c + 1));
        EXPECT_NEAR(rms, expected, 0.1 * expected) << "channel " << c;
    }
}

// MARK: - Damaged and missing files

TEST(AudioFileReaderTest, TruncatedWavYieldsTheFramesThatArePresent) {
    const auto path = test::freshFolder("truncated") / "cut.wav";
    const auto signal = test::testSignal(2, 3000, kRate);
    // The header announces 50000 frames; only 3000 follow.
    test::writeWav(path, signal, kRate, WavEncoding::pcm16, 50000);
    AudioFileReader reader(path);
    std::vector<std::vector<float>> decoded;
    // The request exceeds even the announced length, so the count returned has to come from the
    // data present.
    EXPECT_EQ(reader.read(decoded, 100000), 3000);
    // The last frame of the second channel shows that the final frame came through complete.
    EXPECT_NEAR(decoded[1][2999], signal[1][2999], 1.0 / 32768);
}

TEST(AudioFileReaderTest, RefusesWhatItCannotOpenWithASentence) {
    const auto folder = test::freshFolder("refused");
    // A fixed seed keeps the noise, and so the outcome, the same on every run.
    std::mt19937 random(7);
    std::vector<char> noise(20000);
    for (char& b : noise)
        b = char(random());
    {
        std::ofstream(folder / "noise.wav", std::ios::binary).write(noise.data(), 20000);
        // The length is given because the text holds zero bytes, at which a plain string write
        // would stop. The data ends right after the "fmt " tag, before any format fields.
        std::ofstream(folder / "header.wav", std::ios::binary).write("RIFF\x10\0\0\0WAVEfmt ", 16);
        std::ofstream(folder / "empty.wav", std::ios::binary);
    }
    for (const char* name : {"noise.wav", "header.wav", "empty.wav", "missing.wav"}) {
        // Refusal may come from the constructor or from the first read; either way it has to be an
        // AudioFileError.
        try {
            AudioFileReader reader(folder / name);
            std::vector<std::vector<float>> decoded;
            reader.read(decoded, 1000);
            ADD_FAILURE() << name << " was accepted";
        } catch (const AudioFileError& error) {
            const std::string sentence = error.what();
            // Finding the text at position 0 means the sentence starts with it: the bare file name
            // in curly quotes, without its folder.
            EXPECT_EQ(sentence.rfind(std::string("“") + name + "” could not be", 0), 0u)
                << sentence;
            EXPECT_EQ(sentence.back(), '.') << sentence;
        }
    }
}

TEST(AudioFileReaderTest, ReadsPathsWithColons) {
    // FFmpeg can take the text before a colon for a protocol name, yet this has to open as a plain
    // file.
    const auto path = test::freshFolder("colon") / "a:b.wav";
    test::writeWav(path, test::testSignal(1, 100, kRate), kRate, WavEncoding::pcm16);
    AudioFileReader reader(path);
    std::vector<std::vector<float>> decoded;
    EXPECT_EQ(reader.read(decoded, 1000), 100);
}

} // namespace
} // namespace tavrin::platform::media
