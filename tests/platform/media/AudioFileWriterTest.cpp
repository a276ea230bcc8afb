/*
 * Drives stereo signals through the write path: an OutputFile takes the bytes, an AudioFileWriter
 * built on it encodes them, finish() ends the stream, commitAs gives the file its final name, and
 * the decoded result is compared with the input. The order matters in each round trip, since the
 * file is committed only after the writer has finished and left its scope. Two further tests cover
 * failure, one where the writer's constructor refuses the settings and one where an injected disk
 * error arrives in mid-stream. The last test involves no file and feeds a SampleRateConverter
 * block by block.
 */
#include "platform/media/AudioFileWriter.h"

#include "platform/media/SampleRateConverter.h"
#include "support/AudioFileFixtures.h"
#include "support/RecordedAudio.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace tavrin::platform::media {
// Named, not anonymous: unity builds put several test files in one unit.
namespace audio_file_writer_test {

constexpr double kRate = 48000;
constexpr std::int64_t kFrames = 48000;

AudioFileSettings pcm24(bool bigEndian) {
    AudioFileSettings s;
    s.formatID = kFormatLinearPCM;
    s.sampleRate = kRate;
    s.numberOfChannels = 2;
    s.linearPCMBitDepth = 24;
    s.linearPCMIsFloat = false;
    s.linearPCMIsBigEndian = bigEndian;
    s.linearPCMIsNonInterleaved = false;
    return s;
}

// The source depth goes in encoderBitDepthHint, while the linear PCM fields that pcm24 fills keep
// their defaults.
AudioFileSettings lossless(std::uint32_t id) {
    AudioFileSettings s;
    s.formatID = id;
    s.sampleRate = kRate;
    s.numberOfChannels = 2;
    s.encoderBitDepthHint = 24;
    return s;
}

// The label serves as folder name, file extension and test name suffix, so it has to be unique and
// made of characters that gtest accepts in a name.
struct LosslessCase {
    const char* label;
    AudioFileType type;
    AudioFileSettings settings;
    const char* codec;
};

class AudioFileWriterLosslessTest : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(AudioFileWriterLosslessTest, ReadsBackEveryFrameBitExactAt24Bits) {
    const LosslessCase& c = GetParam();
    const auto target = test::freshFolder(c.label) / (std::string("take.") + c.label);
    const auto signal = test::stereoTones(kFrames, kRate);
    OutputFile file(target);
    {
        // The file is borrowed from the enclosing scope, so it outlives the writer and can still
        // be committed after this block.
        AudioFileWriter writer(file, c.type, c.settings);
        // Uneven blocks across the encoder's own frame size.
        for (std::int64_t at = 0; at < kFrames; at += 3001)
            writer.write(signal.data() + at * 2, std::min<std::int64_t>(3001, kFrames - at));
        writer.finish();
        EXPECT_EQ(writer.framesWritten(), kFrames);
    }
    // An ASSERT, because without a file at the target the decoding below has nothing to read.
    ASSERT_TRUE(file.commitAs(target));

    const test::DecodedAudio decoded = test::decodeFile(target);
    EXPECT_EQ(decoded.format.codec, c.codec);
    EXPECT_EQ(decoded.format.sampleRate, kRate);
    EXPECT_EQ(decoded.format.bitsPerSample, 24);
    // The length is asserted before the contents, so a short or padded file is reported as a frame
    // count and not as a mismatch of two huge vectors.
    ASSERT_EQ(decoded.frames, kFrames);
    // There is no tolerance here: the vectors are equal only if each sample of the fixture already
    // sits on a 24-bit step and comes back on the same one.
    EXPECT_EQ(decoded.interleaved, signal);
}

// WAV and AIFF carry the same PCM in opposite byte orders, while FLAC and ALAC take the settings
// from lossless(). The codec strings are compared as they are with the name the decoder reports.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioFileWriterLosslessTest,
    ::testing::Values(LosslessCase{"wav", AudioFileType::wav, pcm24(false), "pcm_s24le"},
                      LosslessCase{"aiff", AudioFileType::aiff, pcm24(true), "pcm_s24be"},
                      LosslessCase{"flac", AudioFileType::flac, lossless(kFormatFLAC), "flac"},
                      LosslessCase{"m4a", AudioFileType::m4a, lossless(kFormatAppleLossless),
                                   "alac"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AudioFileWriterTest, ClampsOverFullScaleAndSilencesNotANumber) {
    const auto target = test::freshFolder("writer-clamp") / "take.wav";
    // Three stereo frames, so the write below passes 3 and not 6. The last pair is exactly full
    // scale and shows that +1.0 is already one step too high.
    const std::vector<float> samples = {1.5f, -1.5f, NAN, INFINITY, 1.0f, -1.0f};
    OutputFile file(target);
    {
        AudioFileWriter writer(file, AudioFileType::wav, pcm24(false));
        writer.write(samples.data(), 3);
        writer.finish();
    }
    ASSERT_TRUE(file.commitAs(target));
    const auto decoded = test::decodeFile(target);
    // Signed 24-bit samples run from -8388608 to 8388607. Divided by 8388608 the lowest is exactly
    // -1.0, but the highest stays one step below 1.0, so 1.5 and 1.0 both read back as this value.
    // NaN and infinity are expected as 0.
    const float top = 8388607.0f / 8388608.0f;
    EXPECT_EQ(decoded.interleaved, (std::vector<float>{top, -1.0f, 0.0f, 0.0f, top, -1.0f}));
}

TEST(AudioFileWriterTest, AACKeepsTheTonesFrequencyAndLevelAndTheLengthWithinOneFrame) {
    const auto target = test::freshFolder("writer-aac") / "take.m4a";
    const auto signal = test::stereoTones(kFrames, kRate);
    AudioFileSettings settings;
    settings.formatID = kFormatAAC;
    settings.sampleRate = kRate;
    settings.numberOfChannels = 2;
    settings.encoderBitRate = 256000;
    OutputFile file(target);
    {
        AudioFileWriter writer(file, AudioFileType::m4a, settings);
        writer.write(signal.data(), kFrames);
        writer.finish();
    }
    ASSERT_TRUE(file.commitAs(target));
    const auto decoded = test::decodeFile(target);
    EXPECT_EQ(decoded.format.codec, "aac");
    // An AAC frame holds 1024 samples per channel, so padding or trimming may move the length by
    // up to that much.
    EXPECT_NEAR(double(decoded.frames), double(kFrames), 1024);
    const auto left = test::channelOf(decoded.interleaved, 2, 0);
    // AAC is lossy, so pitch and level are measured in place of comparing samples. The measurement
    // starts 4800 frames in, a tenth of a second, to keep the codec's onset out of it.
    EXPECT_NEAR(test::toneFrequency(left, kRate, 4800, 43200), 440.0, 0.5);
    EXPECT_NEAR(test::toneAmplitude(left, 4800, 43200), 0.5, 0.01);
}

TEST(AudioFileWriterTest, RefusesWhatItCannotEncodeWithASentence) {
    struct Case {
        const char* label;
        AudioFileType type;
        AudioFileSettings settings;
        const char* sentenceStart;
    };
    // 12345 Hz is not one of AAC's standard rates. The same settings serve two cases: in FLAC the
    // pairing of format and container is refused before the rate matters, in M4A the pairing is
    // fine and the encoder itself refuses.
    AudioFileSettings aacOddRate;
    aacOddRate.formatID = kFormatAAC;
    aacOddRate.sampleRate = 12345;
    aacOddRate.numberOfChannels = 2;
    aacOddRate.encoderBitRate = 256000;
    AudioFileSettings noRate = pcm24(false);
    noRate.sampleRate = 0;
    const Case cases[] = {
        {"big-endian wav", AudioFileType::wav, pcm24(true),
         "“take” could not be written: this combination"},
        {"aac in flac", AudioFileType::flac, aacOddRate,
         "“take” could not be written: this combination"},
        {"aac encoder refuses the rate", AudioFileType::m4a, aacOddRate,
         "“take” could not be written: the aac encoder refused the settings"},
        {"no rate", AudioFileType::wav, noRate, "“take” could not be written: 0 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto folder = test::freshFolder("writer-refusal");
        OutputFile file(folder / "take");
        try {
            AudioFileWriter writer(file, c.type, c.settings);
            // ADD_FAILURE does not return from the test, so the remaining cases still run after
            // one is wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const AudioFileError& error) {
            // rfind with position 0 can match only at the very start, which makes this a prefix
            // test. Whatever follows the prefix in the sentence is left open.
            EXPECT_EQ(std::string(error.what()).rfind(c.sentenceStart, 0), 0u) << error.what();
        }
    }
}

TEST(AudioFileWriterTest, AFullDiskFailsTheWriteWithTheDisksReasonAndRefusesFurtherWork) {
    const auto target = test::freshFolder("writer-full") / "take.flac";
    const auto signal = test::stereoTones(kFrames, kRate);
    // The hook sees each write's offset and size and returns an errno, or 0 to let it through. A
    // write of 4096 bytes at offset 98304 would end at 102400, past the limit of 100000, and get
    // ENOSPC.
    OutputFile file(target, [](std::int64_t offset, std::size_t bytes) {
        return offset + std::int64_t(bytes) > 100000 ? ENOSPC : 0;
    });
    AudioFileWriter writer(file, AudioFileType::flac, lossless(kFormatFLAC));
    try {
        // Ten seconds of stereo at 24 bits are 2,880,000 bytes before compression, far beyond the
        // limit. An encoder may hold data back, so the error can surface in any of the writes or
        // in finish(), and both are inside the try.
        for (int i = 0; i < 10; ++i)
            writer.write(signal.data(), kFrames);
        writer.finish();
        FAIL() << "wrote past a full disk";
    } catch (const AudioFileError& error) {
        EXPECT_STREQ(error.what(), "“take.flac” could not be written: No space left on device.");
    }
    // The failure sticks: even ten frames are refused afterwards, and finish() throws too, so a
    // truncated file cannot be mistaken for a complete one.
    EXPECT_THROW(writer.write(signal.data(), 10), AudioFileError);
    EXPECT_THROW(writer.finish(), AudioFileError);
}

TEST(SampleRateConverterTest, HalvesTheRateKeepingTheToneAndEveryFrame) {
    const auto input = test::stereoTones(96000, 96000);
    SampleRateConverter converter(2, 96000, 48000);
    std::vector<float> output;
    std::vector<float> block;
    for (std::int64_t at = 0; at < 96000; at += 8192) {
        // The whole block is appended after each call, so process() has to replace its contents
        // and not add to them. The input comes as eleven blocks of 8192 frames and a last one of
        // 5888.
        converter.process(input.data() + at * 2, std::min<std::int64_t>(8192, 96000 - at), block);
        output.insert(output.end(), block.begin(), block.end());
    }
    // The converter may still hold the end of the signal in its filter, so without the flush the
    // output could come out short.
    converter.flush(block);
    output.insert(output.end(), block.begin(), block.end());
    EXPECT_NEAR(double(output.size() / 2), 48000.0, 2.0);
    const auto right = test::channelOf(output, 2, 1);
    EXPECT_NEAR(test::toneFrequency(right, 48000, 4800, 43200), 660.0, 0.1);
    EXPECT_NEAR(test::toneAmplitude(right, 4800, 43200), 0.5, 0.005);
}

} // namespace audio_file_writer_test
} // namespace tavrin::platform::media
